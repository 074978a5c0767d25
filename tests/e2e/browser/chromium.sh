#!/bin/sh
# The tool's BROWSER for the real-browser test: Debian's chromium, headless, in
# a fresh profile, loading the page it is given and following its redirects.
# Its own output goes to the file named by KESTRIX_CHROMIUM_LOG (or nowhere).
# KESTRIX_CHROMIUM_TRUST_KEY, a base64 SHA-256 of a server's public key, makes
# it trust that server's certificate (a test's private authority signs it).
set -u
profile=$(mktemp -d "${TMPDIR:-/tmp}/kestrix-chromium.XXXXXX") || exit 1
log=${KESTRIX_CHROMIUM_LOG:-/dev/null}
trust=
if [ -n "${KESTRIX_CHROMIUM_TRUST_KEY:-}" ]; then
  trust=--ignore-certificate-errors-spki-list=$KESTRIX_CHROMIUM_TRUST_KEY
fi
/usr/bin/chromium --headless --no-sandbox --disable-gpu --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync --disable-quic \
  --user-data-dir="$profile" ${trust:+"$trust"} --dump-dom "$1" >>"$log" 2>&1
status=$?
rm -rf "$profile"
exit "$status"
