#!/bin/sh
# Runs the step's own work, step.sh, between a start and an end log line, and
# ends with step.sh's exit status. step.sh runs with the code folder
# (WORK_SPACE) as its working directory when there is one, and finds the
# helper scripts through KESTRIX_STEP_ROOT.
# shellcheck source-path=SCRIPTDIR
set -u

KESTRIX_STEP_ROOT=${KESTRIX_STEP_ROOT:-/root}
export KESTRIX_STEP_ROOT
# shellcheck source=logger.sh
. "$KESTRIX_STEP_ROOT/logger.sh"

step_script=$KESTRIX_STEP_ROOT/step.sh
if [ ! -f "$step_script" ]; then
  log_error "No step script at $step_script"
  exit 127
fi

if [ -n "${WORK_SPACE:-}" ]; then
  if ! cd "$WORK_SPACE"; then
    log_error "Cannot enter the code folder $WORK_SPACE"
    exit 1
  fi
fi

log_info "Step started"
started=$(date +%s)
status=0
# Run through its own interpreter line when it is executable, else with sh.
if [ -x "$step_script" ]; then
  "$step_script" || status=$?
else
  sh "$step_script" || status=$?
fi
elapsed=$(($(date +%s) - started))

if [ "$status" -eq 0 ]; then
  log_success "Step succeeded in ${elapsed}s"
else
  log_error "Step failed with exit status $status after ${elapsed}s"
fi
exit "$status"
