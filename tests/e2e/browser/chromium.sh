#!/bin/sh
# The tool's BROWSER for the real-browser test: Debian's chromium, headless, in
# a fresh profile, loading the page it is given and following its redirects.
# Its own output goes to the file named by KESTRIX_CHROMIUM_LOG (or nowhere).
set -u
profile=$(mktemp -d "${TMPDIR:-/tmp}/kestrix-chromium.XXXXXX") || exit 1
log=${KESTRIX_CHROMIUM_LOG:-/dev/null}
/usr/bin/chromium --headless --no-sandbox --disable-gpu --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync --disable-quic \
  --user-data-dir="$profile" --dump-dom "$1" >>"$log" 2>&1
status=$?
rm -rf "$profile"
exit "$status"
