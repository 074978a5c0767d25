#!/usr/bin/env bash
# A private container engine for end-to-end tests: podman behind a `docker`
# shim, with its settings, storage and runtime state all inside one scratch
# folder, and optionally a registry on 127.0.0.1:5000. The machine's own
# container settings are never changed; only the digest cache that podman,
# as root, keeps in /var/lib/containers/cache has no setting to move it.
#
#   container-engine.sh start DIR [--registry]   prints `export NAME=VALUE` lines
#   container-engine.sh stop DIR                  stops the registry, removes the engine's state
#   container-engine.sh stop-registry DIR         stops the registry only
#   container-engine.sh check DIR                 one line and exit 1 when the engine cannot run
set -euo pipefail

readonly registry_address=127.0.0.1:5000
# Images start FROM scratch, so the shell they carry must be static.
readonly busybox=/bin/busybox
readonly install_hint="(KESTRIX_WITH_ENGINE=1 scripts/setup.sh installs it)"
readonly marker=.kestrix-engine
# Everything start creates in DIR; stop removes exactly these.
readonly state_entries=(
  "$marker" bin containers.conf registries.conf storage.conf
  storage run tmp runc net events.log events.log.lock probe registry registry.pid
)

die() {
  echo "container-engine: $*" >&2
  exit 1
}

usage() {
  die "usage: container-engine.sh start DIR [--registry] | stop DIR | stop-registry DIR | check DIR"
}

# The folder's name ends up inside TOML strings and PATH, so keep it plain.
absolute_dir() {
  local dir=$1
  [[ $dir == /* ]] || dir=$PWD/$dir
  [[ $dir =~ ^[A-Za-z0-9_./-]+$ ]] || die "folder name must be plain (letters, digits, _ . / -): $dir"
  printf '%s\n' "${dir%/}"
}

# The machine's defaults do not work in this kind of sandbox: the default
# nofile limit is above the hard limit a container may set, and the default
# network creates bridges and firewall rules on the host. Runtime state goes
# below DIR instead of /run and /etc.
write_containers_conf() {
  local dir=$1
  cat >"$dir/containers.conf" <<EOF
[containers]
default_ulimits = []
netns = "host"

[engine]
cgroup_manager = "cgroupfs"
runtime = "runc"
tmp_dir = "$dir/tmp"
events_logger = "file"
events_logfile_path = "$dir/events.log"

[engine.runtimes]
runc = ["$dir/bin/runc"]

[network]
network_config_dir = "$dir/net"
EOF
}

write_registries_conf() {
  cat >"$1/registries.conf" <<EOF
unqualified-search-registries = []

[[registry]]
location = "$registry_address"
insecure = true
EOF
}

# vfs needs no kernel mounts, so nothing outlives the engine but plain files.
write_storage_conf() {
  cat >"$1/storage.conf" <<EOF
[storage]
driver = "vfs"
graphroot = "$1/storage"
runroot = "$1/run"
EOF
}

# Left alone, runc keeps container state in /run/runc and the image builder
# its temporary files in /var/tmp.
write_shims() {
  local dir=$1 podman runc
  podman=$(command -v podman) || die "podman is not installed"
  runc=$(command -v runc) || die "runc is not installed"
  mkdir -p "$dir/bin"
  printf '#!/bin/sh\nexport TMPDIR=%s/tmp\nexec %s "$@"\n' "$dir" "$podman" >"$dir/bin/docker"
  printf '#!/bin/sh\nexec %s --root %s/runc "$@"\n' "$runc" "$dir" >"$dir/bin/runc"
  chmod 755 "$dir/bin/docker" "$dir/bin/runc"
}

set_up() {
  local dir=$1
  mkdir -p "$dir/storage" "$dir/run" "$dir/tmp" "$dir/runc" "$dir/net"
  touch "$dir/$marker"
  write_containers_conf "$dir"
  write_registries_conf "$dir"
  write_storage_conf "$dir"
  write_shims "$dir"
}

print_env() {
  local dir=$1
  printf 'export %s=%q\n' \
    PATH "$dir/bin:$PATH" \
    CONTAINERS_CONF "$dir/containers.conf" \
    CONTAINERS_REGISTRIES_CONF "$dir/registries.conf" \
    CONTAINERS_STORAGE_CONF "$dir/storage.conf" \
    BUILDAH_ISOLATION chroot
}

use_env() {
  eval "$(print_env "$1")"
}

registry_answers() {
  (exec 3<>"/dev/tcp/${registry_address%:*}/${registry_address#*:}") 2>/dev/null
}

start_registry() {
  local dir=$1 conf=$1/registry/config.yml
  command -v docker-registry >/dev/null || die "docker-registry is not installed"
  registry_running "$dir" && return 0
  # A registry that an earlier run has just stopped may still hold the port a moment.
  for _ in $(seq 100); do
    registry_answers || break
    sleep 0.1
  done
  registry_answers && die "$registry_address is already in use"
  mkdir -p "$dir/registry/data"
  cat >"$conf" <<EOF
version: 0.1
log:
  level: warn
storage:
  filesystem:
    rootdirectory: $dir/registry/data
http:
  addr: $registry_address
  secret: kestrix-tests
EOF
  # Its own streams, so that whoever reads ours sees them end with this script.
  docker-registry serve "$conf" </dev/null >>"$dir/registry/log" 2>&1 &
  local pid=$!
  echo "$pid" >"$dir/registry.pid"
  for _ in $(seq 300); do
    registry_answers && return 0
    # Not registry_running: just forked, the child may not carry the registry's name yet.
    process_alive "$pid" || break
    sleep 0.1
  done
  die "registry did not start: $(tail -n 1 "$dir/registry/log")"
}

# The process exists and has not ended.
process_alive() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

# True when the pid file names a live docker-registry (not a reused pid).
registry_running() {
  local pid
  pid=$(cat "$1/registry.pid" 2>/dev/null) || return 1
  [[ $pid =~ ^[0-9]+$ ]] || return 1
  grep -qa docker-registry "/proc/$pid/cmdline" 2>/dev/null || return 1
  process_alive "$pid"
}

stop_registry() {
  local dir=$1 pid
  if registry_running "$dir"; then
    pid=$(cat "$dir/registry.pid")
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
      registry_running "$dir" || break
      sleep 0.1
    done
    if registry_running "$dir"; then
      kill -KILL "$pid" 2>/dev/null || true
      for _ in $(seq 50); do
        registry_running "$dir" || break
        sleep 0.1
      done
    fi
  fi
  rm -f "$dir/registry.pid"
}

unmount_below() {
  local dir=$1 target
  awk -v prefix="$dir/" 'index($5, prefix) == 1 {print $5}' /proc/self/mountinfo | sort -r |
    while read -r target; do
      umount "$target" 2>/dev/null || umount -l "$target"
    done
}

stop() {
  local dir=$1 entry
  [ -e "$dir/$marker" ] || die "$dir holds no engine set up by this script"
  stop_registry "$dir"
  # Containers a killed test left running would keep files busy.
  (use_env "$dir" && podman rm --all --force --time 0 >/dev/null 2>&1) || true
  unmount_below "$dir"
  for entry in "${state_entries[@]}"; do
    rm -rf "${dir:?}/$entry"
  done
}

# Runs a real container from a bare busybox folder: that is where this kind
# of machine says no (missing namespaces, limits, cgroups).
check() {
  local dir=$1 tool output
  for tool in podman runc docker-registry; do
    command -v "$tool" >/dev/null || die "$tool is not installed $install_hint"
  done
  [ -x "$busybox" ] || die "$busybox is missing $install_hint"
  ldd "$busybox" >/dev/null 2>&1 && die "$busybox is linked dynamically; busybox-static is needed $install_hint"
  set_up "$dir"
  mkdir -p "$dir/probe/bin"
  cp "$busybox" "$dir/probe/bin/busybox"
  use_env "$dir"
  if ! output=$(podman run --rm --rootfs "$dir/probe" /bin/busybox true 2>&1); then
    die "podman cannot run a container here: $(grep -m 1 -i 'error' <<<"$output" || tail -n 1 <<<"$output")"
  fi
}

main() {
  [ $# -ge 2 ] || usage
  local command=$1 dir with_registry=0
  dir=$(absolute_dir "$2")
  case ${3:-} in
    --registry) with_registry=1 ;;
    "") ;;
    *) usage ;;
  esac
  case $command in
    start)
      set_up "$dir"
      [ "$with_registry" = 1 ] && start_registry "$dir"
      print_env "$dir"
      ;;
    stop) stop "$dir" ;;
    stop-registry) stop_registry "$dir" ;;
    check) check "$dir" ;;
    *) usage ;;
  esac
}

main "$@"
