#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite twice:
# a normal build and an AddressSanitizer + UndefinedBehaviorSanitizer build
# (followed by the short fault scenarios of scripts/faults.sh on that build);
# then the engine and channel tests under ThreadSanitizer, and the libFuzzer
# targets for a bounded time together. Every test that needs a database runs against a
# private MariaDB server that CTest starts and stops itself.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

scripts/install-deps.sh

# Line tables are all the test builds need (sanitizer reports, backtraces);
# full debug information would cost a third of the compile time.
line_tables=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")

# Ninja, and ccache with paths taken relative to the tree: a second run, or a
# fresh clone in another folder on the same machine, compiles only what changed.
# A cold cache costs a few percent over a plain build.
launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}

# build_suite <build dir> [-L <label>] [cmake arguments]
# With -L only the tests of that label are built (target <label>_tests);
# test_suite <build dir> [-L <label>] then runs them. run_suite does both.
# build_nice (default 0) lowers the compiles' priority.
build_suite() {
  local dir=$1; shift
  local target=()
  if [ "${1:-}" = "-L" ]; then target=(--target "$2_tests"); shift 2; fi
  echo "=== build $dir ($*)"
  local generator=()
  [ -f "$root/$dir/CMakeCache.txt" ] || generator=(-G Ninja)  # a tree set up by hand keeps its generator
  cmake -S "$root" -B "$root/$dir" "${generator[@]}" "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${line_tables[@]}" "$@" >/dev/null
  nice -n "${build_nice:-0}" cmake --build "$root/$dir" -j"$jobs" "${target[@]}"
  stage_done "build $dir"
}
test_suite() {
  local dir=$1; shift
  local select=()
  if [ "${1:-}" = "-L" ]; then select=(-L "$2"); fi
  echo "=== tests $dir ${select[*]}"
  ctest --test-dir "$root/$dir" --output-on-failure -j"$jobs" --timeout 600 "${select[@]}"
  stage_done "tests $dir"
}
run_suite() {
  build_suite "$@"
  test_suite "$@"
}

# The time each stage took, printed at the end (docs/development.md keeps a breakdown).
stages=()
stage_start=0
stage_done() {
  stages+=("$(printf '%-28s %5d s' "$1" $((SECONDS - stage_start)))")
  stage_start=$SECONDS
}
stage_done "packages (install-deps.sh)"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp

run_suite build
run_suite build-asan -DQUELNET_SANITIZE=ON -DQUELNET_BENCH=OFF
echo "=== fault scenarios (short) on build-asan"
QUELNET_FAULTS_BUILD=build-asan scripts/faults.sh short
stage_done "fault scenarios (short)"
scripts/fuzz.sh build
stage_done "fuzz build"
# A fuzz target runs on one core, the targets one after the other: the
# ThreadSanitizer tree compiles meanwhile at a lower priority, so the fuzzers
# keep their core and the compiles take the rest (both cores once the
# fuzzers are done). Its tests run after the fuzzers, on an otherwise idle
# machine as before.
fuzz_log=$root/build-fuzz/fuzz-run.log
setsid scripts/fuzz.sh "${QUELNET_FUZZ_SECONDS:-240}" >"$fuzz_log" 2>&1 &
fuzz_pid=$!
trap 'kill -- "-$fuzz_pid" 2>/dev/null || true' EXIT
build_nice=10 build_suite build-tsan -L engine -DQUELNET_TSAN=ON -DQUELNET_BENCH=OFF
fuzz_status=0
wait "$fuzz_pid" || fuzz_status=$?
trap - EXIT
echo "=== fuzz runs"
cat "$fuzz_log"
[ "$fuzz_status" -eq 0 ] || exit "$fuzz_status"
stage_done "fuzz runs (rest)"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp" \
  test_suite build-tsan -L engine
echo "=== time per stage"
printf '%s\n' "${stages[@]}"
printf '%-28s %5d s\n' "all" "$SECONDS"
echo "=== all test suites passed"
