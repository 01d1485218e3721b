#!/usr/bin/env bash
# Queues one Qor telegram for the demo gateway and prints the answer the
# gateway writes back into the row.
#
#   scripts/queue-command.sh "<telegram>" [seconds]
#
# <telegram> is hex text, address first: "00 0A 00 4F 02 01" is a command
# to device 11 (address 00 0A; the gateway sets the frame counter). The
# wait for the answer ends after [seconds] (default 15).
# Environment: QUELNET_DB_STATE (server state directory, default
# .state/demo-db), QUELNET_DATABASE (quelnet_demo), QUELNET_COMPUTER
# (quelnet-demo).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  echo "usage: $0 \"<hex telegram, e.g. 00 0A 00 4F 02 01>\" [seconds]" >&2
  exit 2
}
[ $# -ge 1 ] && [ $# -le 2 ] || usage
seconds=${2:-15}
[[ $seconds =~ ^[0-9]+$ ]] || usage
# Only pairs of hex digits: the text goes into a statement.
words=$(echo "$1" | tr -s ' ' | sed 's/^ //; s/ $//')
[[ $words =~ ^[0-9A-Fa-f]{2}( [0-9A-Fa-f]{2}){3,}$ ]] || usage
telegram=" $(echo "$words" | tr 'a-f' 'A-F')"

state=${QUELNET_DB_STATE:-$root/.state/demo-db}
database=${QUELNET_DATABASE:-quelnet_demo}
computer=${QUELNET_COMPUTER:-quelnet-demo}
[[ $database =~ ^[A-Za-z0-9_]+$ && $computer =~ ^[A-Za-z0-9_.-]+$ ]] || { echo "bad database or computer name" >&2; exit 2; }
client=$state/client.cnf
if ! "$root/scripts/test-db.sh" status "$state"; then
  echo "the demo's database server is not running (start scripts/demo.sh first)" >&2
  exit 1
fi

sql() { mariadb --defaults-file="$client" -N -B -D "$database" -e "$1" </dev/null; }

lfnr=$(sql "INSERT INTO send (Telegramm, Antwort, Client, Counter, Computer, Adresse)
            VALUES ('$telegram', 'empty', 0, 1, '$computer', 0); SELECT LAST_INSERT_ID();")
echo "queued send row $lfnr:$telegram"
for ((i = 0; i < seconds * 10; i++)); do
  answer=$(sql "SELECT Antwort FROM send WHERE LFNr = $lfnr")
  if [ "$answer" != empty ]; then
    echo "answer:$answer"
    exit 0
  fi
  sleep 0.1
done
echo "no answer within ${seconds}s (the row stays queued)" >&2
exit 1
