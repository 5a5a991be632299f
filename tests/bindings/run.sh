#!/usr/bin/env bash
# The Python and .NET bindings against the library as built: builds the library, the programs
# and the loopback collector in BUILD_FOLDER without sanitizers (a Python or Mono host cannot
# load a library built with AddressSanitizer unless its runtime is preloaded into the
# interpreter, which then reports the interpreter's own leaks), then runs the Python binding's
# tests with Debian's pytest and the .NET binding's test program under Mono.
#
# Usage: tests/bindings/run.sh BUILD_FOLDER     (made when missing; a sanitized folder is refused)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:?usage: run.sh BUILD_FOLDER}
for option in TALLYBOOK_SANITIZE TALLYBOOK_TSAN TALLYBOOK_FUZZ; do
  if [[ -f $build/CMakeCache.txt ]] && grep -q "^$option:BOOL=ON" "$build/CMakeCache.txt"; then
    echo "bindings: $build is built with $option; give a folder of its own" >&2
    exit 1
  fi
done
cmake -S "$source_dir" -B "$build" -DTALLYBOOK_SANITIZE=OFF -DTALLYBOOK_TSAN=OFF -DTALLYBOOK_BENCH=OFF \
      -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" -j"$(nproc)" --target tallybook_lib tallybook tallybookctl test_collector >/dev/null
build=$(cd "$build" && pwd)
library=$build/libtallybook.so.1
export TALLYBOOK_TEST_COLLECTOR=$build/tests/support/test_collector TALLYBOOK_TEST_CTL=$build/tallybookctl

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Python: Debian's interpreter and pytest; the package from the source tree, the library named.
status=0
(cd "$source_dir/tests/bindings/python" &&
  PYTHONPATH=$source_dir/bindings/python PYTHONDONTWRITEBYTECODE=1 TALLYBOOK_LIBRARY=$library \
  /usr/bin/python3 -m pytest -p no:cacheprovider -q .) || status=$?
if ((status == 5)); then
  echo "bindings: pytest found no tests" >&2
  exit 1
elif ((status != 0)); then
  exit "$status"
fi

# .NET under Mono: Tallybook.dll with its dllmap (tallybook -> libtallybook.so.1), found first in
# the build folder.
mcs -target:library -warnaserror -out:"$work/Tallybook.dll" "$source_dir/bindings/dotnet/Tallybook.cs"
cp "$source_dir/bindings/dotnet/Tallybook.dll.config" "$work/"
mcs -warnaserror -r:"$work/Tallybook.dll" -r:System.Json.dll -r:System.Core.dll -out:"$work/TallybookTest.exe" \
    "$source_dir/tests/bindings/dotnet/TallybookTest.cs"
LD_LIBRARY_PATH=$build${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
  mono "$work/TallybookTest.exe" "$TALLYBOOK_TEST_COLLECTOR" "$TALLYBOOK_TEST_CTL"
