#!/usr/bin/env python3
"""Builds git repositories holding realistic Entire checkpoints, for the demo and the benchmark.

  sample_repo.py demo DIR                 several commits: single-session, multi-session (one
                                          session unreadable), older layout, no checkpoint
  sample_repo.py demo-refs DIR            checkpoints in per-checkpoint refs, as a current Entire
                                          writes them: a session spanning two commits, a migrated
                                          12-hex id, a lower-case bucket, a squash merge naming
                                          two checkpoints, a checkpoint that is gone
  sample_repo.py demo-agents DIR          sessions of several agents: Claude Code and Codex
                                          behind one commit; Copilot CLI (its compact transcript)
                                          and Cursor (no tool calls written) behind another
  sample_repo.py random DIR [--seed S] [--commits N]
                                          N commits naming random checkpoints of every layout,
                                          storage and agent (odd values, files shared, missing
                                          or not UTF-8, CR line ends), to compare two readers
  sample_repo.py bench DIR [--mb N] [--sessions K] [--agent claude|realistic|codex]
                                          one commit whose checkpoint holds K sessions with N MB
                                          of transcript lines in total, in Claude Code's lines
                                          (several blocks an assistant line), in its lines as it
                                          really writes them (one block a line, most bytes in
                                          tool results and progress lines) or in Codex's rollout
                                          lines; writes DIR.floor, the git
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

    agent = "Claude Code"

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


class RealisticTranscript:
    """Claude Code's lines as it writes them: one line per content block of an assistant message
    (thinking, text, one tool_use), most of the bytes in tool results (a file read's result
    twice, in the message and in toolUseResult) and in progress lines (a running command's output
    so far, again and again), file-history snapshots; some outputs coloured, their escapes written
    as \u001b, and non-ASCII text written as it is."""

    agent = "Claude Code"

    def __init__(self, rng, session_id, model="claude-opus-4-1"):
        self.rng = rng
        self.session_id = session_id
        self.model = model
        self.lines = []
        self.size = 0
        self.parent = None

    def _line(self, kind, extra):
        uuid = "%08x-%04x-4%03x-8%03x-%012x" % (self.rng.getrandbits(32), self.rng.getrandbits(16),
                                                self.rng.getrandbits(12), self.rng.getrandbits(12),
                                                self.rng.getrandbits(48))
        entry = {"parentUuid": self.parent, "isSidechain": False, "userType": "external",
                 "cwd": "/home/dev/project", "sessionId": self.session_id, "version": "2.0.14",
                 "gitBranch": "feature/login", "slug": "login-form"}
        entry.update(extra)
        entry.update({"type": kind, "uuid": uuid, "timestamp": "2025-12-06T10:%02d:%02d.%03dZ" % (
            self.rng.randrange(60), self.rng.randrange(60), self.rng.randrange(1000))})
        self.parent = uuid
        text = json.dumps(entry, ensure_ascii=False, separators=(",", ":"))
        self.lines.append(text)
        self.size += len(text.encode()) + 1

    def _assistant(self, message_id, block):
        self._line("assistant", {"message": {
            "model": self.model, "id": message_id, "type": "message", "role": "assistant", "content": [block],
            "stop_reason": None, "stop_sequence": None,
            "usage": {"input_tokens": self.rng.randint(1, 9), "cache_creation_input_tokens": self.rng.randint(0, 9000),
                      "cache_read_input_tokens": self.rng.randint(1000, 90000), "output_tokens": self.rng.randint(1, 900),
                      "service_tier": "standard"}}, "requestId": uid(self.rng, "req_")})

    def _file_body(self):
        lines = self.rng.randint(20, 400)
        return "\n".join("%6d→%s" % (i + 1, words(self.rng, self.rng.randint(0, 14))) for i in range(lines))

    def _command_output(self):
        coloured = self.rng.random() < 0.2
        out = []
        for i in range(self.rng.randint(3, 200)):
            line = "%s:%d: %s" % (self.rng.choice(WORDS), i + 1, words(self.rng, self.rng.randint(2, 16)))
            if coloured and self.rng.random() < 0.3:
                line = "\x1b[32m✓\x1b[0m " + line
            out.append(line)
        return "\n".join(out)

    def user_prompt(self):
        self._line("user", {"message": {"role": "user", "content": "Please " + words(self.rng, 30) + " — thanks"}})
        if self.rng.random() < 0.5:
            self.lines.append(json.dumps({"type": "file-history-snapshot", "messageId": uid(self.rng), "snapshot": {
                "messageId": uid(self.rng), "trackedFileBackups": {
                    "src/%s.py" % w: {"backupFileName": uid(self.rng)[:16] + "@v2", "version": 2,
                                      "backupTime": "2025-12-06T10:00:00.000Z"} for w in
                    self.rng.sample(WORDS, 6)}, "timestamp": "2025-12-06T10:00:00.000Z"},
                "isSnapshotUpdate": False}, separators=(",", ":")))
            self.size += len(self.lines[-1]) + 1

    def tool_call(self):
        message_id = uid(self.rng, "msg_")
        if self.rng.random() < 0.4:
            self._assistant(message_id, {"type": "thinking", "thinking": words(self.rng, self.rng.randint(20, 300)),
                                         "signature": uid(self.rng) * 8})
        if self.rng.random() < 0.5:
            self._assistant(message_id, {"type": "text", "text": words(self.rng, self.rng.randint(5, 80))})
        tool_id = uid(self.rng, "toolu_")
        roll = self.rng.random()
        if roll < 0.35:
            name, tool_input = "Bash", {"command": self.rng.choice(BASH_COMMANDS), "description": "Run it"}
        elif roll < 0.38:
            name, tool_input = "Skill", {"skill": self.rng.choice(SKILLS)}
        elif roll < 0.42:
            name, tool_input = self.rng.choice(MCP_TOOLS), {"name": "note", "content": words(self.rng, 20)}
        elif roll < 0.70:
            name, tool_input = "Read", {"file_path": "/home/dev/project/src/%s.py" % self.rng.choice(WORDS)}
        else:
            name = self.rng.choice(["Edit", "Grep", "Glob", "TodoWrite", "Write"])
            tool_input = {"file_path": "/home/dev/project/src/%s.py" % self.rng.choice(WORDS),
                          "old_string": words(self.rng, 8), "new_string": words(self.rng, 9)}
        self._assistant(message_id, {"type": "tool_use", "id": tool_id, "name": name, "input": tool_input})
        if name == "Read":
            body = self._file_body()
            result = {"type": "text", "file": {"filePath": tool_input["file_path"], "content": body,
                                               "numLines": body.count("\n") + 1, "startLine": 1,
                                               "totalLines": body.count("\n") + 1}}
        else:
            body = self._command_output() if name == "Bash" else words(self.rng, self.rng.randint(5, 60))
            if name == "Bash" and self.rng.random() < 0.5:
                shown = body.split("\n")
                for step in range(1, self.rng.randint(2, 8)):
                    so_far = "\n".join(shown[:len(shown) * step // 8 + 1])
                    self._line("progress", {"data": {"type": "bash_progress", "output": so_far[-2000:],
                                                     "fullOutput": so_far, "elapsedTimeSeconds": step,
                                                     "totalLines": so_far.count("\n") + 1},
                                            "toolUseID": "bash-progress-%d" % step, "parentToolUseID": tool_id})
            result = {"stdout": body, "stderr": "", "interrupted": False, "isImage": False}
        self._line("user", {"message": {"role": "user", "content": [
            {"tool_use_id": tool_id, "type": "tool_result", "content": body, "is_error": False}]},
            "toolUseResult": result})

    def random_turn(self):
        if self.rng.random() < 0.08:
            self.user_prompt()
        self.tool_call()

    def text(self):
        return "\n".join(self.lines) + "\n"


class CodexRollout:
    """Codex's rollout lines: most of the bytes in command outputs and event messages, each tool
    call a response item of its own."""

    agent = "Codex"

    def __init__(self, rng, session_id, model="gpt-5-codex"):
        self.rng = rng
        self.session_id = session_id
        self.model = model
        self.lines = []
        self.size = 0
        self.calls = 0
        self.clock = 0
        self._line("session_meta", {
            "id": session_id, "timestamp": self._ts(), "cwd": "/home/dev/project", "originator": "codex_cli_rs",
            "cli_version": "0.50.0", "instructions": words(rng, 200), "source": "cli", "model_provider": "openai",
            "git": {"commit_hash": "%040x" % rng.getrandbits(160), "branch": "feature/login",
                    "repository_url": "git@example.com:dev/project.git"}})

    def _ts(self):
        self.clock += self.rng.randint(1, 900)
        return "2025-12-06T%02d:%02d:%02d.%03dZ" % (10 + self.clock // 3600000 % 12, self.clock // 60000 % 60,
                                                   self.clock // 1000 % 60, self.clock % 1000)

    def _line(self, kind, payload):
        text = json.dumps({"timestamp": self._ts(), "type": kind, "payload": payload}, ensure_ascii=False,
                          separators=(",", ":"))
        self.lines.append(text)
        self.size += len(text.encode()) + 1

    def _call_id(self):
        return "call_" + uid(self.rng)[:24]

    def _output(self):
        return "\n".join("%s:%d:%s" % (self.rng.choice(WORDS), i + 1, words(self.rng, self.rng.randint(4, 16)))
                         for i in range(self.rng.randint(3, 160)))

    def _token_count(self):
        usage = {"input_tokens": self.rng.randint(1000, 90000), "cached_input_tokens": self.rng.randint(0, 80000),
                 "output_tokens": self.rng.randint(10, 4000), "reasoning_output_tokens": self.rng.randint(0, 2000),
                 "total_tokens": self.rng.randint(1000, 99000)}
        self._line("event_msg", {"type": "token_count", "info": {
            "total_token_usage": usage, "last_token_usage": usage, "model_context_window": 272000},
            "rate_limits": {"primary": {"used_percent": self.rng.random() * 100, "window_minutes": 300,
                                        "resets_in_seconds": self.rng.randint(1, 18000)},
                            "secondary": {"used_percent": self.rng.random() * 100, "window_minutes": 10080,
                                          "resets_in_seconds": self.rng.randint(1, 600000)}}})

    def user_turn(self):
        prompt = "Please " + words(self.rng, self.rng.randint(8, 60))
        self._line("turn_context", {"cwd": "/home/dev/project", "approval_policy": "on-request",
                                    "sandbox_policy": {"mode": "workspace-write", "network_access": False},
                                    "model": self.model, "effort": "medium", "summary": "auto"})
        self._line("response_item", {"type": "message", "role": "user",
                                     "content": [{"type": "input_text", "text": prompt}]})
        self._line("event_msg", {"type": "user_message", "message": prompt, "kind": "plain"})

    def step(self):
        if self.rng.random() < 0.4:
            summary = words(self.rng, self.rng.randint(5, 40))
            self._line("response_item", {"type": "reasoning", "summary": [{"type": "summary_text", "text": summary}],
                                         "content": None, "encrypted_content": "gAAAAA" + uid(self.rng) * 30})
            self._line("event_msg", {"type": "agent_reasoning", "text": summary})
        call_id = self._call_id()
        roll = self.rng.random()
        if roll < 0.15:
            patch = "*** Begin Patch\n*** Update File: src/%s.py\n@@\n-%s\n+%s\n*** End Patch\n" % (
                self.rng.choice(WORDS), words(self.rng, 30), words(self.rng, 34))
            self._line("response_item", {"type": "custom_tool_call", "status": "completed", "call_id": call_id,
                                         "name": "apply_patch", "input": patch})
            self._line("response_item", {"type": "custom_tool_call_output", "call_id": call_id, "output": json.dumps(
                {"output": "Success. Updated the following files:\nM src/x.py\n",
                 "metadata": {"exit_code": 0, "duration_seconds": 0.1}})})
        elif roll < 0.22:
            plan = [{"step": words(self.rng, 6), "status": self.rng.choice(["completed", "in_progress", "pending"])}
                    for _ in range(self.rng.randint(2, 6))]
            self._line("response_item", {"type": "function_call", "name": "update_plan",
                                         "arguments": json.dumps({"plan": plan}), "call_id": call_id})
            self._line("response_item", {"type": "function_call_output", "call_id": call_id, "output": "Plan updated"})
        else:
            command = self.rng.choice(BASH_COMMANDS)
            self._line("response_item", {"type": "function_call", "name": "exec_command", "arguments": json.dumps(
                {"cmd": command, "workdir": "/home/dev/project", "yield_time_ms": 10000}), "call_id": call_id})
            output = self._output()
            self._line("event_msg", {"type": "exec_command_end", "call_id": call_id, "stdout": output, "stderr": "",
                                     "aggregated_output": output, "exit_code": 0,
                                     "duration": {"secs": 0, "nanos": self.rng.randint(1, 10 ** 9)}})
            self._line("response_item", {"type": "function_call_output", "call_id": call_id,
                                         "output": "Chunk ID: %s\nWall time: 0.2 seconds\nProcess exited with code 0\n"
                                                   "Output:\n%s" % (uid(self.rng)[:6], output)})
        self.calls += 1
        self._token_count()
        if self.rng.random() < 0.2:
            answer = words(self.rng, self.rng.randint(10, 120))
            self._line("event_msg", {"type": "agent_message", "message": answer})
            self._line("response_item", {"type": "message", "role": "assistant",
                                         "content": [{"type": "output_text", "text": answer}]})

    def random_turn(self):
        if self.rng.random() < 0.1:
            self.user_turn()
        self.step()

    def text(self):
        return "\n".join(self.lines) + "\n"


class CopilotSession:
    """A Copilot CLI session: its own event lines, and the compact transcript Entire writes for
    it, where the tool calls are read from."""

    agent = "Copilot CLI"

    def __init__(self, rng, session_id, calls, model="gpt-5"):
        self.rng = rng
        self.session_id = session_id
        self.model = model
        self.events = []
        self.compact = []
        self.clock = 0
        for _ in range(calls):
            prompt = "Please " + words(rng, 10)
            self._compact("user", [{"text": prompt}])
            self.events.append({"type": "user.message", "data": {"content": prompt}})
            if rng.random() < 0.5:
                name, tool_input = "Bash", {"command": rng.choice(BASH_COMMANDS), "description": "Run it"}
            else:
                name, tool_input = rng.choice(["view", "edit", "create"]), {
                    "path": "/home/dev/project/src/%s.py" % rng.choice(WORDS)}
            output = words(rng, rng.randint(10, 80))
            self._compact("assistant", [{"type": "text", "text": words(rng, 12)},
                                        {"type": "tool_use", "id": uid(rng, "tc_"), "name": name, "input": tool_input,
                                         "result": {"output": output, "status": "success"}}],
                          {"model": model, "input_tokens": rng.randint(100, 9000), "output_tokens": rng.randint(10, 900)})
            self.events.append({"type": "tool.execution_complete",
                                "data": {"toolName": name, "arguments": tool_input, "result": {"content": output}}})

    def _compact(self, kind, content, extra=None):
        self.clock += 7
        line = {"v": 1, "type": kind, "agent": "copilot-cli", "ts": "2025-12-06T11:%02d:%02dZ" % (
            self.clock // 60 % 60, self.clock % 60), "id": uid(self.rng)[:12]}
        line.update(extra or {})
        line["content"] = content
        self.compact.append(json.dumps(line, separators=(",", ":")))

    def text(self):
        return "\n".join(json.dumps(e, separators=(",", ":")) for e in self.events) + "\n"

    def compact_text(self):
        return "\n".join(self.compact) + "\n"


class CursorSession:
    """A Cursor session: Claude-like lines with roles, and no tool calls written."""

    agent = "Cursor"

    def __init__(self, rng, session_id, turns, model="cursor-fast"):
        self.session_id = session_id
        self.model = model
        self.lines = []
        for _ in range(turns):
            for role in ("user", "assistant"):
                self.lines.append(json.dumps({"role": role, "message": {"content": [
                    {"type": "text", "text": words(rng, rng.randint(8, 40))}]}}, separators=(",", ":")))

    def text(self):
        return "\n".join(self.lines) + "\n"


def token_usage(rng, scale=1):
    return {"input_tokens": rng.randint(100, 5000) * scale, "output_tokens": rng.randint(1000, 40000) * scale,
            "cache_read_tokens": rng.randint(100000, 3000000) * scale,
            "cache_creation_tokens": rng.randint(1000, 90000) * scale, "api_call_count": rng.randint(10, 300) * scale}


def session_metadata(rng, session_id, model, checkpoint_id, files, agent):
    tu = token_usage(rng)
    tu["subagent_tokens"] = {"input_tokens": 120, "output_tokens": 3400, "cache_read_tokens": 56000,
                             "cache_creation_tokens": 1800}
    return {"checkpoint_id": checkpoint_id, "session_id": session_id, "strategy": "manual-commit",
            "created_at": "2025-12-06T10:00:00Z", "agent": agent, "model": model, "turn_id": uid(rng)[:12],
            "files_touched": files, "token_usage": tu,
            "initial_attribution": {"agent_lines": rng.randint(50, 900), "human_added": rng.randint(0, 80),
                                    "agent_percentage": round(rng.uniform(60, 99), 1)}}


def current_checkpoint(rng, checkpoint_id, sessions, files, root_tokens=True, broken=(), under_ref=False,
                       starts=None):
    """Files of a current-layout checkpoint; `sessions` is a list of transcripts; the indexes in
    `broken` get a manifest entry whose metadata and transcript files are missing. Under its own
    ref the checkpoint is the whole tree; `starts` gives each session's checkpoint_transcript_start.
    A session with a compact transcript gets it as transcript.jsonl, named in its manifest entry."""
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
        meta = session_metadata(rng, transcript.session_id, transcript.model, checkpoint_id, files,
                                transcript.agent)
        if starts and starts[i]:
            meta["checkpoint_transcript_start"] = meta["transcript_lines_at_start"] = starts[i]
        metas.append(meta)
        out["%s%d/metadata.json" % (base, i)] = json.dumps(meta, indent=2)
        out["%s%d/full.jsonl" % (base, i)] = transcript.text()
        if hasattr(transcript, "compact_text"):
            entry["compact_transcript"] = "/%s%d/transcript.jsonl" % (base, i)
            out["%s%d/transcript.jsonl" % (base, i)] = transcript.compact_text()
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
    meta = session_metadata(rng, t3.session_id, t3.model, "0c0ffee12345", ["setup.cfg"], t3.agent)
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


def demo_agents(repo):
    rng = random.Random(13)
    s = Stream()
    main = []

    # 1: a Claude Code session and a Codex session behind one commit: one histogram over both.
    first = ulid(rng)
    codex = CodexRollout(rng, uid(rng)[:8] + "-" + uid(rng)[:4])
    codex.user_turn()
    for _ in range(14):
        codex.random_turn()
    s.commit(checkpoint_ref(first), "Checkpoint", current_checkpoint(
        rng, first, [transcript(rng, 12), codex], ["src/login.py", "tests/test_login.py"], under_ref=True))
    main.append(("Add the login form\n\nEntire-Checkpoint: %s\n" % first, {"NOTES.md": "login form\n"}))

    # 2: Copilot CLI, read from its compact transcript, and Cursor, whose transcript holds no tool
    # calls and is not read.
    second = ulid(rng)
    s.commit(checkpoint_ref(second), "Checkpoint", current_checkpoint(
        rng, second, [CopilotSession(rng, uid(rng)[:12], 9), CursorSession(rng, uid(rng)[:12], 5)], ["README.md"],
        under_ref=True))
    main.append(("Document the login form\n\nEntire-Checkpoint: %s\n" % second, {"NOTES.md": "docs\n"}))

    for message, files in main:
        s.commit("main", message, files, replace=False)
    s.run(repo)


RANDOM_NAMES = ["Read", "Edit", "Bash", "Skill", "mcp__zelkor__add_memory", "mcp__x__y", "exec_command", "other",
                "Grep", "apply_patch", "", 7]
RANDOM_COMMANDS = ["zelkor status", "zelkor auth login --no-browser", "zelkor memory add x", "ls -la", "zelkor",
                   "zelkor frobnicate", 42]
RANDOM_AGENTS = ["Claude Code", "Codex", "Pi", "Copilot CLI", "Cursor", "Factory AI Droid", "Gemini CLI", "Unknown",
                 None, 3]


def random_line(rng):
    """One transcript line of any agent's shape, or of none."""
    name = rng.choice(RANDOM_NAMES)
    tool_input = {"command": rng.choice(RANDOM_COMMANDS)} if name == "Bash" else \
        {"skill": rng.choice(["zelkor-review", "pdf", "", 0]), "command": "fallback"} if name == "Skill" else {}
    block = {"type": rng.choice(["tool_use", "tool_use", "text", "tool_result"]), "name": name, "input": tool_input}
    shapes = [
        {"type": "assistant", "message": {"role": "assistant", "content": [{"type": "text", "text": words(rng, 5)},
                                                                             block]}},
        dict(block, type="tool_use"),
        {"v": 1, "type": "assistant", "content": [block]},
        {"timestamp": "t", "type": "response_item", "payload": {
            "type": rng.choice(["function_call", "custom_tool_call", "function_call_output"]), "name": name,
            "arguments": json.dumps({"cmd": rng.choice(RANDOM_COMMANDS)}) if rng.random() < 0.8 else "{bad"}},
        {"type": "message", "message": {"role": "assistant", "content": [
            {"type": rng.choice(["toolCall", "text"]), "name": name}]}},
        {"type": "user", "message": {"content": [{"tool_use_id": "t", "type": "tool_result",
                                                  "content": words(rng, 20) + "\x1b[0m ✓"}]}},
    ]
    text = json.dumps(rng.choice(shapes), ensure_ascii=rng.random() < 0.2, separators=(",", ":"))
    if rng.random() < 0.05:
        text = text.replace('"tool_use"', '"tool\\u005fuse"')
    data = text.encode()
    roll = rng.random()
    if roll < 0.05:
        at = rng.randrange(len(data) + 1)
        data = data[:at] + rng.choice([b"\xff", b"\xc3", b"\xed\xa0\x80", b"\x80"]) + data[at:]
    elif roll < 0.08:
        data = data[:rng.randrange(len(data) + 1)]
    elif roll < 0.10:
        data = rng.choice([b"", b"   ", b"not json"])
    return data


def random_transcript(rng):
    lines = [random_line(rng) for _ in range(rng.randrange(0, 30))]
    data = b"".join(line + rng.choice([b"\n", b"\n", b"\r\n", b"\r"]) for line in lines)
    if rng.random() < 0.2:
        data = b" \n\t" + data + b"\n \n"
    return data


def random_metadata(rng, agent):
    meta = {"session_id": rng.choice(["s-%d" % rng.randrange(1000), "  ", None]),
            "model": rng.choice(["claude-opus-4-1", None, 4]),
            "token_usage": rng.choice([token_usage(rng), {"input_tokens": 0}, None, "x",
                                       {"output_tokens": rng.randrange(50), "subagent_tokens": {"input_tokens": 5}}])}
    if agent is not None:
        meta["agent"] = agent
    if rng.random() < 0.4:
        meta["checkpoint_transcript_start"] = rng.randrange(-2, 12)
    if rng.random() < 0.2:
        meta["transcript_lines_at_start"] = rng.randrange(0, 12)
    if rng.random() < 0.2:
        meta["compact_transcript_start"] = rng.randrange(0, 5)
    if rng.random() < 0.3:
        meta["initial_attribution"] = {"agent_lines": rng.randrange(100), "human_added": 3,
                                       "agent_percentage": rng.choice([75, "75", 12.5, True])}
    return json.dumps(meta).encode()


def random_checkpoint(rng, base):
    """Files of one checkpoint at `base` ("" under its own ref): the current layout with sessions of
    random agents (some entries naming another session's files, some files missing) or the older
    layout."""
    files = {}
    if rng.random() < 0.15:
        index = rng.choice("01")
        files["%s%s/metadata.json" % (base, index)] = random_metadata(rng, rng.choice(RANDOM_AGENTS))
        files["%s%s/full.jsonl" % (base, rng.choice("01"))] = random_transcript(rng)
        return files
    entries = []
    for i in range(rng.randrange(0, 6)):
        if entries and rng.random() < 0.2:
            entries.append(dict(rng.choice(entries)))
            continue
        entry = {"metadata": "/%s%d/metadata.json" % (base, i), "transcript": "/%s%d/full.jsonl" % (base, i)}
        if rng.random() < 0.9:
            files["%s%d/metadata.json" % (base, i)] = random_metadata(rng, rng.choice(RANDOM_AGENTS))
        if rng.random() < 0.9:
            files["%s%d/full.jsonl" % (base, i)] = random_transcript(rng)
        if rng.random() < 0.3:
            entry["compact_transcript"] = "/%s%d/transcript.jsonl" % (base, i)
            files["%s%d/transcript.jsonl" % (base, i)] = random_transcript(rng)
        entries.append(entry)
    root = {"cli_version": rng.choice(["0.4.2", "1.0.2", ""]), "files_touched": ["a.py", 3, "b.py"],
            "token_usage": rng.choice([token_usage(rng), {}, None])}
    if entries or rng.random() < 0.5:
        root["sessions"] = entries
    files["%smetadata.json" % base] = json.dumps(root).encode()
    return files


def random_repo(repo, seed, commits):
    """Commits naming random checkpoints, on the branch and under refs, for comparing two readers."""
    rng = random.Random(seed)
    s = Stream()
    branch_files = {}
    messages = []
    for n in range(commits):
        roll = rng.random()
        ids = []
        for _ in range(2 if roll < 0.1 else 1):
            if rng.random() < 0.5:
                checkpoint_id = "%012x" % rng.getrandbits(48)
                branch_files.update(random_checkpoint(rng, "%s/%s/" % (checkpoint_id[:2], checkpoint_id[2:])))
            else:
                checkpoint_id = ulid(rng)
                s.commit(checkpoint_ref(checkpoint_id), "Checkpoint", random_checkpoint(rng, ""))
            ids.append(checkpoint_id)
        if roll < 0.1:
            message = "Squash\n\n" + "".join("* part\nEntire-Checkpoint: %s\n\n" % i for i in ids)
        elif roll < 0.15:
            message = "No agent here\n"
        elif roll < 0.2:
            message = "Gone\n\nEntire-Checkpoint: %s\n" % ulid(rng)
        else:
            message = "Work %d\n\nEntire-Checkpoint: %s\n" % (n, ids[0])
        messages.append(message)
    s.commit(BRANCH, "Checkpoints", branch_files)
    for n, message in enumerate(messages):
        s.commit("main", message, {"NOTES.md": "%d\n" % n}, replace=False)
    s.run(repo)


def bench(repo, megabytes, count, agent="claude"):
    rng = random.Random(11)
    target = megabytes * 1000 * 1000 // count
    sessions = []
    for i in range(count):
        if agent == "codex":
            t = CodexRollout(rng, uid(rng)[:8] + "-" + uid(rng)[:4])
            t.user_turn()
        elif agent == "realistic":
            t = RealisticTranscript(rng, uid(rng)[:8] + "-" + uid(rng)[:4])
            t.user_prompt()
        else:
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
    # Packed, as a clone or a gc leaves a repository (fast-import leaves a few objects loose).
    subprocess.run(["git", "-C", repo, "repack", "-a", "-d", "-q"], check=True)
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
    parser.add_argument("kind", choices=["demo", "demo-refs", "demo-agents", "bench", "random"])
    parser.add_argument("repo")
    parser.add_argument("--mb", type=int, default=100)
    parser.add_argument("--sessions", type=int, default=4)
    parser.add_argument("--agent", choices=["claude", "realistic", "codex"], default="claude")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--commits", type=int, default=200)
    args = parser.parse_args(argv)
    if args.kind == "demo":
        demo(args.repo)
    elif args.kind == "demo-refs":
        demo_refs(args.repo)
    elif args.kind == "demo-agents":
        demo_agents(args.repo)
    elif args.kind == "random":
        random_repo(args.repo, args.seed, args.commits)
    else:
        bench(args.repo, args.mb, args.sessions, args.agent)


if __name__ == "__main__":
    main(sys.argv[1:])
