#!/bin/sh
# Benchmarks, run by hand: `step valid` on a generated 5,000-item descriptor
# against libfyaml's bare event parse of the same file (the tool's parser),
# libfyaml's and libyaml's bare event parses side by side, and
# `kestrix --version` against a bare C++ program printing one line. Prints
# each as the ratio of the medians of several runs. Needs hyperfine, jq,
# cmake, g++, libfyaml and libyaml.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/bench/out"
build="$out/build"
runs=${RUNS:-30}
mkdir -p "$out"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTRIX_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target kestrix >"$out/build.log" 2>&1 || { cat "$out/build.log"; exit 1; }
cc -O2 -o "$out/fyaml_events" "$root/bench/valid/fyaml_events.c" $(pkg-config --cflags --libs libfyaml)
cc -O2 -o "$out/yaml_events" "$root/bench/valid/yaml_events.c" $(pkg-config --cflags --libs yaml-0.1)
c++ -O2 -o "$out/hello" "$root/bench/valid/hello.cpp"

mkdir -p "$out/project"
"$root/bench/valid/make_descriptor.sh" 5000 >"$out/project/step.yaml"
# Both sides must succeed on the file, or the comparison means nothing.
"$build/kestrix" step valid "$out/project"
"$out/fyaml_events" "$out/project/step.yaml" >/dev/null
"$out/yaml_events" "$out/project/step.yaml" >/dev/null

median() {  # median seconds of a command, from hyperfine's JSON export
  hyperfine --shell=none --warmup 3 --runs "$runs" --style none --export-json "$out/run.json" "$1" >/dev/null
  jq '.results[0].median' "$out/run.json"
}

ratio() {  # name, command, baseline command
  a=$(median "$2")
  b=$(median "$3")
  awk -v name="$1" -v a="$a" -v b="$b" \
    'BEGIN { printf "%s: %.2fx (%.2f ms against %.2f ms, medians)\n", name, a / b, a * 1000, b * 1000 }'
}

size=$(wc -c <"$out/project/step.yaml")
ratio "step valid on $size bytes / libfyaml event parse" \
  "$build/kestrix step valid $out/project" "$out/fyaml_events $out/project/step.yaml"
ratio "libfyaml event parse / libyaml event parse" \
  "$out/fyaml_events $out/project/step.yaml" "$out/yaml_events $out/project/step.yaml"
ratio "kestrix --version / bare C++ program" "$build/kestrix --version" "$out/hello"
