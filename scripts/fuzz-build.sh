#!/usr/bin/env bash
# Builds the fuzz targets into build-fuzz/ with clang, libFuzzer and the
# address and undefined-behaviour sanitizers. Installs clang and its runtime
# libraries first when they are missing.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# What the fuzz build needs beyond the normal one.
VQ_FUZZ_PACKAGES=(clang libclang-rt-dev)

VQ_PACKAGES+=("${VQ_FUZZ_PACKAGES[@]}")
vq_install_packages

VQ_FUZZ_BUILD="$VQ_ROOT/build-fuzz"
if [ ! -f "$VQ_FUZZ_BUILD/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$VQ_ROOT" -B "$VQ_FUZZ_BUILD" -G Ninja -DVQ_FUZZ=ON
fi
cmake --build "$VQ_FUZZ_BUILD" --target "${@:-fuzz_all}" --parallel "${VQ_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}"
