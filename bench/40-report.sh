#!/usr/bin/env bash
# zelkor report over a repository shaped like a real one (700 commits, about 800 MB of stored
# transcripts: bench/report_fixture.py), next to its floor (one git cat-file --batch of the same
# blobs) and its peer (one zelkor telemetry per commit), with its own peak memory and a check
# that every record is the one zelkor telemetry prints. The fixture takes a minute or two to
# build; it is kept in the build folder, rebuilt when its generator changes.
set -euo pipefail
commits=${BENCH_REPORT_COMMITS:-700}
key=$(cat bench/report_fixture.py tests/support/sample_repo.py | sha256sum | cut -c1-16)-$commits
cache=$BUILD/bench-fixtures
repo=$cache/report-$key/repo
# The .reads file is written last: without it the fixture is not whole.
if [[ ! -f $repo.reads ]]; then
  rm -rf "$cache"/report-*
  mkdir -p "$cache/report-$key"
  echo "building the fixture (once): $repo"
  python3 bench/report_fixture.py "$repo" --commits "$commits"
fi
python3 bench/report_bench.py "$BUILD/bin/zelkor" "$repo" "${BENCH_REPORT_ROUNDS:-5}"
