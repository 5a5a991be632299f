#!/usr/bin/env bash
# Runs each fuzzing target for a short fixed time on its seed corpus (scripts/fuzz.sh), then builds
# Tallybook with AddressSanitizer and UndefinedBehaviorSanitizer and runs the whole test suite,
# then builds, installs and removes the Debian package.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --packaging
bash scripts/fuzz.sh
cmake -S . -B build-test -DTALLYBOOK_SANITIZE=ON -DTALLYBOOK_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
cmake --build build-test -j"$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-test --output-on-failure -j2
# The Debian package, installed on this machine and removed again (root only; skips otherwise).
bash tests/package/package_test.sh
