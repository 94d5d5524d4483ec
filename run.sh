#!/usr/bin/env bash
# Installs what is missing, builds, and starts a program of the project:
#   ./run.sh                  the graphical program
#   ./run.sh <program> args   any program in build/bin
set -euo pipefail
source "$(dirname "$0")/scripts/common.sh"

vq_install_packages
vq_build

bin="$VQ_ROOT/build/bin"
program="${1:-vorteqlite}"
[ $# -gt 0 ] && shift
if [ ! -x "$bin/$program" ]; then
  echo "No program '$program' is built yet. Programs in $bin:"
  if [ -n "$(ls -A "$bin" 2>/dev/null)" ]; then
    ls -1 "$bin"
  else
    echo "  (none yet)"
  fi
  [ $# -eq 0 ] && [ "$program" = "vorteqlite" ] && exit 0
  exit 1
fi
exec "$bin/$program" "$@"
