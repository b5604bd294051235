#!/usr/bin/env bash
# zelkor telemetry on large checkpoints: 4 Claude Code sessions with 100 MB of transcripts, then
# one Codex session of 100 MB of rollout lines. For each, the wall time against the git commands
# it must run, peak memory, and the in-process scan throughput.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "machine: $(nproc) cores, load: $(cut -d' ' -f1-3 /proc/loadavg)"
mb=${BENCH_TRANSCRIPT_MB:-100}
for fixture in "claude 4" "codex 1"; do
  read -r agent sessions <<<"$fixture"
  echo "-- $agent: $sessions session(s), $mb MB"
  python3 tests/support/sample_repo.py bench "$work/$agent" --mb "$mb" --sessions "$sessions" --agent "$agent"
  "$BUILD/bin/entire_bench" compare "$BUILD/bin/zelkor" "$work/$agent" "$work/$agent.floor" 7
  "$BUILD/bin/entire_bench" scan "$work/$agent" HEAD 7
done
