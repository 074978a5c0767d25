#!/bin/sh
# Prints the registry host of the step's image, for example before a
# `docker login`:
#
#   get-vaxo-reg.sh IMAGE          the host of IMAGE
#   get-vaxo-reg.sh -f STEP_YAML   the host of the top-level "image" of a step.yaml
#   get-vaxo-reg.sh                the same for ./step.yaml
#
# An image without a registry part (steps/echo:1.0, alpine) lives on
# docker.io. Ends with status 1 and a message when there is no image.
set -u

image_of_descriptor() {
  if [ ! -r "$1" ]; then
    printf 'get-vaxo-reg.sh: cannot read %s\n' "$1" >&2
    return 1
  fi
  sed -n 's/^image:[[:space:]]*//p' "$1" | head -n 1 |
    sed -e 's/\r$//' -e 's/[[:space:]]#.*$//' -e 's/[[:space:]]*$//' \
      -e "s/^'\(.*\)'\$/\1/" -e 's/^"\(.*\)"$/\1/'
}

case $# in
  0) image=$(image_of_descriptor step.yaml) || exit 1 ;;
  1) image=$1 ;;
  2)
    if [ "$1" != "-f" ]; then
      printf 'usage: get-vaxo-reg.sh [IMAGE | -f STEP_YAML]\n' >&2
      exit 2
    fi
    image=$(image_of_descriptor "$2") || exit 1
    ;;
  *)
    printf 'usage: get-vaxo-reg.sh [IMAGE | -f STEP_YAML]\n' >&2
    exit 2
    ;;
esac

if [ -z "$image" ]; then
  printf 'get-vaxo-reg.sh: no image given\n' >&2
  exit 1
fi

# As docker reads a reference: the part before the first "/" is a registry
# host when it holds a "." or a ":" or is localhost.
case $image in
  */*)
    first=${image%%/*}
    case $first in
      *.* | *:* | localhost) printf '%s\n' "$first" ;;
      *) printf 'docker.io\n' ;;
    esac
    ;;
  *) printf 'docker.io\n' ;;
esac
