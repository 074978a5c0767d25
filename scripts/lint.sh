#!/usr/bin/env bash
# The house habits, checked: every C++ file formatted as .clang-format says
# (the generated width tables aside), clang-tidy's checks (.clang-tidy) on
# src/, and shellcheck on the shell scripts. Takes a configured build folder,
# whose compile_commands.json clang-tidy reads (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

mapfile -t formatted < <(git ls-files '*.cpp' '*.h' '*.c' | grep -E '^(src|tests|sandbox|tools|fuzz|bench)/' |
  grep -v '^src/term/width_tables\.cpp$')
clang-format --dry-run --Werror "${formatted[@]}"
echo "format: ${#formatted[@]} files as .clang-format says"

# The Windows variants are not in the Linux build's compile commands; the
# Windows build (scripts/windows.sh) compiles them with the same warnings.
mapfile -t tidied < <(git ls-files 'src/*.cpp' | grep -v '_windows\.cpp$')
printf '%s\n' "${tidied[@]}" |
  xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet 2> >(grep -v 'warnings generated' >&2)
echo "clang-tidy: ${#tidied[@]} files of src/ pass (the Windows variants aside)"

mapfile -t scripts < <(git ls-files '*.sh' .ci/run)
shellcheck "${scripts[@]}"
echo "shellcheck: ${#scripts[@]} scripts pass"
