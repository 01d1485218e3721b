# Shared by the demo and benchmark scripts (sourced, not run).

# Exports the KEY=VALUE lines of a private server's env file.
load_db_env() {
  local key value
  while IFS='=' read -r key value; do
    [[ $key =~ ^[A-Z_]+$ ]] && export "$key=$value"
  done <"$1/env"
}

# True when `database` exists and holds the row its configuration writes last.
db_complete() { # <client.cnf> <database> <query that counts the last row>
  local n
  n=$(mariadb --defaults-file="$1" -N -e "SELECT COUNT(*) FROM information_schema.schemata WHERE schema_name = '$2'" </dev/null)
  [ "$n" = 1 ] || return 1
  n=$(mariadb --defaults-file="$1" -N -D "$2" -e "$3" </dev/null 2>/dev/null) || return 1
  [ "${n:-0}" -ge 1 ]
}

# (Re)creates `database` from schema/ and the given configuration files.
create_db() { # <client.cnf> <database> <root> <sql file>...
  local client=$1 database=$2 root=$3
  shift 3
  mariadb --defaults-file="$client" -e "DROP DATABASE IF EXISTS \`$database\`; CREATE DATABASE \`$database\`" </dev/null
  if ! cat "$root"/schema/*.sql "$@" | mariadb --defaults-file="$client" -D "$database"; then
    mariadb --defaults-file="$client" -e "DROP DATABASE IF EXISTS \`$database\`" </dev/null || true
    return 1
  fi
}

# Writes a Quelnet.ini for a DSN login to the private server into `dir`.
write_ini() { # <dir> <database> <computer name> [extra [Quelnet] lines]
  local dir=$1 database=$2 computer=$3
  shift 3
  (
    umask 077
    {
      printf '[Database]\nDsnName=%s\nlastDatabase=%s\nDbUser=%s\nDbPassword=%s\n' \
        "$QUELNET_DB_DSN" "$database" "$QUELNET_DB_USER" "$QUELNET_DB_PASSWORD"
      printf '[Quelnet]\nConsole=1\nComputerName=%s\n' "$computer"
      local line
      for line in "$@"; do printf '%s\n' "$line"; done
      printf '[Debug]\n'
    } >"$dir/Quelnet.ini"
  )
  chmod 600 "$dir/Quelnet.ini"
}

# Waits up to `seconds` for `pattern` in `file`.
wait_for_line() { # <file> <pattern> <seconds>
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# Ends a process we started: TERM, then KILL after 10 s.
stop_pid() { # <pid>
  local pid=$1 i
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for ((i = 0; i < 100; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
