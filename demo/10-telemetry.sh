#!/usr/bin/env bash
# Agent telemetry of sample repositories with realistic Entire checkpoints. On the checkpoint
# branch: a single-session checkpoint, a multi-session one (one session unreadable, token counts
# summed over the others), an older-layout one, and a commit made without an agent. A fresh
# clone of it, where the branch is only origin's. Per-checkpoint refs as a current Entire writes
# them: a session spanning two commits, a migrated id, a squash merge, a checkpoint that is gone;
# and a fresh clone of that, which lacks the refs until it fetches the one it needs. Sessions of
# other agents than Claude Code: Codex's rollout lines, Copilot CLI's compact transcript, Cursor.
# Then `zelkor report` over the refs repository: every commit, and the totals; last, the cost of
# the agents' repository by agent.
# The repositories stay in $ZELKOR_DEMO_DIR to explore afterwards (scripts/demo lists them).
set -euo pipefail
: "${ZELKOR_DEMO_DIR:?set ZELKOR_DEMO_DIR to an empty folder for the sample repositories}"
work=$ZELKOR_DEMO_DIR
# A folder that is no repository: not under the demo folder, which git would take for part of
# the checkout around it.
outside=$(mktemp -d)
trap 'rm -rf "$outside"' EXIT
python3 tests/support/sample_repo.py demo "$work/repo"
python3 tests/support/sample_repo.py demo-refs "$work/refs"
python3 tests/support/sample_repo.py demo-agents "$work/agents"

step() {
  echo
  echo "\$ zelkor $*"
  "$ZELKOR" "$@" || echo "(exit status $?)"
}

history() {
  git log --format='%h %s%n        %(trailers:key=Entire-Checkpoint)' | sed '/^ *$/d'
}

cd "$work/repo"
history
step telemetry HEAD~3
step telemetry HEAD~2
step telemetry HEAD~1 --json
step session-id HEAD~3
step session-id HEAD~1
step telemetry
step telemetry --repo "$outside"

echo
echo "== a fresh clone: the checkpoint branch is only origin/entire/checkpoints/v1"
git clone -q "$work/repo" "$work/clone"
cd "$work/clone"
git branch -a | grep entire
step telemetry HEAD~3 --json
step session-id HEAD~3

echo
echo "== checkpoints in per-checkpoint refs"
cd "$work/refs"
git for-each-ref --format='%(refname)' refs/entire/
history
# One session over two commits: each commit counts only its own part of the session.
step telemetry HEAD~4
step telemetry HEAD~3
step telemetry HEAD~2 --json
# A squash merge whose body names two checkpoints: one record over both.
step telemetry HEAD~1
step telemetry

echo
echo "== a fresh clone of it: git clone does not fetch the refs"
git clone -q "$work/refs" "$work/refs-clone"
cd "$work/refs-clone"
step telemetry HEAD~3
echo
echo "\$ zelkor status   # its Checkpoints line: the commits name checkpoints that were not fetched"
ZELKOR_HOME="$outside/home" "$ZELKOR" status | grep Checkpoints || true
fetch=$("$ZELKOR" telemetry HEAD~3 2>&1 | sed -n 's/.* fetch it with //p' || true)
echo
echo "\$ $fetch"
$fetch
step telemetry HEAD~3 --verbose

echo
echo "== sessions of other agents"
cd "$work/agents"
history
# A Claude Code session and a Codex session: one histogram over both.
step telemetry HEAD~1
# Copilot CLI counted from its compact transcript; Cursor's transcript is not read.
step telemetry HEAD --verbose

echo
echo "== every commit of a range at once: a row each, then the totals"
cd "$work/refs"
step report
step report HEAD~2.. --json

echo
echo "== what the range cost at list prices, by model"
step report --by model

echo
echo "== and by agent, over the sessions of four agents"
cd "$work/agents"
step report --by agent
