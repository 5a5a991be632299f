#!/usr/bin/env bash
# Prepares the Windows cross build on Debian 12: installs the mingw-w64 compilers (posix thread
# model), Wine, Boost's headers (Boost.URL is compiled from them on every system) and the tools
# below, and makes the two libraries that Debian has no Windows package of from Debian's own source
# packages: the SQLite engine as one file (sqlite3.c, generated from the source package `sqlite3`)
# and JsonCpp (source package `libjsoncpp`).
#
# The source packages are fetched with `apt-get source` through a private apt configuration whose
# deb-src entries are derived from this machine's own apt sources; the system's apt configuration
# is not changed. Everything generated lives outside the clone, in the folder printed on the last
# line (TALLYBOOK_WINDOWS_DEPS, or /var/cache/tallybook-windows-deps for root, or
# ~/.cache/tallybook-windows-deps), so a second run only checks what is there.
# That folder's deps.cmake tells the Windows build where the sources are.
set -euo pipefail

SUDO=""
[[ $(id -u) -eq 0 ]] || SUDO="sudo"

# --- Debian packages ------------------------------------------------------------------------------
# libgnutls30 is only recommended by Wine, but Wine's BCrypt (the program's cryptography) needs it.
# wixl (msitools) builds the installer packages and zip the developers' archives (scripts/package-windows.sh).
packages=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64-x86-64
          binutils-mingw-w64-i686 wine wine64 libgnutls30 tcl dpkg-dev googletest cmake make
          wixl msitools zip libboost1.81-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# --- where generated things live ------------------------------------------------------------------
if [[ -n ${TALLYBOOK_WINDOWS_DEPS:-} ]]; then
  deps=$TALLYBOOK_WINDOWS_DEPS
elif [[ $(id -u) -eq 0 ]]; then
  deps=/var/cache/tallybook-windows-deps
else
  deps=${XDG_CACHE_HOME:-$HOME/.cache}/tallybook-windows-deps
fi
mkdir -p "$deps"
deps=$(cd "$deps" && pwd)

# The source versions that match the Linux libraries when those are installed (the same engine
# and the same JsonCpp on both systems); otherwise whatever the archive offers.
source_version() {  # binary package -> "=<source version>" or nothing
  local v
  v=$(dpkg-query -W -f='${db:Status-Abbrev} ${source:Version}' "$1" 2>/dev/null | awk '$1 == "ii" {print $2}')
  [[ -n $v ]] && echo "=$v" || true
}
sqlite_pin=$(source_version libsqlite3-0)
jsoncpp_pin=$(source_version libjsoncpp25)

# --- a private apt configuration for `apt-get source` ---------------------------------------------
apt_dir=$deps/apt
private_apt() {
  mkdir -p "$apt_dir"/etc/sources.list.d "$apt_dir"/lists/partial "$apt_dir"/cache/archives/partial
  local list=$apt_dir/etc/sources.list
  : >"$list"
  rm -f "$apt_dir"/etc/sources.list.d/*
  # One-line entries: each "deb" line also as "deb-src".
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $f ]] || continue
    sed -n -E 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "$f" >>"$list"
  done
  # deb822 entries: the same stanzas with their types set to deb-src.
  local n=0
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] || continue
    n=$((n + 1))
    sed -E 's/^Types:.*$/Types: deb-src/' "$f" >"$apt_dir/etc/sources.list.d/$n-$(basename "$f")"
  done
  cat >"$apt_dir/apt.conf" <<EOF
Dir::Etc::SourceList "$apt_dir/etc/sources.list";
Dir::Etc::SourceParts "$apt_dir/etc/sources.list.d";
Dir::State::Lists "$apt_dir/lists";
Dir::Cache "$apt_dir/cache";
Dir::Cache::pkgcache "";
Dir::Cache::srcpkgcache "";
APT::Sandbox::User "root";
EOF
}

fetch_source() {  # source package name, version pin, target folder
  local name=$1 pin=$2 target=$3
  local work=$deps/fetch-$name
  rm -rf "$work" && mkdir -p "$work"
  if [[ ! -f $apt_dir/updated ]]; then
    private_apt
    APT_CONFIG=$apt_dir/apt.conf apt-get update -qq
    touch "$apt_dir/updated"
  fi
  (cd "$work" && APT_CONFIG=$apt_dir/apt.conf apt-get source -qq "$name$pin" >/dev/null)
  local tree
  tree=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n1)
  [[ -n $tree ]] || { echo "apt-get source $name$pin gave no source tree" >&2; exit 1; }
  rm -rf "$target"
  mv "$tree" "$target"
  rm -rf "$work"
}

# --- SQLite: the single-file engine ---------------------------------------------------------------
sqlite_dir=$deps/sqlite3${sqlite_pin:+-${sqlite_pin#=}}
if [[ ! -f $sqlite_dir/sqlite3.c || ! -f $sqlite_dir/sqlite3.h ]]; then
  fetch_source sqlite3 "$sqlite_pin" "$deps/sqlite3-src"
  mkdir -p "$deps/sqlite3-src/bld"
  (cd "$deps/sqlite3-src/bld" && ../configure --disable-tcl >/dev/null && make -s sqlite3.c >/dev/null)
  mkdir -p "$sqlite_dir"
  cp "$deps/sqlite3-src/bld/sqlite3.c" "$deps/sqlite3-src/bld/sqlite3.h" "$deps/sqlite3-src/bld/sqlite3ext.h" \
     "$sqlite_dir/"
  cp "$deps/sqlite3-src/debian/rules" "$sqlite_dir/debian-rules"
  rm -rf "$deps/sqlite3-src"
fi

# --- JsonCpp --------------------------------------------------------------------------------------
jsoncpp_dir=$deps/jsoncpp${jsoncpp_pin:+-${jsoncpp_pin#=}}
if [[ ! -f $jsoncpp_dir/src/lib_json/json_value.cpp ]]; then
  fetch_source libjsoncpp "$jsoncpp_pin" "$jsoncpp_dir"
fi

cat >"$deps/deps.cmake" <<EOF
# Written by scripts/install-windows-deps.sh: sources of the libraries compiled into the Windows build.
set(TALLYBOOK_SQLITE_AMALGAMATION_DIR "$sqlite_dir")
set(TALLYBOOK_JSONCPP_SOURCE_DIR "$jsoncpp_dir")
set(TALLYBOOK_GOOGLETEST_SOURCE_DIR "/usr/src/googletest")
EOF
echo "$deps"
