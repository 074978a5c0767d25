#!/usr/bin/env bash
# Tries the tool without an account: installs what is missing, builds, starts
# the local sandbox service and runs the main job of a step developer against
# it with the sandboxed build of the tool (build/sandboxed/kestrix). Every
# command is printed before it runs; the sandbox is stopped on the way out.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=${KESTRIX_BUILD_DIR:-build}

say() { printf '\n==> %s\n' "$*"; }
show() {  # prints a command, then runs it
  printf '$ %s\n' "$*"
  "$@"
}

say "Installing missing packages"
bash scripts/setup.sh

say "Building"
show cmake -S . -B "$build"
show cmake --build "$build" -j"$(nproc)"

# The sandboxed tool is compiled for one port; the sandbox must listen there.
port=$(sed -n 's/^KESTRIX_SANDBOX_PORT:[A-Z]*=//p' "$build/CMakeCache.txt")
port=${port:-18431}
if ! [[ $port =~ ^[0-9]+$ ]]; then
  echo "try.sh: KESTRIX_SANDBOX_PORT in $build/CMakeCache.txt is not a port: $port" >&2
  exit 1
fi
accepts() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
if accepts; then
  echo "try.sh: something already listens on 127.0.0.1:$port; stop it, or configure another KESTRIX_SANDBOX_PORT" >&2
  exit 1
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrix-try.XXXXXX")
sandbox_pid=""
cleanup() {
  local status=$?
  if [ -n "$sandbox_pid" ] && kill -0 "$sandbox_pid" 2>/dev/null; then
    echo "Stopping the sandbox (pid $sandbox_pid)"
    kill -TERM "$sandbox_pid" 2>/dev/null || true
    wait "$sandbox_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

say "Starting the sandbox service on 127.0.0.1:$port"
printf '$ %s\n' "$build/kestrix-sandbox --port $port --templates templates --state $scratch/sandbox-state.json --auto-approve &"
"$build/kestrix-sandbox" --port "$port" --templates "$repo/templates" --state "$scratch/sandbox-state.json" \
  --auto-approve 2>"$scratch/sandbox.log" &
sandbox_pid=$!
for _ in $(seq 100); do
  accepts && break
  if ! kill -0 "$sandbox_pid" 2>/dev/null; then
    echo "try.sh: the sandbox did not start:" >&2
    cat "$scratch/sandbox.log" >&2
    exit 1
  fi
  sleep 0.1
done
accepts || { echo "try.sh: the sandbox does not answer on port $port" >&2; exit 1; }

# The tool keeps its sign-in in the home folder: give it one of its own.
export HOME="$scratch/home"
mkdir -p "$HOME" "$scratch/work"
kestrix="$repo/$build/sandboxed/kestrix"

# The sign-in's callback server listens on 127.0.0.1:80; a stand-in browser
# (curl) follows the sandbox's authorize page, which approves at once.
port80_usable() {
  [ "$(id -u)" = 0 ] || [ "$(sysctl -n net.ipv4.ip_unprivileged_port_start 2>/dev/null || echo 1024)" -le 80 ]
}
if ! command -v curl >/dev/null; then
  say "Skipping the browser sign-in: it needs curl to stand in for the browser"
elif ! port80_usable; then
  say "Skipping the browser sign-in: its callback server needs port 80, which this account cannot use"
elif (exec 3<>/dev/tcp/127.0.0.1/80) 2>/dev/null; then
  say "Skipping the browser sign-in: port 80, which its callback server needs, is taken"
else
  say "Signing in through the sandbox's authorize page and choosing organization 0"
  cat >"$scratch/browser" <<'BROWSER'
#!/bin/sh
curl -s -L -o /dev/null "$1" &
BROWSER
  chmod +x "$scratch/browser"
  printf '$ %s\n' "printf '0\\n' | BROWSER=$scratch/browser $kestrix login"
  printf '0\n' | BROWSER="$scratch/browser" timeout 60 "$kestrix" login
fi

say "Creating a step project from the sandbox's template store (in $scratch/work)"
cd "$scratch/work"
show "$kestrix" step init my-step
show ls -A . my-step

say "Checking its descriptor"
show "$kestrix" step valid my-step
echo "(no output: my-step/step.yaml passes every check)"

if [ -f "$repo/examples/echo-text/step.yaml" ]; then
  say "Checking the example step"
  cd "$repo"
  show "$kestrix" step valid examples/echo-text
  echo "(no output: examples/echo-text/step.yaml passes every check)"
fi

say "Done. The sandbox's request log:"
cat "$scratch/sandbox.log"
