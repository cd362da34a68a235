#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR) with Ninja: Release (the build users
# ship; later -D arguments may override it), warnings are errors.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEMRA_WERROR=ON "$@" >/dev/null
cmake --build "$build"
