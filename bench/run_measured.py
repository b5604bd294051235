#!/usr/bin/env python3
"""Runs each command ROUNDS times in a row after one run that only warms caches, and prints its
median wall time and its largest peak resident memory, as wait4 reports them.

    run_measured.py ROUNDS NAME -- COMMAND... [--- NAME -- COMMAND...]...

Standard output goes to /dev/null. One output line per command: "NAME SECONDS MEGABYTES".
A run that fails stops everything with the command's error output and exit status 1.

    run_measured.py --own-peak COMMAND...

prints the command's own peak resident memory in MB, without its children's (`own_peak`).
"""
import ctypes
import os
import signal
import subprocess
import sys
import tempfile
import time

PTRACE_TRACEME, PTRACE_CONT, PTRACE_SETOPTIONS = 0, 7, 0x4200
PTRACE_O_TRACEEXIT, PTRACE_O_EXITKILL, PTRACE_EVENT_EXIT = 0x40, 0x100000, 6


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


def _ptrace(request, pid=0, data=0):
    libc = ctypes.CDLL(None, use_errno=True)
    libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p]
    if libc.ptrace(request, pid, None, ctypes.c_void_p(data)) == -1:
        raise OSError(ctypes.get_errno(), "ptrace")


def own_peak(command, **popen_args):
    """Runs `command` once and returns its own peak resident memory in MB (VmHWM) and its exit
    status. wait4 reports the largest peak of the process and of the children it waited for, so
    a git child holding a whole blob would hide the command's own figure; instead the command is
    stopped as it exits, while its memory is still there, and its high-water mark read."""
    child = subprocess.Popen(command, preexec_fn=lambda: _ptrace(PTRACE_TRACEME), **popen_args)
    started = False
    peak = None
    while True:
        _, status = os.waitpid(child.pid, 0)
        if not os.WIFSTOPPED(status):
            break
        stop, event = os.WSTOPSIG(status), status >> 16
        deliver = 0
        if not started:
            # The stop after exec: from here on, stop again as it exits.
            started = True
            _ptrace(PTRACE_SETOPTIONS, child.pid, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL)
        elif stop == signal.SIGTRAP and event == PTRACE_EVENT_EXIT:
            with open("/proc/%d/status" % child.pid) as proc:
                peak = next(int(line.split()[1]) for line in proc if line.startswith("VmHWM:")) * 1024 / 1e6
        else:
            deliver = stop  # a signal for the command: hand it on
        _ptrace(PTRACE_CONT, child.pid, deliver)
    child.returncode = os.waitstatus_to_exitcode(status)
    return peak, child.returncode


def main():
    if sys.argv[1] == "--own-peak":
        peak, status = own_peak(sys.argv[2:], stdout=subprocess.DEVNULL)
        if status != 0:
            raise SystemExit(f"{sys.argv[2]} failed with exit status {status}")
        print(f"{peak:.1f}")
        return
    rounds = int(sys.argv[1])
    commands = parse(sys.argv[2:])
    for name, command in commands:
        run(command)
        results = [run(command) for _ in range(rounds)]
        times = sorted(elapsed for elapsed, _ in results)
        print(f"{name} {times[len(times) // 2]:.4f} {max(peak for _, peak in results):.1f}")


if __name__ == "__main__":
    main()
