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
# The container engine's packages too: the main job runs and publishes a step.
KESTRIX_WITH_ENGINE=1 bash scripts/setup.sh

say "Building"
show cmake -S . -B "$build"
# Only what the main job runs: the sandbox and the tool built for it.
show cmake --build "$build" -j"$(nproc)" --target kestrix-sandbox kestrix_sandboxed

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrix-try.XXXXXX")
sandbox_pid=""
engine_dir=""     # set once the podman stand-in or the registry is set up there
stand_in_base=""  # a stand-in base image built in the machine's own docker
cleanup() {
  local status=$?
  if [ -n "$sandbox_pid" ] && kill -0 "$sandbox_pid" 2>/dev/null; then
    echo "Stopping the sandbox (pid $sandbox_pid)"
    kill -TERM "$sandbox_pid" 2>/dev/null || true
    wait "$sandbox_pid" 2>/dev/null || true
  fi
  if [ -n "$stand_in_base" ]; then
    echo "Removing the stand-in image $stand_in_base from the machine's docker"
    docker rmi "$stand_in_base" >/dev/null 2>&1 || true
  fi
  if [ -n "$engine_dir" ]; then
    echo "Stopping the container engine and the registry of $engine_dir"
    bash "$repo/scripts/container-engine.sh" stop "$engine_dir" || true
  fi
  rm -rf "$scratch"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Accepted without a sign-in, for machines where the browser sign-in cannot run.
fallback_token=try-user-token
# The credential that the template's step.yaml names, for `step run`.
cat >"$scratch/credentials.json" <<'CREDENTIALS'
[{"scope": "organization", "type": "docker_registry", "key": "default-registry",
  "values": {"REGISTRY_USER": "sandbox-robot", "REGISTRY_PASSWORD": "not-a-real-secret"}}]
CREDENTIALS
say "Starting the sandbox service on a free port of 127.0.0.1"
printf '$ %s\n' "$build/kestrix-sandbox --port 0 --templates templates --state $scratch/sandbox-state.json --credentials $scratch/credentials.json --user-token $fallback_token --auto-approve &"
# With --port 0 it picks a free port and announces it on standard output.
"$build/kestrix-sandbox" --port 0 --templates "$repo/templates" --state "$scratch/sandbox-state.json" \
  --credentials "$scratch/credentials.json" --user-token "$fallback_token" --auto-approve \
  >"$scratch/announce" 2>"$scratch/sandbox.log" &
sandbox_pid=$!
for _ in $(seq 100); do
  grep -q '^listening on ' "$scratch/announce" && break
  if ! kill -0 "$sandbox_pid" 2>/dev/null; then
    echo "try.sh: the sandbox did not start:" >&2
    cat "$scratch/sandbox.log" >&2
    exit 1
  fi
  sleep 0.1
done
# The sandboxed tool reads the sandbox's address from here.
KESTRIX_SANDBOX_URL=$(sed -n 's/^listening on //p' "$scratch/announce")
[ -n "$KESTRIX_SANDBOX_URL" ] || { echo "try.sh: the sandbox announced no address" >&2; exit 1; }
export KESTRIX_SANDBOX_URL
echo "The sandbox listens on $KESTRIX_SANDBOX_URL"

# The tool keeps its sign-in in the home folder: give it one of its own.
export HOME="$scratch/home"
mkdir -p "$HOME" "$scratch/work"
kestrix="$repo/$build/sandboxed/kestrix"

# The sign-in's callback server listens on 127.0.0.1:80; a stand-in browser
# (curl) follows the sandbox's authorize page, which approves at once.
port80_usable() {
  [ "$(id -u)" = 0 ] || [ "$(sysctl -n net.ipv4.ip_unprivileged_port_start 2>/dev/null || echo 1024)" -le 80 ]
}
signed_in=0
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
  signed_in=1
fi
if [ "$signed_in" = 0 ]; then
  say "Signing in without the browser: storing a token the sandbox accepts, and its first organization"
  (umask 077 && printf '%s\n' "{\"userToken\":{\"access_token\":\"$fallback_token\",\"expires_in\":86400,\"refresh_token\":\"\",\"token_type\":\"bearer\",\"user_id\":\"try\"},\"organization\":{\"id\":\"org-sandbox-1\",\"name\":\"Sandbox Team\"}}" >"$HOME/.kestrix.json")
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

cd "$scratch/work"
say "Listing the organization's steps"
show "$kestrix" step list

say "Searching the marketplace"
show "$kestrix" step search

say "Adding a marketplace step to the organization and showing it"
show "$kestrix" step add hello-world
show "$kestrix" step get hello-world

# A container engine for `step run` and `step publish`: the machine's docker
# when its daemon answers, else podman behind a docker shim whose settings and
# storage stay in the scratch folder (scripts/container-engine.sh).
engine_problem=""
if command -v docker >/dev/null && docker info >/dev/null 2>&1; then
  say "Using the machine's docker"
else
  engine_dir=$scratch/engine
  if problem=$(bash "$repo/scripts/container-engine.sh" check "$engine_dir" 2>&1 >/dev/null) &&
    exports=$(bash "$repo/scripts/container-engine.sh" start "$engine_dir" 2>&1); then
    say "Using podman as docker, with its settings and images in $engine_dir (the machine's docker does not answer)"
    eval "$exports"
  else
    engine_problem=${problem:-$exports}
  fi
fi

# The template's Dockerfile starts from a public base image. When the engine
# neither has it nor can pull it (offline), a busybox stand-in is built under
# its name so that the template's scripts have a shell and sed.
provide_base_image() {  # provide_base_image DOCKERFILE
  local base
  base=$(sed -n 's/^FROM[[:space:]]\{1,\}\([^[:space:]]\{1,\}\).*/\1/p' "$1" | head -n 1)
  [ -n "$base" ] && [ "$base" != scratch ] || return 0
  docker image inspect "$base" >/dev/null 2>&1 && return 0
  timeout 60 docker pull "$base" >/dev/null 2>&1 && return 0
  say "The base image $base cannot be pulled here: building a local stand-in for it from busybox"
  mkdir -p "$scratch/base"
  cp /bin/busybox "$scratch/base/busybox"
  printf '%s\n' "FROM scratch" "COPY busybox /bin/busybox" 'RUN ["/bin/busybox", "--install", "-s", "/bin"]' \
    >"$scratch/base/Dockerfile"
  show docker build -q -t "$base" "$scratch/base"
  [ -n "$engine_dir" ] || stand_in_base=$base
}

# The registry that `step publish` pushes to, on 127.0.0.1:5000; it lives in
# the engine's folder (beside the machine's docker too), so cleanup stops it.
registry=127.0.0.1:5000
start_registry() {
  bash "$repo/scripts/container-engine.sh" start "$engine_dir" --registry >/dev/null
}

if [ -n "$engine_problem" ]; then
  say "Skipping step run and step publish: no container engine can run here ($engine_problem)"
else
  provide_base_image my-step/Dockerfile

  say "Running the step locally, its inputs answered through a pipe (the last, empty answer: no code folder)"
  printf '$ %s\n' "printf 'Hello\\n2\\n10\\nfalse\\nworld, sandbox\\n\\n' | $kestrix step run my-step"
  printf 'Hello\n2\n10\nfalse\nworld, sandbox\n\n' | "$kestrix" step run my-step
  show cat my-step/params.env

  [ -n "$engine_dir" ] || engine_dir=$scratch/engine
  if ! problem=$(start_registry 2>&1); then
    say "Skipping step publish: the local registry cannot start ($problem)"
  else
    say "Publishing the step: its image to the local registry at $registry, its descriptor to the sandbox"
    show sed -i "s|^image: |image: $registry/|" my-step/step.yaml
    show grep '^image:' my-step/step.yaml
    show "$kestrix" step publish my-step
    if command -v curl >/dev/null; then
      show curl -s "http://$registry/v2/steps/my-step/tags/list"
      echo
    fi
    say "The published step in the organization's list and in detail"
    show "$kestrix" step list
    show "$kestrix" step get my-step
  fi
fi

say "Done. The sandbox's request log:"
cat "$scratch/sandbox.log"
