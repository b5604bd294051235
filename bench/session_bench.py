#!/usr/bin/env python3
"""`zelkor telemetry` (the summary, which reads the commit's own share) of a commit whose session
has EARLIER earlier checkpoints, next to the same checkpoint with none before it:

    session_bench.py ZELKOR WORK [--earlier N] [--mb MB] [--rounds R]

Both repositories hold the same last checkpoint: one Claude Code session whose transcript has
grown to MB megabytes, stored as Entire's older versions store a session, its running total at
every checkpoint (the whole transcript, start 0, the token usage since the session began). In
the first, N earlier commits name the session's earlier checkpoints, their transcripts growing
evenly to the last one's. The two runs alternate, R rounds after one that warms the caches; the
medians are compared (target: at most 1.25 x). Exits 1 when the own share is not what the
running totals give.
"""

import argparse
import json
import os
import random
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import sample_repo  # noqa: E402

SESSION = "5e55105e-0000-4000-8000-000000000001"


def transcript_lines(rng, mb):
    t = sample_repo.RealisticTranscript(rng, SESSION, "claude-sonnet-4-5")
    t.user_prompt()
    while t.size < mb * 1000 * 1000:
        t.random_turn()
    return t.lines


def build(repo, lines, earlier):
    """`earlier` + 1 commits, each naming one checkpoint of the session; returns the last
    checkpoint's input tokens and the one before it's."""
    subprocess.run(["git", "init", "-q", "-b", "main", repo], check=True)
    git = subprocess.Popen(["git", "-C", repo, "fast-import", "--quiet", "--force"], stdin=subprocess.PIPE)

    def data(text):
        raw = text.encode()
        git.stdin.write(b"data %d\n" % len(raw) + raw + b"\n")

    count = earlier + 1
    inputs = []
    for n in range(count):
        checkpoint = "%012x" % (0xC0FFEE000000 + n)
        upto = len(lines) * (n + 1) // count
        tokens = 1000 * upto
        inputs.append(tokens)
        meta = {"session_id": SESSION, "agent": "Claude Code", "model": "claude-sonnet-4-5",
                "created_at": "2026-03-01T10:%02d:%02dZ" % (n // 60, n % 60),
                "token_usage": {"input_tokens": tokens, "output_tokens": tokens // 10, "api_call_count": upto}}
        manifest = {"cli_version": "0.6.1", "checkpoint_id": checkpoint,
                    "sessions": [{"metadata": "/0/metadata.json", "transcript": "/0/full.jsonl"}]}
        git.stdin.write(("commit refs/entire/checkpoints/%s/%s\ncommitter Dev <dev@example.com> 1765000000 +0000\n"
                         % (checkpoint[-2:], checkpoint)).encode())
        data("Checkpoint: %s\n\nEntire-Session: %s\n" % (checkpoint, SESSION))
        git.stdin.write(b"deleteall\n")
        for path, text in (("metadata.json", json.dumps(manifest)), ("0/metadata.json", json.dumps(meta)),
                           ("0/full.jsonl", "\n".join(lines[:upto]) + "\n")):
            git.stdin.write(("M 100644 inline %s\n" % path).encode())
            data(text)
        git.stdin.write(b"\ncommit refs/heads/main\ncommitter Dev <dev@example.com> %d +0000\n" % (1765000000 + n))
        data("Work %d\n\nEntire-Checkpoint: %s\n" % (n, checkpoint))
        git.stdin.write(b"\n")
    git.stdin.close()
    if git.wait() != 0:
        raise SystemExit("session_bench: git fast-import failed")
    # fast-import leaves a small import as loose objects and a large one as a pack: both packed
    # alike, so the two repositories differ only in their history.
    subprocess.run(["git", "-C", repo, "repack", "-adq"], check=True)
    return inputs[-1], inputs[-2] if len(inputs) > 1 else 0


def timed(zelkor, repo):
    start = time.perf_counter()
    run = subprocess.run([zelkor, "telemetry", "--repo", repo], capture_output=True, text=True)
    elapsed = time.perf_counter() - start
    if run.returncode != 0:
        raise SystemExit("session_bench: zelkor telemetry failed: " + run.stderr)
    return elapsed, run.stdout


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("zelkor")
    parser.add_argument("work")
    parser.add_argument("--earlier", type=int, default=50)
    parser.add_argument("--mb", type=float, default=20)
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args(argv)
    lines = transcript_lines(random.Random(11), args.mb)
    with_earlier = os.path.join(args.work, "earlier")
    alone = os.path.join(args.work, "alone")
    last, before = build(with_earlier, lines, args.earlier)
    build(alone, lines, 0)

    _, out = timed(args.zelkor, with_earlier)
    expected = "this commit's own share: input {:,}".format(last - before)
    if ("includes %d earlier checkpoints" % args.earlier) not in out or expected not in out:
        raise SystemExit("session_bench: the summary does not show the own share of the running totals:\n" + out)
    times = {with_earlier: [], alone: []}
    for _ in range(args.rounds):
        for repo in times:
            times[repo].append(timed(args.zelkor, repo)[0])
    median = {repo: sorted(t)[len(t) // 2] for repo, t in times.items()}
    print("zelkor telemetry, one session of %.0f MB in %d lines, its running total stored at every checkpoint:"
          % (args.mb, len(lines)))
    print("  with %d earlier checkpoints: %.3f s   alone: %.3f s   ratio %.2f (target <= 1.25), median of %d"
          % (args.earlier, median[with_earlier], median[alone], median[with_earlier] / median[alone], args.rounds))


if __name__ == "__main__":
    main(sys.argv[1:])
