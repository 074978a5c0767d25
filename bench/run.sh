#!/bin/sh
# Benchmarks, run by hand. Each pair runs in alternation (bench/interleave.cpp);
# each line gives the median of the rounds' wall-time ratios, the median wall
# times, and the ratio of the median processor times:
#   - `kestrix --version` against a bare C++ program printing one line (goal
#     at most 1.3x);
#   - `step valid` on the template's own step.yaml against `kestrix --version`
#     (goal at most 1.3x);
#   - `step valid` on a generated 5,000-item descriptor against libyaml's bare
#     event parse of the same file, the tool's parser (goal at most 3x);
#   - `step valid` on 50,000 items against 5,000 (linear: at most 12x).
# Needs cmake, g++ and libyaml.
#
# Environment: RUNS (default 30), KESTRIX_BUILD_DIR (an existing build folder
# to use instead of a Release build under bench/out).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/bench/out"
build=${KESTRIX_BUILD_DIR:-$out/build}
runs=${RUNS:-30}
mkdir -p "$out"

if [ -z "${KESTRIX_BUILD_DIR:-}" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTRIX_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j2 --target kestrix >"$out/build.log" 2>&1 || { cat "$out/build.log"; exit 1; }
# The flags pkg-config prints are separate words.
# shellcheck disable=SC2046
cc -O2 -o "$out/yaml_events" "$root/bench/valid/yaml_events.c" $(pkg-config --cflags --libs yaml-0.1)
c++ -O2 -o "$out/hello" "$root/bench/valid/hello.cpp"
c++ -std=c++20 -O2 -o "$out/interleave" "$root/bench/interleave.cpp"

mkdir -p "$out/project" "$out/project10"
"$root/bench/valid/make_descriptor.sh" 5000 >"$out/project/step.yaml"
"$root/bench/valid/make_descriptor.sh" 50000 >"$out/project10/step.yaml"
# Every side must succeed on its file, or the comparison means nothing.
"$build/kestrix" step valid "$root/templates/template"
"$build/kestrix" step valid "$out/project"
"$build/kestrix" step valid "$out/project10"
"$out/yaml_events" "$out/project/step.yaml" >/dev/null

compare() {  # name, then the first command, --vs, and the second
  name=$1
  shift
  "$out/interleave" "$runs" 3 "$@" | awk -v name="$name" '{
    printf "%s: %.2fx (%.2f ms against %.2f ms, medians); processor time %.2fx (%.2f ms against %.2f ms)\n",
      name, $2, $4, $5, $7, $8, $9 }'
}

compare "kestrix --version / bare C++ program" "$build/kestrix" --version --vs "$out/hello"
template=$(wc -c <"$root/templates/template/step.yaml")
compare "step valid on the template's $template bytes / kestrix --version" \
  "$build/kestrix" step valid "$root/templates/template" --vs "$build/kestrix" --version
size=$(wc -c <"$out/project/step.yaml")
compare "step valid on $size bytes / libyaml event parse" \
  "$build/kestrix" step valid "$out/project" --vs "$out/yaml_events" "$out/project/step.yaml"
compare "step valid on 50,000 items / on 5,000 items" \
  "$build/kestrix" step valid "$out/project10" --vs "$build/kestrix" step valid "$out/project"
