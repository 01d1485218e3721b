#!/usr/bin/env bash
# Installs the Debian packages the gateway, its tests and its demo need,
# when any of them is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config clang python3
  unixodbc unixodbc-dev odbc-mariadb
  mariadb-server-core mariadb-client-core
  libasio-dev libsystemd-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
