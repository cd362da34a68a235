#!/usr/bin/env bash
# The demonstration of the main job: installs the dependencies, builds the trading library
# and installs it with its headers and package files under the build directory, builds the
# application of examples/ against that installation only, starts the loopback
# demonstration front and runs the application against it (connect, authenticate, log in,
# insert an order, receive its answer and returns, query the orders, log out).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
prefix=$build/demo-install

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DVEMRA_WERROR=ON >/dev/null
cmake --build "$build" --target vemratraderapi_qe vemra_demo_front
cmake --install "$build" --prefix "$prefix" >/dev/null
cmake -S "$root/examples" -B "$build/demo-app" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$build/demo-app"

work=$(mktemp -d)
"$build/tools/vemra_demo_front" >"$work/front.out" &
front_pid=$!
trap 'kill "$front_pid" 2>/dev/null || true; wait "$front_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
address=""
for _ in $(seq 200); do
  address=$(head -n 1 "$work/front.out" 2>/dev/null || true)
  [ -n "$address" ] && break
  sleep 0.05
done
if [ -z "$address" ]; then
  echo "demo: the demonstration front did not start" >&2
  exit 1
fi
echo "demo: front listening at $address"
"$build/demo-app/trader_demo" "$address" "$work/"
