#!/usr/bin/env bash
# The Debian package on this machine (root only): builds it, installs it with dpkg -i, checks
# owners, modes and the generated settings, runs tallybook as an account of the group against
# a loopback collector, checks tallybookctl against what the collector received, removes and
# purges it; then the same for the collector's package (collector_package_test.sh). Every
# account, file and the package itself are cleaned up, also on failure.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [[ $(id -u) -ne 0 ]]; then
  echo "SKIP package test: needs root (dpkg -i, accounts)"
  exit 0
fi
if dpkg-query -W tallybook >/dev/null 2>&1 || [[ -e "/var/lib/Mervo Sheafworks" || -e /etc/tallybook ]]; then
  # Not touched: it may hold somebody's hits. The test needs a machine without it.
  echo "package test: cannot run, this machine already has a Tallybook installation" \
       "(package tallybook, /var/lib/Mervo Sheafworks or /etc/tallybook); it is left alone" >&2
  exit 1
fi
had_group=0
getent group tallybook >/dev/null && had_group=1

data="/var/lib/Mervo Sheafworks"
conf=/etc/tallybook/tallybook.conf
work=$(mktemp -d /tmp/tallybook-package-test.XXXXXX)
chmod 0755 "$work"
member="tbpkgm$$"
outsider="tbpkgo$$"
collector=""

cleanup() {
  set +e
  [[ -n $collector ]] && kill "$collector" 2>/dev/null && wait "$collector" 2>/dev/null
  dpkg_wait --purge tallybook >/dev/null 2>&1
  userdel "$member" 2>/dev/null
  userdel "$outsider" 2>/dev/null
  ((had_group)) || groupdel tallybook 2>/dev/null
  rm -rf "$data" "$data".moved-aside.* /etc/tallybook "$work"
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
as_member() { setpriv --reuid "$member" --regid tallybook --init-groups -- "$@"; }
as_outsider() { setpriv --reuid "$outsider" --regid users --init-groups -- "$@"; }
state_of() { (cd "$data" && find . -printf '%p %m %U:%G %s %T@ %C@\n' | sort && find . -type f -exec sha256sum {} + | sort); }
configured() { test "$(dpkg-query -W -f='${Status}' tallybook 2>/dev/null)" = "install ok installed"; }

# A folder of root's that a planted link points at, as an attacker would point at /etc: its
# owner, group, mode and contents must come through every install, reinstall and purge unchanged.
make_target() {  # make_target NAME -> path
  local target="$work/target-$1"
  mkdir -m 0755 "$target"
  echo "keep me" >"$target/file"
  chmod 0644 "$target/file"
  echo "$target"
}
target_state() { (cd "$1" && stat -c '%n %U:%G %a' . file && sha256sum file); }
# Plants KIND ("link" to TARGET, "file" or "fifo") at PATH, running the commands through RUNNER.
plant() {  # plant RUNNER KIND PATH TARGET
  local runner=$1 kind=$2 at=$3 target=$4
  case $kind in
    link) $runner ln -s "$target" "$at" ;;
    file) $runner sh -c 'echo planted >"$1"' sh "$at" ;;
    fifo) $runner mkfifo "$at" ;;
  esac
}
as_root() { "$@"; }

echo "== build and check the package"
deb=$(bash scripts/package.sh | tail -n1)
check "package file named tallybook_<version>_<arch>.deb" \
  test "$(basename "$deb")" = "tallybook_$(sed -n 's/^project(Tallybook VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)_$(dpkg --print-architecture).deb"
lintian --fail-on error "$deb" >"$work/lintian.txt" 2>&1 && lintian_ok=1 || lintian_ok=0
check "lintian reports no errors" test "$lintian_ok" = 1
grep '^E:' "$work/lintian.txt" || true
dist=$(dirname "$deb")
version_arch="$(sed -n 's/^project(Tallybook VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)_$(dpkg --print-architecture)"
for library_deb in "$dist/libtallybook1_$version_arch.deb" "$dist/libtallybook-dev_$version_arch.deb"; do
  check "$(basename "$library_deb") built" test -s "$library_deb"
  lintian --fail-on error "$library_deb" >"$work/lintian-lib.txt" 2>&1 && lintian_ok=1 || lintian_ok=0
  check "lintian reports no errors for $(basename "$library_deb")" test "$lintian_ok" = 1
  grep '^E:' "$work/lintian-lib.txt" || true
done
check "libtallybook1 holds the library with its soname" \
  sh -c "dpkg-deb -c '$dist/libtallybook1_$version_arch.deb' | grep -q 'libtallybook.so.1 ->'"
check "libtallybook-dev holds the header, tallybook.pc, the CMake package and tallybook(3)" \
  sh -c "dpkg-deb -c '$dist/libtallybook-dev_$version_arch.deb' | grep -c -e 'include/tallybook.h' -e 'pkgconfig/tallybook.pc' \
         -e 'cmake/Tallybook/TallybookConfig.cmake' -e 'man3/tallybook.3.gz' | grep -qx 4"

echo "== cmake --install puts the same files under a prefix"
DESTDIR="$work/cmake-install" cmake --install build-package --prefix /opt/tb >/dev/null
for file in bin/tallybook bin/tallybookctl share/man/man1/tallybook.1 share/man/man1/tallybookctl.1 \
            share/man/man5/tallybook.conf.5 share/doc/tallybook/examples/tallybook.conf; do
  check "cmake --install: $file" test -s "$work/cmake-install/opt/tb/$file"
done
check "cmake --install made no group" test "$(getent group tallybook >/dev/null && echo yes || echo no)" = \
  "$( ((had_group)) && echo yes || echo no)"

echo "== install"
dpkg_wait -i "$deb" >/dev/null
check "programs installed root:root 755" \
  test "$(owner_mode /usr/bin/tallybook) $(owner_mode /usr/bin/tallybookctl)" = "root:root 755 root:root 755"
check "system group tallybook" sh -c 'gid=$(getent group tallybook | cut -d: -f3); [ -n "$gid" ] && [ "$gid" -lt 1000 ]'
check "data folder root:tallybook 2770" test "$(owner_mode "$data")" = "root:tallybook 2770"
check "Log folder root:tallybook 2770" test "$(owner_mode "$data/Log")" = "root:tallybook 2770"
check "settings root:tallybook 640" test "$(owner_mode "$conf")" = "root:tallybook 640"
check "generated password_seed is 16 characters of a GUID" grep -Eq '^password_seed = [0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{2}$' "$conf"
check "generated password_key is 32 hex digits" grep -Eq '^password_key = [0-9a-f]{32}$' "$conf"
check "generated password_iv is 16 ASCII characters" grep -Eq '^password_iv = [A-Za-z0-9]{16}$' "$conf"
for page in tallybook.1 tallybookctl.1 tallybook.conf.5; do
  section=${page##*.}
  check "manual page $page" test -s "/usr/share/man/man$section/$page.gz"
  check "manual page $page formats without warnings" \
    sh -c "zcat /usr/share/man/man$section/$page.gz | groff -man -Tutf8 -ww -z 2>&1 | (! grep .)"
done
cp -p "$conf" "$work/conf.first"
dpkg_wait -i "$deb" >/dev/null
check "reinstalling keeps the generated settings" cmp -s "$conf" "$work/conf.first"

echo "== runs of an account of the group against a loopback collector"
useradd --system --no-create-home --shell /usr/sbin/nologin -N -G tallybook "$member"
useradd --system --no-create-home --shell /usr/sbin/nologin -N "$outsider"
python3 tests/package/collector.py "$work" &
collector=$!
for _ in $(seq 300); do [[ -s $work/port ]] && break; sleep 0.1; done
[[ -s $work/port ]] || { echo "package test: the collector did not start within 30 s" >&2; exit 1; }
port=$(cat "$work/port")
echo "statistics_url = http://127.0.0.1:$port/docshift/actionid" >>"$conf"

# 100 pending hits: the collector refuses them. The next run adds its own as the 101st and
# sends the oldest 100, exactly what tallybookctl export shows now.
for i in $(seq 1 100); do
  as_member /usr/bin/tallybook "-start|act$i|C01|3f2a9c|7.2.0|demo|u$i"
done
check "store made by the member, group tallybook, 660" \
  test "$(stat -c '%U:%G %a' "$data/Zodirir_ivu.db")" = "$member:tallybook 660"
check "the store is encrypted" sh -c "! head -c 15 '$data/Zodirir_ivu.db' | grep -q 'SQLite format 3'"
as_member tallybookctl status >"$work/status.txt"
cat "$work/status.txt"
check "status: settings ok" grep -q '^settings: *ok$' "$work/status.txt"
check "status: 100 pending" grep -q '^pending hits: *100$' "$work/status.txt"
check "status: no upload running" grep -q '^upload running: *no$' "$work/status.txt"
check "status: integrity ok" grep -q '^integrity: *ok$' "$work/status.txt"
check "status: the package's settings file" grep -q "^settings file: *$conf\$" "$work/status.txt"
as_member tallybookctl list --json >"$work/list.json"
check "list: 100 hits, oldest first" python3 -c '
import json, sys
hits = json.load(open(sys.argv[1]))
sys.exit(not ([h["action_id"] for h in hits] == ["act%d" % i for i in range(1, 101)]))' "$work/list.json"
tallybookctl export >"$work/export.json"
check "verify as root" tallybookctl verify

before=$(state_of)
as_outsider /usr/bin/tallybook "-start|intruder|C01|3f2a9c|7.2.0|demo|x" && outsider_rc=0 || outsider_rc=$?
check "the outsider's run exits 0" test "$outsider_rc" = 0
check "the outsider changed nothing" test "$before" = "$(state_of)"
as_outsider tallybookctl status >/dev/null 2>&1 && outsider_ctl=0 || outsider_ctl=$?
check "tallybookctl refuses the outsider" test "$outsider_ctl" != 0

printf success >"$work/reply"
uploads_before=$(ls "$work" | grep -c '^body-')
as_member /usr/bin/tallybook "-start|act101|C01|3f2a9c|7.2.0|demo|u101"
last="$work/body-$((uploads_before + 1))"
check "one upload was sent" test -f "$last"
check "the upload is byte for byte what export showed" cmp "$last" "$work/export.json"
as_member tallybookctl list --json >"$work/rest.json" || true
check "the 101st hit is left" python3 -c '
import json, sys
sys.exit(not ([h["action_id"] for h in json.load(open(sys.argv[1]))] == ["act101"]))' "$work/rest.json"

echo "== a link, a file or a fifo that a member plants at Log, then a reinstall"
for kind in link file fifo; do
  target=$(make_target "log-$kind")
  target_before=$(target_state "$target")
  store_before=$(sha256sum <"$data/Zodirir_ivu.db")
  as_member mv "$data/Log" "$data/Log.renamed-$kind"
  plant as_member "$kind" "$data/Log" "$target"
  dpkg_wait -i "$deb" >/dev/null 2>"$work/reinstall-$kind.err" && reinstalled=1 || reinstalled=0
  check "Log $kind: the reinstall succeeds" test "$reinstalled" = 1
  check "Log $kind: configured" configured
  check "Log $kind: the link's target is untouched" test "$(target_state "$target")" = "$target_before"
  check "Log $kind: Log is a folder again, root:tallybook 2770" \
    sh -c "[ -d '$data/Log' ] && [ ! -L '$data/Log' ] && [ \"\$(stat -c '%U:%G %a' '$data/Log')\" = 'root:tallybook 2770' ]"
  check "Log $kind: the planted name was moved aside, said so" \
    sh -c "ls -a '$data' | grep -q '^Log\.moved-aside\.' && grep -q 'moved aside' '$work/reinstall-$kind.err'"
  check "Log $kind: the store survives" test "$(sha256sum <"$data/Zodirir_ivu.db")" = "$store_before"
  check "Log $kind: the store still opens" sh -c 'tallybookctl verify >/dev/null'
  rm -rf "$data/Log.renamed-$kind" "$data"/Log.moved-aside.*
done

echo "== remove and purge"
dpkg_wait -r tallybook >/dev/null
check "remove: programs gone" test ! -e /usr/bin/tallybook -a ! -e /usr/bin/tallybookctl
check "remove: store kept" test -s "$data/Zodirir_ivu.db"
check "remove: settings kept" test -s "$conf"
dpkg_wait --purge tallybook >/dev/null
check "purge: data folder gone" test ! -e "$data"
check "purge: settings gone" test ! -e /etc/tallybook
check "purge: no manual pages left" test ! -e /usr/share/man/man1/tallybookctl.1.gz

echo "== a link, a file or a fifo at the data folder, then install, reinstall and purge"
for kind in link file fifo; do
  target=$(make_target "data-$kind")
  target_before=$(target_state "$target")
  plant as_root "$kind" "$data" "$target"
  dpkg_wait -i "$deb" >/dev/null 2>"$work/install-$kind.err" && installed=1 || installed=0
  check "data folder $kind: the install succeeds" test "$installed" = 1
  check "data folder $kind: configured" configured
  check "data folder $kind: a real folder, root:tallybook 2770" \
    sh -c "[ -d '$data' ] && [ ! -L '$data' ] && [ \"\$(stat -c '%U:%G %a' '$data')\" = 'root:tallybook 2770' ]"
  check "data folder $kind: the planted name was moved aside, said so" \
    sh -c "ls -d '$data'.moved-aside.* >/dev/null 2>&1 && grep -q 'moved aside' '$work/install-$kind.err'"
  echo "statistics_url = http://127.0.0.1:$port/docshift/actionid" >>"$conf"
  as_member /usr/bin/tallybook "-start|planted-$kind|C01|3f2a9c|7.2.0|demo|u"
  store_before=$(sha256sum <"$data/Zodirir_ivu.db")
  dpkg_wait -i "$deb" >/dev/null && reinstalled=1 || reinstalled=0
  check "data folder $kind: the reinstall succeeds and keeps the store" \
    test "$reinstalled $(sha256sum <"$data/Zodirir_ivu.db")" = "1 $store_before"
  dpkg_wait --purge tallybook >/dev/null && purged=1 || purged=0
  check "data folder $kind: purged" test "$purged" = 1 -a ! -e "$data"
  check "data folder $kind: the link's target is untouched" test "$(target_state "$target")" = "$target_before"
  rm -rf "$data".moved-aside.*
done

echo "== the collector's package"
check "tallybook-collector: installed, served as its account, reported, purged" \
  bash tests/package/collector_package_test.sh "$dist/tallybook-collector_$version_arch.deb"

echo "== a package built with a settings file"
cat >"$work/supplied.conf" <<'SETTINGS'
password_seed = 0B2D6C91-77AE-4F
password_key = 0f1e2d3c4b5a69788796a5b4c3d2e1f0
password_iv = Supplied-IV-0001
SETTINGS
deb=$(bash scripts/package.sh "$work/supplied.conf" | tail -n1)
lintian --fail-on error "$deb" >/dev/null 2>&1 && lintian_ok=1 || lintian_ok=0
check "lintian reports no errors" test "$lintian_ok" = 1
dpkg_wait -i "$deb" >/dev/null
check "the supplied settings installed" cmp -s "$conf" "$work/supplied.conf"
check "as a conffile" sh -c "dpkg-query -W -f='\${Conffiles}' tallybook | grep -q '$conf'"
check "settings root:tallybook 640" test "$(owner_mode "$conf")" = "root:tallybook 640"
check "package.sh refuses broken settings" sh -c "! bash scripts/package.sh /dev/null >/dev/null 2>&1"
dpkg_wait --purge tallybook >/dev/null
check "purge: settings gone" test ! -e "$conf"

checks_summary "package test"
