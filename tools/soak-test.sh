#!/bin/sh
# Runs the end-to-end tests N times in a row and prints how often each passed.
# With --load it first starts one busy loop per core it may use (nproc, which
# honours taskset) at its own priority, and stops them when it ends. With
# --parallel J each round runs J tests at once (`ctest -j J`, as `make test`
# does), else one at a time.
# Usage: tools/soak-test.sh N [--load] [--parallel J]      (BUILD=build, JOBS=nproc)
#   taskset -c 0,1 tools/soak-test.sh 10 --load    as on a busy 2-core machine
#   tools/soak-test.sh 3 --load --parallel 15      as `make test` on 15 cores
set -e
usage="usage: tools/soak-test.sh N [--load] [--parallel J]"
rounds=${1:?$usage}
shift
load=
parallel=1
while [ $# -gt 0 ]; do
  case $1 in
    --load) load=--load ;;
    --parallel) parallel=${2:?$usage}; shift ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
  shift
done
build=${BUILD:-build}
jobs=${JOBS:-$(nproc)}
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
make windows windows-i686 native BUILD="$build" JOBS="$jobs" >/dev/null
native=$build/native
logs=$native/soak
rm -rf "$logs"
mkdir -p "$logs"

loops=""
stop_load() {
  for pid in $loops; do kill "$pid" 2>/dev/null || true; done
  for pid in $loops; do wait "$pid" 2>/dev/null || true; done
  loops=""
}
trap 'stop_load' EXIT
trap 'stop_load; exit 130' INT TERM
if [ "$load" = --load ]; then
  n=$(nproc)
  i=0
  while [ "$i" -lt "$n" ]; do
    sh -c 'while :; do :; done' &
    loops="$loops $!"
    i=$((i + 1))
  done
  echo "load: $n busy loops"
fi
echo "tests at once: $parallel"

suites=$(cd "$native" && ctest -N -L e2e | sed -n 's/^ *Test *#[0-9]*: //p')
start=$(date +%s)
round=1
while [ "$round" -le "$rounds" ]; do
  t0=$(date +%s)
  (cd "$native" && ctest --output-on-failure -j "$parallel" -L e2e) > "$logs/round-$round.log" 2>&1 || true
  t1=$(date +%s)
  failed=$(sed -n 's/^[[:space:]]*[0-9]* - \(e2e_[A-Za-z0-9_.]*\) .*/\1/p' "$logs/round-$round.log" | tr '\n' ' ')
  echo "round $round: $((t1 - t0)) s, failed: ${failed:-none}"
  round=$((round + 1))
done
stop_load
end=$(date +%s)

echo "passes of $rounds rounds (logs in $logs):"
for s in $suites; do
  passes=$(cat "$logs"/round-*.log | grep -c "Test *#[0-9]*: $s \.*[ ]*Passed" || true)
  printf '  %-100s %s/%s\n' "$s" "$passes" "$rounds"
done
echo "wall time: $((end - start)) s"
