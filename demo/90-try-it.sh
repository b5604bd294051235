#!/usr/bin/env bash
# The sample repositories stay: checked here to be there and readable, then listed with commands
# to try in them.
set -euo pipefail
: "${ZELKOR:?set ZELKOR to the built zelkor executable}" "${ZELKOR_DEMO_DIR:?set ZELKOR_DEMO_DIR}"

check() { # FOLDER ZELKOR-ARGS...: fails the demo unless zelkor reads the kept repository
  local folder=$ZELKOR_DEMO_DIR/$1
  shift
  local err
  if ! err=$(cd "$folder" && "$ZELKOR" "$@" 2>&1 >/dev/null); then
    echo "the kept repository $folder does not answer zelkor $*: $err" >&2
    exit 1
  fi
}
check repo telemetry HEAD~3 --json
check refs report --json
check refs-clone telemetry HEAD~3
check agents telemetry HEAD~1

zelkor=$ZELKOR
if [[ $(command -v zelkor || true) == "$ZELKOR" ]]; then
  zelkor=zelkor
fi
cat <<TEXT
The sample repositories are kept in $ZELKOR_DEMO_DIR (made anew by each make demo):
  repo        the checkpoint branch: sessions of one and of several agents, an older layout
  clone       a fresh clone of repo: the branch only as origin's
  refs        per-checkpoint refs: a session over two commits, a squash merge, a checkpoint gone
  refs-clone  a fresh clone of refs, with one checkpoint ref fetched
  agents      Codex, Copilot CLI and Cursor sessions

Try, for example:
  cd $ZELKOR_DEMO_DIR/refs && $zelkor report
  cd $ZELKOR_DEMO_DIR/repo && $zelkor telemetry HEAD~3
  cd $ZELKOR_DEMO_DIR/refs-clone && $zelkor status   # then the fetch command it gives
TEXT
