#!/usr/bin/env bash
# Installs the dependencies, builds everything (libraries, tests and benchmarks) and runs
# every test. Exits non-zero on any failure.
#
#   scripts/test.sh               the suite, in build/ (or $BUILD_DIR)
#   scripts/test.sh --sanitizers  the suite built with AddressSanitizer and
#                                 UndefinedBehaviorSanitizer in build-asan/, then with
#                                 ThreadSanitizer in build-tsan/ (no benchmarks); a report
#                                 of either fails its test
#   scripts/test.sh --help        this text
#
# Any other argument ends it at once, with status 2. The last lines list each run's skipped
# tests with the reason each gave (and its disabled tests apart), then the verdict:
# "test.sh: passed (...)" or "test.sh: FAILED (...)", with CTest's summary. Each run's
# CTest output and results are kept in its build tree (Testing/test.sh.log and
# Testing/test.sh.xml). The tests make their temporary files under $TMPDIR (/tmp when unset)
# and remove them.
#
# Parallel jobs: the builds take CMake's CMAKE_BUILD_PARALLEL_LEVEL (Ninja's default
# otherwise: the cores and two more), CTest takes CTEST_PARALLEL_LEVEL (the cores otherwise).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

sanitizers=0
for argument in "$@"; do
  case $argument in
    --sanitizers) sanitizers=1 ;;
    -h | --help)
      # The header comment above, without its '#'.
      sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"
      exit 0
      ;;
    *)
      echo "test.sh: unknown argument '$argument' (scripts/test.sh --help lists them)" >&2
      exit 2
      ;;
  esac
done

"$root/scripts/install-deps.sh"

# Runs CTest over a build tree with the given arguments, its output shown and kept in
# <build>/Testing/test.sh.log, its results in <build>/Testing/test.sh.xml (JUnit; the output
# over CTest's bound is cut in its middle, so a skipped test's closing lines stay). Sets
# `summary` to CTest's summary line (CTest lists the tests that did not run after it, so
# each verdict below repeats it as the last line). Returns CTest's status.
summary=""
run_ctest() {
  local build
  build=$(cd "$1" && pwd)  # CTest reads the results' path from inside the tree
  shift
  local log=$build/Testing/test.sh.log status=0
  mkdir -p "$build/Testing"
  rm -f "$build/Testing/test.sh.xml"
  ctest --test-dir "$build" --output-on-failure -j"${CTEST_PARALLEL_LEVEL:-$(nproc)}" \
    --output-junit "$build/Testing/test.sh.xml" --test-output-truncation middle "$@" |
    tee "$log" || status=$?
  summary=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1 || true)
  [ -n "$summary" ] || summary="ctest exited with $status"
  return "$status"
}

# Prints the skipped tests of the run over the given build tree, each with the reason its
# output gives (GoogleTest's lines between "<file>:<line>: Skipped" and "[  SKIPPED ]"), its
# disabled tests (GoogleTest's DISABLED_ tests: never run, not skips) and any test CTest did
# not run for another reason (a failure); each list headed by the run's name.
skip_report() {
  if ! python3 - "$1" "$2/Testing/test.sh.xml" <<'EOF'
import os
import re
import sys
import xml.etree.ElementTree as ET

name, results = sys.argv[1], sys.argv[2]
try:
    cases = list(ET.parse(results).getroot().iter('testcase'))
except (OSError, ET.ParseError) as error:
    print(f'{name}: no test results to list skipped tests from ({error})')
    sys.exit(0)


def reason(test, output):
    lines = output.splitlines()
    for at, line in enumerate(lines):
        where = re.match(r'^(.*):(\d+): Skipped$', line)
        if not where:
            continue
        said = []
        for text in lines[at + 1:]:
            if text.startswith('[  SKIPPED ]'):
                break
            if text.strip():
                said.append(text.strip())
        place = f'{os.path.basename(where.group(1))}:{where.group(2)}'
        return f'{" / ".join(said) or "no reason given"} ({place})'
    # Not GoogleTest's skip (SKIP_RETURN_CODE): the last line the test wrote.
    said = [line.strip() for line in lines if line.strip() and not line.startswith('[')]
    return said[-1] if said else 'no reason given'


skipped, disabled, not_run = [], [], []
for case in cases:
    # A parameterised test's name ends in "  # GetParam() = <value>"; its name says it.
    test, status = case.get('name').split('  # GetParam() = ')[0], case.get('status')
    if status == 'disabled':
        disabled.append(test)
    elif status == 'notrun':
        why = case.find('skipped')
        why = why.get('message', '') if why is not None else ''
        if why == 'SKIP_REGULAR_EXPRESSION_MATCHED' or why.startswith('SKIP_RETURN_CODE'):
            skipped.append(f'{test}: {reason(test, case.findtext("system-out") or "")}')
        else:
            not_run.append(f'{test}: {why or "not run"}')
print(f'{name}: {len(skipped)} skipped' + (', with the reason each gave:' if skipped else ''))
for line in skipped:
    print(f'  {line}')
if disabled:
    print(f'{name}: {len(disabled)} disabled (DISABLED_ tests: never run by CTest, not skips):')
    for test in disabled:
        print(f'  {test}')
if not_run:
    print(f'{name}: {len(not_run)} not run (failures):')
    for line in not_run:
        print(f'  {line}')
EOF
  then
    echo "$1: the skipped tests could not be listed"
  fi
}

if [ "$sanitizers" = 1 ]; then
  # Leaks are reported at exit; UBSan and TSan reports end the test process.
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
  # The thread sanitizer reports the unlocking of a mutex not held itself, before the
  # library can: the death test that expects the library's own message cannot run there.
  tsan_excluded='^MutexDeathTest\.UnlockingAMutexNotHeld'
  failed=()
  summaries=()
  reports=""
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
    reports+=$(skip_report "$name" "$build")$'\n'
  done
  joined=$(printf '%s; ' "${summaries[@]}")
  joined=${joined%; }
  echo
  printf '%s' "$reports"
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
echo
skip_report release "$build"
if [ "$status" -eq 0 ]; then
  echo "test.sh: passed ($summary)"
else
  echo "test.sh: FAILED ($summary)"
fi
exit "$status"
