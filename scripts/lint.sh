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

mapfile -t tidied < <(git ls-files 'src/*.cpp' | grep -v '_windows\.cpp$')
printf '%s\n' "${tidied[@]}" |
  xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet 2> >(grep -v 'warnings generated' >&2)
echo "clang-tidy: ${#tidied[@]} files of src/ pass"

# The Windows variants, with the Windows build's compile commands
# (scripts/windows.sh makes build-windows) and mingw-w64's headers: clang
# targets mingw and reads the cross compiler's C++ library, not GCC's own
# intrinsics headers, which only GCC can read.
windows_build=${KESTRIX_WINDOWS_BUILD:-build-windows}
mapfile -t windows_tidied < <(git ls-files 'src/*_windows.cpp')
if [ -f "$windows_build/compile_commands.json" ]; then
  mingw_includes=()
  while read -r folder; do
    mingw_includes+=("--extra-arg=-isystem$folder")
  done < <(x86_64-w64-mingw32-g++-posix -xc++ -E -v - </dev/null 2>&1 |
    sed -n '/#include <...> search starts here/,/End of search list/p' | sed -n 's/^ //p' |
    grep -v -e '/include-fixed$' -e '^/usr/lib/gcc/x86_64-w64-mingw32/[^/]*/include$')
  printf '%s\n' "${windows_tidied[@]}" |
    xargs -P "$(nproc)" -n 4 clang-tidy -p "$windows_build" --quiet --extra-arg=--target=x86_64-w64-mingw32 \
      "${mingw_includes[@]}" 2> >(grep -v 'warnings generated' >&2)
  echo "clang-tidy: ${#windows_tidied[@]} Windows files of src/ pass"
else
  echo "clang-tidy: ${#windows_tidied[@]} Windows files of src/ not checked: no $windows_build (bash scripts/windows.sh)"
fi

mapfile -t scripts < <(git ls-files '*.sh' .ci/run)
shellcheck "${scripts[@]}"
echo "shellcheck: ${#scripts[@]} scripts pass"
