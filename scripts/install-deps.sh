#!/usr/bin/env bash
# Installs the Debian packages that building and testing mesfit need, when
# they are missing. As root it installs them; any other user is told the
# one command to run.
set -eu
packages=(g++ cmake make libsdl2-dev libpng-dev googletest libgtest-dev libbenchmark-dev
          xvfb xdotool x11-apps imagemagick valgrind
          libmpfr-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "mesfit needs these packages; run:" >&2
  echo "  sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q "${missing[@]}"
