#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing Tallybook need (only what is missing).
# With --packaging also the tools that build, check and install the Debian package. ccache is
# used by every build when present (it shortens repeated builds, not the first one). pytest and
# Mono (its C# compiler, run time and System.Json) test the Python and .NET bindings.
set -euo pipefail
packages=(build-essential cmake pkg-config libsqlite3-dev sqlite3 libssl-dev openssl nettle-dev libjsoncpp-dev
          libboost1.81-dev libboost-url1.81-dev curl libgtest-dev python3
          clang-14 libclang-rt-14-dev passwd util-linux ccache postgresql haproxy libpq-dev
          python3-pytest mono-mcs mono-runtime libmono-system-json4.0-cil chromium python3-websocket)
if [[ ${1:-} == --packaging ]]; then
  packages+=(dpkg-dev lintian adduser man-db)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
