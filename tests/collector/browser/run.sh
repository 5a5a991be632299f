#!/usr/bin/env bash
# Runs the dashboard's browser tests (headless chromium over its DevTools protocol) against the
# programs built in BUILD_DIR (default build-test). Screenshots go to BUILD_DIR/artifacts/; with
# --readme the wide one is also copied to docs/dashboard.png.
set -euo pipefail
cd "$(dirname "$0")/../../.."
build=build-test
if [[ ${1:-} == --readme ]]; then
  export TALLYBOOK_README_SCREENSHOT=1
  shift
fi
[[ $# -gt 0 ]] && build=$1
export TALLYBOOK_BUILD=$(cd "$build" && pwd)
export TALLYBOOK_ARTIFACTS=$TALLYBOOK_BUILD/artifacts
# Sanitizer reports of the collector go to its standard error, which the tests keep.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
# Debian's interpreter, whose pytest and websocket modules install-deps.sh installs.
/usr/bin/python3 -m pytest -p no:cacheprovider -q tests/collector/browser
