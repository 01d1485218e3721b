#!/usr/bin/env bash
# Performance figures of the gateway on this machine, each as one table with
# its target and its ratio to a physical reference measured in the same run:
#   1. codec round trips (codec_bench)
#   2. command latency, one command after the other, one device
#   3. command throughput, 100 devices, 30 s, SQL statements per command
#   4. status polling of 1,000 devices (TimeLive 10 s): late polls, CPU (and
#      that of the send rounds alone, TimeLive 0, with 1,000 and 10 devices),
#      statements per poll, memory; polling10k: 10,000 devices, TimeLive 60 s
#   5. device load of 10,000 devices at connect, memory per device
#   6. two gateway computers on one server, the throughput run's devices split
#   7. statements: per second of an idle gateway (100 devices), per poll
#      (1,000 devices), server-side prepares per 1,000 polls
# Builds in build-bench (Release) and uses a private MariaDB server under
# .state/bench-db (port QUELNET_BENCH_DB_PORT, default 33081), the device
# simulator on 127.0.0.1 (ports QUELNET_BENCH_SIM_PORT, default 10301, and
# QUELNET_BENCH_GW_PORT, default 10201) and the gateway in .state/bench. Takes
# about 8 minutes.
# The LAN channel runs with the default pacing (`TlgBlock` 2: at most three
# telegrams per dispatch sweep); QUELNET_BENCH_TLG_BLOCK sets another value.
#
#   scripts/bench.sh [codec|latency|throughput|polling|polling10k|scale|twogateways|statements]...   (default: all)
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
root=$PWD
. "$root/scripts/demo/common.sh"

build=$root/build-bench
db_state=$root/.state/bench-db
program=$root/.state/bench
db_port=${QUELNET_BENCH_DB_PORT:-33081}
tlg_block=${QUELNET_BENCH_TLG_BLOCK:-2}
database=quelnet_bench
computer=bench
gw_port=${QUELNET_BENCH_GW_PORT:-10201}
sim_port=${QUELNET_BENCH_SIM_PORT:-10301}
cores=$(nproc)

scripts/install-deps.sh </dev/null
# Ninja and ccache when they are there (a later run compiles only what changed).
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
command -v ninja >/dev/null && [ ! -f "$build/CMakeCache.txt" ] && launcher+=(-G Ninja)
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true
cmake -S "$root" -B "$build" "${launcher[@]}" -DCMAKE_BUILD_TYPE=Release -DQUELNET_BENCH=ON </dev/null >/dev/null
cmake --build "$build" -j"$cores" --target quelnet qor_device_sim codec_bench reference_bench </dev/null >/dev/null

sim_pid=
gw_pid=
second=bench2
program2=$root/.state/bench2
gw2_port=10401
sim2_port=10501
sim2_pid=
gw2_pid=
cleanup() {
  trap - EXIT INT TERM
  stop_gateway
  stop_second_gateway
  stop_pid "$sim_pid"
  stop_pid "$sim2_pid"
  scripts/test-db.sh stop "$db_state" </dev/null >/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$program"
line() { printf '%s\n' "------------------------------------------------------------------------------"; }
# Floating point arithmetic and formatting: calc "<awk expression>".
calc() { awk "BEGIN { printf \"%s\", $1 }" </dev/null; }

# ---------------------------------------------------------------- 1. codec
codec_table() {
  local codec ref
  codec=$("$build/codec_bench" --benchmark_filter='(Qor|Eqor|Wum)RoundTrip' --benchmark_format=csv 2>/dev/null)
  ref=$("$build/reference_bench" --benchmark_filter=CopyXor20 --benchmark_format=csv 2>/dev/null |
        awk -F, '/^"?BM_ReferenceCopyXor20/ { print $4 }')
  echo
  echo "Codec round trip (build frame + unframe, 20-byte telegram) - $cores cores"
  line
  printf '%-10s %14s %10s %22s\n' protocol "ns/round trip" target "ratio to reference"
  echo "$codec" | awk -F, -v ref="$ref" '
    /^"?BM_(Qor|Eqor|Wum)RoundTrip/ {
      name = $1; gsub(/"|BM_|RoundTrip/, "", name)
      printf "%-10s %14.1f %10s %21.1fx\n", name, $4, "< 200", $4 / ref
    }'
  printf 'reference: copy of 20 bytes into a frame with XOR check and back: %.1f ns\n' "$ref"
}

# ---------------------------------------------------------------- helpers
sql() { mariadb --defaults-file="$client" -N -B -D "$database" -e "$1" </dev/null; }
questions() { mariadb --defaults-file="$client" -N -B -e "SHOW GLOBAL STATUS LIKE 'Questions'" </dev/null | awk '{ print $2 }'; }
# "<Questions> <Com_stmt_prepare>" of the server; the reading itself counts one question.
server_counters() {
  mariadb --defaults-file="$client" -N -B -e "SHOW GLOBAL STATUS WHERE Variable_name IN ('Questions', 'Com_stmt_prepare')" </dev/null |
    awk '$1 == "Questions" { q = $2 } $1 == "Com_stmt_prepare" { p = $2 } END { print q, p }'
}

# A fresh benchmark database: <devices> LAN devices from number 11 on behind
# one adapter whose record names the simulator's port, polling every
# <timelive> s (0: none).
setup_db() { # <devices> <timelive>
  local devices=$1 timelive=$2 last=$((10 + $1))
  create_db "$client" "$database" "$root" "$root/bench/gateway_bench.sql" - <<SQL
INSERT INTO quelnet_param (Computer, LastDatabase, Communication, LanOn, LonOn, TC65On, Service, TimeDateInterval)
VALUES ('$computer', '$database', 3, 1, 0, 0, 0, 0);
INSERT INTO communication_param (Computer, Driver, Param_Name, Value) VALUES
  ('$computer', 'LAN', 'LanPort', '$gw_port'), ('$computer', 'LAN', 'LanPortWum', '$((gw_port + 15))'),
  ('$computer', 'LAN', 'LanPortEqor', '$((gw_port + 10))'), ('$computer', 'LAN', 'LanAesLenght', '16'),
  ('$computer', 'LAN', 'LanAesKey', ''), ('$computer', 'LAN', 'LanAesOn', '0'),
  ('$computer', 'LAN', 'LeitrechnerIP', ''), ('$computer', 'LAN', 'TlgNumberInPacket', '200'),
  ('$computer', 'LAN', 'TlgRepeatNumber', '2'), ('$computer', 'LAN', 'TimeLive', '$timelive'),
  ('$computer', 'LAN', 'TlgTimeout', '3'), ('$computer', 'LAN', 'PacketTime', '100'),
  ('$computer', 'LAN', 'StatusTimeout', '5'), ('$computer', 'LAN', 'TlgBlock', '$tlg_block'),
  ('$computer', 'LAN', 'TlgBlockDelay', '5'), ('$computer', 'LAN', 'StatusRepeatNumber', '2'),
  ('$computer', 'LAN', 'TimeLiveHbqIO', '0'), ('$computer', 'LAN', 'TimeLiveRW87', '0'),
  ('$computer', 'LAN', 'EsEdUpdateIntervall', '300');
INSERT INTO parameter (Adresse, LON, Computer) SELECT seq, 'BENCH-XPORT', '$computer' FROM seq_11_to_$last;
INSERT INTO ausweisdatei (Adresse, GK, Firmware) SELECT seq, ' 01', '1' FROM seq_11_to_$last;
INSERT INTO status (Adresse, Telegramm, AddressInt)
  SELECT CONCAT(' ', LPAD(HEX((seq - 1) >> 8), 2, '0'), ' ', LPAD(HEX((seq - 1) & 255), 2, '0')), ' 11', seq FROM seq_11_to_$last;
INSERT INTO bench_devices (n, telegram)
  SELECT seq - 11, CONCAT(' ', LPAD(HEX((seq - 1) >> 8), 2, '0'), ' ', LPAD(HEX((seq - 1) & 255), 2, '0'), ' 00 4F 02 01')
  FROM seq_11_to_$last;
INSERT INTO xportdoors (MacAddress, ipAddress, Computer, Record_D0) VALUES ('BENCH-XPORT', '127.0.0.1', '$computer',
  CONCAT(REPEAT(' 00', 21), ' ', LPAD(HEX($sim_port & 255), 2, '0'), ' ', LPAD(HEX($sim_port >> 8), 2, '0'), ' 00'));
SQL
}

# The simulator with <devices> devices from address 00 0A on; its output
# lines with a time stamp in front go to <log>.
start_sim() { # <devices> <log>
  "$build/qor_device_sim" --port "$sim_port" --gateway "127.0.0.1:$gw_port" --devices "00:0A:$1:gk=01" </dev/null |
    while IFS= read -r l; do printf '%s %s\n' "$EPOCHREALTIME" "$l"; done >"$2" &
  wait_for_line "$2" ' ready ' 10 || { echo "the simulator did not start" >&2; exit 1; }
  sim_pid=$(pgrep -f -n -- "qor_device_sim --port $sim_port") || true
}

# A gateway in console mode from <dir> as computer <name>, its keys from a
# fifo there held open on descriptor <fd>; its pid goes to launched_pid.
launch_gateway() { # <dir> <name> <fd>
  local dir=$1 name=$2
  mkdir -p "$dir"
  rm -f "$dir/keys" "$dir/quelnet.log" "$dir/position.dat"
  mkfifo "$dir/keys"
  cp "$build/quelnet" "$dir/quelnet"
  write_ini "$dir" "$database" "$name" Timerswitch=0
  (cd "$dir" && exec ./quelnet <keys >console.log 2>&1) &
  launched_pid=$!
  eval "exec $3>\"\$dir/keys\""
  if ! wait_for_line "$dir/console.log" 'Sende Thread wurde gestartet' 120; then
    tail -n 20 "$dir/console.log" >&2
    echo "the gateway $name did not start" >&2
    exit 1
  fi
}

# Ends the gateway <pid> with its key B on descriptor <fd>; killed after 15 s.
end_gateway() { # <pid> <fd>
  [ -n "$1" ] || return 0
  echo B 2>/dev/null >&"$2" || true
  eval "exec $2>&-"
  local i
  for ((i = 0; i < 150; i++)); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  stop_pid "$1"
}

start_gateway() { launch_gateway "$program" "$computer" 7; gw_pid=$launched_pid; }
stop_gateway() { end_gateway "$gw_pid" 7; gw_pid=; }
# The second gateway computer of the two-gateway run, from $program2.
start_second_gateway() { launch_gateway "$program2" "$second" 8; gw2_pid=$launched_pid; }
stop_second_gateway() { end_gateway "$gw2_pid" 8; gw2_pid=; }

# "<utime + stime in ticks> <VmRSS in KiB>" of the gateway process (the
# child of the subshell).
gateway_proc() {
  local pid stat
  pid=$(pgrep -P "$gw_pid" -x quelnet || echo "$gw_pid")
  stat=$(cat "/proc/$pid/stat")
  stat=${stat##*) }
  echo "$(echo "$stat" | awk '{ print $12 + $13 }') $(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")"
}

# Milliseconds of the time stamp "-- dd.mm.yyyy hh:mm:ss.mmm" of the first
# console line that contains <text>.
console_ms() { # <text>
  grep -m1 -F -- "$1" "$program/console.log" |
    awk '{ split($3, t, "[:.]"); print ((t[1] * 60 + t[2]) * 60 + t[3]) * 1000 + t[4] }'
}

# Seconds per statement of <file> run through one client connection over TCP.
client_seconds_per_statement() { # <file> <statements>
  local t0 t1
  t0=$EPOCHREALTIME
  mariadb --defaults-file="$client" --protocol=TCP -h 127.0.0.1 -P "$db_port" -N -B -D "$database" <"$1" >/dev/null
  t1=$EPOCHREALTIME
  calc "($t1 - $t0) / $2"
}

udp_rtt_us() {
  "$build/reference_bench" --benchmark_filter=UdpRoundTrip --benchmark_format=csv 2>/dev/null |
    awk -F, '/^"?BM_ReferenceUdpRoundTrip/ { print $3 / 1000 }'
}

# ---------------------------------------------------------------- 2. latency
latency_table() {
  local n=300 p50 p99 answered nacks ref_sql ref_udp ref i
  setup_db 1 0
  start_sim 1 "$program/sim.log"
  start_gateway
  sql "CALL bench_sequential($n, '$computer')"
  read -r answered nacks p50 p99 < <(sql "SELECT TIMESTAMPDIFF(MICROSECOND, queued, answered) / 1000, answer FROM bench_log
                                         WHERE answered IS NOT NULL ORDER BY 1" |
    awk '{ ms[NR] = $1; if ($0 ~ / 01 02$/) nack++ }
         END { printf "%d %d %.2f %.2f\n", NR, nack, ms[int(NR * 0.5 + 0.5)], ms[int(NR * 0.99 + 0.5)] }')
  stop_gateway
  stop_pid "$sim_pid"
  sim_pid=
  # Reference: one SELECT and one UPDATE of a row by key, and one UDP round trip.
  for ((i = 0; i < 1000; i++)); do
    echo "SELECT v FROM bench_ref WHERE id = 1; UPDATE bench_ref SET v = 'x$i' WHERE id = 1;"
  done >"$program/ref.sql"
  ref_sql=$(calc "$(client_seconds_per_statement "$program/ref.sql" 1000) * 1000")
  ref_udp=$(udp_rtt_us)
  ref=$(calc "$ref_sql + $ref_udp / 1000")
  echo
  echo "Command latency (send row inserted -> Antwort written; $answered commands one after the other, TlgBlockDelay 5 ms) - $cores cores"
  line
  printf '%-6s %10s %10s %22s\n' "" ms target "ratio to reference"
  printf '%-6s %10.2f %10s %21.1fx\n' p50 "$p50" "<= 5" "$(calc "$p50 / $ref")"
  printf '%-6s %10.2f %10s %21.1fx\n' p99 "$p99" "<= 10" "$(calc "$p99 / $ref")"
  printf 'NACK answers: %d\n' "$nacks"
  printf 'reference: SELECT + UPDATE on the same server %.3f ms + UDP round trip %.1f us = %.3f ms\n' "$ref_sql" "$ref_udp" "$ref"
}

# ---------------------------------------------------------------- 3. throughput
throughput_table() {
  local devices=100 seconds=30 q0 q1 t0 t1 answered nacks nack_devices statements per_command idle rate ref_update ref i
  setup_db "$devices" 0
  start_sim "$devices" "$program/sim.log"
  start_gateway
  # Statements of the idle gateway (no command queued) for 5 s.
  q0=$(questions); sleep 5; q1=$(questions)
  idle=$(calc "($q1 - $q0 - 1) / 5")
  q0=$(questions)
  t0=$(sql "SELECT SYSDATE(6)")
  sql "CALL bench_throughput($seconds, '$computer')"
  t1=$(sql "SELECT SYSDATE(6)")
  q1=$(questions)
  # A NACK (" 01 02" at the end) is an answer the device never gave.
  read -r answered nacks nack_devices < <(sql "SELECT COUNT(*) - SUM(answer LIKE '% 01 02'), SUM(answer LIKE '% 01 02'),
                                                  COUNT(DISTINCT IF(answer LIKE '% 01 02', client, NULL))
                                           FROM bench_log WHERE answered BETWEEN '$t0' AND '$t1'")
  stop_gateway
  stop_pid "$sim_pid"
  sim_pid=
  # Own statements in the window: SELECT SYSDATE twice, the CALL, one SHOW.
  statements=$((q1 - q0 - 4))
  rate=$(calc "$answered / $seconds")
  per_command=$(calc "$statements / ($answered + $nacks > 0 ? $answered + $nacks : 1)")
  for ((i = 0; i < 3000; i++)); do echo "UPDATE bench_ref SET v = 'y$i' WHERE id = 1;"; done >"$program/ref.sql"
  ref_update=$(calc "1 / $(client_seconds_per_statement "$program/ref.sql" 3000)")
  ref=$(calc "$ref_update / $per_command")
  echo
  echo "Command throughput ($devices devices, one command each always queued, ${seconds} s, TlgBlock $tlg_block) - $cores cores"
  line
  printf '%-34s %12s %10s %12s\n' "" figure target "ratio to ref"
  printf '%-34s %12.0f %10s %11.2fx\n' "commands answered per second" "$rate" ">= 3000" "$(calc "$rate / $ref")"
  printf '%-34s %12.1f\n' "SQL statements per command" "$per_command"
  printf '%-34s %12.1f\n' "SQL statements per second, idle" "$idle"
  printf 'NACK answers (no answer from the device in time): %d, for %d of the %d devices\n' "${nacks:-0}" "$nack_devices" "$devices"
  printf 'reference: %.0f one-row UPDATEs/s over one connection / %.1f statements per command = %.0f commands/s\n' \
    "$ref_update" "$per_command" "$ref"
}

# ---------------------------------------------------------------- 4. polling
# CPU (% of one core) of a gateway with <devices> devices and no polls, 15 s.
send_rounds_cpu() { # <devices>
  local c0 c1 t0 t1
  { setup_db "$1" 0 && start_gateway; } >&2
  sleep 5
  read -r c0 _ < <(gateway_proc)
  t0=$EPOCHREALTIME
  sleep 15
  read -r c1 _ < <(gateway_proc)
  t1=$EPOCHREALTIME
  stop_gateway >&2
  calc "100 * ($c1 - $c0) / $(getconf CLK_TCK) / ($t1 - $t0)"
}

# poll_run <devices> <timelive s> <run s>: one polling run of the simulator's
# devices; sets poll_cpu (share of one core over the run after its first 5 s),
# poll_rss (VmRSS KiB at the end), poll_total/poll_late/poll_mean (gaps between
# the 'D' requests of a device as the simulator saw them; a gap over twice
# the interval, or as long since the last one at the end, is late) and
# poll_statements (the gateway's statements per poll in the measured window).
poll_run() {
  local devices=$1 interval=$2 run=$3 t0 t1 c0 c1 q0 q1 polls_in_window
  setup_db "$devices" "$interval"
  start_sim "$devices" "$program/sim.log"
  start_gateway
  sleep 5
  read -r c0 _ < <(gateway_proc)
  q0=$(questions)
  t0=$EPOCHREALTIME
  sleep $((run - 5))
  read -r c1 poll_rss < <(gateway_proc)
  q1=$(questions)
  t1=$EPOCHREALTIME
  stop_gateway
  stop_pid "$sim_pid"
  sim_pid=
  poll_cpu=$(calc "100 * ($c1 - $c0) / $(getconf CLK_TCK) / ($t1 - $t0)")
  read -r poll_total poll_late poll_mean < <(awk -v end="$t1" -v limit=$((2 * interval)) '
    $2 == "rx" && $7 == "44" && $1 <= end {
      d = $3
      if (d in last) { gap = $1 - last[d]; n++; sum += gap; if (gap > limit) late++ }
      last[d] = $1
    }
    END {
      for (d in last) if (end - last[d] > limit) { n++; late++ }
      printf "%d %d %.2f\n", n, late, (n ? sum / n : 0)
    }' "$program/sim.log")
  # One SHOW of our own at the window's end.
  polls_in_window=$(awk -v from="$t0" -v to="$t1" '$2 == "rx" && $7 == "44" && $1 >= from && $1 <= to { n++ } END { print n + 0 }' "$program/sim.log")
  poll_statements=$(calc "($q1 - $q0 - 1) / ($polls_in_window > 0 ? $polls_in_window : 1)")
}

# poll_table_head <devices> <timelive> <run> <CPU target>: the title and the
# first lines of a polling table from poll_run's figures; sets ref_cpu, the
# CPU one core needs for the same number of UDP round trips.
poll_table_head() {
  ref_cpu=$(calc "100 * $1 / $2 * $(udp_rtt_us) / 1e6")
  echo
  echo "Status polling ($1 devices, TimeLive $2 s, $3 s run, measured at the simulator) - $cores cores"
  line
  printf '%-36s %12s %10s %12s\n' "" figure target "ratio to ref"
  printf '%-36s %12s %10s\n' "late polls (gap > $((2 * $2)) s) / polls" "$poll_late / $poll_total" "0"
  printf '%-36s %12.2f %10s\n' "mean gap between polls of a device, s" "$poll_mean" "$2"
  printf '%-36s %11.1f%% %10s %11.1fx\n' "gateway CPU (share of one core)" "$poll_cpu" "$4" "$(calc "$poll_cpu / $ref_cpu")"
}

polling_table() {
  local devices=1000 interval=10 run=70 rounds_cpu rounds_cpu_10
  # First without polls (TimeLive 0): what the send rounds cost by themselves
  # (their waits, queue reads and walks over the devices), with 10 devices
  # and with as many as below.
  rounds_cpu_10=$(send_rounds_cpu 10)
  rounds_cpu=$(send_rounds_cpu "$devices")
  poll_run "$devices" "$interval" "$run"
  poll_table_head "$devices" "$interval" "$run" "<= 4%"
  printf '%-36s %11.1f%%\n' "  send rounds alone, no polls" "$rounds_cpu"
  printf '%-36s %11.1f%% %10s\n' "  send rounds alone, 10 devices" "$rounds_cpu_10" "<= 1%"
  printf '%-36s %12.2f\n' "SQL statements per poll" "$poll_statements"
  printf '%-36s %9d KiB\n' "gateway resident memory (VmRSS)" "$poll_rss"
  printf 'reference: %d UDP round trips per second cost %.2f%% of one core\n' $((devices / interval)) "$ref_cpu"
}

# 10,000 devices polled every 60 s, 130 s: every device is asked at least
# twice, so a late poll (gap over 120 s) shows.
polling10k_table() {
  local devices=10000 interval=60 run=130
  poll_run "$devices" "$interval" "$run"
  poll_table_head "$devices" "$interval" "$run" "<= 10%"
  printf '%-36s %12.2f\n' "SQL statements per poll" "$poll_statements"
  printf '%-36s %9d KiB %10s\n' "gateway resident memory (VmRSS)" "$poll_rss" "<= 65536"
  printf 'reference: %d UDP round trips per second cost %.2f%% of one core\n' $((devices / interval)) "$ref_cpu"
}

# ---------------------------------------------------------------- 7. statements
# The statements the gateway sends: idle (100 devices, nothing queued, no
# polls, 15 s) and while polling 1,000 devices (TimeLive 10 s; 10 s of
# warm-up, then 40 s measured). Counted by the server: `Questions` (every
# statement, a prepared one per execution) and `Com_stmt_prepare` (the
# statements prepared on the server; the driver prepares an unprepared
# statement too, so before prepared statements it was about one per statement).

# counted_window <warm-up s> <measured s>: the server's counters and the time
# at the start (q0 p0 t0) and the end (q1 p1 t1) of the measured window.
counted_window() {
  sleep "$1"
  read -r q0 p0 < <(server_counters)
  t0=$EPOCHREALTIME
  sleep "$2"
  read -r q1 p1 < <(server_counters)
  t1=$EPOCHREALTIME
}
statements_table() {
  local q0 p0 q1 p1 t0 t1 idle idle_prepares polls per_poll prepares added
  setup_db 100 0
  start_gateway
  counted_window 5 15
  stop_gateway
  idle=$(calc "($q1 - $q0 - 1) / ($t1 - $t0)")
  idle_prepares=$(calc "($p1 - $p0) / ($t1 - $t0)")
  setup_db 1000 10
  start_sim 1000 "$program/sim.log"
  start_gateway
  counted_window 10 40
  stop_gateway
  stop_pid "$sim_pid"
  sim_pid=
  polls=$(awk -v from="$t0" -v to="$t1" '$2 == "rx" && $7 == "44" && $1 >= from && $1 <= to { n++ } END { print n + 0 }' "$program/sim.log")
  per_poll=$(calc "($q1 - $q0 - 1) / ($polls > 0 ? $polls : 1)")
  prepares=$(calc "1000 * ($p1 - $p0) / ($polls > 0 ? $polls : 1)")
  # What a poll adds: the statements over those the idle gateway sends in
  # the same time anyway (its rounds' queue reads, the watchdog).
  added=$(calc "($q1 - $q0 - 1 - $idle * ($t1 - $t0)) / ($polls > 0 ? $polls : 1)")
  echo
  echo "SQL statements (counted by the server) - $cores cores"
  line
  printf '%-46s %12s %10s\n' "" figure target
  printf '%-46s %12.1f\n' "statements per second, idle, 100 devices" "$idle"
  printf '%-46s %12.1f\n' "  of them prepared on the server, per second" "$idle_prepares"
  printf '%-46s %12.2f\n' "statements per poll, 1,000 devices" "$per_poll"
  printf '%-46s %12.2f %10s\n' "  of them added by the poll (over the idle rate)" "$added" "<= 2"
  printf '%-46s %12.1f %10s\n' "server-side prepares per 1,000 polls" "$prepares" "<= 10"
  printf 'polls in the 40 s measured: %d\n' "$polls"
}

# ---------------------------------------------------------------- 5. scale
scale_run() { # <devices>: sets run_ms (device load) and run_rss (VmRSS KiB)
  setup_db "$1" 0
  local q0 from to
  q0=$(questions)
  start_gateway
  run_statements=$(($(questions) - q0 - 2))
  sleep 2
  from=$(console_ms "Verbindung hergestellt.")
  to=$(console_ms "Sende Thread wurde gestartet.")
  read -r _ run_rss < <(gateway_proc)
  stop_gateway
  run_ms=$((to - from))
}

scale_table() {
  local devices=10000 base_ms base_rss base_statements ms rss per_device per_device_statements ref_sql
  scale_run 10
  base_ms=$run_ms base_rss=$run_rss base_statements=$run_statements
  scale_run "$devices"
  ms=$run_ms rss=$run_rss
  # The two runs' idle send rounds differ by a few statements: a difference
  # below zero is that noise, shown as 0.
  per_device_statements=$(calc "($run_statements - $base_statements) / ($devices - 10)")
  per_device_statements=$(calc "$per_device_statements < 0 ? 0 : $per_device_statements")
  per_device=$(calc "($rss - $base_rss) * 1024 / ($devices - 10)")
  # Reference: the statements the load runs per device (identity, adapter
  # record, the device line into Monitor and the look at Monitor's size), as
  # one client runs them.
  for ((i = 0; i < 2000; i++)); do
    echo "SELECT Firmware, GK, ioHbq FROM ausweisdatei WHERE Adresse = $((11 + i % devices));"
    echo "SELECT Record_D0 FROM xportdoors WHERE ipAddress = '127.0.0.1';"
    echo "INSERT INTO Monitor (Computer, text, Lfnr) VALUES ('$computer', 'reference line $i', NULL);"
    echo "SELECT MIN(LfNr), MAX(LfNr) FROM Monitor;"
  done >"$program/ref.sql"
  ref_sql=$(calc "$(client_seconds_per_statement "$program/ref.sql" 2000) * $devices * 1000")
  echo
  echo "Device load at connect ($devices devices in Parameter; 10 devices: $base_ms ms, $base_rss KiB) - $cores cores"
  line
  printf '%-30s %12s %10s %12s\n' "" figure target "ratio to ref"
  printf '%-30s %9d ms %10s %11.1fx\n' "device load (connect -> send thread)" "$ms" "< 1000 ms" "$(calc "$ms / $ref_sql")"
  printf '%-30s %8.0f B %10s\n' "resident memory per device" "$per_device" "< 4096 B"
  printf '%-30s %12.2f %10s\n' "SQL statements per device" "$per_device_statements" "< 0.1"
  printf 'reference: %d x (identity SELECT + adapter SELECT + Monitor INSERT + Monitor size) by one client: %.0f ms\n' "$devices" "$ref_sql"
}

# ---------------------------------------------------------------- 6. two gateways
# An installation that outgrows one gateway splits its devices over several
# gateway computers sharing one database (ComputerName). Here: the 100
# devices of the throughput run, 50 served by `bench` and 50 by `bench2`,
# each gateway with its own ports, program directory and adapter (the second
# one's simulator on 127.0.0.2), on this one machine, so both share its cores
# with the server.
twogateways_table() {
  local devices=100 half=50 seconds=30 t0 t1 first second_rate nacks
  setup_db "$devices" 0
  sql "INSERT INTO quelnet_param (Computer, LastDatabase, Communication, LanOn, LonOn, TC65On, Service, TimeDateInterval)
         VALUES ('$second', '$database', 3, 1, 0, 0, 0, 0);
       INSERT INTO communication_param (Computer, Driver, Param_Name, Value)
         SELECT '$second', Driver, Param_Name, CASE Param_Name WHEN 'LanPort' THEN '$gw2_port'
           WHEN 'LanPortWum' THEN '$((gw2_port + 15))' WHEN 'LanPortEqor' THEN '$((gw2_port + 10))' ELSE Value END
         FROM communication_param WHERE Computer = '$computer';
       UPDATE parameter SET LON = 'BENCH-XPORT2', Computer = '$second' WHERE Adresse > $((10 + half));
       UPDATE bench_devices SET computer = '$second' WHERE n >= $half;
       INSERT INTO xportdoors (MacAddress, ipAddress, Computer, Record_D0) VALUES ('BENCH-XPORT2', '127.0.0.2', '$second',
         CONCAT(REPEAT(' 00', 21), ' ', LPAD(HEX($sim2_port & 255), 2, '0'), ' ', LPAD(HEX($sim2_port >> 8), 2, '0'), ' 00'));"
  start_sim "$half" "$program/sim.log"
  "$build/qor_device_sim" --bind 127.0.0.2 --port "$sim2_port" --gateway "127.0.0.1:$gw2_port" \
    --devices "$(printf '%02X:%02X' $(((10 + half) >> 8)) $(((10 + half) & 255))):$half:gk=01" </dev/null >"$program/sim2.log" 2>&1 &
  wait_for_line "$program/sim2.log" 'ready ' 10 || { echo "the second simulator did not start" >&2; exit 1; }
  sim2_pid=$(pgrep -f -n -- "qor_device_sim --bind 127.0.0.2 --port $sim2_port") || true
  start_gateway
  start_second_gateway
  t0=$(sql "SELECT SYSDATE(6)")
  sql "CALL bench_throughput($seconds, '$computer')"
  t1=$(sql "SELECT SYSDATE(6)")
  read -r first second_rate nacks < <(sql "SELECT SUM(client < 1000 + $half AND answer NOT LIKE '% 01 02') / $seconds,
                                                 SUM(client >= 1000 + $half AND answer NOT LIKE '% 01 02') / $seconds,
                                                 SUM(answer LIKE '% 01 02')
                                          FROM bench_log WHERE answered BETWEEN '$t0' AND '$t1'")
  stop_gateway
  stop_second_gateway
  stop_pid "$sim_pid"
  stop_pid "$sim2_pid"
  sim_pid=
  sim2_pid=
  echo
  echo "Two gateway computers on one server ($devices devices, $half each, one command each always queued, ${seconds} s) - $cores cores"
  line
  printf '%-34s %12s\n' "" "commands/s"
  printf '%-34s %12.0f\n' "gateway $computer ($half devices)" "$first"
  printf '%-34s %12.0f\n' "gateway $second ($half devices)" "$second_rate"
  printf '%-34s %12.0f\n' "both together" "$(calc "$first + $second_rate")"
  printf 'NACK answers (no answer from the device in time): %d\n' "${nacks:-0}"
}

scripts/test-db.sh start "$db_state" "$db_port" </dev/null
load_db_env "$db_state"
client=$db_state/client.cnf
# QUELNET_BENCH_DSN_OPTIONS: extra lines for the DSN, e.g. NO_SSPS=1 (no
# server-side prepared statements: one round trip per SELECT instead of three).
for option in ${QUELNET_BENCH_DSN_OPTIONS:-}; do echo "$option" >>"$ODBCINI"; done

echo "Quelnet benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'), $cores cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'))"
for part in "${@:-codec latency throughput polling polling10k scale twogateways statements}"; do
  for p in $part; do
    case $p in
      codec | latency | throughput | polling | polling10k | scale | twogateways | statements) "${p}_table" ;;
      *) echo "unknown part $p (codec, latency, throughput, polling, polling10k, scale, twogateways, statements)" >&2; exit 2 ;;
    esac
  done
done
