#!/bin/sh
# Installs the Debian packages the build and the tests need, only those missing.
# Usage: tools/install-deps.sh [run|test|bench]
# The tests also add Wine's 32-bit part (wine32:i386, with the i386
# architecture): they run the i686 build and a 32-bit stand-in game.
set -e
mode=${1:-test}
pkgs="make cmake g++ pkg-config mingw-w64 wine wine64 xvfb xdotool x11-utils x11-apps imagemagick"
pkgs="$pkgs libasound2-dev python3 pulseaudio pulseaudio-utils"
pkgs="$pkgs fonts-dejavu-core"  # a fixed-pitch face for the info screen where Wine has no "Terminal" font
if [ "$mode" = test ] || [ "$mode" = bench ]; then
  pkgs="$pkgs wine32:i386 googletest libgtest-dev sox clang libclang-rt-14-dev"
  pkgs="$pkgs shellcheck pyflakes3 cppcheck"  # make lint
fi
# The benchmarks time Debian's xmp player beside the renderer (its speed only)
# and count instructions under valgrind when asked.
if [ "$mode" = bench ]; then
  pkgs="$pkgs xmp valgrind"
fi
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
echo "installing:$missing"
export DEBIAN_FRONTEND=noninteractive
case "$missing" in
  *:i386*)
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
      $sudo dpkg --add-architecture i386
    fi ;;
esac
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
