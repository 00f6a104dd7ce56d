#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into the given folder and runs each
# for a bounded time; a crash, a leak or a sanitizer report fails the run.
# Usage: bash fuzz/run-fuzzers.sh <build-dir> [seconds per target]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: run-fuzzers.sh <build-dir> [seconds]}
seconds=${2:-20}
targets=(fuzz_identity_line fuzz_poi_reader fuzz_reply_reader fuzz_getopt fuzz_reply)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKESTRANE_FUZZ=ON -DKESTRANE_TESTS=OFF -DCMAKE_CXX_COMPILER=clang++
cmake --build "$build" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=1:detect_leaks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/.ci/lsan.supp:print_suppressions=0}
for target in "${targets[@]}"; do
    seeds="fuzz/corpus/${target#fuzz_}"
    seeds=${seeds/identity_line/identity}
    seeds=${seeds/poi_reader/pois}
    # Both reply targets read the same replies.
    seeds=${seeds/reply_reader/reply}
    corpus="$build/corpus/$target"
    mkdir -p "$corpus"
    echo "== $target for ${seconds}s"
    "$build/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=4096 -max_len=65536 \
        -artifact_prefix="$build/$target-" "$corpus" "$seeds"
done
