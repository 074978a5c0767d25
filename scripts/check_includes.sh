#!/usr/bin/env bash
# Fails when a file under src/ includes a header of a folder that its own
# folder may not use. What each folder may use is read from the
# `kestrix_folder(NAME USES...)` lines of src/CMakeLists.txt, the same lines
# that link the folders' libraries; main.cpp may include every folder.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed
while read -r name uses; do
  allowed[$name]=" $name $uses "
done < <(sed -n 's/^kestrix_folder(\([^)]*\))$/\1/p' src/CMakeLists.txt)

status=0
for dir in src/*/; do
  folder=$(basename "$dir")
  if [ -z "${allowed[$folder]+set}" ]; then
    echo "src/$folder/ has no kestrix_folder line in src/CMakeLists.txt"
    status=1
    continue
  fi
  while IFS=: read -r file line include; do
    used=${include%%/*}
    [ -d "src/$used" ] || continue  # a header of a library, not of ours
    case "${allowed[$folder]}" in
      *" $used "*) ;;
      *) echo "$file:$line: $folder/ may not include $include"; status=1 ;;
    esac
  done < <(grep -rnoE '^#include "[a-z_]+/[^"]+"' "$dir" | sed -E 's/^([^:]+):([0-9]+):#include "(.*)"$/\1:\2:\3/')
done
[ $status -eq 0 ] && echo "includes: every folder includes only what it may use"
# The same plan says which folders may end the run.
bash scripts/check_fatal_ends.sh || status=1
exit $status
