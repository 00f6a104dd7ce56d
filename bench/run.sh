#!/usr/bin/env bash
# Measures the download engine and the copy onto the device against the
# usual tools, on this machine, with the stand-in services on loopback:
#   download_whole   a 256 MB file in one piece, against curl
#   download_parts   the same file in 1 MB parts, against curl fetching the parts
#   copy             that file onto a tmpfs device folder, against cp
#   md5              the digest check of a 1 GB file, against md5sum
#   verified_copy    the copy read back from the device before it takes its
#                    name, against cp and md5sum of the copy
#   parts_peak_rss   peak resident memory during the parts download, against
#                    the idle process plus two parts
# One line per figure: "name ours theirs ratio" (MB/s for speeds, ratio =
# ours / theirs; kB for memory, ratio = ours / bound). Cleans up after itself.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build/bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRANE_TESTS=OFF > /dev/null
cmake --build "$build" --target kestrane-bench kestrane-standin > /dev/null

size=$((256 * 1024 * 1024))
part=$((1024 * 1024))
scratch=$(mktemp -d)
device=$(mktemp -d /dev/shm/kestrane-bench.XXXXXX)
standin_pid=
cleanup() {
    [ -z "$standin_pid" ] || kill "$standin_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$scratch" "$device"
}
trap cleanup EXIT

cat > "$scratch/scenario.json" <<JSON
{ "resources": [ { "resource_name": "geo_map", "resource_type": "p", "file_name": "bench.bin",
                   "part_size": $part, "file": { "generated_size": $size, "seed": 5 } } ] }
JSON
"$build/standin/kestrane-standin" --scenario "$scratch/scenario.json" \
    --port-file "$scratch/port" > "$scratch/standin.log" 2>&1 &
standin_pid=$!
for _ in $(seq 300); do [ -s "$scratch/port" ] && break; sleep 0.1; done
[ -s "$scratch/port" ] || { echo "the stand-in services did not start" >&2; exit 1; }
base="http://127.0.0.1:$(cat "$scratch/port")/files/geo_map/p"
bench="$build/bench/kestrane-bench"
# The digest check writes a debug line when it fails, as it does here on purpose.
export QT_LOGGING_RULES="default.debug=false"

now() { date +%s.%N; }
# MB/s of a byte count over seconds.
rate() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f", b / s / 1e6 }'; }
line() { awk -v n="$1" -v o="$2" -v t="$3" 'BEGIN { printf "%s %s %s %.3f\n", n, o, t, o / t }'; }
# The better of three runs of a command that prints "<seconds> ..." first.
best_of_three() {
    local best=
    for _ in 1 2 3; do
        local seconds
        seconds=$("$@" | awk '{ print $1 }')
        best=$(awk -v a="$best" -v b="$seconds" 'BEGIN { print (a == "" || b < a) ? b : a }')
    done
    echo "$best"
}
curl_time() {
    local start
    start=$(now)
    curl -sf "$@"
    awk -v s="$start" -v e="$(now)" 'BEGIN { print e - s }'
}

# Downloads. Each side writes into the same work directory.
curl_whole=$(best_of_three curl_time -o "$scratch/curl-download" "$base/bench.bin")
ours_whole=$(best_of_three "$bench" download "$base/bench.bin" "$size" 0 "$scratch")
parts_last=$(printf '%02d' $((size / part - 1)))
curl_parts=$(best_of_three curl_time -o "$scratch/curl-download" "$base/parts/part[00-$parts_last]")
# The better time of three runs; the memory of the run that used most.
ours_parts= idle=0 peak=0
for _ in 1 2 3; do
    read -r seconds _ run_idle run_peak < <("$bench" download "$base/parts" "$size" "$part" "$scratch")
    ours_parts=$(awk -v a="$ours_parts" -v b="$seconds" 'BEGIN { print (a == "" || b < a) ? b : a }')
    if [ $((run_peak - run_idle)) -gt $((peak - idle)) ]; then idle=$run_idle peak=$run_peak; fi
done
line download_whole_MBps "$(rate "$size" "$ours_whole")" "$(rate "$size" "$curl_whole")"
line download_parts_MBps "$(rate "$size" "$ours_parts")" "$(rate "$size" "$curl_parts")"

# The copy of the downloaded file onto a device folder in memory.
cp_copy() {
    local start
    start=$(now)
    cp "$scratch/bench-download" "$device/cp-copy"
    awk -v s="$start" -v e="$(now)" 'BEGIN { print e - s }'
    rm -f "$device/cp-copy"
}
ours_copy_run() {
    "$bench" copy "$scratch/bench-download" "$device"
    rm -rf "$device/maps"
}
cat "$scratch/bench-download" > /dev/null
theirs_copy=$(best_of_three cp_copy)
ours_copy=$(best_of_three ours_copy_run)
line copy_MBps "$(rate "$size" "$ours_copy")" "$(rate "$size" "$theirs_copy")"
rm -f "$scratch/bench-download" "$scratch/curl-download"

# The digest check of a 1 GB file, read from the page cache by both.
gigabyte=$((1024 * 1024 * 1024))
head -c "$gigabyte" /dev/urandom > "$scratch/big"
cat "$scratch/big" > /dev/null
md5sum_time() {
    local start
    start=$(now)
    md5sum "$scratch/big" > /dev/null
    awk -v s="$start" -v e="$(now)" 'BEGIN { print e - s }'
}
theirs_md5=$(best_of_three md5sum_time)
ours_md5=$(best_of_three "$bench" md5 "$scratch/big")
line md5_MBps "$(rate "$gigabyte" "$ours_md5")" "$(rate "$gigabyte" "$theirs_md5")"

# Memory: the idle process plus two parts is the bound.
line parts_peak_rss_kB "$peak" $((idle + 2 * part / 1024))

# The verified copy: ours until it is read back and in place, against cp and
# md5sum of what cp wrote.
size=$((256 * 1024 * 1024))
head -c "$size" /dev/urandom > "$scratch/bench-download"
cp_md5() {
    local start
    start=$(now)
    cp "$scratch/bench-download" "$device/cp-copy"
    md5sum "$device/cp-copy" > /dev/null
    awk -v s="$start" -v e="$(now)" 'BEGIN { print e - s }'
    rm -f "$device/cp-copy"
}
ours_verified_run() {
    "$bench" verified-copy "$scratch/bench-download" "$device"
    rm -rf "$device/maps" "$device/lumo"
}
theirs_verified=$(best_of_three cp_md5)
ours_verified=$(best_of_three ours_verified_run)
line verified_copy_MBps "$(rate "$size" "$ours_verified")" "$(rate "$size" "$theirs_verified")"
rm -f "$scratch/bench-download"
