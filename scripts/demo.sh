#!/usr/bin/env bash
# Builds Tallybook and shows a whole run: a sample event is stored and uploaded to a local
# collector on 127.0.0.1; prints the diagnostic log and what the collector received.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTALLYBOOK_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target tallybook test_collector >/dev/null

demo=$(mktemp -d /tmp/tallybook-demo.XXXXXX)
received="$demo/received.txt"
./build/tests/support/test_collector 0 >"$received" &
collector=$!
trap 'kill $collector 2>/dev/null || true' EXIT
for _ in $(seq 50); do grep -q '^listening on' "$received" && break; sleep 0.1; done
port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$received")

# Installation settings: the example file, pointed at the local collector.
sed "s|^# statistics_url = .*|statistics_url = http://127.0.0.1:$port/docshift/actionid|" \
    examples/tallybook.conf >"$demo/tallybook.conf"
export TALLYBOOK_CONFIG="$demo/tallybook.conf"

echo "== 1. A run with the diagnostic log on (log.lib present; the store is then kept unencrypted)"
export TALLYBOOK_COMMON_APPDATA="$demo/with-log"
mkdir -p "$TALLYBOOK_COMMON_APPDATA/Mervo Sheafworks/Log"
touch "$TALLYBOOK_COMMON_APPDATA/Mervo Sheafworks/Log/log.lib"
# Under `set -e` a failing run would end the script before its code is shown: take it here.
status=0
./build/tallybook '-start|17|C01|3f2a9c|7.2.0|demo|user_id' || status=$?
echo "exit code: $status"
echo "--- Tallybook.txt"
cat "$TALLYBOOK_COMMON_APPDATA/Mervo Sheafworks/Log/Tallybook.txt"

echo
echo "== 2. Normal runs (no log, encrypted store): one with the collector down, one with it up"
export TALLYBOOK_COMMON_APPDATA="$demo/normal"
sed -i "s|^statistics_url = .*|statistics_url = http://127.0.0.1:1/docshift/actionid|" "$TALLYBOOK_CONFIG"
./build/tallybook '-install|16|C01|3f2a9c|7.2.0|demo|u42'
sed -i "s|^statistics_url = .*|statistics_url = http://127.0.0.1:$port/docshift/actionid|" "$TALLYBOOK_CONFIG"
./build/tallybook '-start|18|C01|3f2a9c|7.2.0|demo|u42'
echo "first 16 bytes of Zodirir_ivu.db (a plain SQLite file would start with 'SQLite format 3'):"
head -c 16 "$TALLYBOOK_COMMON_APPDATA/Mervo Sheafworks/Zodirir_ivu.db" | od -An -c

sleep 0.2
echo
echo "--- what the collector received (the second run sent both pending hits in one request)"
cat "$received"
