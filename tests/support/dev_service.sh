# Sourced by the shell tests and benchmarks that need a service: zelkor-dev-service on a free
# port of 127.0.0.1.
#   start_dev_service BUILD FOLDER [OPTION...]
# Sets dev_service_pid and dev_service_url; stop_dev_service (in the caller's EXIT trap) ends it.
dev_service_pid=
start_dev_service() {
  local build=$1 folder=$2
  shift 2
  "$build/bin/zelkor-dev-service" --port 0 "$@" >"$folder/dev-service.out" &
  dev_service_pid=$!
  for _ in $(seq 100); do
    dev_service_url=$(head -n 1 "$folder/dev-service.out")
    [[ $dev_service_url == http://* ]] && return 0
    sleep 0.1
  done
  echo "zelkor-dev-service did not start: $(cat "$folder/dev-service.out")" >&2
  return 1
}

stop_dev_service() {
  [[ -z $dev_service_pid ]] || kill "$dev_service_pid" 2>/dev/null || true
}
