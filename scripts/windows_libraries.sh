#!/usr/bin/env bash
# Builds the libraries of the Windows program from Debian's own sources with
# mingw-w64 into a cache, once per set of versions:
#   "${XDG_CACHE_HOME:-$HOME/.cache}/kestrix-windows/<key>/prefix"
# The key names the source packages' versions, GoogleTest's, the compiler's
# and a digest of this script and the toolchain file, so a change rebuilds.
# libyaml, libcurl (Schannel: Windows' own TLS and certificate store), PCRE2
# and pugixml come from source packages fetched through a source list of the
# cache's own, never the system's; GoogleTest from libgtest-dev's sources; nlohmann-json
# and tl-expected as their headers. Prints the prefix.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
toolchain=$root/cmake/windows/mingw-w64-x86_64.cmake
cache=${XDG_CACHE_HOME:-$HOME/.cache}/kestrix-windows
jobs=${KESTRIX_JOBS:-$(nproc)}
log() { echo "windows libraries: $*" >&2; }

# Debian's source lists, kept in the cache.
apt_dir=$cache/apt
mkdir -p "$apt_dir/lists/partial"
printf 'deb-src http://deb.debian.org/debian bookworm main\n' >"$apt_dir/src.list"
apt_options=(-o "Dir::Etc::SourceList=$apt_dir/src.list" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
mkdir -p "$apt_dir/cache/archives/partial"
if ! compgen -G "$apt_dir/lists/*Sources*" >/dev/null || [ -n "$(find "$apt_dir/lists" -maxdepth 1 -name '*Sources*' -mtime +7)" ]; then
  log "updating the source lists"
  apt-get "${apt_options[@]}" update -qq >&2
fi
source_version() {  # the newest version of source package $1 in the cache's lists
  apt-cache "${apt_options[@]}" showsrc "$1" | sed -n 's/^Version: //p' | sort -V | tail -1
}
yaml_version=$(source_version libyaml)
curl_version=$(source_version curl)
pcre2_version=$(source_version pcre2)
pugixml_version=$(source_version pugixml)
package_version() { dpkg-query -W -f='${Version}' "$1"; }
key_text="libyaml=$yaml_version curl=$curl_version pcre2=$pcre2_version pugixml=$pugixml_version gtest=$(package_version libgtest-dev)"
key_text+=" json=$(package_version nlohmann-json3-dev)"
key_text+=" expected=$(package_version libexpected-dev) mingw=$(package_version g++-mingw-w64-x86-64-posix)"
key_text+=" recipe=$(cat "$0" "$toolchain" | sha256sum | cut -c1-16)"
key=$(printf '%s' "$key_text" | sha256sum | cut -c1-16)
prefix=$cache/$key/prefix
if [ -f "$cache/$key/done" ]; then
  echo "$prefix"
  exit 0
fi

log "building into $cache/$key ($key_text)"
work=$cache/$key/work
rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix/include" "$prefix/licenses"
cross=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix"
  -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF)
# ccache for the libraries too, when it is there.
command -v ccache >/dev/null && cross+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

fetch() {  # fetch PACKAGE VERSION: the source tree with Debian's patches, under $work/PACKAGE
  (cd "$work" && apt-get "${apt_options[@]}" source --download-only -qq "$1=$2" >&2)
  dpkg-source --no-check -q -x "$work/$1_${2#*:}.dsc" "$work/$1" >&2
}

build() {  # build SOURCE_DIR NAME [cmake options...]
  local source=$1 name=$2
  shift 2
  cmake -S "$source" -B "$work/build-$name" "${cross[@]}" "$@" >"$work/$name.log" 2>&1 ||
    { cat "$work/$name.log" >&2; return 1; }
  if ! { cmake --build "$work/build-$name" -j "$jobs" && cmake --install "$work/build-$name"; } \
    >>"$work/$name.log" 2>&1; then
    tail -40 "$work/$name.log" >&2
    return 1
  fi
}

log "libyaml $yaml_version"
fetch libyaml "$yaml_version"
build "$work/libyaml" libyaml -DINSTALL_CMAKE_DIR=lib/cmake/yaml
cp "$work/libyaml/License" "$prefix/licenses/libyaml.txt"

log "curl $curl_version"
fetch curl "$curl_version"
build "$work/curl" curl -DBUILD_CURL_EXE=OFF -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
  -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
  -DENABLE_UNICODE=ON -DCURL_DISABLE_LDAP=ON -DENABLE_MANUAL=OFF
cp "$work/curl/COPYING" "$prefix/licenses/curl.txt"

log "pcre2 $pcre2_version"
fetch pcre2 "$pcre2_version"
build "$work/pcre2" pcre2 -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF \
  -DPCRE2_SUPPORT_UNICODE=ON -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF
cp "$work/pcre2/LICENCE" "$prefix/licenses/pcre2.txt"

log "pugixml $pugixml_version"
fetch pugixml "$pugixml_version"
build "$work/pugixml" pugixml -DPUGIXML_BUILD_TESTS=OFF
cp "$work/pugixml/LICENSE.md" "$prefix/licenses/pugixml.txt"

log "googletest $(package_version libgtest-dev)"
build /usr/src/googletest googletest -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON

# Header-only libraries, as Debian ships them.
cp -r /usr/include/nlohmann /usr/include/tl "$prefix/include/"
cp /usr/share/doc/nlohmann-json3-dev/copyright "$prefix/licenses/nlohmann-json.txt"
cp /usr/share/doc/libexpected-dev/copyright "$prefix/licenses/tl-expected.txt"
cp "$root/third_party/cpp-httplib/LICENSE" "$prefix/licenses/cpp-httplib.txt"
# The compiler's runtime linked into the program: mingw-w64's (winpthreads
# among it) and GCC's (libstdc++, libgcc: GPL with the runtime exception).
cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$prefix/licenses/mingw-w64.txt"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$prefix/licenses/gcc-runtime.txt"

printf '%s\n' "$key_text" >"$cache/$key/key"
rm -rf "$work"
touch "$cache/$key/done"
echo "$prefix"
