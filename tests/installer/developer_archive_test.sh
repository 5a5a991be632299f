#!/usr/bin/env bash
# The Windows developers' archives as a C programmer on Windows uses them: each holds the DLL, the
# header, both import libraries and the bindings; the DLL exports every function the header
# declares; the C example builds with mingw against each import library and imports those
# functions from tallybook.dll. (Linking only: running the programs is the Wine suite's part.)
#
#   bash tests/installer/developer_archive_test.sh dist/tallybook-<version>-<arch>-dev.zip...
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL $*"; failed=1; }

# The functions the header declares: what the DLL must export and a program imports.
declared=$(sed -n 's/^TALLYBOOK_API [^(]*[ *]\(tallybook_[a-z_]*\)(.*/\1/p' "$source_dir/include/tallybook.h" | sort)
[[ $(wc -l <<<"$declared") -ge 6 ]] || { echo "developer archive test: no functions found in tallybook.h" >&2; exit 1; }

for zip_file in "$@"; do
  name=$(basename "$zip_file" .zip)
  case $name in
    *-x64-dev) prefix=x86_64-w64-mingw32 ;;
    *-x86-dev) prefix=i686-w64-mingw32 ;;
    *) echo "developer archive test: $zip_file is not a -x64-dev or -x86-dev archive" >&2; exit 2 ;;
  esac
  unzip -q "$zip_file" -d "$work"
  top=$work/$name
  for file in bin/tallybook.dll include/tallybook.h lib/libtallybook.dll.a lib/tallybook.lib \
              bindings/python/tallybook/__init__.py bindings/dotnet/Tallybook.cs; do
    [[ -f $top/$file ]] || fail "$name: $file missing"
  done
  exported=$("$prefix-objdump" -p "$top/bin/tallybook.dll" |
             sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^\s*\[ *[0-9]*\] \(tallybook_[a-z_]*\)$/\1/p' | sort)
  [[ $exported == "$declared" ]] || fail "$name: the DLL exports [$exported], the header declares [$declared]"
  for library in libtallybook.dll.a tallybook.lib; do
    if ! "$prefix-gcc-posix" -Wall -Wextra -Werror "$source_dir/examples/c/record_hits.c" -I"$top/include" \
         "$top/lib/$library" -lpthread -o "$work/record_hits.exe" 2>"$work/link.log"; then
      fail "$name: the example does not build with $library: $(cat "$work/link.log")"
      continue
    fi
    imported=$("$prefix-objdump" -p "$work/record_hits.exe" |
               sed -n '/DLL Name: tallybook.dll/,/^$/s/^\s*[0-9a-f]*\s*[0-9]*\s*\(tallybook_[a-z_]*\)$/\1/p' | sort)
    used=$(grep -o 'tallybook_[a-z]*(' "$source_dir/examples/c/record_hits.c" | tr -d '(' | sort -u)
    [[ $imported == "$used" ]] || fail "$name ($library): imports [$imported] from tallybook.dll, the example calls [$used]"
    echo "ok   $name: the example builds against $library and imports from tallybook.dll"
  done
done
exit "$failed"
