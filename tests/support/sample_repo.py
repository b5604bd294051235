#!/usr/bin/env python3
"""Builds git repositories holding realistic Entire checkpoints, for the demo and the benchmark.

  sample_repo.py demo DIR                 several commits: single-session, multi-session (one
                                          session unreadable), older layout, no checkpoint
  sample_repo.py demo-refs DIR            checkpoints in per-checkpoint refs, as a current Entire
                                          writes them: a session spanning two commits, a migrated
                                          12-hex id, a lower-case bucket, a squash merge naming
                                          two checkpoints, a checkpoint that is gone
  sample_repo.py bench DIR [--mb N] [--sessions K]
                                          one commit whose checkpoint holds K sessions with N MB
                                          of transcript lines in total; writes DIR.floor, the git
                                          commands that reading its telemetry takes, one JSON
                                          object per line ({"argv": [...], "stdin": "..."})

Everything is written by one `git fast-import`, so even the large repository is quick to build.
"""

import argparse
import json
import random
import subprocess
import sys

BRANCH = "entire/checkpoints/v1"
WORDS = (
    "the function returns a value when parser token buffer index commit branch checkpoint session "
    "we should handle error case first then update tests because the build fails on CI with "
    "undefined reference linker flag module header include path config file option flag test "
    "retry timeout request response json field array object string number null true false "
    "refactor rename extract inline variable loop iterator range vector map set queue stack"
).split()
TOOLS = ["Read", "Edit", "Write", "Grep", "Glob", "TodoWrite", "WebFetch", "Task", "MultiEdit", "LS"]
BASH_COMMANDS = [
    "ls -la src", "git status", "git diff --stat", "make test", "pytest -q tests/",
    "zelkor memory add build-notes 'use ninja'", "zelkor auth login --no-browser",
    "zelkor state diff old.json new.json", "zelkor telemetry --json", "cargo build --release",
    "grep -rn TODO src | head", "zelkor session-id HEAD", "npm run lint",
]
SKILLS = ["zelkor-review", "zelkor-memory", "pdf", "frontend-design"]
MCP_TOOLS = ["mcp__zelkor__add_memory", "mcp__zelkor__search_memories", "mcp__github__create_pr"]


class Stream:
    """A git fast-import stream under construction."""

    def __init__(self):
        self.parts = []
        self.mark = 0
        self.when = 1765000000

    def blob(self, data):
        if isinstance(data, str):
            data = data.encode()
        self.mark += 1
        self.parts.append(b"blob\nmark :%d\ndata %d\n" % (self.mark, len(data)))
        self.parts.append(data)
        self.parts.append(b"\n")
        return self.mark

    def commit(self, ref, message, files, parent=None, replace=True):
        marks = {path: self.blob(data) for path, data in files.items()}
        self.when += 3600
        msg = message.encode()
        full_ref = ref if ref.startswith("refs/") else "refs/heads/" + ref
        self.parts.append(b"commit %s\n" % full_ref.encode())
        self.parts.append(b"committer Dev <dev@example.com> %d +0000\n" % self.when)
        self.parts.append(b"data %d\n" % len(msg) + msg + b"\n")
        if parent:
            self.parts.append(b"from %s\n" % parent.encode())
        if replace:
            self.parts.append(b"deleteall\n")
        for path, mark in marks.items():
            self.parts.append(b"M 100644 :%d %s\n" % (mark, path.encode()))
        self.parts.append(b"\n")

    def run(self, repo):
        subprocess.run(["git", "init", "-q", "-b", "main", repo], check=True)
        subprocess.run(["git", "-C", repo, "fast-import", "--quiet", "--force"],
                       input=b"".join(self.parts), check=True)
        subprocess.run(["git", "-C", repo, "reset", "-q", "--hard", "main"], check=True)


def words(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def uid(rng, prefix=""):
    return prefix + "%032x" % rng.getrandbits(128)


class Transcript:
    """JSON Lines in the shape a coding agent's session transcript has."""

    def __init__(self, rng, session_id, model):
        self.rng = rng
        self.session_id = session_id
        self.model = model
        self.lines = []
        self.size = 0

    def _line(self, kind, message, extra=None):
        entry = {
            "parentUuid": uid(self.rng), "isSidechain": False, "userType": "external",
            "cwd": "/home/dev/project", "sessionId": self.session_id, "version": "2.0.14",
            "gitBranch": "feature/login", "type": kind, "message": message,
            "uuid": uid(self.rng), "timestamp": "2025-12-06T10:%02d:%02d.123Z" % (
                self.rng.randrange(60), self.rng.randrange(60)),
        }
        if extra:
            entry.update(extra)
        text = json.dumps(entry, ensure_ascii=False, separators=(",", ":"))
        self.lines.append(text)
        self.size += len(text.encode()) + 1

    def user_prompt(self, text):
        self._line("user", {"role": "user", "content": text})

    def assistant(self, blocks):
        content = []
        if self.rng.random() < 0.5:
            content.append({"type": "thinking", "thinking": words(self.rng, self.rng.randint(40, 400)),
                            "signature": uid(self.rng) * 4})
        content.append({"type": "text", "text": words(self.rng, self.rng.randint(10, 120)) + "\n\n```\nok\n```"})
        tool_ids = []
        for name, tool_input in blocks:
            tool_id = uid(self.rng, "toolu_")
            tool_ids.append(tool_id)
            content.append({"type": "tool_use", "id": tool_id, "name": name, "input": tool_input})
        self._line("assistant", {
            "id": uid(self.rng, "msg_"), "type": "message", "role": "assistant", "model": self.model,
            "content": content, "stop_reason": "tool_use" if blocks else "end_turn",
            "usage": {"input_tokens": self.rng.randint(1, 50), "output_tokens": self.rng.randint(50, 900),
                      "cache_read_input_tokens": self.rng.randint(1000, 90000)}},
            {"requestId": uid(self.rng, "req_")})
        for tool_id in tool_ids:
            body = "\n".join("%4d\t%s" % (i + 1, words(self.rng, self.rng.randint(3, 14)))
                             for i in range(self.rng.randint(3, 150)))
            self._line("user", {"role": "user", "content": [
                {"tool_use_id": tool_id, "type": "tool_result", "content": body, "is_error": False}]},
                {"toolUseResult": {"stdout": body[:200], "stderr": "", "interrupted": False}})

    def random_turn(self):
        blocks = []
        for _ in range(self.rng.choice([0, 1, 1, 1, 2, 3])):
            roll = self.rng.random()
            if roll < 0.30:
                blocks.append(("Bash", {"command": self.rng.choice(BASH_COMMANDS), "description": "Run it"}))
            elif roll < 0.36:
                blocks.append(("Skill", {"skill": self.rng.choice(SKILLS)}))
            elif roll < 0.44:
                blocks.append((self.rng.choice(MCP_TOOLS), {"name": "note", "content": words(self.rng, 20)}))
            else:
                tool = self.rng.choice(TOOLS)
                blocks.append((tool, {"file_path": "/home/dev/project/src/%s.py" % self.rng.choice(WORDS),
                                      "old_string": words(self.rng, 8), "new_string": words(self.rng, 9)}))
        self.assistant(blocks)

    def text(self):
        return "\n".join(self.lines) + "\n"


def token_usage(rng, scale=1):
    return {"input_tokens": rng.randint(100, 5000) * scale, "output_tokens": rng.randint(1000, 40000) * scale,
            "cache_read_tokens": rng.randint(100000, 3000000) * scale,
            "cache_creation_tokens": rng.randint(1000, 90000) * scale, "api_call_count": rng.randint(10, 300) * scale}


def session_metadata(rng, session_id, model, checkpoint_id, files):
    tu = token_usage(rng)
    tu["subagent_tokens"] = {"input_tokens": 120, "output_tokens": 3400, "cache_read_tokens": 56000,
                             "cache_creation_tokens": 1800}
    return {"checkpoint_id": checkpoint_id, "session_id": session_id, "strategy": "manual-commit",
            "created_at": "2025-12-06T10:00:00Z", "agent": "Claude Code", "model": model, "turn_id": uid(rng)[:12],
            "files_touched": files, "token_usage": tu,
            "initial_attribution": {"agent_lines": rng.randint(50, 900), "human_added": rng.randint(0, 80),
                                    "agent_percentage": round(rng.uniform(60, 99), 1)}}


def current_checkpoint(rng, checkpoint_id, sessions, files, root_tokens=True, broken=(), under_ref=False,
                       starts=None):
    """Files of a current-layout checkpoint; `sessions` is a list of transcripts; the indexes in
    `broken` get a manifest entry whose metadata and transcript files are missing. Under its own
    ref the checkpoint is the whole tree; `starts` gives each session's checkpoint_transcript_start."""
    base = "" if under_ref else "%s/%s/" % (checkpoint_id[:2], checkpoint_id[2:])
    out = {}
    entries = []
    metas = []
    for i, transcript in enumerate(sessions):
        entry = {"metadata": "/%s%d/metadata.json" % (base, i), "transcript": "/%s%d/full.jsonl" % (base, i),
                 "content_hash": "/%s%d/content_hash.txt" % (base, i)}
        entries.append(entry)
        if i in broken:
            continue
        meta = session_metadata(rng, transcript.session_id, transcript.model, checkpoint_id, files)
        if starts and starts[i]:
            meta["checkpoint_transcript_start"] = meta["transcript_lines_at_start"] = starts[i]
        metas.append(meta)
        out["%s%d/metadata.json" % (base, i)] = json.dumps(meta, indent=2)
        out["%s%d/full.jsonl" % (base, i)] = transcript.text()
        out["%s%d/content_hash.txt" % (base, i)] = "sha256:" + uid(rng)
    totals = {k: sum(m["token_usage"][k] for m in metas) for k in
              ("input_tokens", "output_tokens", "cache_read_tokens", "cache_creation_tokens", "api_call_count")}
    root = {"cli_version": "0.4.2", "checkpoint_id": checkpoint_id, "strategy": "manual-commit",
            "branch": "feature/login", "checkpoints_count": len(sessions), "files_touched": files,
            "sessions": entries,
            "token_usage": totals if root_tokens else {k: 0 for k in totals}}
    out["%smetadata.json" % base] = json.dumps(root, indent=2)
    return out


def transcript(rng, turns, model="claude-sonnet-4-5"):
    t = Transcript(rng, "%08x-%04x-4%03x-a%03x-%012x" % (rng.getrandbits(32), rng.getrandbits(16),
                                                      rng.getrandbits(12), rng.getrandbits(12),
                                                      rng.getrandbits(48)), model)
    t.user_prompt("Please " + words(rng, 12))
    for _ in range(turns):
        t.random_turn()
    return t


def demo(repo):
    rng = random.Random(7)
    s = Stream()
    branch_files = {}
    main = []

    # 1: one session, the root aggregate filled in.
    t1 = transcript(rng, 40)
    branch_files.update(current_checkpoint(rng, "a1b2c3d4e5f6", [t1], ["src/login.py", "tests/test_login.py"]))
    main.append(("Add the login flow\n\nEntire-Checkpoint: a1b2c3d4e5f6\n", "login flow\n"))

    # 2: three sessions, the second one unreadable; the root aggregate is empty, so the token
    # counts are the sum of the readable sessions.
    sessions = [transcript(rng, 30, "claude-opus-4-1"), transcript(rng, 10), transcript(rng, 25)]
    branch_files.update(current_checkpoint(rng, "7f3e9a01bc44", sessions, ["src/api.py", "src/db.py", "README.md"],
                                           root_tokens=False, broken={1}))
    main.append(("Split the API module\n\nEntire-Checkpoint: 7f3e9a01bc44\n", "api split\n"))

    # 3: the older single-session layout.
    t3 = transcript(rng, 15, "claude-sonnet-4")
    meta = session_metadata(rng, t3.session_id, t3.model, "0c0ffee12345", ["setup.cfg"])
    meta["cli_version"] = "0.2.9"
    branch_files["0c/0ffee12345/0/metadata.json"] = json.dumps(meta, indent=2)
    branch_files["0c/0ffee12345/0/full.jsonl"] = t3.text()
    main.append(("Tidy the packaging\n\nEntire-Checkpoint: 0c0ffee12345\n", "packaging\n"))

    # 4: a commit made without an agent.
    main.append(("Fix a typo in the README\n", "typo fixed\n"))

    s.commit(BRANCH, "Checkpoints", branch_files)
    for message, content in main:
        s.commit("main", message, {"NOTES.md": content}, replace=False)
    s.run(repo)


CROCKFORD = "0123456789ABCDEFGHJKMNPQRSTVWXYZ"


def ulid(rng):
    return rng.choice("01") + "".join(rng.choice(CROCKFORD) for _ in range(25))


def checkpoint_ref(checkpoint_id, bucket=None):
    return "refs/entire/checkpoints/%s/%s" % (bucket or checkpoint_id[-2:], checkpoint_id)


def demo_refs(repo):
    rng = random.Random(9)
    s = Stream()
    main = [("Enable Entire\n", {".entire/settings.json": json.dumps(
        {"checkpoints": {"primary": {"type": "git-refs"}}}, indent=2) + "\n"})]

    # 1 and 2: one session over two commits. Each checkpoint stores the whole session so far; the
    # second one says where its own part begins.
    session = transcript(rng, 20)
    first = ulid(rng)
    s.commit(checkpoint_ref(first), "Checkpoint", current_checkpoint(rng, first, [session], ["src/auth.py"],
                                                                     under_ref=True))
    main.append(("Add the token check\n\nEntire-Checkpoint: %s\n" % first, {"NOTES.md": "token check\n"}))
    start = len(session.lines)
    for _ in range(6):
        session.random_turn()
    second = ulid(rng)
    s.commit(checkpoint_ref(second), "Checkpoint", current_checkpoint(rng, second, [session], ["src/auth.py"],
                                                                      under_ref=True, starts=[start]))
    main.append(("Cover the token check\n\nEntire-Checkpoint: %s\n" % second, {"NOTES.md": "tests\n"}))

    # 3: a checkpoint migrated from the branch keeps its 12-hex id, now under a ref.
    migrated = "3e5f7a9b1c2d"
    s.commit(checkpoint_ref(migrated), "Checkpoint",
             current_checkpoint(rng, migrated, [transcript(rng, 12)], ["setup.cfg"], under_ref=True))
    main.append(("Tidy the packaging\n\nEntire-Checkpoint: %s\n" % migrated, {"NOTES.md": "packaging\n"}))

    # 4: a squash merge naming two checkpoints in its body, one of them in a lower-case bucket
    # (as a case-insensitive file system leaves it), the trailer lines not in git's trailer block.
    squashed = [ulid(rng), ulid(rng)]
    for i, checkpoint_id in enumerate(squashed):
        s.commit(checkpoint_ref(checkpoint_id, checkpoint_id[-2:].lower() if i else None), "Checkpoint",
                 current_checkpoint(rng, checkpoint_id, [transcript(rng, 8 + 4 * i, "claude-opus-4-1")],
                                    ["src/api.py", "src/db.py"][i:], under_ref=True))
    main.append(("Split the API module (#14)\n\n* Move the handlers\nEntire-Checkpoint: %s\n\n"
                 "* Move the queries\nEntire-Checkpoint: %s\n\nReviewed in #14.\n" % tuple(squashed),
                 {"NOTES.md": "api split\n"}))

    # 5: a trailer whose checkpoint was never stored (a capture that failed).
    main.append(("Bump the version\n\nEntire-Checkpoint: %s\n" % ulid(rng), {"NOTES.md": "bump\n"}))

    # Refs under the same prefix that hold no checkpoint.
    s.commit("refs/entire/checkpoints/v1.1", "Index", {"index.json": "{}\n"})
    s.commit("refs/entire/checkpoints/v2/main", "Index", {"index.json": "{}\n"})
    for message, files in main:
        s.commit("main", message, files, replace=False)
    s.run(repo)


def bench(repo, megabytes, count):
    rng = random.Random(11)
    target = megabytes * 1000 * 1000 // count
    sessions = []
    for i in range(count):
        t = transcript(rng, 0, "claude-opus-4-1")
        while t.size < target:
            t.random_turn()
        sessions.append(t)
    checkpoint_id = "be4c5e7d9a10"
    files = current_checkpoint(rng, checkpoint_id, sessions, ["src/big.py"])
    s = Stream()
    s.commit(BRANCH, "Checkpoints", files)
    s.commit("main", "Large session work\n\nEntire-Checkpoint: %s\n" % checkpoint_id, {"NOTES.md": "big\n"},
             replace=False)
    s.run(repo)
    base = "%s/%s" % (checkpoint_id[:2], checkpoint_id[2:])
    show = lambda path: {"argv": ["git", "show", "%s:%s" % (BRANCH, path)]}
    trailer = "%(trailers:key=Entire-Checkpoint,valueonly)%x00%B"
    commands = [{"argv": ["git", "log", "-1", "--format=" + trailer, "--end-of-options", "HEAD"]},
                {"argv": ["git", "cat-file", "--batch-check=%(objecttype)"],
                 "stdin": "refs/entire/checkpoints/%s/%s^{tree}\n" % (checkpoint_id[-2:], checkpoint_id) +
                 "".join("%s:%s\n" % (ref, base) for ref in (BRANCH, "refs/remotes/origin/" + BRANCH))},
                show(base + "/metadata.json")]
    commands += [show("%s/%d/metadata.json" % (base, i)) for i in range(count)]
    commands += [show("%s/%d/full.jsonl" % (base, i)) for i in range(count)]
    with open(repo + ".floor", "w") as out:
        for c in commands:
            out.write(json.dumps(c) + "\n")
    print("transcript bytes: %d" % sum(len(t.text().encode()) for t in sessions))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("kind", choices=["demo", "demo-refs", "bench"])
    parser.add_argument("repo")
    parser.add_argument("--mb", type=int, default=100)
    parser.add_argument("--sessions", type=int, default=4)
    args = parser.parse_args(argv)
    if args.kind == "demo":
        demo(args.repo)
    elif args.kind == "demo-refs":
        demo_refs(args.repo)
    else:
        bench(args.repo, args.mb, args.sessions)


if __name__ == "__main__":
    main(sys.argv[1:])
