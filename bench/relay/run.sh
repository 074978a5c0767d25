#!/bin/sh
# Builds the relay benchmark from the process runner's sources and prints the
# ratio of RunCommand's relay throughput to a pipe through cat (goal: at
# least 0.9). Usage: bench/relay/run.sh [MiB] [rounds]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${TMPDIR:-/tmp}/kestrix-relay-bench.$$
trap 'rm -f "$out"' EXIT
g++ -std=c++20 -O2 -Wall -Wextra -I "$root/src" "$root/bench/relay/relay_bench.cpp" \
  "$root/src/util/process.cpp" "$root/src/util/files.cpp" -o "$out"
"$out" "${1:-256}" "${2:-9}"
