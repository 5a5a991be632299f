#!/usr/bin/env bash
# Builds Tallybook and runs it once on a sample event in a scratch data folder, printing its log.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTALLYBOOK_TESTS=OFF -DTALLYBOOK_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target tallybook
demo=$(mktemp -d /tmp/tallybook-demo.XXXXXX)
export TALLYBOOK_COMMON_APPDATA="$demo"
mkdir -p "$demo/Mervo Sheafworks/Log"
touch "$demo/Mervo Sheafworks/Log/log.lib"   # the marker turns the diagnostic log on
./build/tallybook '-start|17|C01|3f2a9c|7.2.0|demo|user_id'
echo "exit code: $?"
echo "--- $demo/Mervo Sheafworks/Log/Tallybook.txt"
cat "$demo/Mervo Sheafworks/Log/Tallybook.txt"
