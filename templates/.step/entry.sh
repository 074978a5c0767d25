#!/bin/sh
# Entry of the step's container in a Kestrix pipeline. The pipeline hands the
# step its input items, named as in step.yaml, and its own values
# (PIPELINE_NAME, BUILD_NUMBER, WORK_SPACE, ...) as environment variables.
# shellcheck source-path=SCRIPTDIR
set -u

KESTRIX_STEP_ROOT=${KESTRIX_STEP_ROOT:-/root}
export KESTRIX_STEP_ROOT
# shellcheck source=logger.sh
. "$KESTRIX_STEP_ROOT/logger.sh"

log_info "Pipeline ${PIPELINE_NAME:-(unnamed)}, build ${BUILD_NUMBER:-(none)}"
exec sh "$KESTRIX_STEP_ROOT/exec.sh"
