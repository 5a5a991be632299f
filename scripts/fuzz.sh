#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer, UndefinedBehaviorSanitizer) and runs
# each for a fixed time on its seed corpus in tests/fuzz/corpus. New inputs go to a work corpus in
# the build folder, never into the repository. A crash, a sanitizer report, a leak or a time-out
# fails the script; the input that caused it is kept and its path printed.
#   FUZZ_SECONDS  run time of each target (default 40)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-40}"
build=build-fuzz
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DTALLYBOOK_FUZZ=ON -DTALLYBOOK_TESTS=OFF \
  -DTALLYBOOK_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=0
for target in command_line request_document settings page_transform codec_store; do
  work="$build/corpus/$target"
  artifacts="$build/artifacts/$target/"
  mkdir -p "$work" "$artifacts"
  log="$build/fuzz_$target.log"
  echo "fuzz_$target: ${seconds}s on tests/fuzz/corpus/$target"
  if "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
       -print_final_stats=1 -artifact_prefix="$artifacts" "$work" "tests/fuzz/corpus/$target" >"$log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$log" | tail -2 || true
  else
    failed=1
    tail -60 "$log"
    echo "fuzz_$target FAILED; the input is saved:"
    ls -1 "$artifacts"* 2>/dev/null | sed "s|^|  $(pwd)/|"
  fi
done
exit "$failed"
