#!/usr/bin/env bash
# Start-up of commands that send nothing: `zelkor --version` and `zelkor telemetry --json` on a
# tiny repository, installed as is (libcurl opened by the first request only) against the same
# build installed with libcurl linked into the host library as it was before (patchelf), in one
# hyperfine run. Also the number of objects the loader initialises for --version in each.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
for tree in after before; do
  cmake --install "$BUILD" --prefix "$work/$tree" >/dev/null
done
patchelf --add-needed libcurl.so.4 "$work/before/lib/zelkor/libzelkor_host.so"
python3 tests/support/sample_repo.py demo "$work/repo"
export ZELKOR_HOME=$work/home NO_COLOR=1

for tree in after before; do
  count=$(LD_DEBUG=libs "$work/$tree/bin/zelkor" --version 2>&1 >/dev/null | grep -c 'calling init:')
  echo "$tree: $count objects initialised for --version"
done
# Both trees must print the same telemetry, or the comparison means nothing.
[[ $("$work/after/bin/zelkor" telemetry HEAD~3 --repo "$work/repo" --json) == \
  $("$work/before/bin/zelkor" telemetry HEAD~3 --repo "$work/repo" --json) ]]

hyperfine --shell=none --warmup 20 --runs "${BENCH_STARTUP_RUNS:-300}" --style basic \
  -n "--version, after" "$work/after/bin/zelkor --version" \
  -n "--version, before" "$work/before/bin/zelkor --version" \
  -n "telemetry --json, after" "$work/after/bin/zelkor telemetry HEAD~3 --repo $work/repo --json" \
  -n "telemetry --json, before" "$work/before/bin/zelkor telemetry HEAD~3 --repo $work/repo --json"
