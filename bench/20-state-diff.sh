#!/usr/bin/env bash
# State diff on generated snapshot pairs of 10,000 and 100,000 records: the diff against parsing
# the two documents, its growth between the sizes, then `zelkor state diff` end to end on the
# larger pair.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "cores: $(nproc)"
"$BUILD/bin/snapshot_delta_bench" --write "$work"
start=$(date +%s%N)
"$BUILD/bin/zelkor" state diff "$work/old.json" "$work/new.json" >"$work/delta.json"
end=$(date +%s%N)
echo "zelkor state diff, 100,000 records ($(du -m "$work/old.json" | cut -f1) MB each, pretty-printed):" \
  "$(((end - start) / 1000000)) ms end to end, delta $(du -k "$work/delta.json" | cut -f1) kB"
