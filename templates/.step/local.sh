#!/bin/sh
# Entry of the step's container in a local run: `kestrix step run` starts the
# container with /root/local.sh as its entry, the project folder mounted at
# /root/local and the code folder, when one was given, at
# /root/workspace/code. Every entry of the project's params.env becomes an
# environment variable, the quotes around appended values removed; then the
# step runs as in a pipeline.
# shellcheck source-path=SCRIPTDIR
set -u

KESTRIX_STEP_ROOT=${KESTRIX_STEP_ROOT:-/root}
export KESTRIX_STEP_ROOT
# shellcheck source=logger.sh
. "$KESTRIX_STEP_ROOT/logger.sh"

params=$KESTRIX_STEP_ROOT/local/params.env
cr=$(printf '\r')

if [ -f "$params" ]; then
  while IFS= read -r line || [ -n "$line" ]; do
    case $line in
      *=*) ;;
      *) continue ;;
    esac
    key=${line%%=*}
    value=${line#*=}
    # Answers typed on Windows may keep a carriage return, inside or outside the quotes.
    value=${value%"$cr"}
    case $value in
      "'"*"'")
        value=${value#"'"}
        value=${value%"'"}
        ;;
    esac
    value=${value%"$cr"}
    case $key in
      '' | [0-9]* | *[!A-Za-z0-9_]*)
        log_warn "params.env: skipped '$key', which is not a valid environment variable name"
        continue
        ;;
    esac
    export "$key=$value"
  done <"$params"
else
  log_warn "No params.env at $params: the step runs without its inputs"
fi

# WORK_SPACE in params.env is the code folder on your machine; inside the
# container that folder is mounted here.
code=$KESTRIX_STEP_ROOT/workspace/code
if [ -d "$code" ]; then
  WORK_SPACE=$code
else
  WORK_SPACE=
fi
export WORK_SPACE

PIPELINE_NAME=${PIPELINE_NAME:-local}
BUILD_NUMBER=${BUILD_NUMBER:-0}
export PIPELINE_NAME BUILD_NUMBER

log_info "Local run"
exec sh "$KESTRIX_STEP_ROOT/exec.sh"
