#!/usr/bin/env bash
# One 100 MB transcript-shaped blob read from git cat-file blob: a plain reader, the earlier
# whole-output collection, the whole-output runner and the streaming runner with the line
# splitter; wall time and the reading process's peak memory, all in the same run.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 tests/support/sample_repo.py bench "$work/repo" --mb "${BENCH_TRANSCRIPT_MB:-100}" --sessions 1
branch=entire/checkpoints/v1
path=$(git -C "$work/repo" ls-tree -r --name-only "$branch" | grep '/full\.jsonl$' | head -n 1)
"$BUILD/bin/stream_bench" compare "$work/repo" "$branch:$path" 7
