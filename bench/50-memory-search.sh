#!/usr/bin/env bash
# Memory search: `zelkor memory search` over 5,000 memories of 2 kB each from the dev service,
# the service's answer included, next to the fetch alone: the bare transfer (Python's urllib,
# its start included) and zelkor's fetch and read of the answer with nothing to print (`memory
# list` of a category that none has).
set -euo pipefail
source tests/support/dev_service.sh
work=$(mktemp -d)
trap 'stop_dev_service; rm -rf "$work"' EXIT
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$work/state.json" <<'PY'
import json, random, sys
random.seed(5000)
words = ("deploy build release pipeline cache test branch merge review schema migration index "
         "token session agent memory query latency rollback config secret mirror").split()
memories = []
for i in range(5000):
    text = []
    while sum(len(w) + 1 for w in text) < 2000:
        text.append(random.choice(words) + str(random.randrange(100)))
    memories.append({
        "key": f"memory-{i}",
        "content": " ".join(text)[:2000],
        "metadata": {"name": f"Memory {i} {random.choice(words)}", "category": "project",
                     "description": f"about {random.choice(words)} and {random.choice(words)}",
                     "tags": [random.choice(words)]},
        "updated_at": f"2026-01-01T00:{i // 60 % 60:02d}:{i % 60:02d}Z",
    })
json.dump({"1": memories}, open(sys.argv[1], "w"))
PY
start_dev_service "$BUILD" "$work" --accept-key bench-key --state "$work/state.json"
mkdir -p "$work/home"
printf 'api_key: bench-key\nproject_id: 1\n' >"$work/home/config.yaml"
export ZELKOR_HOME=$work/home ZELKOR_API_URL=$dev_service_url NO_COLOR=1
zelkor=$BUILD/bin/zelkor
fetch="import sys, urllib.request
request = urllib.request.Request(sys.argv[1], headers={'Authorization': 'Bearer bench-key'})
print(len(urllib.request.urlopen(request).read()))"
echo "answer: $(python3 -c "$fetch" "$dev_service_url/api/projects/1/memories") bytes"
[[ $("$zelkor" memory search deploy7 --limit 0 --json | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))') -gt 0 ]]

python3 bench/run_measured.py "${BENCH_SEARCH_RUNS:-20}" \
  "fetch alone (urllib)" -- python3 -c "$fetch" "$dev_service_url/api/projects/1/memories" --- \
  "fetch and read (memory list, nothing shown)" -- "$zelkor" memory list --category none --- \
  "memory search deploy7" -- "$zelkor" memory search deploy7 --- \
  "memory search \"release pipeline\" cache" -- "$zelkor" memory search "release pipeline" cache --limit 0
