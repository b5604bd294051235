#!/usr/bin/env python3
"""Runs each command ROUNDS times in a row after one run that only warms caches, and prints its
median wall time and its largest peak resident memory, as wait4 reports them.

    run_measured.py ROUNDS NAME -- COMMAND... [--- NAME -- COMMAND...]...

Standard output goes to /dev/null. One output line per command: "NAME SECONDS MEGABYTES".
A run that fails stops everything with the command's error output and exit status 1.
"""
import os
import subprocess
import sys
import tempfile
import time


def parse(args):
    commands = []
    while args:
        name, separator = args[0], args[1]
        if separator != "--":
            raise SystemExit("usage: run_measured.py ROUNDS NAME -- COMMAND... [--- NAME -- COMMAND...]...")
        rest = args[2:]
        end = rest.index("---") if "---" in rest else len(rest)
        commands.append((name, rest[:end]))
        args = rest[end + 1:]
    return commands


def run(command):
    with tempfile.TemporaryFile() as errors:
        start = time.perf_counter()
        child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=errors)
        _, status, usage = os.wait4(child.pid, 0)
        elapsed = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        if child.returncode != 0:
            errors.seek(0)
            sys.stderr.write(errors.read().decode(errors="replace"))
            raise SystemExit(f"{command[0]} failed with exit status {child.returncode}")
    return elapsed, usage.ru_maxrss * 1024 / 1e6


def main():
    rounds = int(sys.argv[1])
    commands = parse(sys.argv[2:])
    for name, command in commands:
        run(command)
        results = [run(command) for _ in range(rounds)]
        times = sorted(elapsed for elapsed, _ in results)
        print(f"{name} {times[len(times) // 2]:.4f} {max(peak for _, peak in results):.1f}")


if __name__ == "__main__":
    main()
