#!/bin/sh
# Stands in for docker in end-to-end runs. Each call appends one line to
# $FAKE_DOCKER_LOG: every argument followed by a NUL byte, and its whole
# environment to $FAKE_DOCKER_LOG.env. It says what it was
# asked on standard output, as docker would show progress, and ends with
# status 7 when its first argument is one of the words in $FAKE_DOCKER_FAIL
# (for example "build" or "push run"), else with 0.
#
# A command named in $FAKE_DOCKER_HOLD goes on until it is stopped: by
# `docker stop` or by a signal, each signal noted in $FAKE_DOCKER_LOG.signals.
# Once holding, it sends its parent (the tool) the signal named in
# $FAKE_DOCKER_SIGNAL_TOOL, if any; when it ends it notes its command in
# $FAKE_DOCKER_LOG.ended.
for arg in "$@"; do
  printf '%s\0' "$arg"
done >>"${FAKE_DOCKER_LOG:?FAKE_DOCKER_LOG names the call log}"
printf '\n' >>"$FAKE_DOCKER_LOG"
env >>"$FAKE_DOCKER_LOG.env"
echo "fake docker: $1"
stopped=$FAKE_DOCKER_LOG.stopped
[ "$1" = stop ] && touch "$stopped"
case " ${FAKE_DOCKER_HOLD:-} " in
  *" $1 "*)
    # shellcheck disable=SC2317  # called by the traps below
    note() {
      echo "$1" >>"$FAKE_DOCKER_LOG.signals"
      touch "$stopped"
    }
    trap 'note INT' INT
    trap 'note TERM' TERM
    trap 'note HUP' HUP
    echo "fake docker: $1 holds until stopped"
    [ -n "${FAKE_DOCKER_SIGNAL_TOOL:-}" ] && kill -s "$FAKE_DOCKER_SIGNAL_TOOL" "$PPID"
    while [ ! -e "$stopped" ]; do sleep 0.05; done
    echo "fake docker: $1 stopped"
    echo "$1" >>"$FAKE_DOCKER_LOG.ended"
    exit 143
    ;;
esac
case " ${FAKE_DOCKER_FAIL:-} " in
  *" $1 "*)
    echo "fake docker: $1 failed as told" >&2
    exit 7
    ;;
esac
exit 0
