#!/usr/bin/env bash
# Runs the benchmark programs of bench/ (bench_<name>) of a build tree, build/ (or
# $BUILD_DIR), after building it with scripts/build.sh (quick when it is up to date).
#
#   scripts/bench.sh            every benchmark of every program once, briefly: a short
#                               minimum time and the fixed counts cut down (VEMRA_BENCH_BRIEF,
#                               bench/BenchBrief.h); the figures are not judged. A program
#                               fails when it lists no benchmark (--benchmark_list_tests), a
#                               listed benchmark does not run or reports an error
#                               (SkipWithError), or it ends with a non-zero status, a signal
#                               or after BENCH_TIMEOUT seconds (default 300)
#   scripts/bench.sh --figures  the README's table of figures: its benchmarks in full, each
#                               BENCH_REPETITIONS times (default 5), the medians (or the one
#                               run) printed as the table's rows; a program fails as above
#                               on its status, signal or BENCH_TIMEOUT, and a figure it did
#                               not give is "missing" in the table
#   scripts/bench.sh --help     this text
#
# Any other argument, or a BENCH_TIMEOUT or BENCH_REPETITIONS that is not a whole number
# above 0, ends it at once with one line and status 2. The last line is the verdict:
# "bench.sh: passed (...)" or "bench.sh: FAILED (...)", naming each failed program and why.
# Each program's output and results (JSON) are kept in $build/bench-check/ (brief) or
# $build/bench-figures/ (--figures), emptied at the start of each run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
mode=brief
for argument in "$@"; do
  case $argument in
    --figures) mode=figures ;;
    # The header comment above, without its '#'.
    -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *)
      echo "bench.sh: unknown argument '$argument' (scripts/bench.sh --help lists them)" >&2
      exit 2
      ;;
  esac
done
timeout_s=${BENCH_TIMEOUT:-300}
repetitions=${BENCH_REPETITIONS:-5}
[[ $timeout_s =~ ^[1-9][0-9]*$ ]] || {
  echo "bench.sh: BENCH_TIMEOUT must be a whole number of seconds above 0, not '$timeout_s'" >&2
  exit 2
}
[[ $repetitions =~ ^[1-9][0-9]*$ ]] || {
  echo "bench.sh: BENCH_REPETITIONS must be a whole number above 0, not '$repetitions'" >&2
  exit 2
}
BUILD_DIR=$build "$root/scripts/build.sh" || {
  echo "bench.sh: FAILED (the build, scripts/build.sh; no program run)"
  exit 1
}
# The programs' temporary files go to a directory of this run's, removed when the script
# ends, so that a program ended by its timeout or a signal leaves nothing behind.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vemra_bench_run_XXXXXX" 2>/dev/null) || {
  echo "bench.sh: FAILED (no directory can be made in ${TMPDIR:-/tmp} (TMPDIR); no program run)"
  exit 1
}
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch

# The last line, and the status: passed with $1 when nothing is in `failed`, else FAILED with
# $2 and the failures.
verdict() {
  if [ ${#failed[@]} -eq 0 ]; then
    echo "bench.sh: passed ($1)"
    exit 0
  fi
  local joined
  joined=$(printf '%s; ' "${failed[@]}")
  echo "bench.sh: FAILED ($2${joined%; })"
  exit 1
}

programs=()
for source in "$root"/bench/*.cpp; do programs+=("bench_$(basename "$source" .cpp)"); done

# The reasons a program failed, from its list of benchmarks and its JSON results: one line
# each, nothing when every listed benchmark ran without an error.
check_results() {
  python3 - "$1" "$2" <<'EOF'
import json, sys
listed = [line.strip() for line in open(sys.argv[1]) if line.strip()]
try:
    with open(sys.argv[2]) as f:
        results = json.load(f).get("benchmarks", [])
except (OSError, ValueError):
    first = listed[0] if listed else ""
    print("ran no benchmark: it wrote no results")
    print(f"(its main is not Google Benchmark's? --benchmark_list_tests printed {len(listed)} "
          f"lines, the first: {first!r})")
    sys.exit()
ran = set()
for r in results:
    name = r.get("run_name", r.get("name"))
    ran.add(name)
    if r.get("error_occurred"):
        print(f"{name}: error: {r.get('error_message', '?')}")
for name in listed:
    if name not in ran:
        print(f"{name}: listed but not run")
EOF
}

# The reason a status means failure, or nothing for 0.
status_reason() {
  local status=$1
  if [ "$status" -eq 0 ]; then
    return
  elif [ "$status" -eq 124 ]; then
    echo "still running after $timeout_s s"
  elif [ "$status" -gt 128 ]; then
    echo "ended by signal $(kill -l $((status - 128)) 2>/dev/null || echo $((status - 128)))"
  else
    echo "ended with status $status"
  fi
}

if [ "$mode" = brief ]; then
  out=$build/bench-check
  rm -rf "$out" && mkdir -p "$out"
  export VEMRA_BENCH_BRIEF=1
  failed=()
  for program in "${programs[@]}"; do
    binary=$build/bench/$program
    started=$SECONDS
    reasons=""
    if [ ! -x "$binary" ]; then
      reasons="not built (VEMRA_BUILD_BENCH=OFF?)"
    else
      status=0
      timeout -k 10 "$timeout_s" "$binary" --benchmark_list_tests >"$out/$program.list" \
        2>"$out/$program.log" || status=$?
      reasons=$(status_reason "$status")
      if [ -z "$reasons" ] && [ ! -s "$out/$program.list" ]; then
        reasons="lists no benchmark"
      fi
      if [ -z "$reasons" ]; then
        status=0
        timeout -k 10 "$timeout_s" "$binary" --benchmark_min_time=0.01 \
          --benchmark_out="$out/$program.json" --benchmark_out_format=json \
          >"$out/$program.log" 2>&1 || status=$?
        reasons=$(status_reason "$status")
        [ -n "$reasons" ] || reasons=$(check_results "$out/$program.list" "$out/$program.json")
      fi
    fi
    if [ -z "$reasons" ]; then
      echo "bench $program: ok, benchmarks run: $(wc -l <"$out/$program.list"), $((SECONDS - started)) s"
    else
      echo "bench $program: FAILED, $((SECONDS - started)) s:"
      printf '%s\n' "$reasons" | sed 's/^/  /'
      if [ -s "$out/$program.log" ]; then
        echo "  its output ends:"
        tail -n 15 "$out/$program.log" | sed 's/^/  | /'
      fi
      failed+=("$program ($(printf '%s' "$reasons" | head -n 1))")
    fi
  done
  verdict "${#programs[@]} programs, every benchmark run briefly" "${#failed[@]} of ${#programs[@]} programs: "
fi

# --figures: the README table's benchmarks in full, repeated; medians of each.
out=$build/bench-figures
rm -rf "$out" && mkdir -p "$out"
unset VEMRA_BENCH_BRIEF
# program and filter of each benchmark the table reads
runs=(
  "bench_userapi_wire:^BM_(OrderToWire|PlainSocketSend)/0/|^BM_(OrderBurst|PlainSendBurst|ProtocolWorkBurst)/50000/|^BM_StalledFrontCallTimes/0/"
  "bench_mdudp:^BM_UdpDepthRecords/"
  "bench_mdfront:^BM_FrontDepthRecords/"
  "bench_longcall:^BM_CallbackDelayDuringTheLongestCall/"
)
failed=()
echo "== load before the runs: $(uptime)"
for run in "${runs[@]}"; do
  program=${run%%:*}
  echo "== $program --benchmark_filter='${run#*:}' --benchmark_repetitions=$repetitions"
  status=0
  timeout -k 10 "$timeout_s" "$build/bench/$program" --benchmark_filter="${run#*:}" \
    --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
    --benchmark_out="$out/$program.json" --benchmark_out_format=json >"$out/$program.log" 2>&1 ||
    status=$?
  reason=$(status_reason "$status")
  [ -z "$reason" ] || failed+=("$program ($reason)")
done
echo "== load after the runs: $(uptime)"
python3 - "$out" <<'EOF' || failed+=("the table (a figure is missing)")
import json, os, sys
out = sys.argv[1]
results = []
for name in sorted(os.listdir(out)):
    if name.endswith(".json"):
        try:
            results += json.load(open(os.path.join(out, name)))["benchmarks"]
        except ValueError:  # cut short by its program's end, which the verdict names
            pass
for r in results:
    if r.get("error_occurred"):
        print(f"{r['name']}: error: {r.get('error_message', '?')}")
# One repetition gives no aggregates: its run is the median.
medians = [r for r in results if r.get("aggregate_name", "median") == "median"]
missing = False
# The median of a benchmark (its name up to its arguments: "BM_OrderToWire/0") for a counter,
# or for "time_ms", its time; "missing" when no result gives it.
def get(benchmark, key):
    global missing
    r = next((r for r in medians if (r["run_name"] + "/").startswith(benchmark + "/")), None)
    if r is None:
        missing = True
        return "missing"
    if key == "time_ms":
        return f'{r["real_time"] * {"ns": 1e-6, "us": 1e-3, "ms": 1, "s": 1e3}[r["time_unit"]]:.3g}'
    return f"{r[key]:.3g}"
# figure, the library's benchmark and counter, the baseline's, what the baseline is
rows = [
    ("order to the wire, p50 (µs)", "BM_OrderToWire/0", "p50_us",
     "BM_PlainSocketSend/0", "p50_us", "a plain send of the same bytes"),
    ("order to the wire, p99 (µs)", "BM_OrderToWire/0", "p99_us",
     "BM_PlainSocketSend/0", "p99_us", "a plain send of the same bytes"),
    ("burst of 50,000 orders, until all are read (ms)", "BM_OrderBurst/50000", "time_ms",
     "BM_PlainSendBurst/50000", "time_ms", "plain sends of the same bytes"),
    ("burst of 50,000 orders, until all are read (ms)", "BM_OrderBurst/50000", "time_ms",
     "BM_ProtocolWorkBurst/50000", "time_ms", "plain sends, each after the wire protocol's own work"),
    ("depth records over UDP (millions a second)", "BM_UdpDepthRecords", "lib_Mrec_s",
     "BM_UdpDepthRecords", "plain_Mrec_s", "a plain UDP reader"),
    ("depth records over the front connection (millions a second)", "BM_FrontDepthRecords",
     "lib_Mrec_s", "BM_FrontDepthRecords", "plain_Mrec_s", "a plain reader cutting the frames"),
    ("callback delay during the longest call (ms)", "BM_CallbackDelayDuringTheLongestCall",
     "delay_ms", "BM_CallbackDelayDuringTheLongestCall", "idle_delay_ms",
     "the same delay with no call running"),
    ("drain of the requests held in a 2 s stall (ms)", "BM_StalledFrontCallTimes/0", "drain_ms",
     "BM_StalledFrontCallTimes/0", "plain_drain_ms", "a plain drain of the same bytes"),
]
print("| figure | library | baseline | the baseline | benchmark: counters |")
print("| --- | ---: | ---: | --- | --- |")
for figure, ours, our_key, base, base_key, what in rows:
    if base == ours:
        source = f"`{ours}`: {our_key}, {base_key}"
    else:
        source = f"`{ours}`: {our_key}; `{base}`: {base_key}"
    print(f"| {figure} | {get(ours, our_key)} | {get(base, base_key)} | {what} | {source} |")
sys.exit(missing)
EOF
verdict "figures of the README's table (medians; repetitions: $repetitions)" ""
