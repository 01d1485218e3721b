#!/usr/bin/env bash
# Fault scenarios against the real gateway, all on this machine: an
# AddressSanitizer + UndefinedBehaviorSanitizer build of quelnet and the
# simulators, a private MariaDB server of its own (port 33091 unless
# QUELNET_FAULTS_DB_PORT says otherwise) and loopback traffic only.
#
#   scripts/faults.sh [short|long] [scenario...]
#
# short (the default) runs in scripts/test.sh with scaled-down durations;
# long uses the full figures (30 s floods, 2 h soak) and is run by hand.
# Naming scenarios runs only those (restart, lineloss, floods, sql, teardown, soak, standby).
# Every scenario prints one line "PASS <name> <figures>" or "FAIL <name> <why>";
# the script exits non-zero on any FAIL. Durations can be overridden through
# the environment (QUELNET_FAULTS_<NAME>, see scripts/faults.py).
#
# Environment: QUELNET_FAULTS_BUILD (sanitizer build directory, default
# build-faults; built here when it lacks the programs), QUELNET_FAULTS_DB_PORT.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
mode=${1:-short}
case $mode in short | long) ;; *) echo "usage: $0 [short|long] [scenario...]" >&2; exit 2 ;; esac
shift || true

build=${QUELNET_FAULTS_BUILD:-build-faults}
case $build in /*) ;; *) build=$root/$build ;; esac
state=$root/.state/faults
db_state=$state/db
db_port=${QUELNET_FAULTS_DB_PORT:-33091}
programs=(quelnet qor_device_sim modem_sim ldv_sim ldv_sim_ctl vls-sim)

need_build=
for p in quelnet qor_device_sim modem_sim ldv_sim_ctl vls-sim libQorLDV-sim.so; do
  [ -x "$build/$p" ] || [ -f "$build/$p" ] || need_build=1
done
if [ -n "$need_build" ]; then
  echo "=== building the sanitizer programs in $build"
  [ -f "$build/CMakeCache.txt" ] ||
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELNET_SANITIZE=ON -DQUELNET_BENCH=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" --target "${programs[@]}" >/dev/null
fi

# One run at a time per checkout: the runs would share the server and the ports.
mkdir -p "$state"
exec 9>"$state/lock"
if ! flock -n 9; then
  echo "another scripts/faults.sh of this checkout is running" >&2
  exit 1
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp}

driver_pid=
cleanup() {
  trap - EXIT INT TERM
  if [ -n "$driver_pid" ]; then
    kill -TERM "$driver_pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$driver_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$driver_pid" 2>/dev/null || true
  fi
  scripts/test-db.sh stop "$db_state" </dev/null >/dev/null 2>&1 || true
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

scripts/test-db.sh start "$db_state" "$db_port" </dev/null
start=$(date +%s)
status=0
python3 "$root/scripts/faults.py" --mode "$mode" --build "$build" --state "$state" --db-state "$db_state" \
  --db-port "$db_port" "$@" </dev/null &
driver_pid=$!
wait "$driver_pid" || status=$?
driver_pid=
echo "=== faults $mode: $(($(date +%s) - start)) s, exit $status"
exit "$status"
