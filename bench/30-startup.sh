#!/usr/bin/env bash
# Start-up: `zelkor --version` and `zelkor telemetry --json` on a tiny repository, which send
# nothing, and `zelkor memory add` to the dev service, whose first request opens the HTTP
# library. The build installed as it is, against the same build installed with libcurl linked
# into the host library as it was before (patchelf), in one hyperfine run; and the number of
# objects the loader initialises for --version in each.
set -euo pipefail
source tests/support/dev_service.sh
work=$(mktemp -d)
trap 'stop_dev_service; rm -rf "$work"' EXIT
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
for tree in after before; do
  cmake --install "$BUILD" --prefix "$work/$tree" >/dev/null
done
patchelf --add-needed libcurl.so.4 "$work/before/lib/zelkor/libzelkor_host.so"
python3 tests/support/sample_repo.py demo "$work/repo"

start_dev_service "$BUILD" "$work" --accept-key bench-key
mkdir -p "$work/home"
printf 'api_key: bench-key\nproject_id: 1\n' >"$work/home/config.yaml"
export ZELKOR_HOME=$work/home ZELKOR_API_URL=$dev_service_url NO_COLOR=1

for tree in after before; do
  count=$(LD_DEBUG=libs "$work/$tree/bin/zelkor" --version 2>&1 >/dev/null | grep -c 'calling init:')
  echo "$tree: $count objects initialised for --version"
done
# Both trees must print the same telemetry, or the comparison means nothing.
after=$("$work/after/bin/zelkor" telemetry HEAD~3 --repo "$work/repo" --json)
before=$("$work/before/bin/zelkor" telemetry HEAD~3 --repo "$work/repo" --json)
[[ $after == "$before" && $after == *'"model":'* ]] || { echo "the two trees differ: $after / $before" >&2; exit 1; }

runs=${BENCH_STARTUP_RUNS:-300}
for tree in after before; do
  commands+=(-n "version, $tree" "$work/$tree/bin/zelkor --version")
done
for tree in after before; do
  commands+=(-n "telemetry, $tree" "$work/$tree/bin/zelkor telemetry HEAD~3 --repo $work/repo --json")
done
for tree in after before; do
  commands+=(-n "memory add, $tree" "$work/$tree/bin/zelkor memory add note text --force")
done
hyperfine --shell=none --warmup 20 --runs "$runs" --style basic "${commands[@]}"
