#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer, UndefinedBehaviorSanitizer) and runs
# each for a fixed time on its seed corpus in tests/fuzz/corpus. New inputs go to a work corpus in
# the build folder, never into the repository. A crash, a sanitizer report, a leak or a time-out
# fails the script; the input that caused it is kept and its path printed.
#   FUZZ_SECONDS  run time of each target (default 40)
#   FUZZ_JOBS     targets run at once (default: the number of cores)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-40}"
build=build-fuzz
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DTALLYBOOK_FUZZ=ON -DTALLYBOOK_TESTS=OFF \
  -DTALLYBOOK_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Each target runs on one core; as many run at once as there are cores (FUZZ_JOBS changes it).
jobs="${FUZZ_JOBS:-$(nproc)}"

# Runs one target; its summary or its failure is printed when it ends.
fuzz_one() {
  local target=$1
  local work="$build/corpus/$target"
  local artifacts="$build/artifacts/$target/"
  local log="$build/fuzz_$target.log"
  mkdir -p "$work" "$artifacts"
  if "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
       -print_final_stats=1 -artifact_prefix="$artifacts" "$work" "tests/fuzz/corpus/$target" >"$log" 2>&1; then
    echo "fuzz_$target: ${seconds}s on tests/fuzz/corpus/$target"
    grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$log" | tail -2 || true
  else
    tail -60 "$log"
    echo "fuzz_$target FAILED; the input is saved:"
    ls -1 "$artifacts"* 2>/dev/null | sed "s|^|  $(pwd)/|"
    return 1
  fi
}

failed=0
running=0
for target in command_line request_document settings page_transform codec_store; do
  if ((running >= jobs)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
  fuzz_one "$target" &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
