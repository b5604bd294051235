#!/usr/bin/env bash
# Browser login against the local dev service: it approves on its own after two polls, so the
# whole device flow runs without a browser.
set -euo pipefail
bin_dir=$(dirname "$ZELKOR")
work=$(mktemp -d)
service_pid=
cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Port 0: the service picks a free port and prints its base URL as its first line.
"$bin_dir/zelkor-dev-service" --port 0 --approve-after 2 --interval 1 --email dev@example.com >"$work/service.out" &
service_pid=$!
for _ in $(seq 100); do
  [ -s "$work/service.out" ] && break
  sleep 0.05
done
api_url=$(head -n 1 "$work/service.out")
echo "dev service at $api_url"

export ZELKOR_HOME="$work/zelkor" ZELKOR_API_URL="$api_url"
echo "\$ zelkor auth login --no-browser"
"$ZELKOR" auth login --no-browser </dev/null

echo
echo "settings file (mode $(stat -c %a "$ZELKOR_HOME/config.yaml"), folder $(stat -c %a "$ZELKOR_HOME")):"
sed 's/\(api_key: zk_dev_\).*/\1…/' "$ZELKOR_HOME/config.yaml"
