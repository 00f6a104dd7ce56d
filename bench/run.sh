#!/usr/bin/env bash
# Measures the download engine and the copy onto the device against the
# usual tools, on this machine. The downloads come from a static file server
# (nginx) on loopback, serving files generated on disk: it is faster than
# both clients, so the ratio to curl measures the engine, not the server.
#   download_whole     a 256 MB file in one piece, against curl
#   download_parts     the same file in 1 MB parts, against curl fetching the parts
#   download_parts64   the same file in 64 MB parts, against curl fetching the parts
#   parts64_peak_rss   peak resident memory during the 64 MB parts download,
#                      against the idle process plus two parts
#   copy               that file onto a tmpfs device folder, against cp
#   md5                the digest check of a 1 GB file, against md5sum
#   verified_copy      the copy read back from the device before it takes its
#                      name, against cp and md5sum of the copy
#   parts_peak_rss     peak resident memory during the 1 MB parts download,
#                      against the idle process plus two parts
# One line per figure: "name ours theirs ratio" (MB/s for speeds, ratio =
# ours / theirs; kB for memory, ratio = ours / bound). Cleans up after itself.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build/bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRANE_TESTS=OFF > /dev/null
cmake --build "$build" --target kestrane-bench > /dev/null

# The file server, from Debian's packages.
nginx=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx" ] || bash scripts/install-packages.sh nginx > /dev/null

size=$((256 * 1024 * 1024))
part=$((1024 * 1024))
part64=$((64 * 1024 * 1024))
scratch=$(mktemp -d)
device=$(mktemp -d /dev/shm/kestrane-bench.XXXXXX)
server_pid=
cleanup() {
    [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$scratch" "$device"
}
trap cleanup EXIT

# The file whole and cut into parts named as the engine asks for them:
# part00, part01, ..., part100, ...
www="$scratch/www"
mkdir -p "$www/parts" "$www/parts64" "$scratch/nginx"
head -c "$size" /dev/urandom > "$www/bench.bin"
cut_into_parts() {
    local folder=$1 bytes=$2 index=0
    while [ $((index * bytes)) -lt "$size" ]; do
        dd if="$www/bench.bin" of="$folder/$(printf 'part%02d' "$index")" bs="$bytes" \
            skip="$index" count=1 iflag=fullblock status=none
        index=$((index + 1))
    done
}
cut_into_parts "$www/parts" "$part"
cut_into_parts "$www/parts64" "$part64"

# nginx in the foreground on a free loopback port, everything it writes
# in the scratch folder.
start_server() {
    local port=$1
    cat > "$scratch/nginx/nginx.conf" <<CONF
daemon off;
user $(id -un);
worker_processes 2;
pid $scratch/nginx/nginx.pid;
error_log $scratch/nginx/error.log;
events { worker_connections 64; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 100000;
    default_type application/octet-stream;
    client_body_temp_path $scratch/nginx/body;
    proxy_temp_path $scratch/nginx/proxy;
    fastcgi_temp_path $scratch/nginx/fastcgi;
    uwsgi_temp_path $scratch/nginx/uwsgi;
    scgi_temp_path $scratch/nginx/scgi;
    server { listen 127.0.0.1:$port; root $www; }
}
CONF
    "$nginx" -p "$scratch/nginx" -c "$scratch/nginx/nginx.conf" -e "$scratch/nginx/error.log" &
    server_pid=$!
    for _ in $(seq 50); do
        curl -sf -o /dev/null "http://127.0.0.1:$port/parts/part00" && return 0
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
    return 1
}
port=
for candidate in $(shuf -i 20000-60000 -n 20); do
    if start_server "$candidate"; then port=$candidate; break; fi
done
[ -n "$port" ] || { echo "the file server did not start" >&2; cat "$scratch/nginx/error.log" >&2; exit 1; }
base="http://127.0.0.1:$port"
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
# curl fetching the parts of a folder one after the other, on one connection,
# into one file as the engine does.
curl_parts_time() {
    local folder=$1 bytes=$2 start
    start=$(now)
    curl -sf "$base/$folder/part[00-$(printf '%02d' $((size / bytes - 1)))]" > "$scratch/curl-download"
    awk -v s="$start" -v e="$(now)" 'BEGIN { print e - s }'
}
# The better time of three runs of a download in parts, and the memory of
# the run that used most above its idle process: "<seconds> <idle kB> <peak kB>".
ours_parts_runs() {
    local folder=$1 bytes=$2 best= idle=0 peak=0
    for _ in 1 2 3; do
        read -r seconds _ run_idle run_peak < <("$bench" download "$base/$folder" "$size" "$bytes" "$scratch")
        best=$(awk -v a="$best" -v b="$seconds" 'BEGIN { print (a == "" || b < a) ? b : a }')
        if [ $((run_peak - run_idle)) -gt $((peak - idle)) ]; then idle=$run_idle peak=$run_peak; fi
    done
    echo "$best $idle $peak"
}

# Downloads, from the page cache. Each side writes into the same work directory.
cat "$www/bench.bin" "$www/parts/"* "$www/parts64/"* > /dev/null
curl_whole=$(best_of_three curl_time -o "$scratch/curl-download" "$base/bench.bin")
ours_whole=$(best_of_three "$bench" download "$base/bench.bin" "$size" 0 "$scratch")
curl_parts=$(best_of_three curl_parts_time parts "$part")
read -r ours_parts idle peak < <(ours_parts_runs parts "$part")
curl_parts64=$(best_of_three curl_parts_time parts64 "$part64")
read -r ours_parts64 idle64 peak64 < <(ours_parts_runs parts64 "$part64")
line download_whole_MBps "$(rate "$size" "$ours_whole")" "$(rate "$size" "$curl_whole")"
line download_parts_MBps "$(rate "$size" "$ours_parts")" "$(rate "$size" "$curl_parts")"
line download_parts64_MBps "$(rate "$size" "$ours_parts64")" "$(rate "$size" "$curl_parts64")"
line parts64_peak_rss_kB "$peak64" $((idle64 + 2 * part64 / 1024))
kill "$server_pid" 2>/dev/null || true
wait "$server_pid" 2>/dev/null || true
server_pid=
rm -rf "$www"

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
