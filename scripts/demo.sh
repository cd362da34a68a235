#!/usr/bin/env bash
# The demonstration of the main jobs, from nothing: installs the dependencies, builds the
# trading and the market-data library and installs each (its own install component, with
# its headers and package files) under the build directory, builds the applications of
# examples/ against that installation only, starts the loopback demonstration front and
# runs against it first the trading application (connect, authenticate, log in, insert an
# order, receive its answer and returns, query the orders, log out), then the same again, as
# an application restarted during the day, which must print again the first run's returns
# before its own (it subscribes its private flow from the start of the day, so it is sent
# every return of the day whatever its counter files hold), then the market-data one (connect, log in,
# subscribe, receive a full and an incremental depth update, unsubscribe, log out). Every
# callback received is printed. Last, each application given a flow prefix whose directory
# does not exist must print one line naming that directory and exit 1. Ends with
# "demo: finished" when all reached their end; exits non-zero otherwise. Its files (the
# front's output, the applications' flow files) go to a directory under $TMPDIR (/tmp when
# unset), removed at the end; where none can be made it says so at once ("demo: FAILED
# (...)") and exits 1.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
prefix=$build/demo-install
libraries=(vemratraderapi_qe vemramduserapi_qe)

work=$(mktemp -d "${TMPDIR:-/tmp}/vemra_demo_XXXXXX" 2>/dev/null) || {
  echo "demo: FAILED (no directory can be made in ${TMPDIR:-/tmp} (TMPDIR), where the" \
    "demonstration keeps its files)" >&2
  exit 1
}
trap 'rm -rf "$work"' EXIT

"$root/scripts/install-deps.sh"
# The demonstration front is built with the tests' support.
cmake -S "$root" -B "$build" -G Ninja -DVEMRA_WERROR=ON -DVEMRA_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --target "${libraries[@]}" vemra_demo_front
for library in "${libraries[@]}"; do
  cmake --install "$build" --prefix "$prefix" --component "$library" >/dev/null
done
cmake -S "$root/examples" -B "$build/demo-app" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$build/demo-app"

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
echo "demo: trading"
mkdir "$work/trader" "$work/md"
# The demonstration front's account; the applications read the password (and the trading
# application its authentication code) from a file.
printf 'demo-password\n' >"$work/password"
printf 'DEMOAUTHCODE0001\n' >"$work/auth-code"
account=(--broker 9999 --user demo01 --password-file "$work/password")
trader=("$build/demo-app/trader_demo" --front "$address" --flow-prefix "$work/trader/"
  "${account[@]}" --app-id vemra_demo_1.0 --auth-code-file "$work/auth-code" --instrument ag2412
  --exchange SHFE)
"${trader[@]}"
echo "demo: trading again, restarted during the day (private flow from the start of the day)"
"${trader[@]}" | tee "$work/trader-again.out"
# Every return of the day, in order: the first run's order (OrderSysID 1, trade T1), then
# this run's (2, T2).
returns=$(grep -E '^OnRt(nOrder|nTrade) ' "$work/trader-again.out" |
  sed -E 's/^(OnRtnOrder).* OrderSysID=([^ ]*).* OrderStatus=(.*)$/\1 \2 \3/;
          s/^(OnRtnTrade) TradeID=([^ ]*).*$/\1 \2/' | tr '\n' ',')
if [ "$returns" != "OnRtnOrder 1 3,OnRtnTrade T1,OnRtnOrder 1 0,OnRtnOrder 2 3,OnRtnTrade T2,OnRtnOrder 2 0," ]; then
  echo "demo: the restarted application was not given every return of the day: $returns" >&2
  exit 1
fi
echo "demo: market data"
md=("$build/demo-app/md_demo" --front "$address" --flow-prefix "$work/md/" "${account[@]}"
  --instrument ag2412)
"${md[@]}"
echo "demo: a flow prefix whose directory does not exist"
# Runs an application's command line with a flow prefix in a missing directory (the last
# --flow-prefix given is the one used): it must print one line naming the directory and
# exit 1.
missing_directory() {
  local status=0
  "$@" --flow-prefix "$work/missing/" 2>"$work/missing.err" >/dev/null || status=$?
  cat "$work/missing.err"
  if [ "$status" -ne 1 ] || [ "$(wc -l <"$work/missing.err")" -ne 1 ] ||
    ! grep -qF "$work/missing" "$work/missing.err"; then
    echo "demo: ${1##*/} with a missing flow directory exited $status" >&2
    exit 1
  fi
}
missing_directory "${trader[@]}"
missing_directory "${md[@]}"
echo "demo: finished"
