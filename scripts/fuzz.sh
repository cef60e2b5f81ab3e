#!/usr/bin/env bash
# Builds the libFuzzer harnesses (fuzz/) with clang and runs each one from the
# seed corpora in fuzz/corpus/. Fails on any crash, broken invariant, sanitizer
# report, leak or time-out.
# Usage: fuzz.sh            a fixed number of runs from a fixed seed, so that
#                           the same commit gives the same result (CI)
#        fuzz.sh SECONDS    explore for that long per harness, random seed
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-}
case "$seconds" in
*[!0-9]* | 0)
    echo "Usage: $0 [seconds per harness]" >&2
    exit 2
    ;;
esac

# libFuzzer comes with clang's run-time libraries on Debian 12.
bash scripts/deps.sh only clang-14 libclang-rt-14-dev

build=build-fuzz
cmake --preset fuzz >/dev/null
# Only the harnesses and the libraries they link.
cmake --build --preset fuzz -j "$(nproc)"

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:fast_unwind_on_malloc=0:malloc_context_size=10
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen LANG=C LC_ALL=C

# Runs per harness in the fixed mode: about 10 to 30 s each on a small machine.
declare -A runs=([reply]=100000 [status]=40000 [cli]=20000 [update]=100000)

# New inputs go to a working corpus in the build folder, never into fuzz/corpus.
# The harnesses' own output is discarded (-close_fd_mask); libFuzzer's, the
# sanitizers' and the invariant messages still reach the log.
run() {
    local name=$1 work=$build/fuzz-run/$1
    rm -rf "$work"
    mkdir -p "$work/corpus" "$work/artifacts"
    local bound=(-seed=1 -runs="${runs[$name]}")
    [ -z "$seconds" ] || bound=(-max_total_time="$seconds")
    "$build/bin/fuzz_$name" "${bound[@]}" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=3 \
        -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" "fuzz/corpus/$name" \
        >"$work/log" 2>&1
}

harnesses=()
for name in reply status cli update; do
    if [ -x "$build/bin/fuzz_$name" ]; then
        harnesses+=("$name")
    else
        echo "fuzz_$name was not built" >&2
        exit 1
    fi
done

# Two at a time, so that the step stays short on a small machine.
parallel=2
pids=()
names=()
for name in "${harnesses[@]}"; do
    if [ -z "$seconds" ]; then
        echo "== fuzz_$name: ${runs[$name]} runs from seed 1"
    else
        echo "== fuzz_$name for ${seconds}s"
    fi
    run "$name" &
    pids+=($!)
    names+=("$name")
    if [ ${#pids[@]} -ge $parallel ]; then
        wait "${pids[0]}" || true
        pids=("${pids[@]:1}")
    fi
done
wait || true

failed=0
for name in "${names[@]}"; do
    work=$build/fuzz-run/$name
    if [ -n "$(ls -A "$work/artifacts")" ] ||
        grep -qE "ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error:|invariant violated" "$work/log" ||
        ! grep -q "^Done [0-9]* runs" "$work/log"; then
        echo "fuzz_$name FAILED; the end of $work/log:" >&2
        tail -n 60 "$work/log" >&2
        ls "$work/artifacts" >&2 || true
        failed=1
    else
        echo "fuzz_$name: $(grep -E '^Done [0-9]+ runs' "$work/log")"
    fi
done
exit $failed
