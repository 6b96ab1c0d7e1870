#!/bin/sh
# Runs the fuzz targets built in FUZZ_BUILD (make fuzz-build).
#   fuzz.sh FUZZ_BUILD check SECONDS
#     each target replays its seeds and kept reproducers, then fuzzes SECONDS
#     from seed 1; fails with the log's end on any finding.
#   fuzz.sh FUZZ_BUILD campaign SECONDS WORKERS
#     both targets at once for SECONDS, WORKERS processes in all (libFuzzer
#     -jobs/-workers), then the executions, their rate, the coverage of the
#     grown corpora and the findings. Fails when there is a finding.
set -u
build=$(cd "$1" && pwd)
mode=$2
seconds=$3
workers=${4:-1}
here=$(cd "$(dirname "$0")" && pwd)
targets="loader player"
flags="-timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048"

inputs() {  # the target's corpus, seeds and kept reproducers
    echo "$build/corpus/$1 $build/seeds/$1"
    [ -d "$here/regressions/$1" ] && echo "$here/regressions/$1"
    true
}

binary() { echo "$build/tests/fuzz/$1_fuzz"; }

findings() {  # artifacts left in folder $1
    ls "$1" 2>/dev/null | grep -E '^(crash|leak|timeout|oom)-' | wc -l
}

if [ "$mode" = check ]; then
    # From the seeds and the kept reproducers alone (not a campaign's corpus),
    # so that it takes the same short time on every machine and checkout.
    for t in $targets; do
        log=$build/$t-check.log
        art=$build/artifacts/check-$t
        smoke=$build/smoke/$t
        rm -rf "$art" "$smoke" && mkdir -p "$art" "$smoke"
        seeds="$build/seeds/$t"
        [ -d "$here/regressions/$t" ] && seeds="$seeds $here/regressions/$t"
        if ! $(binary $t) $flags -artifact_prefix="$art/" -runs=0 "$smoke" $seeds > "$log" 2>&1 ||
           ! $(binary $t) $flags -artifact_prefix="$art/" -seed=1 -max_total_time="$seconds" \
                -print_final_stats=1 "$smoke" $seeds >> "$log" 2>&1; then
            tail -40 "$log"
            echo "fuzz: $t found a fault; reproducer in $art"
            exit 1
        fi
        runs=$(grep -h 'stat::number_of_executed_units' "$log" | awk '{print $2}')
        echo "fuzz: $t seeds replayed, then $runs runs in ${seconds} s from seed 1 without a finding"
    done
    exit 0
fi

[ "$mode" = campaign ] || { echo "usage: fuzz.sh FUZZ_BUILD check|campaign SECONDS [WORKERS]" >&2; exit 2; }
each=$((workers / 2))
[ "$each" -ge 1 ] || each=1
started=$(date +%s)
for t in $targets; do
    logs=$build/campaign/$t
    art=$build/artifacts/$t
    rm -rf "$logs" && mkdir -p "$logs" "$art" "$build/corpus/$t"
    # shellcheck disable=SC2046
    (cd "$logs" && $(binary $t) $flags -artifact_prefix="$art/" -jobs=$each -workers=$each \
        -max_total_time="$seconds" -print_final_stats=1 $(inputs $t) > driver.log 2>&1) &
done
wait
elapsed=$(( $(date +%s) - started ))
total=0
status=0
for t in $targets; do
    logs=$build/campaign/$t
    runs=$(cat "$logs"/fuzz-*.log 2>/dev/null | awk '/stat::number_of_executed_units/ {n += $2} END {print n + 0}')
    total=$((total + runs))
    # The coverage of everything the campaign kept, measured by one replay.
    # shellcheck disable=SC2046
    cov=$($(binary $t) $flags -runs=0 $(inputs $t) 2>&1 | grep -m1 -E 'INITED|DONE' | sed -E 's/.*(cov: [0-9]+ ft: [0-9]+ corp: [^ ]+).*/\1/')
    found=$(findings "$build/artifacts/$t")
    [ "$found" -eq 0 ] || status=1
    echo "fuzz: $t: $runs executions in ${elapsed} s ($((runs / (elapsed > 0 ? elapsed : 1))) per second, $each workers), $cov, $found findings"
done
echo "fuzz: both targets: $total executions, $((total / (elapsed > 0 ? elapsed : 1))) per second"
[ "$status" -eq 0 ] || echo "fuzz: reproducers in $build/artifacts"
exit $status
