#!/usr/bin/env bash
# Builds the gateway and runs it in console mode in a private program
# directory (.state/demo). Press "B" or Ctrl+C to stop it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-deps.sh
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target quelnet
state=$root/.state/demo
mkdir -p "$state"
cp "$root/build/quelnet" "$state/quelnet"
[ -f "$state/Quelnet.ini" ] || printf '[Database]\nlastDatabase=quelnet_demo\n[Quelnet]\nConsole=1\n[Debug]\n' >"$state/Quelnet.ini"
chmod 600 "$state/Quelnet.ini"
cd "$state"
exec ./quelnet
