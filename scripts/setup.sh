#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent: only
# what is missing is installed, so repeated runs cost a dpkg query.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libyaml-dev libpcre2-dev libexpected-dev nlohmann-json3-dev libcurl4-openssl-dev libcpp-httplib-dev
  libhowardhinnant-date-dev libpugixml-dev libgtest-dev tzdata ca-certificates openssl tinyproxy
  shellcheck ccache clang-format clang-tidy stunnel4
  dpkg-dev file zsh fish
  python3-jsonschema python3-yaml
)
if [ "${KESTRIX_WITH_BROWSER:-0}" = 1 ]; then
  packages+=(chromium)
fi
if [ "${KESTRIX_WITH_FUZZ:-0}" = 1 ]; then
  packages+=(clang-14 libclang-rt-14-dev)
fi
if [ "${KESTRIX_WITH_WINDOWS:-0}" = 1 ]; then
  # The Windows program (scripts/windows.sh): mingw-w64 with POSIX threads,
  # Wine to test it, and dpkg-dev to unpack Debian's sources of its libraries.
  packages+=(g++-mingw-w64-x86-64-posix wine64 dpkg-dev unzip)
fi
if [ "${KESTRIX_WITH_ENGINE:-0}" = 1 ]; then
  packages+=(podman runc docker-registry busybox-static)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
