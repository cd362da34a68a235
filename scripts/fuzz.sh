#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang into build-fuzz/ (or $FUZZ_BUILD_DIR)
# and runs them.
#
#   scripts/fuzz.sh --replay            every corpus file of every target once (regression);
#                                       fails when a target that lists the callbacks and
#                                       roads it must reach (frontsession) misses one, or
#                                       when an input takes 10 s
#   scripts/fuzz.sh --time 30 [target...]
#                                       each target (default: all) fuzzed for that many
#                                       seconds, $FUZZ_JOBS (default 2) at a time, starting
#                                       from its corpus; new inputs go to the build tree,
#                                       findings to build-fuzz/findings/<target>/
#   scripts/fuzz.sh --build             build only
#
# Prints each target's closing figures (executions, coverage cov/ft), then a verdict as its
# last line ("fuzz.sh: passed (...)" or "fuzz.sh: FAILED (...)", naming the failed targets);
# exits non-zero when a target fails (a crash, a leak, a sanitizer report or a failed check
# of the target).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=${FUZZ_JOBS:-2}
mode=""
seconds=30
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --replay) mode=replay ;;
    --build) mode=build ;;
    --time) mode=run; seconds=$2; shift ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
    *) targets+=("$1") ;;
  esac
  shift
done
[ -n "$mode" ] || { sed -n '2,19p' "$0"; exit 2; }

"$root/scripts/install-deps.sh"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVEMRA_BUILD_FUZZ=ON -DVEMRA_BUILD_TESTS=OFF -DVEMRA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target vemra_fuzz
[ "$mode" = build ] && exit 0

if [ ${#targets[@]} -eq 0 ]; then
  for source in "$root"/fuzz/*.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

# Longest input per target: the name-server target splits at every point (quadratic).
max_len() {
  case "$1" in
    nameserver) echo 256 ;;
    socks|servicename) echo 1024 ;;
    *) echo 8192 ;;
  esac
}

# Standard output is closed (-close_fd_mask=1): the libraries print their diagnostics there.
# A unit takes about a second at most; the replay fails one that takes 10 s (a hang, or an
# input that lost its bound), a campaign one that takes 25 s.
options() {
  local target=$1
  local timeout=25
  [ "$mode" = replay ] && timeout=10
  echo -close_fd_mask=1 -timeout=$timeout -rss_limit_mb=2560 -max_len="$(max_len "$target")"
  [ -f "$root/fuzz/dict/$target.dict" ] && echo -dict="$root/fuzz/dict/$target.dict"
  true
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# A target built with a list of callbacks ($build/fuzz/<target>.callbacks, generated from
# the user API's tables) or given a list of roads (fuzz/<target>.paths, '#' comments) writes
# the name of every callback and road it reaches to $VEMRA_FUZZ_CALLBACKS_FILE; its replay
# fails unless the corpus reaches every listed one.
if [ "$mode" = replay ]; then
  failed=()
  inputs=0
  for target in "${targets[@]}"; do
    corpus="$root/fuzz/corpus/$target"
    count=$(find "$corpus" -type f | wc -l)
    inputs=$((inputs + count))
    expected="$build/replay-$target.expected"
    cat "$build/fuzz/$target.callbacks" "$root/fuzz/$target.paths" 2>/dev/null | grep -v '^#' >"$expected" || true
    reached="$build/replay-$target.reached"
    rm -f "$reached"
    mkdir -p "$build/findings/$target"
    if VEMRA_FUZZ_CALLBACKS_FILE="$reached" "$build/fuzz/fuzz_$target" $(options "$target") -runs=0 -artifact_prefix="$build/findings/$target/" "$corpus" >"$build/replay-$target.log" 2>&1; then
      echo "replay $target: $count inputs ok"
    else
      echo "replay $target: FAILED (log below)"
      tail -n 40 "$build/replay-$target.log"
      failed+=("$target")
      continue
    fi
    if [ -s "$expected" ]; then
      touch "$reached"
      missing=$(sort -u "$expected" | comm -23 - <(sort -u "$reached"))
      total=$(sort -u "$expected" | wc -l)
      got=$((total - $(printf '%s' "$missing" | grep -c . || true)))
      if [ -z "$missing" ]; then
        echo "replay $target: all $total listed callbacks and roads reached"
      else
        echo "replay $target: FAILED: $got of $total listed callbacks and roads reached; missing:"
        printf '%s\n' "$missing" | head -n 40
        failed+=("$target")
      fi
    fi
  done
  if [ ${#failed[@]} -eq 0 ]; then
    echo "fuzz.sh: passed (replay of ${#targets[@]} targets, $inputs inputs)"
    exit 0
  fi
  echo "fuzz.sh: FAILED (replay of ${#targets[@]} targets; failed: ${failed[*]})"
  exit 1
fi

# Run mode: each target from a copy of its corpus, at most $jobs at a time.
mkdir -p "$build/findings" "$build/work"
run_one() {
  local target=$1
  local work="$build/work/$target"
  local findings="$build/findings/$target/"
  mkdir -p "$work" "$findings"
  "$build/fuzz/fuzz_$target" $(options "$target") -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$findings" "$work" "$root/fuzz/corpus/$target" >"$build/run-$target.log" 2>&1
}
pids=()
names=()
failed=()
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
  run_one "$target" &
  pids+=($!)
  names+=("$target")
done
for i in "${!pids[@]}"; do
  target=${names[$i]}
  if wait "${pids[$i]}"; then result=ok; else result=FAILED; failed+=("$target"); fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/run-$target.log" | grep -o '[0-9]*$' || true)
  last=$(grep -E '^#[0-9]+' "$build/run-$target.log" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)
  echo "fuzz $target: $result, ${runs:-?} executions, ${last:-no coverage line}"
  if [ "$result" = FAILED ]; then
    grep -E 'ERROR|SUMMARY|check failed|RuntimeError|DesignError|Test unit written' "$build/run-$target.log" | head -n 20
  fi
done
if [ ${#failed[@]} -eq 0 ]; then
  echo "fuzz.sh: passed (${#targets[@]} targets fuzzed for $seconds s each)"
  exit 0
fi
echo "fuzz.sh: FAILED (${#targets[@]} targets fuzzed for $seconds s each; failed: ${failed[*]})"
exit 1
