#!/usr/bin/env bash
# Benchmark, run by hand: `step list` over a catalogue of 100 steps (goal at
# most 1.5x) and of 10,000 steps (goal at most 8x, peak memory at most 8x the
# answer) against curl making the same three requests (application token, user
# info, step list) in one run, both served by kestrix-sandbox on a free port,
# timed in alternation. Prints, for each size, the median of the rounds'
# ratios, and the tool's peak memory against the size of the list answer.
# Needs curl, jq, GNU time (/usr/bin/time), cmake and g++.
#
# The tool half needs a sandboxed tool that reads KESTRIX_SANDBOX_URL; without
# it the curl half runs alone and the reason is printed.
#
# Environment: RUNS (default 20), STEPS (the sizes, default "100 10000"), KESTRIX_BUILD_DIR (an
# existing build folder to use instead of a Release build under bench/out).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out="$root/bench/out/list"
build=${KESTRIX_BUILD_DIR:-$out/build}
runs=${RUNS:-20}
sizes=${STEPS:-100 10000}
token=bench-user-token
mkdir -p "$out"

if [ -z "${KESTRIX_BUILD_DIR:-}" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >"$out/configure.log" 2>&1 ||
    { cat "$out/configure.log"; exit 1; }
fi
cmake --build "$build" -j2 --target kestrix-sandbox kestrix_sandboxed >"$out/build.log" 2>&1 ||
  { cat "$out/build.log"; exit 1; }
tool="$build/sandboxed/kestrix"
c++ -std=c++20 -O2 -o "$out/interleave" "$root/bench/interleave.cpp"

scratch=""
sandbox_pid=""
stop_sandbox() {
  if [ -n "$sandbox_pid" ]; then
    kill -TERM "$sandbox_pid" 2>/dev/null || true
    wait "$sandbox_pid" 2>/dev/null || true
  fi
  sandbox_pid=""
  if [ -n "$scratch" ]; then rm -rf "$scratch"; fi
  scratch=""
}
trap stop_sandbox EXIT

measure() {  # the number of steps the sandbox lists
steps=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrix-bench-list.XXXXXX")

# --port 0: the sandbox picks a free port and announces it on standard output.
(exec "$build/kestrix-sandbox" --port 0 --quiet --user-token "$token" --load-steps "$steps" \
  --templates "$root/templates" >"$scratch/announce" 2>"$scratch/sandbox.err") &
sandbox_pid=$!
for _ in $(seq 300); do
  grep -q '^listening on ' "$scratch/announce" && break
  kill -0 "$sandbox_pid" 2>/dev/null || { echo "the sandbox did not start:" >&2; cat "$scratch/sandbox.err" >&2; exit 1; }
  sleep 0.1
done
url=$(sed -n 's/^listening on //p' "$scratch/announce")
[ -n "$url" ] || { echo "the sandbox announced no address" >&2; exit 1; }

# A HOME whose configuration holds the accepted token and the first organization.
app_token() { curl -sf "$url/openapi/app-token" | jq -er .object; }
org=$(curl -sf -H "Authorization: Bearer $(app_token)" -H "Accesstoken: $token" "$url/openapi/orgs" |
  jq -ec '.object[0]')
export HOME="$scratch/home"
mkdir -p "$HOME"
(umask 077 && jq -n --arg token "$token" --argjson org "$org" \
  '{userToken: {access_token: $token, expires_in: 86400, refresh_token: "", token_type: "bearer",
    user_id: "10001"}, organization: $org}' >"$HOME/.kestrix.json")
tenant=$(jq -r .id <<<"$org")

# curl's half: the tool's three requests on one connection. A run cannot pass
# one answer's token to the next request, so the user-info request carries an
# application token fetched beforehand (the sandbox keeps it valid for hours).
cat >"$scratch/list.curl" <<EOF
silent
output = "/dev/null"
write-out = "%{http_code}\n"
url = "$url/openapi/app-token"
next
output = "/dev/null"
write-out = "%{http_code}\n"
header = "Authorization: Bearer $(app_token)"
header = "Content-Type: application/json; charset=UTF-8"
data = "{\"access_token\":\"$token\"}"
url = "$url/qms/user/v1/oauth/users/info"
next
output = "/dev/null"
write-out = "%{http_code}\n"
header = "Accesstoken: $token"
header = "X-Tenant-Id: $tenant"
data = ""
url = "$url/openapi/step?callSystem=qm"
EOF
[ "$(curl -q -K "$scratch/list.curl" | tr '\n' ' ')" = "200 200 200 " ] ||
  { echo "curl's three requests are not all answered with 200" >&2; exit 1; }
listed=$(curl -sf -o "$scratch/list.json" -w '%{size_download}' -H "Accesstoken: $token" -H "X-Tenant-Id: $tenant" \
  --data '' "$url/openapi/step?callSystem=qm")
[ "$(jq '.object | length' "$scratch/list.json")" -ge "$steps" ] || { echo "the sandbox lists too few steps" >&2; exit 1; }

# The tool's half runs only when it can reach this sandbox: a tool that ignores
# KESTRIX_SANDBOX_URL would go to its built-in port and, refused there, wait
# for a browser sign-in.
export KESTRIX_SANDBOX_URL="$url"
tool_problem=""
if ! grep -qa KESTRIX_SANDBOX_URL "$tool"; then
  tool_problem="$tool does not read KESTRIX_SANDBOX_URL"
elif ! BROWSER=false timeout 60 "$tool" step list >"$scratch/tool.out" 2>"$scratch/tool.err" </dev/null; then
  tool_problem="step list failed: $(tail -n 3 "$scratch/tool.err")"
elif [ "$(grep -c '^bench-step-' "$scratch/tool.out")" -ne "$steps" ]; then
  tool_problem="step list did not show the $steps generated steps"
fi

if [ -n "$tool_problem" ]; then
  echo "The tool's half cannot run: $tool_problem. Timing curl alone."
  "$out/interleave" "$runs" 3 curl -q -K "$scratch/list.curl" --vs true |
    awk -v n="$steps" '{ printf "curl, three requests with a %d-step list: %.2f ms (median)\n", n, $4 }'
  stop_sandbox
  return 0
fi

# In alternation: the machine's speed drifts between runs (bench/interleave.cpp).
"$out/interleave" "$runs" 3 "$tool" step list --vs curl -q -K "$scratch/list.curl" |
  awk -v n="$steps" '{ printf "step list over %d steps / curl: %.2fx (%.2f ms against %.2f ms, medians); processor time %.2fx (%.2f ms against %.2f ms)\n", n, $2, $4, $5, $7, $8, $9 }'

/usr/bin/time -f %M -o "$scratch/peak" "$tool" step list >/dev/null
awk -v kb="$(cat "$scratch/peak")" -v bytes="$listed" \
  'BEGIN { printf "peak memory of step list / list answer: %.2fx (%.1f MiB against %.1f MiB)\n", kb * 1024 / bytes, kb / 1024, bytes / 1048576 }'
stop_sandbox
}

for size in $sizes; do measure "$size"; done
