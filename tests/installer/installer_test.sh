#!/usr/bin/env bash
# The Windows installer packages under Wine's own msiexec, in a Wine prefix of their own
# (build-win64/installer-prefix, made afresh): install, the installed program's main job against a
# loopback collector, an upgrade by a newer package, repair, uninstall, the purging uninstall,
# settings given with SETTINGS_FILE, and objects planted where the data folder or the settings
# belong. Each row prints "ok" or "FAIL" with what it states; the script fails when a row fails.
#
#   bash tests/installer/installer_test.sh dist/tallybook-<version>-x64.msi
#
# Needs the Windows builds (scripts/package-windows.sh builds the newer package from them).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)

msi=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
version=$(sed -n 's/^project(Tallybook VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
newer_version=${version%.*}.$((${version##*.} + 1))

export WINEPREFIX=$root/build-win64/installer-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset TALLYBOOK_CONFIG TALLYBOOK_COMMON_APPDATA DO_NOT_TRACK
wine=/usr/lib/wine/wine64
work=$(mktemp -d /tmp/tallybook-installer-test.XXXXXX)
collector=""

cleanup() {
  set +e
  [[ -n $collector ]] && kill "$collector" 2>/dev/null && wait "$collector" 2>/dev/null
  /usr/lib/wine/wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wineserver -p
$wine wineboot --init >/dev/null 2>&1 || true

drive=$WINEPREFIX/drive_c
programs="$drive/Program Files/Tallybook"
data="$drive/ProgramData/Mervo Sheafworks"
settings_folder="$drive/ProgramData/Tallybook"
settings="$settings_folder/tallybook.conf"
policy="$drive/windows/PolicyDefinitions"

failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    echo "ok   - $what"
  else
    echo "FAIL - $what"
    failures=$((failures + 1))
  fi
}
row() { echo "== $*"; }

# msiexec ARGS...: its exit code, what the helper said kept in $work/msiexec.err.
msiexec() {
  local rc=0
  $wine msiexec "$@" /qn >"$work/msiexec.out" 2>"$work/msiexec.err" || rc=$?
  $wine wineboot --end-session >/dev/null 2>&1 || true  # the installer's processes end here
  return $rc
}
product_code() { msiinfo export "$1" Property | awk -F'\t' '$1 == "ProductCode" {print $2}'; }
uninstall_value() {  # uninstall_value PRODUCT_CODE NAME -> the Add/Remove Programs value
  $wine reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$1" /v "$2" 2>/dev/null |
    tr -d '\r' | awk -v name="$2" '$1 == name {$1 = ""; $2 = ""; sub(/^  /, ""); print}'
}
installed() { [[ -f $programs/Tallybook.exe && -f $programs/tallybookctl.exe ]]; }
tallybook() { $wine "C:\\Program Files\\Tallybook\\Tallybook.exe" "$@" >/dev/null 2>&1; }
ctl() { $wine "C:\\Program Files\\Tallybook\\tallybookctl.exe" "$@" 2>&1 | tr -d '\r'; }
sum() { sha256sum <"$1" | cut -d' ' -f1; }
clean_machine() {  # after a purging uninstall: nothing of ours left, planted leftovers too
  rm -rf "$data" "$settings_folder" "$drive/ProgramData/"*.moved-aside.* "$work"/target-*
}

python3 tests/package/collector.py "$work" &
collector=$!
for _ in $(seq 300); do [[ -s $work/port ]] && break; sleep 0.1; done
[[ -s $work/port ]] || { echo "installer test: the collector did not start within 30 s" >&2; exit 1; }
url="http://127.0.0.1:$(cat "$work/port")/docshift/actionid"

TALLYBOOK_PACKAGE_VERSION=$newer_version TALLYBOOK_PACKAGE_DIR=$work/newer bash scripts/package-windows.sh >/dev/null
newer=$work/newer/tallybook-$newer_version-x64.msi
code=$(product_code "$msi")
newer_code=$(product_code "$newer")

row "install"
msiexec /i "$msi" && rc=0 || rc=$?
check "msiexec /i exits 0" test "$rc" = 0
check "Tallybook.exe, tallybookctl.exe and tallybook-setup.exe in Program Files\\Tallybook" \
  sh -c "installed_files=\$(ls '$programs' | sort | tr '\n' ' '); [ \"\$installed_files\" = 'Tallybook.exe tallybook-setup.exe tallybookctl.exe ' ]"
check "the policy template in Windows\\PolicyDefinitions" test -s "$policy/Tallybook.admx" -a -s "$policy/en-US/Tallybook.adml"
check "Add/Remove Programs: Tallybook $version by Mervo Sheafworks" \
  test "$(uninstall_value "$code" DisplayName)|$(uninstall_value "$code" DisplayVersion)|$(uninstall_value "$code" Publisher)" = \
       "Tallybook|$version|Mervo Sheafworks"
check "the data folder and its Log folder" test -d "$data/Log"
check "settings generated: password_seed 8-4-2 hexadecimal digits" grep -Eq '^password_seed = [0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{2}$' "$settings"
check "settings generated: password_key 32 hexadecimal digits" grep -Eq '^password_key = [0-9a-f]{32}$' "$settings"
check "settings generated: password_iv 16 letters and digits" grep -Eq '^password_iv = [A-Za-z0-9]{16}$' "$settings"
cp "$settings" "$work/settings.first"

row "the installed program's main job, against a collector on 127.0.0.1"
printf 'statistics_url = %s\n' "$url" >>"$settings"
cp "$settings" "$work/settings.with-url"
tallybook "-start|17|C01|3f2a9c|7.2.0|demo|user_id"
check "the hit was posted to the collector" test -f "$work/body-1"
check "the document is one hit with the installed program's fields" \
  grep -Eq '^\["[0-9-]+ [0-9:]+\$17\$1\$3f2a9c\$[^$]*\$7\.2\.0\$C01\$demo\$"\]$' "$work/body-1"
ctl status >"$work/status-1.txt" || true
check "tallybookctl.exe reads the same settings file" grep -q 'settings file: *C:\\ProgramData\\Tallybook\\tallybook.conf' "$work/status-1.txt"
check "tallybookctl.exe: the collector refused, so 1 hit is pending" grep -q '^pending hits: *1$' "$work/status-1.txt"
printf success >"$work/reply"
tallybook "-install|18|C01|3f2a9c|7.2.0|demo|user_id"
check "with the reply success both hits were sent and deleted" \
  sh -c "test -f '$work/body-2' && grep -q '\\\$17\\\$' '$work/body-2' && grep -q '\\\$18\\\$0\\\$' '$work/body-2'"
rm -f "$work/reply"
tallybook "-start|19|C01|3f2a9c|7.2.0|demo|user_id"
tallybook "-start|20|C01|3f2a9c|7.2.0|demo|user_id"
ctl status >"$work/status-2.txt" || true
check "two hits left pending for the upgrade" grep -q '^pending hits: *2$' "$work/status-2.txt"
store_before=$(sum "$data/Zodirir_ivu.db")

row "a newer package ($newer_version) over it"
msiexec /i "$newer" && rc=0 || rc=$?
check "msiexec /i of the newer package exits 0" test "$rc" = 0
check "Add/Remove Programs shows $newer_version, and the older entry is gone" \
  test "$(uninstall_value "$newer_code" DisplayVersion)|$(uninstall_value "$code" DisplayVersion)" = "$newer_version|"
check "the programs are in place" installed
check "the settings are unchanged" cmp -s "$settings" "$work/settings.with-url"
check "the store is unchanged" test "$(sum "$data/Zodirir_ivu.db")" = "$store_before"
ctl list >"$work/list-upgrade.txt" || true
check "the two pending hits are still there" sh -c "grep -q '19' '$work/list-upgrade.txt' && grep -q '20' '$work/list-upgrade.txt' && ctl_pending=\$(grep -c '3f2a9c' '$work/list-upgrade.txt') && [ \"\$ctl_pending\" = 2 ]"

row "repair"
rm -f "$programs/tallybookctl.exe"
printf 'changed by hand\n' >>"$settings"
cp "$settings" "$work/settings.by-hand"
msiexec /fa "$newer" && rc=0 || rc=$?
check "msiexec /fa exits 0" test "$rc" = 0
check "the removed tallybookctl.exe is back" test -s "$programs/tallybookctl.exe"
check "the settings, changed by hand, are kept as they are" cmp -s "$settings" "$work/settings.by-hand"
check "the store is unchanged" test "$(sum "$data/Zodirir_ivu.db")" = "$store_before"

row "uninstall"
msiexec /x "$newer" && rc=0 || rc=$?
check "msiexec /x exits 0" test "$rc" = 0
check "the programs and the policy template are gone" \
  sh -c "[ ! -e '$programs/Tallybook.exe' ] && [ ! -e '$programs/tallybookctl.exe' ] && [ ! -e '$policy/Tallybook.admx' ]"
check "the Add/Remove Programs entry is gone" test -z "$(uninstall_value "$newer_code" DisplayName)"
check "the store is kept" test "$(sum "$data/Zodirir_ivu.db")" = "$store_before"
check "the settings are kept" cmp -s "$settings" "$work/settings.by-hand"

row "installing again after the uninstall"
msiexec /i "$msi" && rc=0 || rc=$?
check "msiexec /i exits 0" test "$rc" = 0
check "the kept settings are used, not new ones" cmp -s "$settings" "$work/settings.by-hand"
check "tallybookctl.exe opens the kept store with them" sh -c "ctl verify >/dev/null"

row "the purging uninstall (PURGE=1)"
target=$work/target-purge
mkdir -p "$target" && echo "keep me" >"$target/file"
ln -s "$target" "$data/Log/planted-link"
msiexec /x "$msi" PURGE=1 && rc=0 || rc=$?
check "msiexec /x PURGE=1 exits 0" test "$rc" = 0
check "the programs are gone" sh -c "! [ -e '$programs/Tallybook.exe' ]"
check "the store and the log are gone" sh -c "! [ -e '$data/Zodirir_ivu.db' ] && ! [ -e '$data/Log/Tallybook.txt' ]"
check "the settings folder is gone" test ! -e "$settings_folder"
check "a link planted in the data folder was not followed: its target is untouched" test "$(cat "$target/file")" = "keep me"
check "nothing of the data folder is left but what Wine cannot remove (the planted link)" \
  sh -c "! [ -e '$data' ] || [ \"\$(cd '$data' && find . -mindepth 1 ! -name Log ! -path './Log/planted-link')\" = '' ]"
clean_machine

row "settings given with SETTINGS_FILE"
given=$work/given.conf
printf '# given\npassword_seed = A3E71C05-92FB-7E\npassword_key = 00112233445566778899aabbccddeeff\npassword_iv = 0123456789ABCDEF\nstatistics_url = %s\n' "$url" >"$given"
msiexec /i "$msi" "SETTINGS_FILE=Z:${given//\//\\}" && rc=0 || rc=$?
check "msiexec /i SETTINGS_FILE=... exits 0" test "$rc" = 0
check "the settings file is a copy of the given one" cmp -s "$settings" "$given"
printf success >"$work/reply"
count=$(ls "$work" | grep -c '^body-' || true)
tallybook "-start|21|C01|3f2a9c|7.2.0|demo|user_id"
check "the installed program uses them: its hit reaches the collector" test -f "$work/body-$((count + 1))"
msiexec /x "$msi" PURGE=1 || true
clean_machine

row "SETTINGS_FILE without sound password values"
printf 'password_seed = short\n' >"$work/bad.conf"
msiexec /i "$msi" "SETTINGS_FILE=Z:${work//\//\\}\\bad.conf" && rc=0 || rc=$?
check "the installation fails (msiexec exits 1603)" test "$rc" = 1603
check "and is rolled back: no programs, no entry, no settings file" \
  sh -c "! [ -e '$programs/Tallybook.exe' ] && [ -z \"\$(uninstall_value '$code' DisplayName)\" ] && ! [ -e '$settings' ]"
clean_machine

# Objects planted before the installation where the data folder or the settings belong. Under
# Wine every program runs as one account, so a folder made beforehand counts as the
# administrators' own here (on Windows another account's folder is moved aside: see
# docs/windows-checklist.md).
row "objects planted before the installation"
plant_case() {  # plant_case NAME KIND: plants, installs, checks, purges
  local name=$1 kind=$2 at target
  case $name in
    data) at=$data ;;
    settings-folder) at=$settings_folder ;;
    settings-file) at=$settings; mkdir -p "$settings_folder" ;;
  esac
  target=$work/target-$name-$kind
  mkdir -p "$target"
  printf 'password_seed = A3E71C05-92FB-7E\npassword_key = 00112233445566778899aabbccddeeff\npassword_iv = 0123456789ABCDEF\nstatistics_url = http://127.0.0.1:9/planted\n' >"$target/tallybook.conf"
  local target_before
  target_before=$(cd "$target" && find . -printf '%p %s\n' | sort && sha256sum tallybook.conf)
  case $kind in
    file) echo planted >"$at" ;;
    link) if [[ $name = settings-file ]]; then ln -s "$target/tallybook.conf" "$at"; else ln -s "$target" "$at"; fi ;;
  esac
  msiexec /i "$msi" && rc=0 || rc=$?
  check "$kind at the $name: the installation succeeds" test "$rc" = 0
  check "$kind at the $name: moved aside, and the helper said so" \
    sh -c "ls -d '$at'.moved-aside.* >/dev/null 2>&1 && grep -q 'moved aside' '$work/msiexec.err'"
  check "$kind at the $name: the data folder and the settings folder are real folders" \
    sh -c "[ -d '$data/Log' ] && [ ! -L '$data' ] && [ -d '$settings_folder' ] && [ ! -L '$settings_folder' ]"
  check "$kind at the $name: settings generated, not the planted ones" \
    sh -c "[ ! -L '$settings' ] && grep -Eq '^password_key = [0-9a-f]{32}$' '$settings' && ! grep -q 00112233445566778899aabbccddeeff '$settings'"
  check "$kind at the $name: what a link pointed at is untouched" \
    test "$(cd "$target" && find . -printf '%p %s\n' | sort && sha256sum tallybook.conf)" = "$target_before"
  msiexec /x "$msi" PURGE=1 || true
  clean_machine
}
for name in data settings-folder settings-file; do
  for kind in file link; do
    plant_case "$name" "$kind"
  done
done

echo
if ((failures)); then
  echo "installer test: $failures check(s) failed"
  exit 1
fi
echo "installer test: every check passed"
