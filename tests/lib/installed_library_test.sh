#!/bin/bash
# The installed library used from outside the tree: `cmake --install` of a build folder into a
# scratch prefix, the C example copied out and built with pkg-config alone, 4 threads x 5000 hits
# recorded while runs of the installed program store into the same store, and a loopback
# collector that must receive every hit exactly once.
#
# Usage: tests/lib/installed_library_test.sh BUILD_FOLDER
set -euo pipefail
build=$(realpath "${1:?usage: installed_library_test.sh BUILD_FOLDER}")
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
collector=""
cleanup() {
  [[ -n $collector ]] && kill "$collector" 2>/dev/null && wait "$collector" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
pc=$(dirname "$(find "$work/prefix" -name tallybook.pc | head -n1)")
export PKG_CONFIG_PATH=$pc
mkdir "$work/outside"
cp "$source_dir/examples/c/record_hits.c" "$work/outside/"
extra=()
# A library built with the sanitizers needs their runtime in the program too.
if grep -q '^TALLYBOOK_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then extra=(-fsanitize=address,undefined); fi
(cd "$work/outside" && cc -Wall -Wextra record_hits.c $(pkg-config --cflags --libs tallybook) -lpthread \
   "${extra[@]}" -Wl,-rpath,"$(pkg-config --variable=libdir tallybook)" -o record_hits)

mkdir "$work/collector"
printf success >"$work/collector/reply"
python3 "$source_dir/tests/package/collector.py" "$work/collector" &
collector=$!
for _ in $(seq 300); do [[ -s $work/collector/port ]] && break; sleep 0.1; done
[[ -s $work/collector/port ]] || { echo "installed library test: no collector" >&2; exit 1; }
cat >"$work/tallybook.conf" <<CONF
password_seed = A3E71C05-92FB-7E
password_key = 00112233445566778899aabbccddeeff
password_iv = 0123456789ABCDEF
statistics_url = http://127.0.0.1:$(cat "$work/collector/port")/docshift/actionid
upload_interval = 1
CONF
export TALLYBOOK_CONFIG=$work/tallybook.conf TALLYBOOK_COMMON_APPDATA=$work/common
mkdir "$work/common"

"$work/outside/record_hits" 4 5000 &
recorder=$!
runs=0
while kill -0 "$recorder" 2>/dev/null && ((runs < 200)); do
  "$work/prefix/bin/tallybook" "-start|P-$runs|C01|3f2a9c|7.2.0|program|user_id"
  runs=$((runs + 1))
done
wait "$recorder" || { echo "installed library test: the recording program failed" >&2; exit 1; }
# A last run uploads what the library's last upload may have left to the runs.
for _ in 1 2 3; do "$work/prefix/bin/tallybook" "-start|P-$runs|C01|3f2a9c|7.2.0|program|user_id"; runs=$((runs + 1)); done
kill "$collector"; wait "$collector" 2>/dev/null || true; collector=""

python3 - "$work/collector" "$runs" "$work/prefix/bin/tallybookctl" <<'PY'
import collections, glob, json, subprocess, sys
folder, runs, ctl = sys.argv[1], int(sys.argv[2]), sys.argv[3]
seen = collections.Counter()
for body in glob.glob(folder + "/body-*"):
    for line in json.load(open(body, "rb")):
        seen[line.split("$")[1]] += 1
stored = json.loads(subprocess.run([ctl, "list", "--json"], capture_output=True, check=True).stdout or b"[]")
left = collections.Counter(hit["action_id"] for hit in stored)
expected = ["%d-%d" % (t, i) for t in range(4) for i in range(5000)] + ["P-%d" % r for r in range(runs)]
twice = [a for a in expected if seen[a] > 1]
missing = [a for a in expected if seen[a] + left[a] == 0]
unsent = [a for a in expected if seen[a] == 0 and left[a] > 0]
print("library hits received: %d of 20000; program runs: %d; requests: %d; still stored: %d"
      % (sum(1 for a in expected[:20000] if seen[a] == 1), runs, len(glob.glob(folder + "/body-*")), len(stored)))
if twice or missing or unsent:
    print("twice: %s\nmissing: %s\nnot sent: %s" % (twice[:10], missing[:10], unsent[:10]), file=sys.stderr)
    sys.exit(1)
PY
echo "installed library test: passed"
