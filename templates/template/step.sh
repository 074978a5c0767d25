#!/bin/sh
# The step's own work. Replace it with yours.
#
# Each input item of step.yaml arrives as an environment variable named after
# the item's name (GREETING, REPEAT, ...). The code to work on is in WORK_SPACE
# when the pipeline or the local run provides one; the working directory is
# then that folder. Exit with a non-zero status to fail the step.
# shellcheck source-path=SCRIPTDIR
set -eu

helpers=${KESTRIX_STEP_ROOT:-/root}
# shellcheck source=../.step/logger.sh
. "$helpers/logger.sh"
# shellcheck source=../.step/redline.sh
. "$helpers/redline.sh"

greeting=${GREETING:-Hello}
repeat=${REPEAT:-1}
max_repeat=${MAX_REPEAT:-10}

case $repeat in
  '' | *[!0-9]*)
    log_error "REPEAT must be a whole number, not '$repeat'"
    exit 2
    ;;
esac

# A quality gate: the step fails when the measured value crosses its threshold.
redline_max "repeat count" "$repeat" "$max_repeat"

# TARGETS, an addable_group, comes as JSON rows ([{"target":"world"}]) from a
# pipeline; in a local run you may also type plain names separated by commas.
list_targets() {
  case ${TARGETS:-} in
    *'"target"'*)
      printf '%s\n' "$TARGETS" | sed 'y/{},[]/\n\n\n\n\n/' |
        sed -n 's/^[[:space:]]*"target"[[:space:]]*:[[:space:]]*"\(.*\)"[[:space:]]*$/\1/p'
      ;;
    *)
      printf '%s\n' "${TARGETS:-}" | tr ',' '\n' | sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' | sed '/^$/d'
      ;;
  esac
}

targets=$(list_targets)
if [ -z "$targets" ]; then
  targets=world
fi

printf '%s\n' "$targets" | while IFS= read -r target; do
  i=0
  while [ "$i" -lt "$repeat" ]; do
    if [ "${SHOUT:-false}" = true ]; then
      printf '%s, %s!\n' "$greeting" "$target" | tr '[:lower:]' '[:upper:]'
    else
      printf '%s, %s\n' "$greeting" "$target"
    fi
    i=$((i + 1))
  done
done

log_info "Greeted $(printf '%s\n' "$targets" | wc -l | tr -d ' ') target(s)"
