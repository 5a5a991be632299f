#!/usr/bin/env bash
# The Windows installer packages under Wine's own msiexec, in a Wine prefix of their own
# (build-win64/installer-prefix, made afresh): install, the installed program's main job against a
# loopback collector, an upgrade by a newer package, repair, uninstall, the purging uninstall,
# settings given with SETTINGS_FILE, and objects planted where the data folder or the settings
# belong. Each row prints "ok" or "FAIL" with what it states; the script fails when a row fails.
#
#   bash tests/installer/installer_test.sh dist/tallybook-<version>-x64.msi [dist/tallybook-<version>-x86.msi]
#
# The x86 package cannot run here (no 32-bit Windows programs on this kernel); its tables are
# compared with the x64 package's instead.
# Needs the Windows builds (scripts/package-windows.sh builds the newer package from them).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)

msi=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
msi86=${2:-}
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

source tests/support/checks.sh  # the working folder is the checkout's top
row() { echo "== $*"; }

# msiexec ARGS...: its exit code, what the helper said kept in $work/msiexec.err.
msiexec() {
  local rc=0
  $wine msiexec "$@" /qn >"$work/msiexec.out" 2>"$work/msiexec.err" || rc=$?
  $wine wineboot --end-session >/dev/null 2>&1 || true  # the installer's processes end here
  return $rc
}
product_code() { msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" {print $2}'; }
uninstall_value() {  # uninstall_value PRODUCT_CODE NAME -> the Add/Remove Programs value
  { $wine reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$1" /v "$2" 2>/dev/null || true; } |
    tr -d '\r' | awk -v name="$2" '$1 == name {$1 = ""; $2 = ""; sub(/^  /, ""); print}'
}
installed() { [[ -f $programs/Tallybook.exe && -f $programs/tallybookctl.exe ]]; }
tallybook() { $wine "C:\\Program Files\\Tallybook\\Tallybook.exe" "$@" >/dev/null 2>&1; }
ctl() { $wine "C:\\Program Files\\Tallybook\\tallybookctl.exe" "$@" 2>&1 | tr -d '\r'; }
ctl_verifies() { ctl verify >/dev/null; }
sum() { sha256sum <"$1" | cut -d' ' -f1; }
# The action ids of the hits in a request document, in order, joined by blanks.
actions_sent() { python3 -c 'import json, sys; print(" ".join(h.split("$")[1] for h in json.load(open(sys.argv[1]))))' "$1"; }
pending_count() { ctl list --json | python3 -c 'import json, sys; print(len(json.load(sys.stdin)))'; }
nothing_installed() {  # no programs, no Add/Remove Programs entry of CODE
  [[ ! -e $programs/Tallybook.exe && -z $(uninstall_value "$1" DisplayName) ]]
}
clean_machine() {  # after a purging uninstall: nothing of ours left, planted leftovers too
  rm -rf "$data" "$settings_folder" "$drive/ProgramData/"*.moved-aside.* "$work"/target-*
}

python3 tests/package/collector.py "$work" &
collector=$!
for _ in $(seq 300); do [[ -s $work/port ]] && break; sleep 0.1; done
[[ -s $work/port ]] || { echo "installer test: the collector did not start within 30 s" >&2; exit 1; }
url="http://127.0.0.1:$(cat "$work/port")/docshift/actionid"

TALLYBOOK_PACKAGE_VERSION=$newer_version TALLYBOOK_PACKAGE_DIR=$work/newer bash scripts/package-windows.sh x64 >/dev/null
newer=$work/newer/tallybook-$newer_version-x64.msi
code=$(product_code "$msi")
newer_code=$(product_code "$newer")

if [[ -n $msi86 ]]; then
  row "the x86 package's tables"
  table() { msiinfo export "$1" "$2" | tr -d '\r'; }
  check "a 32-bit package (Intel) and a 64-bit one (x64)" \
    test "$(msiinfo suminfo "$msi86" | tr -d '\r' | grep '^Template:')|$(msiinfo suminfo "$msi" | tr -d '\r' | grep '^Template:')" = \
         "Template: Intel;1033|Template: x64;1033"
  check "x86 installs into Program Files (x86), x64 into Program Files" \
    sh -c "msiinfo export '$msi86' Directory | grep -q '^INSTALLDIR	ProgramFilesFolder	Tallybook' &&
           msiinfo export '$msi' Directory | grep -q '^INSTALLDIR	ProgramFiles64Folder	Tallybook'"
  check "one upgrade code for both" test "$(table "$msi86" Property | grep '^UpgradeCode')" = "$(table "$msi" Property | grep '^UpgradeCode')"
  check "the same files, the same custom actions and sequence" \
    test "$(table "$msi86" File | cut -f1,3 | sort; table "$msi86" CustomAction; table "$msi86" InstallExecuteSequence)" = \
         "$(table "$msi" File | cut -f1,3 | sort; table "$msi" CustomAction; table "$msi" InstallExecuteSequence)"
  check "x86 components 32-bit, each architecture its own component codes" \
    test "$(table "$msi86" Component | awk -F'\t' 'NR > 3 {print $4}' | sort -u)|$(comm -12 <(table "$msi86" Component | cut -f2 | sort) <(table "$msi" Component | cut -f2 | sort) | grep -c '{' || true)" = "0|2"
fi

row "the package's properties"
# A property not listed there is dropped when a prompt that is not elevated is raised through UAC.
secure=$(msiinfo export "$msi" Property | tr -d '\r' | awk -F'\t' '$1 == "SecureCustomProperties" {print $2}')
for property in SETTINGS_FILE PURGE; do
  check "$property is a secure property (SecureCustomProperties: $secure)" \
    sh -c "echo ';$secure;' | grep -q ';$property;'"
done

row "install"
msiexec /i "$msi" && rc=0 || rc=$?
check "msiexec /i exits 0" test "$rc" = 0
check "Tallybook.exe, tallybookctl.exe, tallybook-setup.exe and tallybook.dll in Program Files\\Tallybook" \
  sh -c "installed_files=\$(ls '$programs' | LC_ALL=C sort | tr '\n' ' '); [ \"\$installed_files\" = 'Tallybook.exe tallybook-setup.exe tallybook.dll tallybookctl.exe ' ]"
check "the policy template in Windows\\PolicyDefinitions" test -s "$policy/Tallybook.admx" -a -s "$policy/en-US/Tallybook.adml"
shown="$(uninstall_value "$code" DisplayName)|$(uninstall_value "$code" DisplayVersion)|$(uninstall_value "$code" Publisher)"
check "Add/Remove Programs: Tallybook $version by Mervo Sheafworks" test "$shown" = "Tallybook|$version|Mervo Sheafworks"
[[ $shown = "Tallybook|$version|Mervo Sheafworks" ]] || echo "     Add/Remove Programs of $code: $shown"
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
check "with the reply success both hits were sent, oldest first" test "$(actions_sent "$work/body-2")" = "17 18"
check "and deleted" test "$(pending_count)" = 0
rm -f "$work/reply"
tallybook "-start|19|C01|3f2a9c|7.2.0|demo|user_id"
tallybook "-start|20|C01|3f2a9c|7.2.0|demo|user_id"
check "two hits left pending for the upgrade" test "$(pending_count)" = 2
store_before=$(sum "$data/Zodirir_ivu.db")

row "a newer package ($newer_version) over it"
msiexec /i "$newer" && rc=0 || rc=$?
check "msiexec /i of the newer package exits 0" test "$rc" = 0
shown="$(uninstall_value "$newer_code" DisplayVersion)|$(uninstall_value "$code" DisplayVersion)"
check "Add/Remove Programs shows $newer_version, and the older entry is gone" test "$shown" = "$newer_version|"
[[ $shown = "$newer_version|" ]] || echo "     Add/Remove Programs: newer '${shown%%|*}', older '${shown#*|}'"
check "the programs are in place" installed
check "the settings are unchanged" cmp -s "$settings" "$work/settings.with-url"
check "the store is unchanged" test "$(sum "$data/Zodirir_ivu.db")" = "$store_before"
msiexec /i "$msi" && rc=0 || rc=$?
shown="$rc|$(uninstall_value "$newer_code" DisplayVersion)|$(uninstall_value "$code" DisplayVersion)"
check "the older package over the newer one is refused, the newer stays" test "${shown#0|}" = "$shown" -a "${shown#*|}" = "$newer_version|"
printf success >"$work/reply"
count=$(ls "$work" | grep -c '^body-' || true)
tallybook "-start|22|C01|3f2a9c|7.2.0|demo|user_id"
check "the newer program sends the two pending hits and its own" test "$(actions_sent "$work/body-$((count + 1))")" = "19 20 22"
rm -f "$work/reply"
tallybook "-start|23|C01|3f2a9c|7.2.0|demo|user_id"

# Wine's msiexec answers /fa with 1605; REINSTALL=ALL with REINSTALLMODE=amus is the same repair
# (every file again, machine and user data) through the package.
row "repair"
rm -f "$programs/tallybookctl.exe"
printf '# changed by hand\n' >>"$settings"
cp "$settings" "$work/settings.by-hand"
store_before=$(sum "$data/Zodirir_ivu.db")
msiexec /i "$newer" REINSTALL=ALL REINSTALLMODE=amus && rc=0 || rc=$?
check "msiexec /i REINSTALL=ALL REINSTALLMODE=amus exits 0" test "$rc" = 0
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
check "tallybookctl.exe opens the kept store with them" ctl_verifies
check "the hit pending before the uninstall is still pending" test "$(pending_count)" = 1

row "the purging uninstall (PURGE=1)"
target=$work/target-purge
mkdir -p "$target" && echo "keep me" >"$target/file"
ln -s "$target" "$data/Log/planted-link"
# Another program of the vendor keeps its files in the same folder.
mkdir -p "$data/Other Program"
echo "another program's" >"$data/Other Program/state.txt"
echo "another program's" >"$data/notes.txt"
echo "# the diagnostic marker" >"$data/Log/log.lib"
msiexec /x "$msi" PURGE=1 && rc=0 || rc=$?
check "msiexec /x PURGE=1 exits 0" test "$rc" = 0
check "the programs are gone" sh -c "! [ -e '$programs/Tallybook.exe' ]"
check "the store and the log are gone" sh -c "! [ -e '$data/Zodirir_ivu.db' ] && ! [ -e '$data/Log/Tallybook.txt' ]"
check "the settings folder is gone" test ! -e "$settings_folder"
check "a link planted in the data folder was not followed: its target is untouched" test "$(cat "$target/file")" = "keep me"
check "another program's files in the data folder are kept" \
  grep -q "another program's" "$data/notes.txt" "$data/Other Program/state.txt"
check "of the data folder only those and the planted link are left (the marker went too)" \
  test "$(cd "$data" && find . -mindepth 1 | LC_ALL=C sort | tr '\n' ' ')" = \
       "./Log ./Log/planted-link ./Other Program ./Other Program/state.txt ./notes.txt "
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

row "SETTINGS_FILE in a folder whose name is not in the ANSI code page"
mkdir -p "$work/café-кофе"
cp "$given" "$work/café-кофе/tallybook.conf"
msiexec /i "$msi" "SETTINGS_FILE=Z:${work//\//\\}\\café-кофе\\tallybook.conf" && rc=0 || rc=$?
check "msiexec /i SETTINGS_FILE=...\\café-кофе\\tallybook.conf exits 0" test "$rc" = 0
check "the settings file is a copy of the given one" cmp -s "$settings" "$given"
msiexec /x "$msi" PURGE=1 || true
clean_machine

# Windows answers 1603; Wine 1627, of which a Unix exit status keeps the low byte.
row "SETTINGS_FILE without sound password values"
printf 'password_seed = short\n' >"$work/bad.conf"
msiexec /i "$msi" "SETTINGS_FILE=Z:${work//\//\\}\\bad.conf" && rc=0 || rc=$?
check "the installation fails" test "$rc" != 0
check "the helper named the wrong setting" grep -q 'password_seed' "$work/msiexec.err"
check "and is rolled back: no programs, no Add/Remove Programs entry" nothing_installed "$code"
check "nothing was made in ProgramData" test ! -e "$data" -a ! -e "$settings_folder"
clean_machine

# Objects planted before the installation where the data folder or the settings belong. A plain
# file is moved aside and the installation goes on. This Wine opens what a Unix symbolic link
# points at even when asked for the link itself, so the helper cannot rename the link without
# moving its target: it leaves the link alone and the installation fails and is rolled back (on
# Windows a link or junction is renamed as itself: see docs/windows-checklist.md). Under Wine every
# program runs as one account, so a settings folder made beforehand counts as the administrators'
# own and a plain settings file in it is kept.
row "objects planted before the installation"
planted_target() {  # planted_target NAME KIND -> a folder outside with settings of an attacker's
  local target=$work/target-$1-$2
  mkdir -p "$target"
  printf 'password_seed = A3E71C05-92FB-7E\npassword_key = 00112233445566778899aabbccddeeff\npassword_iv = 0123456789ABCDEF\nstatistics_url = http://127.0.0.1:9/planted\n' >"$target/tallybook.conf"
  echo "$target"
}
target_state() { (cd "$1" && find . -printf '%p %s\n' | sort && sha256sum tallybook.conf); }
generated_settings() { [[ ! -L $settings ]] && grep -Eq '^password_key = [0-9a-f]{32}$' "$settings" && ! grep -q 00112233445566778899aabbccddeeff "$settings"; }
real_folders() { [[ -d $data/Log && ! -L $data && -d $settings_folder && ! -L $settings_folder ]]; }

for at_name in data settings-folder; do
  case $at_name in
    data) at=$data other=$settings_folder at_name_windows='ProgramData\\Mervo Sheafworks was a file' ;;
    settings-folder) at=$settings_folder other=$data at_name_windows='ProgramData\\Tallybook was a file' ;;
  esac
  echo planted >"$at"
  msiexec /i "$msi" && rc=0 || rc=$?
  check "file at the $at_name: the installation succeeds" test "$rc" = 0
  check "file at the $at_name: moved aside, with its content, and the helper said so" \
    sh -c "grep -qx planted '$at'.moved-aside.* && grep -q 'moved aside' '$work/msiexec.err'"
  check "file at the $at_name: the settings folder's setup.log records it" \
    grep -q "^[0-9-]* [0-9:]* install: .*$at_name_windows.* moved aside to " "$settings_folder/setup.log"
  check "file at the $at_name: the data folder and the settings folder are real folders" real_folders
  check "file at the $at_name: settings generated" generated_settings
  msiexec /x "$msi" PURGE=1 || true
  clean_machine

  target=$(planted_target "$at_name" link)
  before=$(target_state "$target")
  ln -s "$target" "$at"
  msiexec /i "$msi" && rc=0 || rc=$?
  check "link at the $at_name: the installation fails (Wine), and the helper said why" \
    sh -c "[ $rc != 0 ] && grep -q 'left alone' '$work/msiexec.err'"
  check "link at the $at_name: rolled back, nothing installed" nothing_installed "$code"
  check "link at the $at_name: nothing made in ProgramData (${other#"$drive/"})" test ! -e "$other"
  check "link at the $at_name: the link is left as it was" test "$(readlink "$at")" = "$target"
  check "link at the $at_name: what it points at is untouched" test "$(target_state "$target")" = "$before"
  rm -f "$at"
  clean_machine
done

mkdir -p "$settings_folder"
echo "# an administrator's settings" >"$settings"
cat "$given" >>"$settings"
cp "$settings" "$work/settings.admin"
msiexec /i "$msi" && rc=0 || rc=$?
check "file at the settings file (folder of the installing account): installed, the file kept" \
  sh -c "[ $rc = 0 ] && cmp -s '$settings' '$work/settings.admin'"
msiexec /x "$msi" PURGE=1 || true
clean_machine

target=$(planted_target settings-file link)
before=$(target_state "$target")
mkdir -p "$settings_folder"
ln -s "$target/tallybook.conf" "$settings"
msiexec /i "$msi" && rc=0 || rc=$?
check "link at the settings file: the installation fails (Wine), and the helper said why" \
  sh -c "[ $rc != 0 ] && grep -q 'left alone' '$work/msiexec.err'"
check "link at the settings file: rolled back, nothing installed" nothing_installed "$code"
check "link at the settings file: nothing made in ProgramData (the data folder)" test ! -e "$data"
check "link at the settings file: the link is left as it was" test "$(readlink "$settings")" = "$target/tallybook.conf"
check "link at the settings file: what it points at is untouched" test "$(target_state "$target")" = "$before"
rm -f "$settings"
clean_machine

checks_summary "installer test"
