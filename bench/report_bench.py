#!/usr/bin/env python3
"""`zelkor report --json` over a repository that report_fixture.py built, next to its floor and
its peer, all in one run:

    report_bench.py ZELKOR REPO ROUNDS

(a) the floor: one `git cat-file --batch` reading the blobs the report reads (REPO.reads names
    them; they are resolved to object ids beforehand), its output read through a pipe;
(b) `zelkor report --json main`, and its own peak memory (not its git's);
(c) the peer: one `zelkor telemetry --json` per commit that names a checkpoint, one after the
    other;
(d) `zelkor report --json main --by day`, whose days must add up to (b)'s totals.
(a), (b) and (d) run interleaved, ROUNDS rounds after one that warms the caches, and their medians
are compared; (c) runs once. Then every commit's record in (b) must be identical to what (c)
printed for it (members in the same order), the report must list exactly the commits for which
(c) printed a record, and its totals must be the sum of its own shares. Before anything is timed,
zelkor --verbose on a sample of commits must read exactly the files the floor reads. Exits 1 when
a check fails.
"""

import collections
import json
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_measured import own_peak  # noqa: E402

HISTOGRAM_KEY_CAP = 50
READ_LINE = re.compile(r"Entire read (\S+) \(\d+ bytes\)")
CHUNK = re.compile(r"full\.jsonl\.\d{3,}$")
# A ULID in a lower-case bucket, or a migrated 12-hex id (lower case by nature).
LOWER_BUCKET = re.compile(r"refs/entire/checkpoints/(?=[0-9]?[a-z])[a-z0-9]{2}/")


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def median(values):
    return sorted(values)[len(values) // 2]


def ordered(text):
    """A JSON text parsed with its objects' member order kept and compared."""
    return json.loads(text, object_pairs_hook=collections.OrderedDict)


def resolve(repo, names):
    """The object ids of `names` (REV:PATH), each of which must be a blob."""
    out = subprocess.run(["git", "cat-file", "--batch-check=%(objectname) %(objecttype) %(objectsize)"], cwd=repo,
                         input="".join(n + "\n" for n in names), capture_output=True, text=True, check=True).stdout
    oids, size = [], 0
    for name, line in zip(names, out.splitlines()):
        fields = line.split()
        if len(fields) != 3 or fields[1] != "blob":
            raise SystemExit("report_bench: %s is not a blob in the fixture: %s" % (name, line))
        oids.append(fields[0])
        size += int(fields[2])
    return oids, size


def older_layout(commit):
    return commit["reads"][0].endswith("/0/metadata.json")


def check_reads(zelkor, repo, commits):
    """zelkor reads what the floor reads, on a sample: every 16th commit, and each one that names
    two checkpoints, reads chunks, is in the older layout or in a lower-case bucket."""
    sample = [c for i, c in enumerate(commits) if c["reads"] and (
        i % 16 == 0 or len(c["checkpoints"]) > 1 or older_layout(c) or any(CHUNK.search(r) for r in c["reads"]) or
        LOWER_BUCKET.match(c["reads"][0]))]
    for commit in sample:
        run = subprocess.run([zelkor, "--verbose", "telemetry", commit["commit"], "--json", "--repo", repo],
                             capture_output=True, text=True)
        read = READ_LINE.findall(run.stderr)
        if sorted(read) != sorted(commit["reads"]):
            raise SystemExit("report_bench: zelkor reads other files than the floor for %s:\n  zelkor: %s\n  floor:  %s"
                             % (commit["commit"], read, commit["reads"]))
    return len(sample)


def floor_run(repo, oid_file, longest=None):
    """(a): wall time, bytes read; the longest line seen when `longest` is a list to append to."""
    buffer = bytearray(1 << 20)
    total = 0
    widest = 0
    tail = 0
    start = time.perf_counter()
    with open(oid_file, "rb") as ids:
        git = subprocess.Popen(["git", "cat-file", "--batch"], cwd=repo, stdin=ids, stdout=subprocess.PIPE, bufsize=0)
    while True:
        n = git.stdout.readinto(buffer)
        if not n:
            break
        total += n
        if longest is not None:
            lines = bytes(buffer[:n]).split(b"\n")
            if len(lines) == 1:
                tail += n
            else:
                widest = max(widest, tail + len(lines[0]), max(map(len, lines[1:-1]), default=0))
                tail = len(lines[-1])
    if git.wait() != 0:
        raise SystemExit("report_bench: git cat-file --batch failed")
    elapsed = time.perf_counter() - start
    if longest is not None:
        longest.append(max(widest, tail))
    return elapsed, total


def report_command(zelkor, repo, *view):
    return [zelkor, "report", "main", "--json", "--repo", repo, *view]


def report_run(zelkor, repo, *view):
    """(b), or (d) with `view`: wall time and standard output."""
    start = time.perf_counter()
    run = subprocess.run(report_command(zelkor, repo, *view), capture_output=True)
    elapsed = time.perf_counter() - start
    if run.returncode != 0:
        raise SystemExit("report_bench: zelkor report failed: %s" % run.stderr.decode(errors="replace"))
    return elapsed, run.stdout.decode()


def telemetry_runs(zelkor, repo, commits):
    """(c): wall time, and each commit's record text (None when zelkor printed none)."""
    records = {}
    start = time.perf_counter()
    for commit in commits:
        run = subprocess.run([zelkor, "telemetry", commit, "--json", "--repo", repo], capture_output=True, text=True)
        if run.returncode not in (0, 1):
            raise SystemExit("report_bench: zelkor telemetry %s failed: %s" % (commit, run.stderr))
        records[commit] = run.stdout if run.returncode == 0 else None
    return time.perf_counter() - start, records


def cap_histogram(counter):
    if len(counter) <= HISTOGRAM_KEY_CAP:
        return counter
    kept = collections.OrderedDict(sorted(counter.items(), key=lambda item: -item[1])[:HISTOGRAM_KEY_CAP])
    other = sum(counter.values()) - sum(kept.values())
    if other > 0:
        kept["other"] = kept.get("other", 0) + other
    return kept


def expected_totals(owns):
    """The report's totals as the host contract defines them, from the commits' own shares."""
    tokens, breakdown = collections.OrderedDict(), collections.OrderedDict()
    calls = 0
    for own in owns:
        for key, value in own["tokens"].items():
            tokens[key] = tokens.get(key, 0) + value
        calls += own["api_call_count"]
        for key, value in own.get("tool_breakdown", {}).items():
            breakdown[key] = breakdown.get(key, 0) + value
    return collections.OrderedDict([("commits", len(owns)), ("tokens", tokens), ("api_call_count", calls),
                                    ("tool_breakdown", cap_histogram(breakdown))])


def compare(report_text, records, commits):
    """Fails unless (b) and (c) agree; returns the number of commits compared."""
    lines = [ordered(line) for line in report_text.splitlines()]
    if not lines or list(lines[-1]) != ["totals"]:
        raise SystemExit("report_bench: the report does not end with its totals")
    rows, totals = lines[:-1], lines[-1]["totals"]
    with_record = [c for c in commits if records.get(c["commit"]) is not None]
    listed = [row["commit"] for row in rows]
    if listed != [c["commit"] for c in with_record]:
        missing = {c["commit"] for c in with_record} - set(listed)
        extra = set(listed) - {c["commit"] for c in with_record}
        raise SystemExit("report_bench: the report lists other commits than zelkor telemetry gives records for "
                         "(%d missing, %d extra, or another order)" % (len(missing), len(extra)))
    for row, commit in zip(rows, with_record):
        if row["telemetry"] != ordered(records[commit["commit"]]):
            raise SystemExit("report_bench: the records of %s differ:\n  report:    %s\n  telemetry: %s"
                             % (commit["commit"], json.dumps(row["telemetry"]), records[commit["commit"]]))
        if row["checkpoints"] != commit["checkpoints"]:
            raise SystemExit("report_bench: %s names checkpoints %s, not %s"
                             % (commit["commit"], row["checkpoints"], commit["checkpoints"]))
    expected = expected_totals([row["own"] for row in rows])
    totals = collections.OrderedDict((key, value) for key, value in totals.items() if key in expected)
    if totals != expected:
        raise SystemExit("report_bench: the totals differ from the sum of the own shares:\n  report:   %s\n  expected: %s"
                         % (json.dumps(totals), json.dumps(expected)))
    return len(rows), len(totals["tool_breakdown"])


BY_DAY = ("--by", "day")


def check_days(day_text, report_text):
    """The day groups of (d) add up to (b)'s totals, which (d) prints alike; the number of days."""
    days = [json.loads(line) for line in day_text.splitlines()]
    totals = json.loads(report_text.splitlines()[-1])["totals"]
    if days[-1]["totals"] != totals:
        raise SystemExit("report_bench: the totals of --by day differ from those by commit")
    groups = days[:-1]
    for name in ("input", "output", "cache_read", "cache_creation", "input_uncached"):
        if sum(g["own"]["tokens"][name] for g in groups) != totals["tokens"][name]:
            raise SystemExit("report_bench: the days' %s tokens do not add up to the totals" % name)
    if sum(g["commits"] for g in groups) != totals["commits"]:
        raise SystemExit("report_bench: the days' commits do not add up to the totals")
    return len(groups)


def checkpoint_root(name):
    """Where the checkpoint of a read REV:PATH lives: its ref, or its folder on the branch."""
    rev, path = name.split(":", 1)
    return rev if rev.startswith("refs/") else rev + ":" + "/".join(path.split("/")[:2])


def describe(repo, commits, read_bytes, read_count):
    named = [c for c in commits if c["named"]]
    reads = [r for c in commits for r in c["reads"]]
    roots = {checkpoint_root(r) for r in reads}
    manifests = {checkpoint_root(r) for r in reads if r.split(":", 1)[1] == "metadata.json" or
                 re.fullmatch(r"[^/]+/[^/]+/metadata\.json", r.split(":", 1)[1])}
    under_refs = sum(root.startswith("refs/") for root in roots)
    transcripts = sum(r.endswith("full.jsonl") for r in reads)
    chunked = len({CHUNK.sub("", r) for r in reads if CHUNK.search(r)})
    pack_dir = os.path.join(repo, ".git", "objects", "pack")
    pack = sum(os.path.getsize(os.path.join(pack_dir, f)) for f in os.listdir(pack_dir) if f.endswith(".pack"))
    print("fixture: %d commits, %d naming a checkpoint (%d of them gone); %d checkpoints on the branch (%d in the "
          "older layout), %d under refs; %d files read, %.1f MB (%d transcripts, %d of them in chunks); pack %.1f MB"
          % (len(commits), len(named), sum(not c["checkpoints"] for c in named), len(roots) - under_refs,
             len(roots - manifests), under_refs, read_count, read_bytes / 1e6, transcripts, chunked, pack / 1e6))


def main(argv):
    if len(argv) != 3:
        raise SystemExit("usage: report_bench.py ZELKOR REPO ROUNDS")
    zelkor, repo, rounds = argv[0], argv[1], int(argv[2])
    with open(repo + ".reads") as f:
        commits = [json.loads(line) for line in f][::-1]  # newest first, as the report lists them
    names = [r for c in commits for r in c["reads"]]
    oids, read_bytes = resolve(repo, names)
    print("machine: %d cores, load %s before" % (os.cpu_count(), load_average()))
    describe(repo, commits, read_bytes, len(names))
    print("the floor reads what zelkor reads: checked with zelkor --verbose on %d commits"
          % check_reads(zelkor, repo, commits))

    with tempfile.NamedTemporaryFile("w", suffix=".oids") as oid_file:
        oid_file.write("".join(oid + "\n" for oid in oids))
        oid_file.flush()
        longest = []
        floor_run(repo, oid_file.name, longest)
        report_run(zelkor, repo)
        report_run(zelkor, repo, *BY_DAY)
        floors, reports, days = [], [], []
        for _ in range(rounds):
            floors.append(floor_run(repo, oid_file.name)[0])
            seconds, report_text = report_run(zelkor, repo)
            reports.append(seconds)
            seconds, day_text = report_run(zelkor, repo, *BY_DAY)
            days.append(seconds)
    own, status = own_peak(report_command(zelkor, repo), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if status != 0:
        raise SystemExit("report_bench: zelkor report failed under the memory probe")
    named = [c["commit"] for c in commits if c["named"]]
    peer, records = telemetry_runs(zelkor, repo, named)
    compared, keys = compare(report_text, records, commits)
    day_count = check_days(day_text, report_text)

    a, b = median(floors), median(reports)
    print("median of %d interleaved rounds of (a), (b) and (d); (c) once" % rounds)
    spread = lambda values: "(%.2f-%.2f)" % (min(values), max(values))
    print("  (a) floor: one git cat-file --batch of those %d blobs         %7.3f s %s" % (len(oids), a, spread(floors)))
    print("  (b) zelkor report --json main                                 %7.3f s %s  %.2f x (a) (target <= 1.25)"
          % (b, spread(reports), b / a))
    print("      its own peak memory %.1f MB (zelkor telemetry's target: 32 MB + the longest line, %.1f kB)"
          % (own, longest[0] / 1e3))
    print("  (c) zelkor telemetry --json, one run per commit naming one: %d %7.3f s  (b) = %.1f %% of (c) "
          "(target <= 10 %%; (a) = %.1f %%)" % (len(named), peer, 100 * b / peer, 100 * a / peer))
    d = median(days)
    print("  (d) zelkor report --json main --by day (%d days)                %7.3f s %s  %.3f x (b) (target <= 1.05)"
          % (day_count, d, spread(days), d / b))
    print("records: %d commits compared, each identical in (b) and (c); %d commits without a record in both; "
          "the totals (%d histogram keys) are the sum of the own shares" % (compared, len(named) - compared, keys))
    print("load %s after" % load_average())


if __name__ == "__main__":
    main(sys.argv[1:])
