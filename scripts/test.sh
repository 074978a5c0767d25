#!/usr/bin/env bash
# Installs what is missing, builds the tool, the sandbox and the tests twice
# (plain, then with AddressSanitizer and UndefinedBehaviorSanitizer), and runs
# every test in both builds. Exits non-zero when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

KESTRIX_WITH_BROWSER=1 KESTRIX_WITH_ENGINE=1 bash scripts/setup.sh

jobs=$(nproc)
build() {  # build DIR [cmake args...]
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

build build-asan -DKESTRIX_SANITIZE=ON
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest -j "$jobs" --output-on-failure)

build build
(cd build && ctest -j "$jobs" --output-on-failure)
