#!/usr/bin/env bash
# After scripts/demo.sh: serves the collector's dashboard on 127.0.0.1 with a few runs of
# build/tallybook already counted, prints its address and token, and keeps serving until Ctrl-C.
# PORT (default 8080) chooses the port.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTALLYBOOK_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target tallybook tallybook-collector >/dev/null

demo=$(mktemp -d /tmp/tallybook-dashboard.XXXXXX)
port=${PORT:-8080}
token=$(openssl rand -hex 16)
cat >"$demo/collector.conf" <<CONF
listen = 127.0.0.1:$port
database = $demo/collector.db
dashboard_token = $token
time_zone = ${TZ:-UTC}
CONF
./build/tallybook-collector serve --config "$demo/collector.conf" >"$demo/serve.out" &
collector=$!
trap 'kill $collector 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q '^listening on' "$demo/serve.out" && break; sleep 0.1; done
grep -q '^listening on' "$demo/serve.out" || { echo "the collector did not start" >&2; exit 1; }

sed "s|^# statistics_url = .*|statistics_url = http://127.0.0.1:$port/docshift/actionid|" \
    examples/tallybook.conf >"$demo/tallybook.conf"
export TALLYBOOK_CONFIG="$demo/tallybook.conf" TALLYBOOK_COMMON_APPDATA="$demo/client"
for argument in '-start|17|C01|3f2a9c|7.2.0|demo|user_id' '-start|18|C01|3f2a9c|7.2.0|demo|u42' \
                '-install|16|beta|77d0e1|7.3.0|demo|user_id' '-start|17|C01|a01b2c|2.1|other product|user_id'; do
  ./build/tallybook "$argument"
done

echo "Dashboard: http://127.0.0.1:$port/  (token: $token)"
echo "Scripts:   curl -H 'Authorization: Bearer $token' 'http://127.0.0.1:$port/export.csv?table=product'"
echo "Ctrl-C ends it."
wait $collector
