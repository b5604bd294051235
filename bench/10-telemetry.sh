#!/usr/bin/env bash
# zelkor telemetry on large checkpoints of 100 MB of transcripts: Claude Code's lines as it
# writes them, in one session and in four; four sessions of denser synthetic lines; one Codex
# session of rollout lines. For each, the wall time against the floor of the git commands it
# must run, the reader's own peak memory and the executable's (not its git's), and the in-process
# scan throughput. Then the summary of a commit whose session has 50 earlier checkpoints, which
# its own share reads, against the same checkpoint alone.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "machine: $(nproc) cores, load: $(cut -d' ' -f1-3 /proc/loadavg)"
mb=${BENCH_TRANSCRIPT_MB:-100}
for fixture in "realistic 1" "realistic 4" "claude 4" "codex 1"; do
  read -r agent sessions <<<"$fixture"
  name=$agent-$sessions
  echo "-- $agent: $sessions session(s), $mb MB"
  python3 tests/support/sample_repo.py bench "$work/$name" --mb "$mb" --sessions "$sessions" --agent "$agent"
  "$BUILD/bin/entire_bench" compare "$BUILD/bin/zelkor" "$work/$name" "$work/$name.floor" 7
  peak=$(python3 bench/run_measured.py --own-peak "$BUILD/bin/zelkor" telemetry --json --repo "$work/$name")
  echo "  zelkor telemetry --json, its own peak memory: $peak MB (target <= 32 MB + longest line)"
  "$BUILD/bin/entire_bench" scan "$work/$name" HEAD 7
done
echo "-- a session's running total at 51 checkpoints: the last commit's own share against the checkpoint alone"
python3 bench/session_bench.py "$BUILD/bin/zelkor" "$work/sessions" --earlier 50 --mb "${BENCH_SESSION_MB:-20}"
