#!/usr/bin/env bash
# The collector's Debian package on this machine (root only): builds it, checks it with lintian,
# installs it with dpkg -i, checks the account, owners and modes, the unit's hardening, runs the
# program as its account on the installed store (a document posted and counted), removes and
# purges it. Everything is cleaned up, also on failure.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [[ $(id -u) -ne 0 ]]; then
  echo "SKIP collector package test: needs root (dpkg -i, accounts)"
  exit 0
fi
if dpkg-query -W tallybook-collector >/dev/null 2>&1 || [[ -e /var/lib/tallybook-collector || -e /etc/tallybook/collector.conf ]]; then
  echo "collector package test: cannot run, this machine already has a collector installation" \
       "(package tallybook-collector, /var/lib/tallybook-collector or /etc/tallybook/collector.conf); it is left alone" >&2
  exit 1
fi
had_account=0
getent passwd tallybook-collector >/dev/null && had_account=1
had_etc=0
[[ -d /etc/tallybook ]] && had_etc=1

data=/var/lib/tallybook-collector
conf=/etc/tallybook/collector.conf
work=$(mktemp -d /tmp/tallybook-collector-package-test.XXXXXX)
chmod 0755 "$work"
server=""

cleanup() {
  set +e
  [[ -n $server ]] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  dpkg --purge tallybook-collector >/dev/null 2>&1
  if ((!had_account)); then
    userdel tallybook-collector 2>/dev/null
    groupdel tallybook-collector 2>/dev/null
  fi
  rm -rf "$data" "$work"
  ((had_etc)) || rmdir /etc/tallybook 2>/dev/null
}
trap cleanup EXIT

source tests/support/checks.sh  # the working folder is the checkout's top
owner_mode() { stat -c '%U:%G %a' "$1"; }
# Runs a command as the account in place of this process (no runuser between: a signal for the
# background server reaches the server itself).
as_account() { setpriv --reuid tallybook-collector --regid tallybook-collector --init-groups -- "$@"; }

echo "== build and check the package"
bash scripts/package.sh >/dev/null
version_arch="$(sed -n 's/^project(Tallybook VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)_$(dpkg --print-architecture)"
deb="dist/tallybook-collector_$version_arch.deb"
check "package file $deb built" test -s "$deb"
lintian --fail-on error,warning "$deb" >"$work/lintian.txt" 2>&1 && lintian_ok=1 || lintian_ok=0
check "lintian reports no errors and no warnings" test "$lintian_ok" = 1
grep -E '^(E|W):' "$work/lintian.txt" || true
check "the package holds the program, its manual page, the unit and the configuration" sh -c \
  "dpkg-deb -c '$deb' | grep -q './usr/bin/tallybook-collector\$' && dpkg-deb -c '$deb' | grep -q 'man1/tallybook-collector.1.gz' &&
   dpkg-deb -c '$deb' | grep -q 'lib/systemd/system/tallybook-collector.service' && dpkg-deb -c '$deb' | grep -q './etc/tallybook/collector.conf'"
check "the configuration is a conffile" sh -c "dpkg-deb -I '$deb' conffiles | grep -qx /etc/tallybook/collector.conf"
unit=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./lib/systemd/system/tallybook-collector.service)
for setting in User=tallybook-collector NoNewPrivileges=yes ProtectSystem=strict PrivateTmp=yes \
               ReadWritePaths=/var/lib/tallybook-collector ProtectHome=yes CapabilityBoundingSet=; do
  check "the unit sets $setting" sh -c "printf '%s\n' \"\$1\" | grep -qx '$setting'" sh "$unit"
done

echo "== install"
dpkg -i "$deb" >/dev/null
check "the system account exists" getent passwd tallybook-collector
check "its login is disabled" sh -c "getent passwd tallybook-collector | grep -Eq ':(/usr/sbin/nologin|/bin/false)\$'"
check "the data folder is the account's alone" test "$(owner_mode "$data")" = "tallybook-collector:tallybook-collector 750"
check "the secret was made, readable by the account only" \
  test "$(owner_mode "$data/collector.secret")" = "tallybook-collector:tallybook-collector 600"
check "the store was made" test -s "$data/collector.db"
check "the configuration is root's, readable by the account's group" \
  test "$(owner_mode "$conf")" = "root:tallybook-collector 640"
check "check passes as the account" as_account tallybook-collector check --config "$conf"

echo "== serve as the account on the installed store"
# The installed configuration on a port of the system's choosing.
sed 's/^listen = .*/listen = 127.0.0.1:0/' "$conf" >"$work/collector.conf"
chown root:tallybook-collector "$work/collector.conf"
chmod 0640 "$work/collector.conf"
# Started straight, not through the shell function, so that $! is the server itself.
setpriv --reuid tallybook-collector --regid tallybook-collector --init-groups -- \
  tallybook-collector serve --config "$work/collector.conf" >"$work/serve.out" 2>"$work/serve.err" &
server=$!
for _ in $(seq 100); do grep -q '^listening on' "$work/serve.out" && break; sleep 0.1; done
port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/serve.out" | head -n1)
check "serve listens" test -n "$port"
reply=$(curl -s --max-time 30 -H 'Content-Type: application/json' \
  --data-binary '["2026-01-02 10:00:00$17$1$3f2a9c$00-1A-2B-3C-4D-5E$7.2.0$C01$demo$u1"]' \
  "http://127.0.0.1:$port/docshift/actionid" || true)
check "a document is answered success" test "$reply" = success
report=$(as_account tallybook-collector report --config "$work/collector.conf" --by product --from 2026-01-02 \
  --to 2026-01-02 --format csv | tr -d '\r' || true)
check "report counts it" test "$report" = $'product,hits,machines\n"demo",1,1'
kill "$server"
wait "$server" 2>/dev/null || true
server=""
check "the secret was never printed" sh -c "! grep -qF \"\$(cat $data/collector.secret)\" '$work/serve.out' '$work/serve.err'"

echo "== remove and purge"
dpkg -r tallybook-collector >/dev/null
check "removing keeps the store and the configuration" test -s "$data/collector.db" -a -f "$conf"
dpkg --purge tallybook-collector >/dev/null
check "purging removes the store" test ! -e "$data"
check "purging removes the configuration" test ! -e "$conf"

checks_summary "collector package test"
