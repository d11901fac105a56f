#!/bin/sh
# Today's spend, the program's scan beside the independent script, on every profile.
# Usage: bench/spend/run.sh SPEND_BENCH [DATA_FOLDER]
# SPEND_BENCH is the built benchmark (a release build with MIREVANE_BENCH=ON). The data are
# generated once into DATA_FOLDER (default /tmp/spend-bench; about 2 GB) with a fixed seed.
set -eu
bench=$1
data=${2:-/tmp/spend-bench}
here=$(dirname "$0")
export TZ=UTC

if [ ! -f "$data/now" ]; then
    mkdir -p "$data"
    date +%s%3N > "$data/now"
fi
now=$(cat "$data/now")
today=$(date -u -d "@$((now / 1000))" +%Y-%m-%d)
for profile in typical heavy pathological; do
    if [ ! -d "$data/$profile" ]; then
        node "$here/generate.mjs" --profile "$profile" --now "$now" --seed 1 "$data/$profile"
    fi
done

for profile in typical heavy pathological; do
    echo "== $profile: $(du -sh "$data/$profile" | cut -f1)"
    cat "$data/$profile/projects"/*/*.jsonl > /dev/null
    /usr/bin/time -f "script: %e s, peak %M KiB" node "$here/scan.mjs" --today "$today" --zone UTC "$data/$profile"
    /usr/bin/time -f "script, lines only: %e s" node "$here/scan.mjs" --lines-only --today "$today" --zone UTC \
        "$data/$profile" > /dev/null
done

# One process per profile, so each peak memory figure is its own.
for index in 0 1 2; do
    SPEND_BENCH_DATA=$data SPEND_BENCH_NOW=$now "$bench" \
        --benchmark_filter="(full_day|read_only|split_only|no_change)/$index(/|\$)" --benchmark_counters_tabular=true
done
SPEND_BENCH_DATA=$data SPEND_BENCH_NOW=$now "$bench" --benchmark_filter='^(steady|live)' \
    --benchmark_counters_tabular=true
