#!/usr/bin/env bash
# State diff on generated snapshot pairs of 10,000 and 100,000 records (pretty-printed, as real
# snapshots are): the in-process diff against parsing the two documents, then `zelkor state diff`
# end to end, wall time and peak memory, next to its peer jsondiffpatch on the same files, and the
# growth from the smaller pair to the larger one.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
"$BUILD/bin/snapshot_delta_bench" --write "$work"

# The peer, pinned by its lock file; reinstalled only when the lock changed.
peer=bench/jsondiffpatch
peer_ok=1
if [[ ! -f $peer/node_modules/.package-lock.json || $peer/package-lock.json -nt $peer/node_modules/.package-lock.json ]]; then
  if ! (cd "$peer" && npm ci --no-audit --no-fund --loglevel=error >"$work/npm.log" 2>&1); then
    peer_ok=0
    echo "jsondiffpatch: npm ci failed (is the npm registry unreachable?), zelkor's figures alone:"
    tail -n 3 "$work/npm.log"
  fi
fi

runs=5
declare -A seconds megabytes
for records in 10000 100000; do
  commands=(zelkor -- "$BUILD/bin/zelkor" state diff "$work/$records/old.json" "$work/$records/new.json")
  if ((peer_ok)); then
    commands+=(--- jsondiffpatch -- node "$peer/diff.mjs" "$work/$records/old.json" "$work/$records/new.json")
  fi
  figures=$(python3 bench/run_measured.py "$runs" "${commands[@]}")
  while read -r name s mb; do
    seconds[$name,$records]=$s
    megabytes[$name,$records]=$mb
  done <<<"$figures"
done

echo "end to end, median of $runs runs after a warm-up, peak RSS of any run:"
for records in 10000 100000; do
  line=$(printf '  %7d records (%s MB each): zelkor state diff %.3f s, %6.1f MB' "$records" \
    "$(du -m "$work/$records/old.json" | cut -f1)" "${seconds[zelkor,$records]}" "${megabytes[zelkor,$records]}")
  if ((peer_ok)); then
    line+=$(printf ' | jsondiffpatch %.3f s, %6.1f MB' "${seconds[jsondiffpatch,$records]}" \
      "${megabytes[jsondiffpatch,$records]}")
  fi
  echo "$line"
done
python3 - "${seconds[zelkor,10000]}" "${seconds[zelkor,100000]}" "${megabytes[zelkor,100000]}" \
  "${seconds[jsondiffpatch,10000]:-}" "${seconds[jsondiffpatch,100000]:-}" <<'PY'
import sys
small, large, memory = (float(x) for x in sys.argv[1:4])
met = lambda ok: "met" if ok else "MISSED"
print(f"100,000 records: {large:.3f} s, target <= 0.5 s: {met(large <= 0.5)}; {memory:.1f} MB, target <= 300 MB: {met(memory <= 300)}")
line = f"growth from 10,000 to 100,000 records: {large / small:.1f}x, target <= 10x: {met(large / small <= 10)}"
if sys.argv[4]:
    peer_small, peer_large = float(sys.argv[4]), float(sys.argv[5])
    line += f" (jsondiffpatch {peer_large / peer_small:.1f}x; zelkor takes {large / peer_large:.2f} of its time)"
print(line)
PY
