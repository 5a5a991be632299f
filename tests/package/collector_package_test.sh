#!/usr/bin/env bash
# The collector's Debian package on this machine (root only): installs it with dpkg -i, checks
# its account, folders, configuration file and service unit, runs `tallybook-collector serve` as
# the account (no systemd here: the program is started as the service would start it) on a free
# loopback port, posts a document, reads it back with `report`, then removes and purges the
# package. The package, the account (when this test made it) and every file are cleaned up,
# also on failure.
#
#   bash tests/package/collector_package_test.sh dist/tallybook-collector_<version>_<arch>.deb
set -euo pipefail
cd "$(dirname "$0")/../.."
deb=${1:?usage: collector_package_test.sh DEB}

if [[ $(id -u) -ne 0 ]]; then
  echo "SKIP collector package test: needs root (dpkg -i, accounts)"
  exit 0
fi
account=tallybook-collector
state=/var/lib/tallybook-collector
conf=/etc/tallybook/collector.conf
unit=/lib/systemd/system/tallybook-collector.service
if dpkg-query -W "$account" >/dev/null 2>&1 || [[ -e $state || -e $conf ]]; then
  echo "collector package test: cannot run, this machine already has tallybook-collector" \
       "(the package, $state or $conf); it is left alone" >&2
  exit 1
fi
had_account=0
getent passwd "$account" >/dev/null && had_account=1
work=$(mktemp -d /tmp/tallybook-collector-package-test.XXXXXX)
server=""

cleanup() {
  set +e
  [[ -n $server ]] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  dpkg_wait --purge "$account" >/dev/null 2>&1
  if ((!had_account)); then
    userdel "$account" 2>/dev/null
    groupdel "$account" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

source tests/support/checks.sh  # the working folder is the checkout's top
owner_mode() { stat -c '%U:%G %a' "$1"; }
# dpkg, waiting while another program holds dpkg's lock (apt on a shared machine), at most 10 minutes.
dpkg_wait() {
  local attempt
  for attempt in $(seq 600); do
    if dpkg "$@" 2>"$work/dpkg.err"; then
      cat "$work/dpkg.err" >&2
      return 0
    fi
    grep -q 'lock' "$work/dpkg.err" || { cat "$work/dpkg.err" >&2; return 1; }
    sleep 1
  done
  cat "$work/dpkg.err" >&2
  return 1
}

echo "== check and install the package"
lintian --fail-on error "$deb" >"$work/lintian.txt" 2>&1 && lintian_ok=1 || lintian_ok=0
check "lintian reports no errors" test "$lintian_ok" = 1
grep -E '^(E|W):' "$work/lintian.txt" || true
dpkg_wait -i "$deb" >/dev/null
check "program root:root 755" test "$(owner_mode /usr/bin/tallybook-collector)" = "root:root 755"
check "system account $account without a login shell" \
  sh -c "[ \"\$(id -u $account)\" -lt 1000 ] && [ \"\$(getent passwd $account | cut -d: -f7)\" = /usr/sbin/nologin ]"
check "state folder $account:$account 750" test "$(owner_mode "$state")" = "$account:$account 750"
check "configuration root:$account 640" test "$(owner_mode "$conf")" = "root:$account 640"
check "configuration is a conffile" sh -c "dpkg-query -W -f='\${Conffiles}' $account | grep -q '$conf'"
check "configuration keeps the store and the secret in the state folder" \
  sh -c "grep -qx 'database = $state/collector.db' $conf && grep -qx 'secret_file = $state/collector.secret' $conf"
for line in User=$account NoNewPrivileges=yes ProtectSystem=strict ProtectHome=yes PrivateTmp=yes \
            ReadWritePaths=$state; do
  check "service unit: $line" grep -qx "$line" "$unit"
done
check "manual page formats without warnings" \
  sh -c "zcat /usr/share/man/man1/tallybook-collector.1.gz | groff -man -Tutf8 -ww -z 2>&1 | (! grep .)"

echo "== serve as the account, post, report"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
sed -i "s/^listen = .*/listen = 127.0.0.1:$port/" "$conf"
# setpriv runs the program in its own place (no process in between), so the signal below is its own.
setpriv --reuid "$account" --regid "$account" --init-groups -- /usr/bin/tallybook-collector serve \
  >"$work/serve.out" 2>"$work/serve.err" &
server=$!
for _ in $(seq 600); do grep -q '^listening on' "$work/serve.out" && break; sleep 0.1; done
check "serve listens on the configured address" grep -qx "listening on 127.0.0.1:$port" "$work/serve.out"
reply=$(curl -s --max-time 30 -H 'Content-Type: application/json' --data-binary \
  '["2026-12-01 10:00:00$17$1$3f2a9c$00-1A-2B-3C-4D-5E$7.2.0$C01$demo$u1"]' \
  "http://127.0.0.1:$port/docshift/actionid" || true)
check "the document is answered success" test "$reply" = success
check "secret written by the account, 600" test "$(owner_mode "$state/collector.secret")" = "$account:$account 600"
check "store written by the account" test "$(stat -c %U "$state/collector.db")" = "$account"
runuser -u "$account" -- tallybook-collector report --from 2026-12-01 --to 2026-12-01 --by day,product \
  --format csv >"$work/report.csv" 2>&1 || true
check "report counts the hit and its machine" grep -q '^"2026-12-01","demo",1,1' "$work/report.csv"
kill -TERM "$server"
wait "$server" && served=0 || served=$?
server=""
check "serve ends with 0 on SIGTERM" test "$served" = 0
cat "$work/serve.err"

echo "== remove and purge"
dpkg_wait -r "$account" >/dev/null
check "remove: program gone, store and configuration kept" \
  sh -c "[ ! -e /usr/bin/tallybook-collector ] && [ -s $state/collector.db ] && [ -s $conf ]"
dpkg_wait --purge "$account" >/dev/null
check "purge: state folder and configuration gone" sh -c "[ ! -e $state ] && [ ! -e $conf ]"
check "purge: the service is neither enabled nor masked" \
  sh -c "[ ! -e /etc/systemd/system/multi-user.target.wants/tallybook-collector.service ] &&
         [ ! -e /etc/systemd/system/tallybook-collector.service ]"

checks_summary "collector package test"
