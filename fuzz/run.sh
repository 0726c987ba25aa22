#!/usr/bin/env bash
# Builds the fuzz targets with clang (AddressSanitizer + UBSan) into build-fuzz/ and
# runs each on its committed corpus for a bounded time. Fails when any target reports a
# crash, a leak, a sanitizer finding or a hang; the input that did it is kept in
# build-fuzz/artifacts/<target>/. New inputs a run finds go to build-fuzz/corpus/<target>;
# the committed corpus in fuzz/corpus is only read.
#
#   bash fuzz/run.sh [SECONDS] [TARGET...]     (default: 30 s each, every target)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
shift || true
build=build-fuzz

CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBLIMMERTON_WERROR=ON -DBLIMMERTON_BUILD_GUI=OFF -DBLIMMERTON_BUILD_TESTS=OFF -DBLIMMERTON_BUILD_DEMO=OFF \
    -DBLIMMERTON_BUILD_FUZZ=ON -DBLIMMERTON_SANITIZE=address,undefined >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for source in fuzz/*_fuzzer.cpp; do
        name=$(basename "$source" _fuzzer.cpp)
        targets+=("$name")
    done
fi
ninja -C "$build" -j"${BLIMMERTON_JOBS:-$(nproc)}" "${targets[@]/%/_fuzzer}"

failed=()
for target in "${targets[@]}"; do
    work="$build/corpus/$target"
    artifacts="$build/artifacts/$target"
    log="$build/fuzz-$target.log"
    mkdir -p "$work" "$artifacts"
    options=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1
             -artifact_prefix="$artifacts/")
    [ -f "fuzz/dict/$target.dict" ] && options+=(-dict="fuzz/dict/$target.dict")
    printf -- '-- %s (%s s)' "$target" "$seconds"
    if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$build/fuzz/${target}_fuzzer" "${options[@]}" "$work" "fuzz/corpus/$target" >"$log" 2>&1; then
        echo ": $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') runs, no finding"
    else
        echo ": FINDING"
        tail -n 60 "$log"
        failed+=("$target")
    fi
done

if [ ${#failed[@]} -ne 0 ]; then
    echo "fuzz targets with findings: ${failed[*]} (inputs in $build/artifacts/)"
    exit 1
fi
