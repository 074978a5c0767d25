#!/bin/sh
# Round trips, measured. The HTTPS sandbox sits behind a loopback relay that
# delays each direction by DELAY_MS (25 by default); for `login` with a stored
# token, `step list` and `step get`, it reports the median wall time of RUNS
# runs, the TCP connections and TLS handshakes of one run, and the floor: the
# requests of a run (one after another, as the tool sends them) times the
# round trip, plus one round trip for the connection and one for the
# handshake. The same runs through a relay without delay give the time of the
# work on this machine (tool, sandbox, relay); what the delay adds to it is
# the time the round trips cost, set against the floor too. Uses an existing build (BUILD, default build/, with the targets
# kestrix_sandboxed and kestrix-sandbox); needs openssl and python3.
# Usage: bench/latency/run.sh [runs]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD:-$root/build}
delay=${DELAY_MS:-25}
runs=${1:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrix-latency.XXXXXX")
pids=
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# A private authority, and a certificate for 127.0.0.1 that it signs.
(
  cd "$work"
  ec="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
  # shellcheck disable=SC2086
  openssl req -x509 $ec -keyout ca.key -out ca.pem -days 1 -subj "/CN=latency bench" \
    -addext basicConstraints=critical,CA:TRUE 2>/dev/null
  # shellcheck disable=SC2086
  openssl req $ec -keyout server.key -out server.csr -subj /CN=127.0.0.1 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\n' >server.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 1 \
    -extfile server.ext 2>/dev/null
)

mkfifo "$work/sandbox.out" "$work/relay.out" "$work/direct.out"
"$build/kestrix-sandbox" --port 0 --templates "$root/templates" --user-token tok-1 \
  --tls-cert "$work/server.pem" --tls-key "$work/server.key" >"$work/sandbox.out" 2>"$work/sandbox.log" &
pids="$pids $!"
read -r _ _ url <"$work/sandbox.out" # listening on https://127.0.0.1:PORT
python3 "$here/delay_relay.py" 0 "${url##*:}" "$work/stats" "$delay" >"$work/relay.out" &
pids="$pids $!"
read -r _ port <"$work/relay.out" # relaying PORT
python3 "$here/delay_relay.py" 0 "${url##*:}" "$work/direct-stats" 0 >"$work/direct.out" &
pids="$pids $!"
read -r _ direct <"$work/direct.out"
touch "$work/stats"

mkdir "$work/home"
printf '{"userToken":{"access_token":"tok-1"},"organization":{"id":"org-sandbox-1","name":"Sandbox Team"}}' \
  >"$work/home/.kestrix.json"

lines() { grep -c "$1" "$2" || true; }
now_us() { date +%s%6N; }

# median PORT INPUT ARGS...: the median wall time of RUNS runs through the
# relay on PORT, in microseconds; the connections, handshakes and requests of
# the last run are left in variables of those names.
median() {
  relay=$1 input=$2
  shift 2
  times=
  i=0
  while [ "$i" -lt "$runs" ]; do
    connections=$(lines connection "$work/stats")
    handshakes=$(lines handshake "$work/stats")
    requests=$(lines ' /' "$work/sandbox.log")
    start=$(now_us)
    printf '%s' "$input" | env -u HTTPS_PROXY -u https_proxy -u NO_PROXY -u no_proxy -u SSL_CERT_DIR \
      HOME="$work/home" KESTRIX_SANDBOX_URL="https://127.0.0.1:$relay" SSL_CERT_FILE="$work/ca.pem" \
      "$build/sandboxed/kestrix" "$@" >/dev/null
    end=$(now_us)
    times="$times $((end - start))"
    connections=$(($(lines connection "$work/stats") - connections))
    handshakes=$(($(lines handshake "$work/stats") - handshakes))
    requests=$(($(lines ' /' "$work/sandbox.log") - requests))
    i=$((i + 1))
  done
  # shellcheck disable=SC2086 # one time a word
  printf '%s\n' $times | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'
}

# measure NAME INPUT ARGS...: one line of figures for the command.
measure() {
  name=$1 input=$2
  shift 2
  local_us=$(median "$direct" "$input" "$@" | tail -n 1)
  wall_us=$(median "$port" "$input" "$@" | tail -n 1)
  # The counts of the last delayed run.
  median "$port" "$input" "$@" >/dev/null
  awk -v name="$name" -v us="$wall_us" -v local="$local_us" -v n="$requests" -v c="$connections" \
    -v h="$handshakes" -v d="$delay" 'BEGIN {
    floor = (n + 2) * 2 * d
    printf "%-10s %6.1f ms = %.2fx the floor of %5.1f ms (%d requests + connection + handshake); round trips %6.1f ms = %.2fx, work here %5.1f ms; %d connection(s), %d handshake(s)\n",
      name, us / 1000, us / 1000 / floor, floor, n, (us - local) / 1000, (us - local) / 1000 / floor, local / 1000, c, h }'
}

echo "round trip $((2 * delay)) ms, median of $runs runs"
measure "login" "0
" login
measure "step list" "" step list
measure "step get" "" step get legacy-deploy
