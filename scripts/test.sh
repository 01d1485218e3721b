#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite twice:
# a normal build and an AddressSanitizer + UndefinedBehaviorSanitizer build.
# Every test that needs a database starts its own private MariaDB server.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

scripts/install-deps.sh

run_suite() {
  local dir=$1; shift
  echo "=== build $dir ($*)"
  cmake -S "$root" -B "$root/$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$root/$dir" -j"$jobs"
  echo "=== tests $dir"
  ctest --test-dir "$root/$dir" --output-on-failure -j"$jobs" --timeout 600
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp

run_suite build
run_suite build-asan -DQUELNET_SANITIZE=ON -DQUELNET_BENCH=OFF
echo "=== all test suites passed"
