#!/bin/sh
# Installs the Debian packages the build and the tests need, only those missing.
# Usage: tools/install-deps.sh [run|test]
set -e
mode=${1:-test}
pkgs="make cmake g++ pkg-config mingw-w64 wine wine64 xvfb xdotool x11-utils x11-apps imagemagick libasound2-dev python3 pulseaudio pulseaudio-utils"
if [ "$mode" = test ]; then
  pkgs="$pkgs googletest libgtest-dev sox clang libclang-rt-14-dev"
  pkgs="$pkgs fonts-dejavu-core"  # the fixed-pitch face the display tests map "Terminal" to under Wine
fi
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
echo "installing:$missing"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
