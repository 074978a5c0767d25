#!/bin/sh
# Log helpers for step scripts. Source this file, then call
#   log_info, log_warn, log_error or log_success with the message.
# Each writes one line "[LEVEL] YYYY-MM-DD hh:mm:ss message"; warnings and
# errors go to standard error, the others to standard output.

_log_line() {
  _log_level=$1
  shift
  printf '[%s] %s %s\n' "$_log_level" "$(date '+%Y-%m-%d %H:%M:%S')" "$*"
}

log_info() {
  _log_line INFO "$@"
}

log_success() {
  _log_line SUCCESS "$@"
}

log_warn() {
  _log_line WARN "$@" >&2
}

log_error() {
  _log_line ERROR "$@" >&2
}
