#!/usr/bin/env bash
# A private MariaDB server for the tests and the demo. Everything lives under
# one state directory: data directory, config file, socket, pid file, error
# log, a private odbcinst.ini/odbc.ini with a DSN for this server, and an env
# file that tells clients how to reach it. The system server, systemd and any
# file under /etc are never touched.
#
#   scripts/test-db.sh start  <statedir> [port]   start (or reuse) the server
#   scripts/test-db.sh stop   <statedir>          stop it and wait for its end
#   scripts/test-db.sh status <statedir>          exit 0 when it answers
#
# After start, <statedir>/env holds lines KEY=VALUE:
#   QUELNET_DB_HOST, QUELNET_DB_PORT, QUELNET_DB_SOCKET, QUELNET_DB_USER,
#   QUELNET_DB_PASSWORD, QUELNET_DB_DSN, QUELNET_DB_DRIVER (driver name in the
#   private odbcinst.ini), QUELNET_DB_DRIVER_PATH, ODBCSYSINI, ODBCINI.
set -euo pipefail

usage() {
  echo "usage: $0 start|stop|status <statedir> [port]" >&2
  exit 2
}

cmd=${1:-}
state=${2:-}
[ -n "$cmd" ] && [ -n "$state" ] || usage
port=${3:-33061}
[[ $port =~ ^[0-9]+$ ]] || usage
# A server that compares table names by case (0) is only for the test of what
# the gateway says about such a server; the data directory keeps the setting.
lower_case=${QUELNET_DB_LOWER_CASE_TABLE_NAMES:-1}
[[ $lower_case =~ ^[0-2]$ ]] || usage

mkdir -p "$state"
state=$(cd "$state" && pwd)
data=$state/data
conf=$state/my.cnf
client=$state/client.cnf
sock=$state/mysqld.sock
pidfile=$state/mysqld.pid
errlog=$state/mysqld.err
odbc=$state/odbc
envfile=$state/env
dsn=QUELNET_TEST
driver_name=MariaDB
user=quelnet_test
start_timeout=60
stop_timeout=60

# The pid of our server, when the pid file names a live mariadbd of this state dir.
server_pid() {
  [ -f "$pidfile" ] || return 1
  local pid
  pid=$(tr -dc '0-9' <"$pidfile")
  [ -n "$pid" ] && alive "$pid" || return 1
  tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q -- "--defaults-file=$conf" || return 1
  echo "$pid"
}

# True while the process exists and is not a zombie.
alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat:0:1}" != Z ]
}

answers() {
  mariadb --defaults-file="$client" --connect-timeout=2 -N -e 'SELECT 1' >/dev/null 2>&1
}

find_driver() {
  local f
  for f in /usr/lib/*/odbc/libmaodbc.so /usr/lib/odbc/libmaodbc.so /usr/lib64/libmaodbc.so; do
    [ -f "$f" ] && { echo "$f"; return 0; }
  done
  echo "MariaDB Connector/ODBC (libmaodbc.so) not found; install odbc-mariadb" >&2
  return 1
}

write_config() {
  local run_as=""
  [ "$(id -u)" -eq 0 ] && run_as="user=root"
  # Temporary tables of its own: servers of parallel tests (and their
  # bootstrap at install) otherwise collide in the shared /tmp.
  mkdir -p "$state/tmp"
  cat >"$conf" <<EOF
[mariadbd]
$run_as
datadir=$data
tmpdir=$state/tmp
socket=$sock
port=$port
bind-address=127.0.0.1
pid-file=$pidfile
log-error=$errlog
init-file=$state/init.sql
lower_case_table_names=$lower_case
skip-name-resolve
skip-log-bin
character-set-server=utf8mb4
collation-server=utf8mb4_general_ci
innodb_buffer_pool_size=64M
innodb_log_file_size=16M
innodb_flush_log_at_trx_commit=0
innodb_doublewrite=0
innodb_file_per_table=0
innodb_flush_method=nosync
max_connections=300
EOF
  umask 077
  cat >"$client" <<EOF
[client]
socket=$sock
user=$user
password=$password
EOF
  cat >"$state/init.sql" <<EOF
FLUSH PRIVILEGES;
CREATE USER IF NOT EXISTS '$user'@'%' IDENTIFIED BY '$password';
ALTER USER '$user'@'%' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO '$user'@'%' WITH GRANT OPTION;
CREATE USER IF NOT EXISTS '$user'@'localhost' IDENTIFIED BY '$password';
ALTER USER '$user'@'localhost' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO '$user'@'localhost' WITH GRANT OPTION;
EOF
  umask 022
}

write_odbc() {
  local driver_path=$1
  mkdir -p "$odbc"
  cat >"$odbc/odbcinst.ini" <<EOF
[$driver_name]
Description=MariaDB Connector/ODBC
Driver=$driver_path
EOF
  umask 077
  cat >"$odbc/odbc.ini" <<EOF
[$dsn]
Description=Private test server of $state
Driver=$driver_name
SERVER=127.0.0.1
PORT=$port
USER=$user
PASSWORD=$password
CHARSET=utf8mb4
EOF
  cat >"$envfile.tmp" <<EOF
QUELNET_DB_HOST=127.0.0.1
QUELNET_DB_PORT=$port
QUELNET_DB_SOCKET=$sock
QUELNET_DB_USER=$user
QUELNET_DB_PASSWORD=$password
QUELNET_DB_DSN=$dsn
QUELNET_DB_DRIVER=$driver_name
QUELNET_DB_DRIVER_PATH=$driver_path
ODBCSYSINI=$odbc
ODBCINI=$odbc/odbc.ini
EOF
  umask 022
  mv "$envfile.tmp" "$envfile"
}

# Test databases are named qt_<pid>_*; a crashed test process may have left
# some. Those of processes that are gone are dropped.
drop_leftovers() {
  local db pid
  for db in $(mariadb --defaults-file="$client" -N -e "SELECT schema_name FROM information_schema.schemata WHERE schema_name LIKE 'qt\\_%'"); do
    pid=$(echo "$db" | cut -d_ -f2)
    [[ $pid =~ ^[0-9]+$ ]] && [ -d "/proc/$pid" ] && continue
    mariadb --defaults-file="$client" -e "DROP DATABASE \`$db\`" || true
  done
}

do_start() {
  local driver_path pid i
  driver_path=$(find_driver)
  if [ -f "$state/password" ]; then
    password=$(cat "$state/password")
  else
    password=$(head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
    (umask 077 && echo "$password" >"$state/password")
  fi

  if pid=$(server_pid) && answers; then
    write_odbc "$driver_path"
    echo "MariaDB already running (pid $pid, port $(grep -m1 '^port=' "$conf" | cut -d= -f2))"
    return 0
  fi
  if pid=$(server_pid); then
    echo "a server of $state (pid $pid) does not answer; stopping it" >&2
    do_stop
  fi
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "port $port is in use by another process" >&2
    return 1
  fi

  rm -f "$envfile" "$pidfile" "$sock"
  write_config
  if [ ! -d "$data/mysql" ]; then
    rm -rf "$data"
    mkdir -p "$data"
    if ! mariadb-install-db --defaults-file="$conf" --auth-root-authentication-method=socket \
        --skip-test-db >"$state/install.log" 2>&1; then
      cat "$state/install.log" >&2
      return 1
    fi
  fi

  setsid mariadbd --defaults-file="$conf" </dev/null >>"$errlog" 2>&1 &
  local launched=$!
  for ((i = 0; i < start_timeout * 10; i++)); do
    if answers; then break; fi
    if ! alive "$launched" && ! server_pid >/dev/null; then
      echo "MariaDB did not start; end of $errlog:" >&2
      tail -n 30 "$errlog" >&2
      return 1
    fi
    sleep 0.1
  done
  if ! answers; then
    echo "MariaDB did not answer within ${start_timeout}s; end of $errlog:" >&2
    tail -n 30 "$errlog" >&2
    do_stop
    return 1
  fi
  drop_leftovers
  write_odbc "$driver_path"
  echo "MariaDB started (pid $(server_pid), port $port, state $state)"
}

do_stop() {
  local pid i
  rm -f "$envfile"
  if ! pid=$(server_pid); then
    echo "MariaDB of $state is not running"
    return 0
  fi
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < stop_timeout * 10; i++)); do
    alive "$pid" || break
    sleep 0.1
  done
  if alive "$pid"; then
    echo "MariaDB (pid $pid) did not end within ${stop_timeout}s; killing it" >&2
    kill -KILL "$pid" 2>/dev/null || true
    for ((i = 0; i < 100; i++)); do
      alive "$pid" || break
      sleep 0.1
    done
  fi
  if alive "$pid"; then
    echo "MariaDB (pid $pid) is still running" >&2
    return 1
  fi
  echo "MariaDB stopped (pid $pid)"
}

case $cmd in
  start) do_start ;;
  stop) do_stop ;;
  status)
    server_pid >/dev/null && [ -f "$client" ] && answers
    ;;
  *) usage ;;
esac
