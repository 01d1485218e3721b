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

# run_suite <build dir> [-L <label>] [cmake arguments]
# With -L only the tests of that label are built (target <label>_tests) and run.
run_suite() {
  local dir=$1; shift
  local select=() target=()
  if [ "${1:-}" = "-L" ]; then select=(-L "$2"); target=(--target "$2_tests"); shift 2; fi
  echo "=== build $dir ($*)"
  local generator=()
  [ -f "$root/$dir/CMakeCache.txt" ] || generator=(-G Ninja)  # a tree set up by hand keeps its generator
  cmake -S "$root" -B "$root/$dir" "${generator[@]}" "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${line_tables[@]}" "$@" >/dev/null
  cmake --build "$root/$dir" -j"$jobs" "${target[@]}"
  stage_done "build $dir"
  echo "=== tests $dir ${select[*]}"
  ctest --test-dir "$root/$dir" --output-on-failure -j"$jobs" --timeout 600 "${select[@]}"
  stage_done "tests $dir"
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
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp" \
  run_suite build-tsan -L engine -DQUELNET_TSAN=ON -DQUELNET_BENCH=OFF
scripts/fuzz.sh "${QUELNET_FUZZ_SECONDS:-240}"
stage_done "fuzz build and runs"
echo "=== time per stage"
printf '%s\n' "${stages[@]}"
printf '%-28s %5d s\n' "all" "$SECONDS"
echo "=== all test suites passed"
