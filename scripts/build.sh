#!/usr/bin/env bash
# Configures and builds everything into build/ (ninja, ccache). Extra arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${ZORV_JOBS:-$(nproc)}"
source scripts/ccache-env.sh
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
fi
ninja -C build -j"$jobs"
