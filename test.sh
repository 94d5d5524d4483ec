#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
source "$(dirname "$0")/scripts/common.sh"

vq_install_packages
vq_build

cd "$VQ_ROOT/build"
export QT_QPA_PLATFORM=offscreen
ctest --output-on-failure --parallel "$(nproc 2>/dev/null || echo 2)" "$@"
