#!/usr/bin/env bash
# Builds Tallybook with AddressSanitizer and UndefinedBehaviorSanitizer and runs the whole test
# suite (so that a broken build fails first; the collector's cases also against a throwaway
# PostgreSQL cluster on 127.0.0.1, started here and stopped after the suite) and the Python and
# .NET bindings' tests against a build without sanitizers, then runs each fuzzing target for a
# short fixed time on its seed corpus (scripts/fuzz.sh), then builds, installs and removes the
# Debian packages; then
# builds Tallybook.exe for Windows x64 and x86 and their installer packages, runs the x64 suite
# under Wine, the Linux and Windows programs against one data folder, the Windows halves of the
# both-systems tables (hostile collectors, planted files), and finally the x64 package under
# Wine's msiexec. Prints how long each piece took at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

timings=()
started=$(date +%s)
# piece NAME COMMAND...: runs the command and notes its time.
piece() {
  local name=$1 start
  shift
  start=$(date +%s)
  "$@"
  timings+=("$(printf '%-22s %5d s' "$name" $(($(date +%s) - start)))")
}
report() {
  echo "Time taken:"
  printf '  %s\n' "${timings[@]}"
  echo "  total                  $(($(date +%s) - started)) s"
}
# A PostgreSQL cluster of the suite's own (tests/collector/postgres_cluster.sh), stopped at the end.
pg_folder=""
finish() {
  [[ -z $pg_folder ]] || bash tests/collector/postgres_cluster.sh stop "$pg_folder" || true
  report
}
trap finish EXIT

piece "dependencies" bash scripts/install-deps.sh --packaging
piece "Linux build" sh -c 'cmake -S . -B build-test -DTALLYBOOK_SANITIZE=ON -DTALLYBOOK_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=Debug && cmake --build build-test -j"$(nproc)"'
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The collector's store cases and its process tests run on PostgreSQL too (HAProxy in front of two
# collectors, the server stopped under load) against this throwaway cluster on 127.0.0.1.
pg_cluster=$(bash tests/collector/postgres_cluster.sh start)
read -r pg_folder TALLYBOOK_TEST_POSTGRES <<<"$pg_cluster"
export TALLYBOOK_TEST_POSTGRES
# The Windows halves of the both-systems tables run later, once the Windows program is built.
piece "Linux suite" ctest --test-dir build-test --output-on-failure -j2 -LE 'cross-system|windows-table'
bash tests/collector/postgres_cluster.sh stop "$pg_folder"
pg_folder=""
unset TALLYBOOK_TEST_POSTGRES
# The collector's dashboard in headless chromium; screenshots in build-test/artifacts/.
piece "browser" bash tests/collector/browser/run.sh build-test
# The recording library installed with cmake --install and used by a C program outside the tree.
piece "installed library" bash tests/lib/installed_library_test.sh build-test
# The Python and .NET bindings (pytest, Mono) against a library built without sanitizers in a
# folder of its own, which their interpreters can load.
piece "bindings" bash tests/bindings/run.sh build-bindings
# The threaded parts (the hit queue, the recording library, the collector's writer thread) again
# under ThreadSanitizer.
piece "ThreadSanitizer" sh -c 'cmake -S . -B build-tsan -DTALLYBOOK_TSAN=ON -DTALLYBOOK_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=Debug >/dev/null && cmake --build build-tsan -j"$(nproc)" --target lib_tests threads_tests \
  collector_tests && ctest --test-dir build-tsan --output-on-failure -R "^(Library|HitQueueTest|CZR_Thread|GroupCommitterTest)\\."'
piece "fuzzing" bash scripts/fuzz.sh
# The Debian package, installed on this machine and removed again (root only; skips otherwise).
piece "package" bash tests/package/package_test.sh
piece "collector package" bash tests/package/collector_package_test.sh
# The benchmarks in brief (a Release build in build-bench): every ratio printed; fails only when
# a figure is past twice its goal.
piece "benchmark guard" python3 bench/guard.py build-bench

# --- Windows ---------------------------------------------------------------------------------------
deps_start=$(date +%s)
TALLYBOOK_WINDOWS_DEPS=$(bash scripts/install-windows-deps.sh | tail -n1)
export TALLYBOOK_WINDOWS_DEPS
timings+=("$(printf '%-22s %5d s' "Windows dependencies" $(($(date +%s) - deps_start)))")
piece "Windows x64 build" sh -c 'cmake --preset windows-x64 && cmake --build --preset windows-x64'
piece "Windows x86 build" sh -c 'cmake --preset windows-x86 && cmake --build --preset windows-x86'
# The installer packages of both builds (dist/tallybook-<version>-x64.msi and -x86.msi) and the
# developers' archives beside them, whose import libraries must build the C example.
piece "Windows packages" bash scripts/package-windows.sh
version=$(sed -n 's/^project(Tallybook VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
piece "developer archives" bash tests/installer/developer_archive_test.sh "dist/tallybook-$version-x64-dev.zip" \
  "dist/tallybook-$version-x86-dev.zip"

# One Wine prefix inside the build folder and one wineserver kept warm for every test process.
export WINEPREFIX=$PWD/build-win64/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wineserver -p
trap '/usr/lib/wine/wineserver -k || true; finish' EXIT
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
piece "Wine suite" ctest --preset windows-x64

piece "cross-system" env TALLYBOOK_WINDOWS_PROGRAM="$PWD/build-win64/Tallybook.exe" \
  ctest --test-dir build-test --output-on-failure -L cross-system
# The Windows halves of the both-systems tables (hostile collectors, planted files).
piece "Windows tables" env TALLYBOOK_WINDOWS_PROGRAM="$PWD/build-win64/Tallybook.exe" \
  ctest --test-dir build-test --output-on-failure -L windows-table
/usr/lib/wine/wineserver -k || true
# The x64 package under Wine's msiexec, in a Wine prefix of its own.
piece "Windows installer" bash tests/installer/installer_test.sh "dist/tallybook-$version-x64.msi" \
  "dist/tallybook-$version-x86.msi"
