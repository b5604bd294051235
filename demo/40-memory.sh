#!/usr/bin/env bash
# Project memories: two writes from the terminal (the second is refused as a duplicate), then a
# short MCP session as an agent would hold it, against a local zelkor-dev-service.
set -euo pipefail
: "${ZELKOR:?set ZELKOR to the built zelkor executable}"

work=$(mktemp -d)
service_pid=
cleanup() {
  if [[ -n $service_pid ]]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

"$(dirname "$ZELKOR")/zelkor-dev-service" --port 0 --accept-key demo-key >"$work/service.out" 2>"$work/service.err" &
service_pid=$!
for _ in $(seq 200); do
  [[ -s $work/service.out ]] && break
  sleep 0.05
done
url=$(head -n 1 "$work/service.out")

export ZELKOR_HOME=$work/home ZELKOR_API_URL=$url
mkdir -m 700 "$ZELKOR_HOME"
printf 'api_key: demo-key\nproject_id: demo-project\n' >"$ZELKOR_HOME/config.yaml"
chmod 600 "$ZELKOR_HOME/config.yaml"
echo "service: $url, settings: $ZELKOR_HOME/config.yaml (project demo-project)"

echo
echo '$ zelkor memory add "Build Tips" "Use ninja; run make test before pushing." --tag build --tag ci --description "How we build"'
"$ZELKOR" memory add "Build Tips" "Use ninja; run make test before pushing." --tag build --tag ci --description "How we build"

echo
echo '$ echo "Something else." | zelkor memory add "Build Tips"'
status=0
echo "Something else." | "$ZELKOR" memory add "Build Tips" || status=$?
echo "(exit status $status)"

echo
echo '$ zelkor mcp   # initialize, tools/list, tools/call add_memory (with a made-up source_tool)'
printf '%s\n' \
  '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"demo-agent","version":"1.0"}}}' \
  '{"jsonrpc":"2.0","method":"notifications/initialized"}' \
  '{"jsonrpc":"2.0","id":2,"method":"tools/list"}' \
  '{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"add_memory","arguments":{"name":"Review Checklist","content":"Tests, docs, changelog.","category":"reference","tags":["review"],"source_tool":"made-up"}}}' \
  '{"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"add_memory","arguments":{"name":"Build Tips","content":"again"}}}' |
  "$ZELKOR" mcp | cut -c 1-200

echo
echo "What the service received (uploads only):"
python3 - "$url" <<'PY'
import json, sys, urllib.request
with urllib.request.urlopen(sys.argv[1] + "/_dev/requests") as answer:
    for request in json.load(answer):
        if request["method"] == "POST":
            print(request["target"], request["body"])
PY
