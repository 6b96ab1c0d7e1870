#!/bin/sh
# The engine as another project uses it: installs the native build into a
# fresh prefix, builds tests/consumer against it with pkg-config and with
# find_package, and from the sources with add_subdirectory of the project and
# of the engine folder, then checks that each renders xmrender's bytes.
# Usage: run_consumer.sh NATIVE_BUILD SOURCE_DIR WORK_DIR
set -eu
build=$1 source=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
test -f "$prefix/include/orvmusic/orvmusic.h"
pc=$(find "$prefix" -name orvmusic.pc)
modules="$source/resources/music.xm $source/tests/fixtures/fx_flow.xm $source/tests/fixtures/fx_vibrato_tremolo.xm"
for m in $modules; do "$build/xmrender" -q "$m" -o "$work/$(basename "$m").raw"; done

check() {  # check NAME PROGRAM
    for m in $modules; do
        "$2" "$m" "$work/$1-$(basename "$m").raw" >/dev/null
        cmp "$work/$(basename "$m").raw" "$work/$1-$(basename "$m").raw"
    done
    echo "$1: xmrender's bytes"
}

# pkg-config: the link line a static link needs comes with it.
PKG_CONFIG_PATH=$(dirname "$pc")
export PKG_CONFIG_PATH
# The flags are words to split, as a makefile would.
# shellcheck disable=SC2046
cc -std=c99 -pedantic -Wall -Wextra -Werror "$source/tests/consumer/consumer.c" -o "$work/consumer-pkgconfig" \
  $(pkg-config --cflags --libs orvmusic)
check pkg-config "$work/consumer-pkgconfig"

cmake -S "$source/tests/consumer" -B "$work/package" -DORVMUSIC_USE=package -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/package" -j 6 >/dev/null
check find_package "$work/package/consumer"

for use in project engine; do
  cmake -S "$source/tests/consumer" -B "$work/$use" -DORVMUSIC_USE=$use -DORVMUSIC_SOURCE="$source" >/dev/null
  cmake --build "$work/$use" -j 6 >/dev/null
  check "add_subdirectory ($use)" "$work/$use/consumer"
done
rm -rf "$work"
