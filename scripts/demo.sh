#!/usr/bin/env bash
# Builds Tallybook and its collector and shows whole runs: sample events are stored and uploaded
# to tallybook-collector on 127.0.0.1, which keeps and counts them; prints a run's diagnostic log,
# the collector's report, and where its counts can be seen while it keeps running.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTALLYBOOK_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target tallybook tallybook-collector >/dev/null

demo=$(mktemp -d /tmp/tallybook-demo.XXXXXX)
# The collector: its configuration, store and secret in the demo folder, on a port of the
# system's choosing (DEMO_PORT chooses one).
token=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
printf 'listen = 127.0.0.1:%s\ndashboard_token = %s\n' "${DEMO_PORT:-0}" "$token" >"$demo/collector.conf"
./build/tallybook-collector serve --config "$demo/collector.conf" >"$demo/collector.out" 2>"$demo/collector.err" &
collector=$!
trap 'kill $collector 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q '^listening on' "$demo/collector.out" && break; sleep 0.1; done
port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$demo/collector.out" | head -n1)
if [[ -z $port ]]; then
  echo "the collector did not start:" >&2
  cat "$demo/collector.err" >&2
  exit 1
fi

# Installation settings: the example file, pointed at the collector.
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
echo "== 2. Normal runs (no log, encrypted store): one with the collector down, then two with it up"
export TALLYBOOK_COMMON_APPDATA="$demo/normal"
sed -i "s|^statistics_url = .*|statistics_url = http://127.0.0.1:1/docshift/actionid|" "$TALLYBOOK_CONFIG"
./build/tallybook '-install|16|C01|3f2a9c|7.2.0|demo|u42'
sed -i "s|^statistics_url = .*|statistics_url = http://127.0.0.1:$port/docshift/actionid|" "$TALLYBOOK_CONFIG"
./build/tallybook '-start|18|C01|3f2a9c|7.2.0|demo|u42'
./build/tallybook '-start|18|C02|77aa01|7.3.0|other product|u7'
echo "first 16 bytes of Zodirir_ivu.db (a plain SQLite file would start with 'SQLite format 3'):"
head -c 16 "$TALLYBOOK_COMMON_APPDATA/Mervo Sheafworks/Zodirir_ivu.db" | od -An -c

from=$(date -d '-30 days' +%F)
today=$(date +%F)
echo
echo "== 3. What the collector kept and counts (the second run sent both pending hits in one request)"
./build/tallybook-collector report --config "$demo/collector.conf" --by day,product,version,action \
  --from "$from" --to "$today"
echo "--- the same by product, as JSON"
./build/tallybook-collector report --config "$demo/collector.conf" --by product --format json \
  --from "$from" --to "$today"
./build/tallybook-collector check --config "$demo/collector.conf"

echo
echo "The collector keeps running until you press Enter (or for DEMO_SECONDS=${DEMO_SECONDS:-0} s without a terminal):"
echo "  dashboard:  http://127.0.0.1:$port/   (token: $token)"
echo "  counts:     ./build/tallybook-collector report --config $demo/collector.conf --by day,product"
echo "  metrics:    curl -H 'Authorization: Bearer $token' http://127.0.0.1:$port/metrics"
if [[ -t 0 ]]; then
  read -r _ || true
else
  sleep "${DEMO_SECONDS:-0}"
fi
