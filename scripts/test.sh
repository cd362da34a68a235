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
# tests with the reason each gave (the death test left out of the ThreadSanitizer run among
# them), its disabled tests apart and its failed tests, then the verdict: "test.sh: passed
# (...)" or "test.sh: FAILED (...)", with each run's CTest summary or the step that failed
# (the installation, a run's configure or its build; the other sanitizer run takes place all
# the same). Each run's CTest output and results are kept in its build tree
# (Testing/test.sh.log and Testing/test.sh.xml). The tests make their temporary files under
# $TMPDIR (/tmp when unset) and remove them; a TMPDIR where no directory can be made fails at
# once, before the installation, with that in the verdict.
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

# The tests make every temporary file under $TMPDIR: one directory made and removed there
# first, so that a TMPDIR the tests cannot use is said once, not by each test.
scratch=${TMPDIR:-/tmp}
probe=$(mktemp -d "$scratch/vemra_test_sh_XXXXXX" 2>/dev/null) && rmdir "$probe" || {
  echo "test.sh: FAILED (no directory can be made in $scratch (TMPDIR), where the tests make" \
    "their temporary files; no test run)"
  exit 1
}

"$root/scripts/install-deps.sh" || {
  echo "test.sh: FAILED (the installation of the dependencies, scripts/install-deps.sh)"
  exit 1
}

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

# Prints, for the run $1 over the build tree $2, its skipped tests, each with the reason its
# output gives (GoogleTest's lines between "<file>:<line>: Skipped" and "[  SKIPPED ]") and
# the tests kept from the run ("<test>: <why>", the further arguments), its disabled tests
# (GoogleTest's DISABLED_ tests: never run, not skips), any test CTest did not run for
# another reason (a failure) and its failed tests; each list headed by the run's name.
report() {
  if ! python3 - "$1" "$2/Testing/test.sh.xml" "${@:3}" <<'EOF'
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


skipped, disabled, not_run, failed = sys.argv[3:], [], [], []
for case in cases:
    # A parameterised test's name ends in "  # GetParam() = <value>"; its name says it.
    test, status = case.get('name').split('  # GetParam() = ')[0], case.get('status')
    if status == 'fail':
        failed.append(test)
    elif status == 'disabled':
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
if failed:
    print(f'{name}: {len(failed)} failed:')
    for test in failed:
        print(f'  {test}')
EOF
  then
    echo "$1: the tests not passed could not be listed"
  fi
}

# One run, named $1: builds the tree $2 with scripts/build.sh (the arguments after the third
# are its configure's) and runs the suite there under CTest's timeout $3. Adds the name to
# `failed` when a step fails, what each step gave to `summaries` and the run's tests not
# passed to `reports`. A configure failure shows in CMake's errors, made by build.sh's own
# configure or by the one Ninja runs again.
failed=()
summaries=()
reports=""
run() {
  local name=$1 build=$2 timeout=$3 line step=build exclude=() excluded=()
  shift 3
  echo "== $name build ($build)"
  while IFS= read -r line; do
    printf '%s\n' "$line"
    [[ $line != "CMake Error"* ]] || step=configure
  done < <(BUILD_DIR=$build "$root/scripts/build.sh" "$@" 2>&1)
  if ! wait $!; then
    failed+=("$name")
    summaries+=("$name: the $step failed (scripts/build.sh), no test run")
    return
  fi
  if [ "$name" = tsan ]; then
    exclude=(-E "$tsan_excluded")
    mapfile -t excluded < <(ctest --test-dir "$build" -N -R "$tsan_excluded" |
      sed -n 's/^ *Test *#[0-9]*: //p')
    excluded=("${excluded[@]/%/: $tsan_reason}")
  fi
  run_ctest "$build" --timeout "$timeout" "${exclude[@]}" || failed+=("$name")
  summaries+=("$name: $summary")
  reports+=$(report "$name" "$build" "${excluded[@]}")$'\n'
}

runs=""
if [ "$sanitizers" = 1 ]; then
  # Leaks are reported at exit; UBSan and TSan reports end the test process.
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
  # The death test the thread sanitizer run leaves out, and why.
  tsan_excluded='^MutexDeathTest\.UnlockingAMutexNotHeld'
  tsan_reason="left out under the thread sanitizer: it reports the unlocking of a mutex not held \
itself, before the library can give the message the test expects"
  run asan "$root/build-asan" 600 -DVEMRA_BUILD_BENCH=OFF -DVEMRA_SANITIZE=address,undefined
  run tsan "$root/build-tsan" 600 -DVEMRA_BUILD_BENCH=OFF -DVEMRA_SANITIZE=thread
  runs="both sanitizer runs; "
else
  run release "${BUILD_DIR:-$root/build}" 300
fi
joined=$(printf '%s; ' "${summaries[@]}")
echo
printf '%s' "$reports"
if [ ${#failed[@]} -eq 0 ]; then
  echo "test.sh: passed ($runs${joined%; })"
  exit 0
fi
echo "test.sh: FAILED (${joined%; })"
exit 1
