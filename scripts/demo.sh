#!/usr/bin/env bash
# The gateway with a demo database and five simulated LAN devices, all on
# this machine:
#   - installs missing Debian packages, builds quelnet and qor_device_sim;
#   - starts a private MariaDB server (data under .state/demo-db, kept
#     between runs) and creates the database quelnet_demo from schema/ and
#     scripts/demo/config.sql when it does not exist yet;
#   - starts the device simulator on 127.0.0.1:10101 (log: .state/demo/sim.log);
#   - runs build/quelnet in console mode from .state/demo, with the simulated
#     LON library beside it (opened when quelnet_param.LonOn is 1; steer it
#     with build/ldv_sim_ctl .state/demo/ldv-sim.sock <command>).
# Press "B" or Ctrl+C to stop: the gateway, the simulator and the server end.
# Queue a command from a second terminal with scripts/queue-command.sh.
#
# Environment: QUELNET_DEMO_DB_PORT (default 33071), QUELNET_DEMO_BUILD
# (build directory, default build).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. "$root/scripts/demo/common.sh"

build=${QUELNET_DEMO_BUILD:-$root/build}
db_state=$root/.state/demo-db
program=$root/.state/demo
db_port=${QUELNET_DEMO_DB_PORT:-33071}
database=quelnet_demo
computer=quelnet-demo

# One demo at a time: a second one would share the server and the ports.
mkdir -p "$root/.state"
exec 9>"$root/.state/demo.lock"
if ! flock -n 9; then
  echo "another scripts/demo.sh of this checkout is running" >&2
  exit 1
fi

scripts/install-deps.sh </dev/null
echo "building quelnet and qor_device_sim in $build (a few minutes the first time)"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo </dev/null >/dev/null
cmake --build "$build" -j"$(nproc)" --target quelnet qor_device_sim ldv_sim ldv_sim_ctl </dev/null >/dev/null

sim_pid=
db_started=
cleanup() {
  trap - EXIT INT TERM
  stop_pid "$sim_pid"
  [ -z "$db_started" ] || scripts/test-db.sh stop "$db_state" </dev/null >/dev/null || true
  echo "demo stopped"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

db_started=1
scripts/test-db.sh start "$db_state" "$db_port" </dev/null
load_db_env "$db_state"
client=$db_state/client.cnf
if ! db_complete "$client" "$database" "SELECT COUNT(*) FROM xportdoors WHERE MacAddress = 'DEMO-XPORT'"; then
  echo "creating database $database"
  create_db "$client" "$database" "$root" "$root/scripts/demo/config.sql"
fi

mkdir -p "$program"
cp "$build/quelnet" "$program/quelnet"
# The simulated LON library beside the gateway; it is used once LonOn is set to 1.
cp "$build/libQorLDV-sim.so" "$program/libQorLDV-sim.so"
export QUELNET_LDV_SIM_CONTROL=$program/ldv-sim.sock
write_ini "$program" "$database" "$computer" "LdvLibrary=libQorLDV-sim.so"

"$build/qor_device_sim" --port 10101 --gateway 127.0.0.1:10001 \
  --device 00:0A:gk=02 --device 00:0B:gk=02 --device 00:0C:gk=04 \
  --device 00:0D:gk=29 --device 00:0E:gk=3D:b="04 00 00" \
  </dev/null >"$program/sim.log" 2>&1 &
sim_pid=$!
if ! wait_for_line "$program/sim.log" '^ready ' 10; then
  cat "$program/sim.log" >&2
  exit 1
fi
echo "device simulator: 5 devices on 127.0.0.1:10101 (log $program/sim.log)"
echo "keys: B = end, C = connect, D = disconnect; second terminal: scripts/queue-command.sh \"00 0A 00 4F 02 01\""

# In the foreground, with the terminal's keys; the traps clean up afterwards.
status=0
(cd "$program" && exec ./quelnet) || status=$?
exit "$status"
