#!/usr/bin/env bash
# Fails when a library folder ends the run itself: its routines return their
# failures, and only the commands (cmd/), the gate (interceptor/) and the
# parser (cli/) turn one into the fatal end. The fatal end's own definitions,
# util/failure.{h,cpp}, are the one exception. Lists every call it finds.
set -euo pipefail
cd "$(dirname "$0")/.."

folders=(util model term config api step)
ending='(^|[^[:alnum:]_])(Fatal|FailPlain|ExitQuietly)[[:space:]]*\(|throw[[:space:]]+(kestrix::)?(util::)?ExitRequest([^[:alnum:]_]|$)'

hits=$(for folder in "${folders[@]}"; do
  grep -rnE "$ending" "src/$folder" --include='*.h' --include='*.cpp' || true
done | grep -vE '^src/util/failure\.(h|cpp):' | grep -vE '^[^:]+:[0-9]+:[[:space:]]*//' || true)

if [ -n "$hits" ]; then
  echo "$hits"
  echo "fatal ends: the lines above end the run below the commands; return a util::Result instead"
  exit 1
fi
echo "fatal ends: only the commands, the gate and the parser end the run (checked: ${folders[*]})"
