#!/usr/bin/env bash
# Installs what is missing, builds the tool, the sandbox and the tests twice
# (plain, then with AddressSanitizer and UndefinedBehaviorSanitizer), and runs
# every test in both builds; then the test programs whose code runs threads
# under ThreadSanitizer, each fuzz target briefly over its seed corpus, and
# the Windows program with its tests under Wine (scripts/windows.sh).
# The plain build treats warnings as errors, and the house habits are checked
# on it (scripts/lint.sh: format, clang-tidy, shellcheck).
# Exits non-zero when any test fails or a sanitizer reports. Says how long
# each stage took as it ends, and all of them again at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

stage_times=()
timed() {  # timed STAGE COMMAND...: runs the command, then says how long it took
  local stage=$1 start=$SECONDS
  shift
  "$@"
  stage_times+=("$(printf '%-12s %5d s' "$stage" $((SECONDS - start)))")
  echo "== $stage: $((SECONDS - start)) s"
}

timed setup env KESTRIX_WITH_BROWSER=1 KESTRIX_WITH_ENGINE=1 KESTRIX_WITH_FUZZ=1 KESTRIX_WITH_WINDOWS=1 \
  bash scripts/setup.sh

# The house plan: each folder of src/ includes only the folders it may use.
timed includes bash scripts/check_includes.sh

jobs=$(nproc)
# Line tables only for debugging: the sanitizers' reports still name each
# frame's file and line, and the sources compile about a fifth faster.
build() {  # build DIR [cmake args...] [-- targets...]
  local dir=$1 targets=()
  shift
  local args=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do args+=("$1"); shift; done
  [ $# -gt 0 ] && shift && targets=(--target "$@")
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    "${args[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs" "${targets[@]}"
}

asan_tests() {
  (cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest -j "$jobs" --output-on-failure)
}

plain_tests() {
  (cd build && ctest -j "$jobs" --output-on-failure)
}

# The sign-in, the spinner, the shared HTTP client and the test servers run
# threads: their test programs again under ThreadSanitizer, and the tool's
# own browser sign-in end to end.
tsan_build() {
  build build-tsan -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" \
    -- api_tests interceptor_tests cmd_tests term_tests e2e_signin_tests
}

tsan_tests() {
  (cd build-tsan && export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" &&
    ctest -j "$jobs" --output-on-failure -L '^(api|interceptor|cmd|term)$' &&
    ctest -j "$jobs" --output-on-failure -L '^e2e$' -R '^SignInTest\.')
}

fuzz_build() {
  CC=clang CXX=clang++ build build-fuzz -DKESTRIX_FUZZ=ON -DKESTRIX_TESTS=OFF -- fuzz_all
}

# Each fuzz target over its seed corpus for a short, fixed number of runs;
# new inputs go to a scratch folder, never into the committed corpus.
fuzz_runs() {
  local scratch corpus name
  scratch=$(mktemp -d)
  for corpus in fuzz/corpus/*/; do
    name=$(basename "$corpus")
    mkdir -p "$scratch/$name"
    ./build-fuzz/fuzz/fuzz_"$name" -runs=5000 -timeout=10 -rss_limit_mb=2048 -detect_leaks=1 \
      "$scratch/$name" "$corpus" 2>"$scratch/$name.log" || { cat "$scratch/$name.log"; rm -rf "$scratch"; return 1; }
    echo "fuzz_$name: $(tail -1 "$scratch/$name.log")"
  done
  rm -rf "$scratch"
}

timed asan-build build build-asan -DKESTRIX_SANITIZE=ON
timed asan-tests asan_tests
timed plain-build build build -DKESTRIX_WERROR=ON
timed plain-tests plain_tests
# Before the lint, which checks the Windows variants with its compile commands.
timed windows env KESTRIX_JOBS="$jobs" bash scripts/windows.sh
timed lint bash scripts/lint.sh build
timed tsan-build tsan_build
timed tsan-tests tsan_tests
timed fuzz-build fuzz_build
timed fuzz-runs fuzz_runs

echo "== time by stage"
printf '%s\n' "${stage_times[@]}"
printf '%-12s %5d s\n' total "$SECONDS"
