#!/usr/bin/env bash
# Builds the Windows installer packages dist/tallybook-<version>-x64.msi and -x86.msi with wixl
# (msitools), each with its developers' archive tallybook-<version>-<arch>-dev.zip, from the Windows builds without tests in build-win64-package and build-win32 (built
# here when missing), so that the programs carry the compiled-in statistics URL a product build has.
#
#   bash scripts/package-windows.sh [x64|x86]...     # both when none is named
#
# TALLYBOOK_PACKAGE_VERSION gives the packages another version (major.minor.patch) than the
# project's; TALLYBOOK_PACKAGE_DIR another folder than dist/. The programs are stripped copies of
# the build's. See README.md, "Installation on Windows".
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

version=${TALLYBOOK_PACKAGE_VERSION:-$(sed -n 's/^project(Tallybook VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)}
if [[ ! $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
  echo "package-windows.sh: version '$version' is not major.minor.patch" >&2
  exit 1
fi
out=${TALLYBOOK_PACKAGE_DIR:-$root/dist}
mkdir -p "$out"
out=$(cd "$out" && pwd)

if ! command -v wixl >/dev/null; then
  echo "package-windows.sh: wixl is missing; run scripts/install-windows-deps.sh" >&2
  exit 1
fi
if [[ -z ${TALLYBOOK_WINDOWS_DEPS:-} ]]; then
  TALLYBOOK_WINDOWS_DEPS=$(bash scripts/install-windows-deps.sh | tail -n1)
  export TALLYBOOK_WINDOWS_DEPS
fi

programs=(Tallybook.exe tallybookctl.exe tallybook-setup.exe tallybook.dll)
work=$(mktemp -d /tmp/tallybook-msi.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Beside each package, the developers' archive tallybook-<version>-<arch>-dev.zip: the library
# (bin/tallybook.dll), its header, import libraries for mingw (lib/libtallybook.dll.a, the build's)
# and MSVC (lib/tallybook.lib, made by dlltool from the DLL's own export table, with the .def it
# came from), and the Python and .NET bindings.
developer_archive() {  # ARCH BUILD_FOLDER
  local arch=$1 build=$2 machine prefix
  case $arch in
    x64) prefix=x86_64-w64-mingw32 machine=i386:x86-64 ;;
    x86) prefix=i686-w64-mingw32 machine=i386 ;;
  esac
  local top="tallybook-$version-$arch-dev" stage="$work/dev-$arch"
  local root_dir="$stage/$top"
  install -d "$root_dir/bin" "$root_dir/include" "$root_dir/lib" "$root_dir/bindings/python/tallybook" \
             "$root_dir/bindings/dotnet"
  "$prefix-strip" -o "$root_dir/bin/tallybook.dll" "$build/tallybook.dll"
  install -m 0644 include/tallybook.h "$root_dir/include/"
  install -m 0644 "$build/src/lib/libtallybook.dll.a" "$root_dir/lib/"  # the import library stays in its folder
  # The names of the DLL's export table, one a line after the table's heading.
  { echo "LIBRARY tallybook.dll"; echo "EXPORTS"
    "$prefix-objdump" -p "$build/tallybook.dll" |
      sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^\s*\[ *[0-9]*\] \(tallybook_[a-z_]*\)$/    \1/p'
  } >"$root_dir/lib/tallybook.def"
  if ! grep -q tallybook_open "$root_dir/lib/tallybook.def"; then
    echo "package-windows.sh: no tallybook_* export found in $build/tallybook.dll" >&2
    exit 1
  fi
  "$prefix-dlltool" -m "$machine" -d "$root_dir/lib/tallybook.def" -D tallybook.dll -l "$root_dir/lib/tallybook.lib"
  install -m 0644 bindings/python/tallybook/*.py "$root_dir/bindings/python/tallybook/"
  install -m 0644 bindings/dotnet/Tallybook.cs bindings/dotnet/Tallybook.dll.config "$root_dir/bindings/dotnet/"
  local zip_file=$out/$top.zip
  rm -f "$zip_file"
  (cd "$stage" && find "$top" -type f | LC_ALL=C sort | zip -q -X -@ "$zip_file.tmp")
  mv -f "$zip_file.tmp" "$zip_file"
  echo "$zip_file"
}

# The public properties the custom actions take (packaging/windows/tallybook.wxs) must be secure:
# installed from a prompt that is not elevated and raised through UAC, Windows Installer drops any
# other from the command line. wixl has no Secure attribute and writes SecureCustomProperties
# itself (for MajorUpgrade), so they join its list here.
secure_properties="SETTINGS_FILE;PURGE"
mark_secure() {  # mark_secure MSI
  local listed
  listed=$(msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' '$1 == "SecureCustomProperties" {print $2}')
  if [[ -n $listed ]]; then
    msibuild "$1" -q "UPDATE \`Property\` SET \`Value\` = '$listed;$secure_properties' WHERE \`Property\` = 'SecureCustomProperties'"
  else
    msibuild "$1" -q "INSERT INTO \`Property\` (\`Property\`, \`Value\`) VALUES ('SecureCustomProperties', '$secure_properties')"
  fi
}

archs=("$@")
((${#archs[@]})) || archs=(x64 x86)
for arch in "${archs[@]}"; do
  # Win64 flag, preset, build folder, strip tool
  case $arch in
    x64) layout="yes windows-x64-package build-win64-package x86_64-w64-mingw32-strip" ;;
    x86) layout="no windows-x86 build-win32 i686-w64-mingw32-strip" ;;
    *) echo "package-windows.sh: no architecture $arch (x64 or x86)" >&2; exit 2 ;;
  esac
  read -r win64 preset build strip <<<"$layout"
  [[ -f $build/CMakeCache.txt ]] || cmake --preset "$preset" >/dev/null
  cmake --build "$build" --target tallybook tallybookctl tallybook_setup tallybook_lib -j2 >/dev/null
  stage=$work/$arch
  mkdir -p "$stage/bin"
  for program in "${programs[@]}"; do
    "$strip" -o "$stage/bin/$program" "$build/$program"
  done
  cp -r packaging/windows/PolicyDefinitions "$stage/"
  # wixl takes the sources' paths relative to the folder it runs in.
  msi=$out/tallybook-$version-$arch.msi
  (cd "$stage" && wixl -a "$arch" -D Arch="$arch" -D Win64="$win64" -D Version="$version" \
     -D ProgramDir=bin -D PolicyDir=PolicyDefinitions -o "$msi.tmp" "$root/packaging/windows/tallybook.wxs")
  mark_secure "$msi.tmp"
  mv -f "$msi.tmp" "$msi"
  echo "$msi"
  developer_archive "$arch" "$build"
done
