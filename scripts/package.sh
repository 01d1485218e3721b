#!/usr/bin/env bash
# Builds the Debian packages quelnet and quelnet-tools from this tree with
# Debian's own tooling (debhelper, its CMake build system) into dist/, runs
# lintian on them and prints systemd's exposure rating of the shipped unit.
#   scripts/package.sh
# The build runs in a copy of the tree (tracked and untracked, not ignored
# files) under a temporary directory, so the tree itself stays clean.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

packages=(build-essential debhelper dpkg-dev fakeroot lintian cmake ninja-build pkg-config
          unixodbc-dev libasio-dev libsystemd-dev libssl-dev systemd)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

version=$(dpkg-parsechangelog -l debian/changelog -S Version)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=$work/quelnet-$version
mkdir -p "$src"
git ls-files -co --exclude-standard -z | tar --null -cf - -T - | tar -xf - -C "$src"

echo "=== dpkg-buildpackage (quelnet $version)"
(cd "$src" && DEB_BUILD_OPTIONS="parallel=$(nproc) nocheck" dpkg-buildpackage -b -uc -us >"$work/build.log" 2>&1) || {
  tail -n 60 "$work/build.log" >&2
  echo "=== dpkg-buildpackage failed" >&2
  exit 1
}
mkdir -p dist
rm -f dist/*.deb
cp "$work"/*.deb dist/
ls -l dist/*.deb

echo "=== lintian"
lintian --fail-on error,warning --info dist/*.deb

echo "=== systemd-analyze security of the shipped unit"
systemd-analyze security --offline=yes --no-pager debian/quelnet.service | tail -n 1
echo "=== packages in dist/"
