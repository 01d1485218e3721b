#!/usr/bin/env bash
# Installs the packages that scripts/package.sh built into dist/ in a
# throwaway Debian root and checks them the way an operator uses them:
#   - bootstraps a minimal Debian root (mmdebstrap, from Debian's archive)
#     with systemd and MariaDB under a temporary directory;
#   - apt install of dist/quelnet_*.deb and dist/quelnet-tools_*.deb, with
#     their dependencies resolved by apt;
#   - the file layout: /usr/sbin/quelnet, /etc/quelnet/Quelnet.ini 0640
#     root:quelnet as a conffile, the account quelnet in dialout,
#     /var/log/quelnet, the unit;
#   - boots the root with systemd as its PID 1 (systemd-nspawn --boot, a
#     network namespace of its own: loopback only), gives the root's MariaDB
#     a database from schema/ and scripts/demo/config.sql, points
#     Quelnet.ini at it, starts a simulated LAN device (qor_device_sim of
#     quelnet-tools, 127.0.0.1) and the gateway with the shipped unit
#     (systemctl start quelnet), and queues a `send` row that must get the
#     device's answer;
#   - upgrades to a second build with a higher version whose default
#     settings file differs: the changed Quelnet.ini stays, the gateway
#     answers again after a restart;
#   - apt remove keeps settings and logs; apt purge deletes /etc/quelnet,
#     /var/log/quelnet, /var/lib/quelnet and the files.
# Every step prints PASS or FAIL; the exit status is non-zero on any FAIL.
# The host's /etc, units and services are never touched: everything runs
# inside the root, which is deleted at the end together with every process
# and mount the script made.
#
#   scripts/package.sh && scripts/package-check.sh
#
# Needs root and network access to a Debian mirror. Installs mmdebstrap and
# systemd-container with apt when they are missing. Environment:
#   QUELNET_PKGCHECK_MIRROR  Debian mirror (default http://deb.debian.org/debian)
#   QUELNET_PKGCHECK_CACHE   directory that keeps the downloaded packages
#                            between runs (default .state/package-check-cache;
#                            empty: no cache)
#   QUELNET_PKGCHECK_KEEP=1  keep the root (path printed) instead of deleting it
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$PWD

mirror=${QUELNET_PKGCHECK_MIRROR:-http://deb.debian.org/debian}
cache=${QUELNET_PKGCHECK_CACHE-$tree/.state/package-check-cache}
database=quelnet_demo
computer=quelnet-demo
dsn=QUELNET_CHECK

failures=0
pass() { echo "PASS $*"; }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
# check <what> <command...>: PASS or FAIL by the command's exit status.
check() {
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
# A failed step the later ones depend on ends the run.
fatal() {
  fail "$*"
  exit 1
}

if [ "$(id -u)" -ne 0 ]; then
  echo "$0 needs root (it bootstraps and boots a throwaway Debian root)" >&2
  exit 2
fi
debs=(dist/quelnet_*.deb)
tool_debs=(dist/quelnet-tools_*.deb)
if [ ! -f "${debs[0]}" ] || [ ! -f "${tool_debs[0]}" ] || ((${#debs[@]} != 1 || ${#tool_debs[@]} != 1)); then
  echo "dist/ must hold one quelnet_*.deb and one quelnet-tools_*.deb: run scripts/package.sh first" >&2
  exit 2
fi
. /etc/os-release
suite=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}

missing=()
for p in mmdebstrap systemd-container dpkg-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

started=$(date +%s)
work=$(mktemp -d "${TMPDIR:-/tmp}/quelnet-package-check.XXXXXX")
ct=$work/root
log=$work/log
mkdir -p "$log" "$work/debs/1" "$work/debs/2"
cp "${debs[0]}" "${tool_debs[0]}" "$work/debs/1/"
ns_pid=

stop_container() {
  [ -n "$ns_pid" ] || return 0
  local i
  # systemd-nspawn answers SIGTERM with an orderly shutdown of the container.
  kill -TERM "$ns_pid" 2>/dev/null || true
  for ((i = 0; i < 600; i++)); do
    kill -0 "$ns_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$ns_pid" 2>/dev/null || true
  wait "$ns_pid" 2>/dev/null || true
  ns_pid=
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  stop_container
  # Whatever is still mounted below the work directory (an interrupted
  # bootstrap), deepest first.
  local m
  for m in $(awk -v w="$work/" 'index($2, w) == 1 { print $2 }' /proc/self/mounts | sort -r); do
    umount -l "$m" 2>/dev/null || true
  done
  if [ "${QUELNET_PKGCHECK_KEEP:-0}" = 1 ]; then
    echo "root kept in $ct"
  else
    rm -rf --one-file-system "$work"
  fi
  echo "package check: $(($(date +%s) - started)) s, $failures failure(s)"
  if ((failures)); then exit 1; fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Runs a command inside the booted container (all of its namespaces, its root).
in_ct() { nsenter --target "$leader" --mount --uts --ipc --net --pid --root --wd -- "$@"; }
# Runs a statement in the container's database as its root account.
sql() { in_ct mariadb -N -B -D "$database" -e "$1" </dev/null; }
# True when the file or directory exists in the root (a dangling link counts).
exists() { [ -e "$ct$1" ] || [ -L "$ct$1" ]; }
absent() { ! exists "$1"; }
stat_is() { [ "$(chroot "$ct" stat -c "$2" "$1" 2>/dev/null)" = "$3" ]; }
# all <command...> -- <command...>: true when both succeed.
all() {
  local first=()
  while [ "$1" != -- ]; do first+=("$1"); shift; done
  shift
  "${first[@]}" && "$@"
}
system_account_in_dialout() {
  local uid groups
  uid=$(chroot "$ct" id -u quelnet) && groups=$(chroot "$ct" id -nG quelnet) || return 1
  [ "$uid" -lt 1000 ] && [[ " $groups " == *" dialout "* ]]
}
not_enabled() { ! compgen -G "$ct/etc/systemd/system/*.wants/quelnet.service" >/dev/null; }
loopback_only() { [ "$(nsenter --target "$leader" --net ip -o link show | grep -vc ' lo:')" = 0 ]; }
simulator_ready() { in_ct journalctl -u quelnet-check-sim -o cat | grep '^ready ' >/dev/null; }
log_written() { [ -s "$ct/var/log/quelnet/quelnet.log" ]; }
installed_version_is() { [ "$(chroot "$ct" dpkg-query -W -f='${Version}' quelnet)" = "$1" ]; }
ini_unchanged() { [ "$(sha256sum <"$ct/etc/quelnet/Quelnet.ini")" = "$ini_sum" ]; }
gateway_stopped() { ! in_ct systemctl is-active -q quelnet; }
# dpkg knows the package not at all, or as not installed without files left.
package_gone() {
  local status
  status=$(chroot "$ct" dpkg-query -W -f='${Status}' "$1" 2>/dev/null) || return 0
  [[ $status == *not-installed ]]
}

# Waits up to <seconds> for a command to succeed.
wait_for() { # <seconds> <command...>
  local seconds=$1 i
  shift
  for ((i = 0; i < seconds * 10; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# Queues one command telegram for device 11 and waits for its answer.
command_device() { # <label>
  local lfnr answer=empty i
  lfnr=$(sql "INSERT INTO send (Telegramm, Antwort, Client, Counter, Computer, Adresse)
              VALUES (' 00 0A 00 4F 02 01', 'empty', 0, 1, '$computer', 0); SELECT LAST_INSERT_ID();") || {
    fail "$1: queue a send row"
    return
  }
  for ((i = 0; i < 300; i++)); do
    answer=$(sql "SELECT Antwort FROM send WHERE LFNr = $lfnr") || answer=empty
    [ "$answer" != empty ] && break
    sleep 0.1
  done
  # An answer holds the device's hex bytes; a failure is written as a word.
  if [[ $answer =~ ^(\ [0-9A-F]{2})+$ ]]; then
    pass "$1: send row $lfnr answered:$answer"
  else
    fail "$1: send row $lfnr answer \"$answer\" (30 s)"
  fi
}

echo "=== bootstrap: Debian $suite from $mirror (work directory $work)"
hooks=()
if [ -n "$cache" ]; then
  mkdir -p "$cache"
  hooks=(--skip=essential/unlink
         --setup-hook='mkdir -p "$1"/var/cache/apt/archives/'
         --setup-hook="sync-in $cache /var/cache/apt/archives/"
         --customize-hook="sync-out /var/cache/apt/archives $cache")
fi
if mmdebstrap --variant=apt --skip=cleanup/apt/lists "${hooks[@]}" \
     --include=systemd,systemd-sysv,dbus,mariadb-server,mariadb-client,odbc-mariadb,iproute2,procps \
     "$suite" "$ct" "$mirror" >"$log/mmdebstrap.log" 2>&1; then
  pass "bootstrap ($(du -sh "$ct" | cut -f1))"
else
  tail -n 30 "$log/mmdebstrap.log"
  fatal "bootstrap with mmdebstrap"
fi
[ -z "$cache" ] || find "$cache" -name '*.deb' -mtime +30 -delete

echo "=== apt install ./quelnet_*.deb ./quelnet-tools_*.deb"
v1=$(dpkg-deb -f "${debs[0]}" Version)
# Not booted: the container shares the host's network so apt reaches the
# mirror for the dependencies; it cannot start services.
if systemd-nspawn -q -D "$ct" --register=no --keep-unit --bind-ro="$work/debs:/srv/quelnet-debs" \
     env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
     "/srv/quelnet-debs/1/$(basename "${debs[0]}")" "/srv/quelnet-debs/1/$(basename "${tool_debs[0]}")" \
     >"$log/install.log" 2>&1; then
  pass "apt install quelnet $v1 and quelnet-tools, dependencies: $(grep -c '^Setting up' "$log/install.log") packages set up"
else
  tail -n 30 "$log/install.log"
  fatal "apt install of the packages"
fi

echo "=== file layout"
check "/usr/sbin/quelnet executable" test -x "$ct/usr/sbin/quelnet"
check "/etc/quelnet/Quelnet.ini 0640 root:quelnet" stat_is /etc/quelnet/Quelnet.ini '%a %U:%G' '640 root:quelnet'
check "/etc/quelnet/Quelnet.ini is a conffile" \
  grep -q '^ /etc/quelnet/Quelnet.ini ' <(chroot "$ct" dpkg-query -W -f='${Conffiles}\n' quelnet)
check "account quelnet is a system account in dialout" system_account_in_dialout
check "/var/log/quelnet and /var/lib/quelnet owned by quelnet" \
  all stat_is /var/log/quelnet '%F %U' 'directory quelnet' -- stat_is /var/lib/quelnet '%F %U' 'directory quelnet'
check "/lib/systemd/system/quelnet.service is the shipped unit" cmp -s "$ct/lib/systemd/system/quelnet.service" debian/quelnet.service
check "/usr/share/man/man8/quelnet.8.gz" test -f "$ct/usr/share/man/man8/quelnet.8.gz"
check "/usr/include/quelnet/ldv_wrapper.h" test -f "$ct/usr/include/quelnet/ldv_wrapper.h"
check "quelnet-tools: /usr/bin/qor_device_sim" test -x "$ct/usr/bin/qor_device_sim"
check "service neither enabled nor started by the installation" not_enabled

echo "=== boot the root with systemd (systemd-nspawn --boot, loopback only)"
# The database and the gateway's settings, written before the boot.
password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
cat >>"$ct/etc/odbc.ini" <<EOF
[$dsn]
Driver=MariaDB Unicode
SERVER=127.0.0.1
PORT=3306
DATABASE=$database
EOF
# Replaces the shipped default (a changed conffile from here on); cat keeps
# the file's owner and mode.
cat >"$ct/etc/quelnet/Quelnet.ini" <<EOF
[Database]
DsnName=$dsn
lastDatabase=$database
DbUser=quelnet
DbPassword=$password
[Quelnet]
Console=0
ComputerName=$computer
[Debug]
EOF
# The gateway needs a server that compares table names without regard to
# case; MariaDB takes the setting over for the data directory Debian made.
printf '[mysqld]\nlower_case_table_names = 1\n' >"$ct/etc/mysql/mariadb.conf.d/90-quelnet-check.cnf"
mkdir -p "$ct/srv/quelnet-schema"
cat schema/*.sql scripts/demo/config.sql >"$ct/srv/quelnet-schema/demo.sql"

systemd-nspawn -q -D "$ct" --boot --register=no --keep-unit --private-network \
  --bind-ro="$work/debs:/srv/quelnet-debs" </dev/null >"$log/console.log" 2>&1 &
ns_pid=$!
leader=
for ((i = 0; i < 300; i++)); do
  for c in $(pgrep -P "$ns_pid" 2>/dev/null); do
    [ "$(cat "/proc/$c/comm" 2>/dev/null)" = systemd ] && leader=$c
  done
  [ -n "$leader" ] && break
  kill -0 "$ns_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$leader" ]; then
  tail -n 30 "$log/console.log"
  echo "systemd did not start as PID 1 of the container (systemd-nspawn --boot failed; see above)"
  fatal "boot the root with systemd"
fi
# The manager's bus socket appears a moment after PID 1; until then
# systemctl has no answer.
state=
for ((i = 0; i < 1200; i++)); do
  state=$(in_ct systemctl is-system-running 2>/dev/null) || true
  case $state in running | degraded | maintenance | stopping) break ;; esac
  kill -0 "$ns_pid" 2>/dev/null || break
  sleep 0.1
done
if [ "$state" = running ]; then
  pass "systemd booted the root ($state)"
else
  in_ct systemctl --failed --no-pager 2>/dev/null || true
  fatal "systemd boot of the root: state \"$state\""
fi
check "the container has no network but loopback" loopback_only

echo "=== database (the root's MariaDB on 127.0.0.1:3306)"
if wait_for 60 in_ct mariadb -e 'SELECT 1' &&
   in_ct mariadb -e "CREATE DATABASE $database;
                     CREATE USER 'quelnet'@'localhost' IDENTIFIED BY '$password';
                     CREATE USER 'quelnet'@'127.0.0.1' IDENTIFIED BY '$password';
                     GRANT ALL ON $database.* TO 'quelnet'@'localhost';
                     GRANT ALL ON $database.* TO 'quelnet'@'127.0.0.1';" </dev/null &&
   in_ct mariadb -D "$database" <"$ct/srv/quelnet-schema/demo.sql"; then
  pass "database $database from schema/ and scripts/demo/config.sql"
else
  fatal "database setup"
fi
if in_ct runuser -u quelnet -- /usr/sbin/quelnet --config-dir=/etc/quelnet -check >"$log/check.log" 2>&1; then
  pass "quelnet -check as user quelnet"
else
  cat "$log/check.log"
  fail "quelnet -check as user quelnet"
fi

echo "=== the gateway under the shipped unit"
if in_ct systemd-run --quiet --unit=quelnet-check-sim --property=DynamicUser=yes \
     /usr/bin/qor_device_sim --port 10101 --gateway 127.0.0.1:10001 \
     --device 00:0A:gk=02 --device 00:0B:gk=02 --device 00:0C:gk=04 \
     --device 00:0D:gk=29 --device 00:0E:gk=3D:b="04 00 00" &&
   wait_for 15 simulator_ready; then
  pass "simulated LAN devices 11 to 15 on 127.0.0.1:10101 (qor_device_sim)"
else
  in_ct journalctl -u quelnet-check-sim -o cat --no-pager | tail -n 20
  fail "simulated LAN devices"
fi

# The gateway runs under a new PID, as user quelnet.
restarted_since() { # <old PID>
  local pid
  pid=$(in_ct systemctl show -p MainPID --value quelnet)
  [ -n "$pid" ] && [ "$pid" != 0 ] && [ "$pid" != "$1" ] && in_ct systemctl is-active -q quelnet
}
start_gateway() { # <label>
  if timeout 90 nsenter --target "$leader" --mount --uts --ipc --net --pid --root --wd -- \
       systemctl restart quelnet; then
    local pid user
    pid=$(in_ct systemctl show -p MainPID --value quelnet)
    user=$(in_ct ps -o user= -p "$pid" 2>/dev/null | tr -d ' ')
    if [ "$user" = quelnet ]; then
      pass "$1: systemctl start quelnet: active, ready (Type=notify), PID $pid runs as $user"
    else
      fail "$1: quelnet runs as \"$user\", not quelnet"
    fi
  else
    in_ct systemctl status quelnet --no-pager -l | tail -n 20
    in_ct journalctl -u quelnet -o cat --no-pager | tail -n 20
    fail "$1: systemctl start quelnet"
  fi
}
start_gateway "first install"
command_device "first install"
check "the log reached /var/log/quelnet/quelnet.log" log_written
check "/var/lib/quelnet exists (StateDirectory=)" test -d "$ct/var/lib/quelnet"
echo "--- exposure of the running unit: $(in_ct systemd-analyze security --no-pager quelnet 2>/dev/null | tail -n 1)"

echo "=== upgrade to a second build with a higher version"
v2="$v1+check1"
for deb in "$work"/debs/1/*.deb; do
  unpacked=$work/unpacked
  rm -rf "$unpacked"
  dpkg-deb -R "$deb" "$unpacked"
  sed -i "s/^Version: .*/Version: $v2/" "$unpacked/DEBIAN/control"
  if [ -f "$unpacked/etc/quelnet/Quelnet.ini" ]; then
    # The new build ships a different default: dpkg must keep the operator's file.
    echo "; default of $v2" >>"$unpacked/etc/quelnet/Quelnet.ini"
    (cd "$unpacked" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum >DEBIAN/md5sums)
  fi
  dpkg-deb -b "$unpacked" "$work/debs/2/" >/dev/null
done
rm -rf "$work/unpacked"
upgrade_debs=()
for deb in "$work"/debs/2/*.deb; do upgrade_debs+=("/srv/quelnet-debs/2/$(basename "$deb")"); done
pid_before=$(in_ct systemctl show -p MainPID --value quelnet)
ini_sum=$(sha256sum <"$ct/etc/quelnet/Quelnet.ini")
if in_ct env DEBIAN_FRONTEND=noninteractive apt-get install -y \
     -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold \
     "${upgrade_debs[@]}" \
     </dev/null >"$log/upgrade.log" 2>&1; then
  pass "apt install of $v2 over $v1"
else
  tail -n 30 "$log/upgrade.log"
  fail "apt install of $v2 over $v1"
fi
check "quelnet $v2 installed" installed_version_is "$v2"
check "the changed Quelnet.ini kept, the new default beside it as Quelnet.ini.dpkg-dist" \
  all ini_unchanged -- test -f "$ct/etc/quelnet/Quelnet.ini.dpkg-dist"
check "Quelnet.ini still 0640 root:quelnet" stat_is /etc/quelnet/Quelnet.ini '%a %U:%G' '640 root:quelnet'
check "the upgrade restarted the running gateway" restarted_since "$pid_before"
command_device "after the upgrade"

echo "=== apt remove"
in_ct systemctl stop quelnet-check-sim 2>/dev/null || true
if in_ct env DEBIAN_FRONTEND=noninteractive apt-get remove -y quelnet quelnet-tools </dev/null >"$log/remove.log" 2>&1; then
  pass "apt remove quelnet quelnet-tools"
else
  tail -n 30 "$log/remove.log"
  fail "apt remove quelnet quelnet-tools"
fi
check "the gateway stopped" gateway_stopped
check "/usr/sbin/quelnet and the simulators gone" all absent /usr/sbin/quelnet -- absent /usr/bin/qor_device_sim
check "settings kept: /etc/quelnet/Quelnet.ini unchanged" ini_unchanged
check "logs kept: /var/log/quelnet/quelnet.log and position.dat" \
  all test -s "$ct/var/log/quelnet/quelnet.log" -- test -f "$ct/var/log/quelnet/position.dat"
check "quelnet-tools, which has no conffile, left nothing" package_gone quelnet-tools

echo "=== apt purge"
if in_ct env DEBIAN_FRONTEND=noninteractive apt-get purge -y quelnet </dev/null >"$log/purge.log" 2>&1; then
  pass "apt purge quelnet"
else
  tail -n 30 "$log/purge.log"
  fail "apt purge quelnet"
fi
for d in /etc/quelnet /var/log/quelnet /var/lib/quelnet /lib/systemd/system/quelnet.service /usr/include/quelnet; do
  check "$d gone" absent "$d"
done
check "dpkg: quelnet purged" package_gone quelnet
check "dpkg: quelnet-tools purged" package_gone quelnet-tools
