#!/usr/bin/env bash
# zelkor telemetry on a checkpoint of 4 sessions with 100 MB of transcripts: wall time against the
# git commands it must run, peak memory, and the in-process scan throughput.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "machine: $(nproc) cores"
python3 tests/support/sample_repo.py bench "$work/repo" --mb "${BENCH_TRANSCRIPT_MB:-100}" --sessions 4
"$BUILD/bin/entire_bench" compare "$BUILD/bin/zelkor" "$work/repo" "$work/repo.floor" 7
"$BUILD/bin/entire_bench" scan "$work/repo" HEAD 7
