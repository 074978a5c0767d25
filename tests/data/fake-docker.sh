#!/bin/sh
# Stands in for docker in end-to-end runs. Each call appends one line to
# $FAKE_DOCKER_LOG: every argument followed by a NUL byte, and its whole
# environment to $FAKE_DOCKER_LOG.env. It says what it was
# asked on standard output, as docker would show progress, and ends with
# status 7 when its first argument is one of the words in $FAKE_DOCKER_FAIL
# (for example "build" or "push run"), else with 0.
for arg in "$@"; do
  printf '%s\0' "$arg"
done >>"${FAKE_DOCKER_LOG:?FAKE_DOCKER_LOG names the call log}"
printf '\n' >>"$FAKE_DOCKER_LOG"
env >>"$FAKE_DOCKER_LOG.env"
echo "fake docker: $1"
case " ${FAKE_DOCKER_FAIL:-} " in
  *" $1 "*)
    echo "fake docker: $1 failed as told" >&2
    exit 7
    ;;
esac
exit 0
