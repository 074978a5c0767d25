#!/bin/sh
# Quality-gate (redline) helpers for step scripts. Source this file, then:
#
#   redline_check NAME VALUE OPERATOR THRESHOLD
#       passes when VALUE OPERATOR THRESHOLD holds, OPERATOR being one of
#       gt, ge, lt, le, eq, ne; otherwise logs why and ends the step (the
#       calling shell) with status REDLINE_EXIT_STATUS, 1 by default.
#   redline_min NAME VALUE MIN    the same as: redline_check NAME VALUE ge MIN
#   redline_max NAME VALUE MAX    the same as: redline_check NAME VALUE le MAX
#
# VALUE and THRESHOLD are decimal numbers (for example 80, -2 or 0.75); a
# value that is not one also ends the step, since an unmeasured gate must not pass.

# Logs through logger.sh when it was sourced, else plainly (errors on standard error).
_redline_say() {
  if command -v "$1" >/dev/null 2>&1; then
    "$@"
  elif [ "$1" = log_error ]; then
    shift
    printf '%s\n' "$*" >&2
  else
    shift
    printf '%s\n' "$*"
  fi
}

_redline_fail() {
  _redline_say log_error "$@"
  exit "${REDLINE_EXIT_STATUS:-1}"
}

_redline_is_number() {
  printf '%s\n' "$1" | grep -Eq '^[+-]?([0-9]+([.][0-9]*)?|[.][0-9]+)$'
}

redline_check() {
  if [ "$#" -ne 4 ]; then
    _redline_fail "redline_check: expected NAME VALUE OPERATOR THRESHOLD, got $# arguments"
  fi
  _redline_name=$1
  _redline_value=$2
  _redline_op=$3
  _redline_threshold=$4
  case $_redline_op in
    gt) _redline_sym='>' ;;
    ge) _redline_sym='>=' ;;
    lt) _redline_sym='<' ;;
    le) _redline_sym='<=' ;;
    eq) _redline_sym='==' ;;
    ne) _redline_sym='!=' ;;
    *) _redline_fail "Redline $_redline_name: unknown operator '$_redline_op' (use gt, ge, lt, le, eq or ne)" ;;
  esac
  if ! _redline_is_number "$_redline_value"; then
    _redline_fail "Redline $_redline_name: the measured value '$_redline_value' is not a number"
  fi
  if ! _redline_is_number "$_redline_threshold"; then
    _redline_fail "Redline $_redline_name: the threshold '$_redline_threshold' is not a number"
  fi
  if awk -v a="$_redline_value" -v b="$_redline_threshold" \
      "BEGIN { a += 0; b += 0; exit !(a $_redline_sym b) }" </dev/null; then
    _redline_say log_info "Redline $_redline_name passed: $_redline_value $_redline_sym $_redline_threshold"
    return 0
  fi
  _redline_fail "Redline $_redline_name failed: $_redline_value, the gate is $_redline_sym $_redline_threshold"
}

redline_min() {
  if [ "$#" -ne 3 ]; then
    _redline_fail "redline_min: expected NAME VALUE MIN, got $# arguments"
  fi
  redline_check "$1" "$2" ge "$3"
}

redline_max() {
  if [ "$#" -ne 3 ]; then
    _redline_fail "redline_max: expected NAME VALUE MAX, got $# arguments"
  fi
  redline_check "$1" "$2" le "$3"
}
