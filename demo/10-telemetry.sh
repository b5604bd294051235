#!/usr/bin/env bash
# Agent telemetry of a sample repository with realistic Entire checkpoints: a single-session
# checkpoint, a multi-session one (one session unreadable, token counts summed over the others),
# an older-layout one, and a commit made without an agent.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 tests/support/sample_repo.py demo "$work/repo"
cd "$work/repo"

step() {
  echo
  echo "\$ zelkor $*"
  "$ZELKOR" "$@" || echo "(exit status $?)"
}

git log --format='%h %s%n        %(trailers:key=Entire-Checkpoint)' | sed '/^ *$/d'
step telemetry HEAD~3
step telemetry HEAD~2
step telemetry HEAD~1 --json
step session-id HEAD~3
step session-id HEAD~1
step telemetry
step telemetry --repo "$work"
