#!/usr/bin/env bash
# Builds the fuzz targets with clang (AddressSanitizer + UBSan) into build-fuzz/ and runs
# each on its committed corpus. Fails when any target reports a crash, a leak, a sanitizer
# finding or a hang; the input that did it is kept in build-fuzz/artifacts/<target>/.
#
#   bash fuzz/run.sh [TARGET...]            the check CI runs: a fixed seed and number of
#                                           runs per target, so the same commit gives the same
#                                           verdict on any machine, however fast
#   bash fuzz/run.sh SECONDS [TARGET...]    exploration by time, for people: new inputs found
#                                           are kept in build-fuzz/corpus/<target> for the next
#                                           exploration; copy the good ones into fuzz/corpus
#
# The check repeats exactly because everything that could steer libFuzzer by chance is
# pinned: the seed, the run count, address-space randomisation (off, since some branches
# compare addresses), comparison tracing (off, since it feeds compared values, addresses
# among them, back into the inputs), and the bzip2 pool (no threads, its work in a fixed
# order on the fuzzing thread). Exploration keeps comparison tracing and the pool's threads.
# A finding of the check is reproduced anywhere by running the target on the saved input.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=
if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then
    seconds=$1
    shift
fi
build=build-fuzz

CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBLIMMERTON_WERROR=ON -DBLIMMERTON_BUILD_GUI=OFF -DBLIMMERTON_BUILD_TESTS=OFF -DBLIMMERTON_BUILD_DEMO=OFF \
    -DBLIMMERTON_BUILD_FUZZ=ON -DBLIMMERTON_SANITIZE=address,undefined >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for source in fuzz/*_fuzzer.cpp; do
        targets+=("$(basename "$source" _fuzzer.cpp)")
    done
fi
jobs=${BLIMMERTON_JOBS:-$(nproc)}
ninja -C "$build" -j"$jobs" "${targets[@]/%/_fuzzer}"

# Runs of the check, sized so that the whole leg takes a few minutes on two cores. The
# decoders' targets run their inputs through three decoders with allocations of a block's
# size, two orders of magnitude slower than the text parsers. The block decoder's target
# edits block fields, so nearly every input decodes whole blocks: fewer runs, each deeper.
runs_of() {
    case $1 in
        bzip2 | bspatch) echo 30000 ;;
        bzip2_block) echo 6500 ;;
        manifest | users_xz | users_json | resume_record) echo 150000 ;;
        *) echo 300000 ;;
    esac
}
# Inputs of the decoders' targets are kept small, so that their runs go through the code
# paths many times over rather than through a few large blocks.
max_len_of() {
    case $1 in
        bzip2 | bspatch | bzip2_block) echo 4096 ;;
    esac
}

run_target() {  # target: prints one line, exit status 1 on a finding
    local target=$1 work artifacts log options status=0
    artifacts="$build/artifacts/$target"
    log="$build/fuzz-$target.log"
    mkdir -p "$artifacts"
    options=(-timeout=60 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/")
    [ -f "fuzz/dict/$target.dict" ] && options+=(-dict="fuzz/dict/$target.dict")
    local max_len
    max_len=$(max_len_of "$target")
    [ -z "$max_len" ] || options+=(-max_len="$max_len")
    local binary="$build/fuzz/${target}_fuzzer" run
    local sanitizers=(ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
    if [ -n "$seconds" ]; then
        work="$build/corpus/$target"
        mkdir -p "$work"
        options+=(-max_total_time="$seconds")
        run=(env "${sanitizers[@]}" "$binary")
    else
        # An empty directory for what the check finds: what earlier runs left must not steer
        # it. The environment and every path are fixed too (relative to the checkout), since
        # their length moves the stack, whose addresses some branches compare.
        work="$build/check/$target"
        rm -rf "$work"
        mkdir -p "$work"
        options+=(-seed=1 -runs="$(runs_of "$target")" -use_cmp=0 -reload=0)
        run=(env -i PATH=/usr/bin:/bin "${sanitizers[@]}" BLIMMERTON_FUZZ_POOL_THREADS=0 setarch "$(uname -m)" -R "$binary")
    fi
    "${run[@]}" "${options[@]}" "$work" "fuzz/corpus/$target" >"$log" 2>&1 || status=$?
    [ -n "$seconds" ] || rm -rf "$work"
    if [ "$status" -eq 0 ]; then
        echo "-- $target: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') runs," \
            "$(grep DONE "$log" | grep -o 'cov: [0-9]* ft: [0-9]*'), no finding"
        return 0
    fi
    echo "-- $target: FINDING"
    tail -n 60 "$log"
    return 1
}

# The targets are independent: as many at once as there are processors.
failed=()
for target in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
        wait -n || true
    done
    rm -f "$build/fuzz-$target.failed"
    (run_target "$target" >"$build/fuzz-$target.summary" || touch "$build/fuzz-$target.failed") &
done
wait
for target in "${targets[@]}"; do
    cat "$build/fuzz-$target.summary"
    [ ! -e "$build/fuzz-$target.failed" ] || failed+=("$target")
done

if [ ${#failed[@]} -ne 0 ]; then
    echo "fuzz targets with findings: ${failed[*]} (inputs in $build/artifacts/)"
    exit 1
fi
