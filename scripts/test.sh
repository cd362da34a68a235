#!/usr/bin/env bash
# Installs the dependencies, builds everything (libraries, tests and benchmarks) and runs
# every test. Exits non-zero on any failure.
#
#   scripts/test.sh               the suite, in build/ (or $BUILD_DIR)
#   scripts/test.sh --sanitizers  the suite built with AddressSanitizer and
#                                 UndefinedBehaviorSanitizer in build-asan/, then with
#                                 ThreadSanitizer in build-tsan/ (no benchmarks); a report
#                                 of either fails its test
#
# Parallel jobs: the builds take CMake's CMAKE_BUILD_PARALLEL_LEVEL (Ninja's default
# otherwise: the cores and two more), CTest takes CTEST_PARALLEL_LEVEL (the cores otherwise).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

# Runs CTest over a build tree with the given arguments, its output shown and kept; sets
# `summary` to CTest's summary line (CTest lists the skipped tests after it, so each verdict
# below repeats it as the last line). Returns CTest's status.
summary=""
run_ctest() {
  local build=$1
  shift
  local log status=0
  log=$(mktemp)
  ctest --test-dir "$build" --output-on-failure -j"${CTEST_PARALLEL_LEVEL:-$(nproc)}" "$@" |
    tee "$log" || status=$?
  summary=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1 || true)
  [ -n "$summary" ] || summary="ctest exited with $status"
  rm -f "$log"
  return "$status"
}

if [ "${1:-}" = "--sanitizers" ]; then
  # Leaks are reported at exit; UBSan and TSan reports end the test process.
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
  # The thread sanitizer reports the unlocking of a mutex not held itself, before the
  # library can: the death test that expects the library's own message cannot run there.
  tsan_excluded='^MutexDeathTest\.UnlockingAMutexNotHeld'
  failed=()
  summaries=()
  for variant in asan:address,undefined tsan:thread; do
    name=${variant%%:*}
    build=$root/build-$name
    echo "== $name build ($build)"
    BUILD_DIR=$build "$root/scripts/build.sh" -DVEMRA_BUILD_BENCH=OFF -DVEMRA_SANITIZE="${variant#*:}"
    exclude=()
    [ "$name" = tsan ] && exclude=(-E "$tsan_excluded")
    # Both runs always take place; the status tells whether either failed.
    run_ctest "$build" --timeout 600 "${exclude[@]}" || failed+=("$name")
    summaries+=("$name: $summary")
  done
  joined=$(printf '%s; ' "${summaries[@]}")
  joined=${joined%; }
  if [ ${#failed[@]} -eq 0 ]; then
    echo "test.sh: passed (both sanitizer runs; $joined)"
    exit 0
  fi
  echo "test.sh: FAILED (sanitizer runs failed: ${failed[*]}; $joined)"
  exit 1
fi

build=${BUILD_DIR:-$root/build}
BUILD_DIR=$build "$root/scripts/build.sh"
status=0
run_ctest "$build" --timeout 300 || status=$?
if [ "$status" -eq 0 ]; then
  echo "test.sh: passed ($summary)"
else
  echo "test.sh: FAILED ($summary)"
fi
exit "$status"
