#!/usr/bin/env bash
# The Windows program, built on this Debian machine with mingw-w64 and tested
# under Wine: installs what is missing, builds the libraries once into the
# cache (scripts/windows_libraries.sh), builds kestrix.exe and the in-process
# test programs in build-windows/, runs the tests under Wine, then the
# end-to-end tests of kestrix.exe under Wine from the Linux build, and makes
# the zip with cpack: build-windows/kestrix-<version>-windows-x86_64.zip.
# KESTRIX_JOBS sets the build's parallel jobs (default: every core),
# KESTRIX_WINDOWS_BUILD the build folder (default: build-windows).
set -euo pipefail
cd "$(dirname "$0")/.."

KESTRIX_WITH_WINDOWS=1 bash scripts/setup.sh
jobs=${KESTRIX_JOBS:-$(nproc)}
build=${KESTRIX_WINDOWS_BUILD:-build-windows}
wine=/usr/lib/wine/wine64

# ccache finds the objects of another clone of the repository too: paths
# relative to it, and the build folder left out of the debug information's
# key (the zip's program is stripped).
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
prefix=$(KESTRIX_JOBS=$jobs bash scripts/windows_libraries.sh)

werror=OFF
[ "${CI:-}" = true ] && werror=ON
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/windows/mingw-w64-x86_64.cmake \
  -DKESTRIX_WINDOWS_PREFIX="$prefix" -DCMAKE_CROSSCOMPILING_EMULATOR="$wine" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DKESTRIX_WERROR="$werror" >/dev/null
cmake --build "$build" -j "$jobs"

# Wine's own prefix, apart from the user's: made on the first run (a few
# seconds), reused after. No debug channels; no window.
export WINEPREFIX=${KESTRIX_WINEPREFIX:-$(realpath "$build")/wine}
export WINEDEBUG=-all
export DISPLAY=
# Wine's server for this prefix ends with the script, whatever the outcome.
trap '/usr/lib/wine/wineserver64 -k >/dev/null 2>&1 || true' EXIT
"$wine" cmd /c exit 0 >/dev/null 2>&1 || true
(cd "$build" && ctest -j "$jobs" --output-on-failure)

# The Windows program end to end under Wine against the Linux sandbox: the
# Linux build's e2e_windows_tests (KESTRIX_LINUX_BUILD, default build/), with
# a Wine prefix of its own, run on this build's sandboxed kestrix.exe and
# fake docker.exe.
linux_build=${KESTRIX_LINUX_BUILD:-build}
[ -f "$linux_build/CMakeCache.txt" ] || cmake -S . -B "$linux_build" -DKESTRIX_WERROR="$werror" >/dev/null
cmake --build "$linux_build" -j "$jobs" --target e2e_windows_tests
windows_build=$(realpath "$build")
KESTRIX_WINE=$wine KESTRIX_WINDOWS_TOOL=$windows_build/sandboxed/kestrix.exe \
  KESTRIX_WINDOWS_FAKE_DOCKER=$windows_build/tests/fake-docker/docker.exe \
  ctest --test-dir "$linux_build" -L e2e_windows --output-on-failure

(cd "$build" && cpack -G ZIP >/dev/null)
ls "$build"/kestrix-*-windows-x86_64.zip
