#!/usr/bin/env python3
"""Builds a repository shaped like one that Entire has recorded for months, for the benchmark of
`zelkor report`.

    report_fixture.py DIR [--commits N] [--seed S]

N commits on main (default 700). Most name a checkpoint; some were made without an agent, a few
name a checkpoint that is gone, some carry the trailer right under the subject, one is a squash
merge naming two. A session goes on over several commits, so each of its checkpoints stores the
whole transcript so far and says where the commit's part begins (`checkpoint_transcript_start`);
most sessions are small, a few large, and the largest ones are stored in chunks (`full.jsonl.001`,
...). Some checkpoints hold a second session. The first checkpoints are in the older single-
session layout, the next ones on the branch `entire/checkpoints/v1`, the later ones under
per-checkpoint refs (a few of them migrated 12-hex ids, a few in lower-case buckets). Claude
Code's lines as it writes them (most bytes in tool results and progress lines), some Codex
sessions, MCP tools of many servers. Written by one `git fast-import` as it is generated, then
packed as a clone is.

Also writes DIR.reads, one JSON object per commit of main, oldest first:
{"commit": SHA, "named": BOOL, "checkpoints": [ID, ...], "reads": ["REV:PATH", ...]}: whether
its message names a checkpoint, the checkpoints that are here and every file that reading the
commit's telemetry takes (manifests, session metadata, transcripts with their chunks), in
reading order.
"""

import argparse
import json
import math
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import sample_repo  # noqa: E402
from sample_repo import BRANCH, checkpoint_ref, current_checkpoint, session_metadata, ulid, words  # noqa: E402

CHUNK_BYTES = 52428800
SERVERS = ["github", "linear", "playwright", "sentry", "notion", "slack", "postgres", "figma", "jira", "datadog",
           "context7", "supabase"]
ACTIONS = ["search", "get_issue", "create_issue", "list_items", "update", "query", "navigate", "screenshot",
           "fetch_page", "comment"]
MCP_POOL = ["mcp__%s__%s" % (server, action) for server in SERVERS for action in ACTIONS]
ZELKOR_MCP = ["mcp__zelkor__add_memory", "mcp__zelkor__search_memories"]


class PipedStream(sample_repo.Stream):
    """sample_repo's fast-import stream, handed to git as it is made, so that the repository's
    transcripts never sit in memory all at once."""

    def __init__(self, repo):
        super().__init__()
        subprocess.run(["git", "init", "-q", "-b", "main", repo], check=True)
        self.git = subprocess.Popen(["git", "-C", repo, "fast-import", "--quiet", "--force"], stdin=subprocess.PIPE)
        self.parts = self

    def append(self, data):
        self.git.stdin.write(data)

    def finish(self):
        self.git.stdin.close()
        if self.git.wait() != 0:
            raise SystemExit("git fast-import failed")


class Session:
    """One agent session that goes on over `span` commits, growing to `final` bytes."""

    def __init__(self, rng, final, span):
        self.final = final
        self.span = span
        self.checkpoints = 0
        self.start = 0  # lines before this commit's part
        # A running-total session stores its whole transcript and its token usage since it began
        # at every checkpoint (start 0), as older Entire versions did.
        self.running = False
        self.usage = None
        session_id = "%08x-%04x-4%03x-8%03x-%012x" % (rng.getrandbits(32), rng.getrandbits(16),
                                                     rng.getrandbits(12), rng.getrandbits(12), rng.getrandbits(48))
        if rng.random() < 0.12:
            self.transcript = sample_repo.CodexRollout(rng, session_id)
            self.transcript.user_turn()
        else:
            self.transcript = sample_repo.RealisticTranscript(rng, session_id,
                                                              rng.choice(["claude-opus-4-1", "claude-sonnet-4-5"]))
            self.transcript.user_prompt()
        self.mcp_tools = rng.sample(MCP_POOL, rng.randint(1, 4)) + ZELKOR_MCP

    def work(self):
        """Grows the transcript to its share for the next checkpoint."""
        target = self.final * (self.checkpoints + 1) // self.span
        # RealisticTranscript picks its MCP tools from this module-level list.
        sample_repo.MCP_TOOLS = self.mcp_tools
        while self.transcript.size < target:
            self.transcript.random_turn()

    def checkpointed(self):
        self.checkpoints += 1
        self.start = len(self.transcript.lines)

    def over(self):
        return self.checkpoints >= self.span


def session_size(rng):
    """Most sessions small, a few large."""
    roll = rng.random()
    low, high = (20e3, 1e6) if roll < 0.8 else (1e6, 6e6) if roll < 0.97 else (8e6, 25e6)
    return int(math.exp(rng.uniform(math.log(low), math.log(high))))


def chunks(data):
    """A transcript as Entire stores it: above CHUNK_BYTES, split at line boundaries into pieces of
    at most that size, each without its final line feed."""
    if len(data) <= CHUNK_BYTES:
        return [data]
    lines = data.split(b"\n")
    if lines[-1] == b"":
        lines.pop()
    pieces, current, size = [], [], 0
    for line in lines:
        if current and size + 1 + len(line) > CHUNK_BYTES:
            pieces.append(b"\n".join(current))
            current, size = [], 0
        size += len(line) + (1 if current else 0)
        current.append(line)
    pieces.append(b"\n".join(current))
    return pieces


def store_chunked(files):
    """Replaces every transcript of `files` that is over CHUNK_BYTES by its chunks."""
    for path in [p for p in files if p.endswith("/full.jsonl")]:
        data = files[path].encode() if isinstance(files[path], str) else files[path]
        pieces = chunks(data)
        files[path] = pieces[0]
        for index, piece in enumerate(pieces[1:], 1):
            files["%s.%03d" % (path, index)] = piece


def transcript_paths(files, path):
    """The transcript at `path` and its chunks, in reading order."""
    index = 1
    paths = [path]
    while "%s.%03d" % (path, index) in files:
        paths.append("%s.%03d" % (path, index))
        index += 1
    return paths


COUNTS = ("input_tokens", "output_tokens", "cache_read_tokens", "cache_creation_tokens", "api_call_count")


def running_totals(files, base, sessions):
    """Rewrites the token usage of each running-total session in `files` to its total so far, and
    the root's to the sum of its sessions'."""
    root = json.loads(files[base + "metadata.json"])
    metas = []
    for i, session in enumerate(sessions):
        path = "%s%d/metadata.json" % (base, i)
        meta = json.loads(files[path])
        if session.running:
            usage = meta["token_usage"]
            if session.usage is not None:
                for key in COUNTS:
                    usage[key] += session.usage[key]
            session.usage = {key: usage[key] for key in COUNTS}
            files[path] = json.dumps(meta, indent=2)
        metas.append(meta)
    root["token_usage"] = {key: sum(m["token_usage"][key] for m in metas) for key in COUNTS}
    files[base + "metadata.json"] = json.dumps(root, indent=2)


class Fixture:
    def __init__(self, repo, commits, seed):
        self.rng = random.Random(seed)
        self.stream = PipedStream(repo)
        self.commits = commits
        self.log = []  # per main commit: (checkpoint ids here, reads)

    def checkpoint_id(self, era):
        if era == "refs" and self.rng.random() >= 0.05:
            return ulid(self.rng)
        return "%012x" % self.rng.getrandbits(48)

    def store(self, era, sessions):
        """Writes one checkpoint of `sessions`; returns its id and the files reading it takes."""
        rng = self.rng
        checkpoint_id = self.checkpoint_id(era)
        # Under its own ref a checkpoint is the whole tree; on the branch, a folder of it.
        base = "" if era == "refs" else "%s/%s/" % (checkpoint_id[:2], checkpoint_id[2:])
        files_touched = ["src/%s.py" % w for w in rng.sample(sample_repo.WORDS, rng.randint(1, 6))]
        for session in sessions:
            session.work()
        if era == "legacy":
            t = sessions[0].transcript
            meta = session_metadata(rng, t.session_id, t.model, checkpoint_id, files_touched, t.agent)
            meta["cli_version"] = "0.2.%d" % rng.randint(3, 9)
            files = {base + "0/metadata.json": json.dumps(meta, indent=2), base + "0/full.jsonl": t.text()}
            reads = [base + "0/metadata.json", base + "0/full.jsonl"]
        else:
            files = current_checkpoint(rng, checkpoint_id, [s.transcript for s in sessions], files_touched,
                                       under_ref=era == "refs", starts=[0 if s.running else s.start for s in sessions])
            running_totals(files, base, sessions)
            store_chunked(files)
            reads = [base + "metadata.json"] + ["%s%d/metadata.json" % (base, i) for i in range(len(sessions))]
            for i in range(len(sessions)):
                reads += transcript_paths(files, "%s%d/full.jsonl" % (base, i))
        for session in sessions:
            session.checkpointed()
        # As Entire writes it: the checkpoint and its sessions named in the message.
        message = "Checkpoint: %s\n\n%s" % (checkpoint_id, "".join(
            "Entire-Session: %s\n" % s.transcript.session_id for s in sessions))
        if era == "refs":
            bucket = checkpoint_id[-2:].lower() if rng.random() < 0.04 else None
            rev = checkpoint_ref(checkpoint_id, bucket)
            self.stream.commit(rev, message, files)
        else:
            # One commit of the checkpoint branch a checkpoint, its tree growing, as Entire writes it.
            rev = BRANCH
            self.stream.commit(rev, message, files, replace=False)
        return checkpoint_id, ["%s:%s" % (rev, path) for path in reads]

    def main_commit(self, message, named=False, ids=(), reads=()):
        n = len(self.log)
        self.stream.commit("main", message, {"src/module_%d.py" % (n % 40): "# change %d\n" % n}, replace=False)
        self.log.append({"named": named, "checkpoints": list(ids), "reads": list(reads)})

    def build(self):
        rng = self.rng
        legacy_until = 12
        refs_from = self.commits * 55 // 100
        # The two largest sessions come late: each of their checkpoints is stored in chunks.
        huge_at = {self.commits * 45 // 100: (112 * 1000 * 1000, 2), self.commits * 80 // 100: (58 * 1000 * 1000, 1)}
        session = None
        squash_at = self.commits * 70 // 100
        for n in range(self.commits):
            era = "legacy" if n < legacy_until else "branch" if n < refs_from else "refs"
            subject = "%s %s" % (rng.choice(["Add", "Fix", "Refactor", "Test", "Document", "Speed up"]),
                                 words(rng, rng.randint(2, 6)))
            roll = rng.random()
            if n == refs_from:
                self.main_commit("Store checkpoints in refs\n")
                continue
            if roll < 0.09 and n not in huge_at:
                self.main_commit(subject + "\n\n" + words(rng, 12) + "\n")
                continue
            if roll < 0.10 and n not in huge_at:
                missing = ulid(rng) if era == "refs" else "%012x" % rng.getrandbits(48)
                self.main_commit("%s\n\nEntire-Checkpoint: %s\n" % (subject, missing), named=True)
                continue
            if n in huge_at:
                session = Session(rng, *huge_at[n])
            elif session is None or session.over():
                span = 1 if era == "legacy" else rng.choice([1, 1, 1, 1, 2, 2, 2, 3, 3, 4, 5, 6, 8])
                session = Session(rng, session_size(rng), span)
                session.running = span > 1 and rng.random() < 0.4
            sessions = [session]
            if era != "legacy" and rng.random() < 0.12:
                sessions.append(Session(rng, session_size(rng) // 4, 1))
            if n == squash_at:
                first = self.store(era, sessions)
                second = self.store(era, [Session(rng, session_size(rng), 1)])
                self.main_commit("Merge the %s (#%d)\n\n* %s\nEntire-Checkpoint: %s\n\n* %s\nEntire-Checkpoint: %s\n"
                                 % (words(rng, 2), n, words(rng, 4), first[0], words(rng, 5), second[0]),
                                 True, [first[0], second[0]], first[1] + second[1])
                continue
            checkpoint_id, reads = self.store(era, sessions)
            if roll < 0.12:
                message = "%s\nEntire-Checkpoint: %s\n\n%s\n" % (subject, checkpoint_id, words(rng, 10))
            else:
                message = "%s\n\n%s\n\nEntire-Checkpoint: %s\n" % (subject, words(rng, 10), checkpoint_id)
            self.main_commit(message, True, [checkpoint_id], reads)
        self.stream.finish()


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("repo")
    parser.add_argument("--commits", type=int, default=700)
    parser.add_argument("--seed", type=int, default=633)
    args = parser.parse_args(argv)
    fixture = Fixture(args.repo, args.commits, args.seed)
    fixture.build()
    git = ["git", "-C", args.repo]
    subprocess.run(git + ["reset", "-q", "--hard", "main"], check=True)
    # Packed as a clone is: deltas found afresh, every object in one pack, the refs packed.
    subprocess.run(git + ["repack", "-a", "-d", "-f", "-q"], check=True)
    subprocess.run(git + ["pack-refs", "--all", "--prune"], check=True)
    shas = subprocess.run(git + ["rev-list", "--reverse", "main"], check=True, capture_output=True,
                          text=True).stdout.split()
    assert len(shas) == len(fixture.log)
    with open(args.repo + ".reads", "w") as out:
        for sha, entry in zip(shas, fixture.log):
            out.write(json.dumps(dict(commit=sha, **entry)) + "\n")


if __name__ == "__main__":
    main(sys.argv[1:])
