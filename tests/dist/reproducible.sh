#!/bin/sh
# Builds the shipped programs (trainer and xmrender, x86_64 and i686), the
# tune the native xmrender exports and the release archive twice from the same
# sources, copied into two folders of different names and path lengths, and
# requires identical bytes.
#   JOBS (default 4): parallel compile jobs per build.
set -eu
here=$(cd "$(dirname "$0")/../.." && pwd)
jobs=${JOBS:-4}
work=$(mktemp -d "${TMPDIR:-/tmp}/orvalis-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
# One date for both archives (the archive's entries carry it), the one that
# `make dist` takes; the builds themselves must not need it.
epoch=$(git -C "$here" log -1 --format=%ct 2>/dev/null || echo 315532800)
unset SOURCE_DATE_EPOCH

copy() {
    mkdir -p "$1"
    if git -C "$here" rev-parse --git-dir >/dev/null 2>&1; then
        # Tracked and new files as they are in the working tree.
        (cd "$here" && git ls-files -z --cached --others --exclude-standard | xargs -0 sh -c \
            'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh | tar -c --null -T - -f -) | tar -x -C "$1"
    else
        (cd "$here" && tar -c --exclude=./build --exclude=./dist -f - .) | tar -x -C "$1"
    fi
}

build() {
    src=$1
    for arch in x86_64 i686; do
        cmake -S "$src" -B "$src/out-$arch" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-$arch.cmake" >/dev/null
        cmake --build "$src/out-$arch" -j "$jobs" --target orvalis-trainer xmrender >/dev/null
    done
    # The tune the archive carries, exported by the native xmrender.
    cmake -S "$src" -B "$src/out-native" -DORVALIS_TESTS=OFF >/dev/null
    cmake --build "$src/out-native" -j "$jobs" --target tune >/dev/null
    SOURCE_DATE_EPOCH=$epoch python3 "$src/tools/mkdist.py" "$src/out-x86_64" "$src/out-i686" "$src/dist" \
        "$src/out-native/orvalis-trainer-tune.xm" >/dev/null
}

first="$work/a/orvalis"
second="$work/second-copy/trainer-source"
copy "$first"
copy "$second"
build "$first"
build "$second"

status=0
for f in out-x86_64/orvalis-trainer.exe out-x86_64/xmrender.exe out-i686/orvalis-trainer.exe out-i686/xmrender.exe \
         out-native/orvalis-trainer-tune.xm \
         "dist/$(cd "$first/dist" && ls)"; do
    if cmp -s "$first/$f" "$second/$f"; then
        echo "reproducible: $f identical ($(wc -c < "$first/$f") bytes)"
    else
        echo "reproducible: $f DIFFERS between $first and $second" >&2
        cmp "$first/$f" "$second/$f" | head -1 >&2 || true
        status=1
    fi
done
exit $status
