#!/usr/bin/env bash
# Builds the Debian packages dist/tallybook_<version>_<arch>.deb, and beside it the recording
# library's dist/libtallybook1_<version>_<arch>.deb and dist/libtallybook-dev_<version>_<arch>.deb,
# its Python binding's dist/python3-tallybook_<version>_all.deb and the collector's
# dist/tallybook-collector_<version>_<arch>.deb, from a Release build.
#
#   bash scripts/package.sh [SETTINGS_FILE]
#
# With SETTINGS_FILE (checked first) the package carries it as /etc/tallybook/tallybook.conf,
# a configuration file. Without it, the package's install step writes that file once, with
# password values generated on the machine. Either way an existing file is never replaced.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
settings=${1:-}
if [[ -n $settings && ! -f $settings ]]; then
  echo "package.sh: no settings file $settings" >&2
  exit 1
fi

bash scripts/install-deps.sh --packaging

version=$(sed -n 's/^project(Tallybook VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
package=tallybook
deb="dist/${package}_${version}_${arch}.deb"

# Release build with Debian's hardening flags.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
      -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
      -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
      -DCMAKE_MODULE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
      -DCMAKE_SHARED_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
      -DTALLYBOOK_TESTS=OFF -DTALLYBOOK_BENCH=OFF >/dev/null
cmake --build build-package -j2 --target tallybook tallybookctl tallybook_tls tallybook_lib tallybook-collector >/dev/null

if [[ -n $settings ]]; then
  # The settings must be readable by the program: tallybookctl checks them.
  check_root=$(mktemp -d)
  if ! TALLYBOOK_CONFIG=$settings TALLYBOOK_COMMON_APPDATA=$check_root \
       build-package/tallybookctl status >/dev/null 2>"$check_root/error"; then
    echo "package.sh: $settings: $(cat "$check_root/error")" >&2
    rm -rf "$check_root"
    exit 1
  fi
  rm -rf "$check_root"
fi

work=$(mktemp -d /tmp/tallybook-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
stage="$work/stage"
DESTDIR="$stage" cmake --install build-package --strip --component Unspecified >/dev/null
tls_part=$(find "$stage/usr/lib" -name tallybook-tls.so)
strip --remove-section=.comment "$stage/usr/bin/tallybook" "$stage/usr/bin/tallybookctl" "$tls_part"
chmod 0644 "$tls_part"  # a shared object, loaded by the program, not run

# Debian's documentation layout: compressed manual pages, copyright and changelog.
doc="$stage/usr/share/doc/$package"
gzip -9n "$stage"/usr/share/man/man*/*
install -m 0644 packaging/debian/copyright "$doc/copyright"
sed "s/@VERSION@/$version/" packaging/debian/changelog | gzip -9n >"$doc/changelog.gz"
chmod 0644 "$doc/changelog.gz"

mkdir -p "$stage/DEBIAN"
shipped=0
if [[ -n $settings ]]; then
  install -d -m 0755 "$stage/etc/tallybook"
  install -m 0640 "$settings" "$stage/etc/tallybook/tallybook.conf"
  echo /etc/tallybook/tallybook.conf >"$stage/DEBIAN/conffiles"
  install -d -m 0755 "$stage/usr/share/lintian/overrides"
  install -m 0644 packaging/debian/lintian-overrides "$stage/usr/share/lintian/overrides/$package"
  shipped=1
fi
for script in postinst postrm; do
  sed "s/@SHIPPED_SETTINGS@/$shipped/" "packaging/debian/$script" >"$stage/DEBIAN/$script"
  chmod 0755 "$stage/DEBIAN/$script"
done

# Shared-library dependencies as dpkg-shlibdeps finds them, plus adduser for addgroup.
mkdir -p "$work/shlibs/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$package" "$package" >"$work/shlibs/debian/control"
shlibs=$(cd "$work/shlibs" && dpkg-shlibdeps -O "$stage/usr/bin/tallybook" "$stage/usr/bin/tallybookctl" "$tls_part" \
         2>/dev/null | sed -n 's/^shlibs:Depends=//p')
installed_size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@DEPENDS@/adduser, $shlibs/" \
    -e "s/@INSTALLED_SIZE@/$installed_size/" packaging/debian/control >"$stage/DEBIAN/control"

(cd "$stage" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z |
  xargs -0 md5sum >DEBIAN/md5sums)

mkdir -p dist
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null

# The recording library: libtallybook1 (the shared library) and libtallybook-dev (header, link,
# pkg-config and CMake files, tallybook(3)), from the same build.
library_package() {  # NAME: stages the component NAME, builds dist/NAME_<version>_<arch>.deb
  local name=$1 stage="$work/$1"
  DESTDIR="$stage" cmake --install build-package --strip --component "$name" >/dev/null
  local doc="$stage/usr/share/doc/$name"
  install -d -m 0755 "$doc"
  install -m 0644 packaging/debian/copyright "$doc/copyright"
  sed "s/@VERSION@/$version/" packaging/debian/changelog | gzip -9n >"$doc/changelog.gz"
  chmod 0644 "$doc/changelog.gz"
  [[ -d $stage/usr/share/man ]] && gzip -9n "$stage"/usr/share/man/man*/*
  mkdir -p "$stage/DEBIAN"
  local depends=""
  if [[ $name == libtallybook1 ]]; then
    local library
    library=$(find "$stage/usr/lib" -name 'libtallybook.so.*.*')
    strip --remove-section=.comment "$library"
    chmod 0644 "$library"
    depends=$(cd "$work/shlibs" && dpkg-shlibdeps -O "$library" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
    echo "libtallybook 1 libtallybook1 (>= $version)" >"$stage/DEBIAN/shlibs"
    echo "activate-noawait ldconfig" >"$stage/DEBIAN/triggers"
    chmod 0644 "$stage/DEBIAN/shlibs" "$stage/DEBIAN/triggers"
  fi
  local size
  size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
  sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@DEPENDS@/$depends/" -e "s/@INSTALLED_SIZE@/$size/" \
      "packaging/debian/$name.control" >"$stage/DEBIAN/control"
  (cd "$stage" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z |
    xargs -0 md5sum >DEBIAN/md5sums)
  dpkg-deb --root-owner-group -Zxz --build "$stage" "dist/${name}_${version}_${arch}.deb" >/dev/null
}
library_package libtallybook1
library_package libtallybook-dev

# The collector: the program and its manual page, the systemd unit, the configuration as a
# conffile; its install step makes the account, the data folder, the secret and the store.
collector_package() {
  local name=tallybook-collector stage="$work/tallybook-collector"
  DESTDIR="$stage" cmake --install build-package --strip --component "$name" >/dev/null
  strip --remove-section=.comment "$stage/usr/bin/$name"
  gzip -9n "$stage"/usr/share/man/man*/*
  local doc="$stage/usr/share/doc/$name"
  install -d -m 0755 "$doc" "$stage/etc/tallybook" "$stage/lib/systemd/system"
  install -m 0644 packaging/debian/copyright "$doc/copyright"
  sed "s/@VERSION@/$version/" packaging/debian/changelog | gzip -9n >"$doc/changelog.gz"
  chmod 0644 "$doc/changelog.gz"
  install -m 0644 packaging/collector/collector.conf "$stage/etc/tallybook/collector.conf"
  install -m 0644 packaging/collector/$name.service "$stage/lib/systemd/system/$name.service"
  mkdir -p "$stage/DEBIAN"
  echo /etc/tallybook/collector.conf >"$stage/DEBIAN/conffiles"
  for script in postinst prerm postrm; do
    install -m 0755 "packaging/collector/$script" "$stage/DEBIAN/$script"
  done
  local depends size
  depends=$(cd "$work/shlibs" && dpkg-shlibdeps -O "$stage/usr/bin/$name" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
  size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
  sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@DEPENDS@/adduser, $depends/" \
      -e "s/@INSTALLED_SIZE@/$size/" packaging/collector/control >"$stage/DEBIAN/control"
  (cd "$stage" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z |
    xargs -0 md5sum >DEBIAN/md5sums)
  dpkg-deb --root-owner-group -Zxz --build "$stage" "dist/${name}_${version}_${arch}.deb" >/dev/null
}
collector_package

# The Python binding: python3-tallybook, the module tallybook over the library (ctypes), for
# every Python 3 (architecture all), byte-compiled by its install step.
python_package() {
  local name=python3-tallybook stage="$work/python3-tallybook"
  local module="$stage/usr/lib/python3/dist-packages/tallybook"
  install -d -m 0755 "$module"
  install -m 0644 bindings/python/tallybook/*.py "$module/"
  local doc="$stage/usr/share/doc/$name"
  install -d -m 0755 "$doc"
  install -m 0644 packaging/debian/copyright "$doc/copyright"
  sed "s/@VERSION@/$version/" packaging/debian/changelog | gzip -9n >"$doc/changelog.gz"
  chmod 0644 "$doc/changelog.gz"
  mkdir -p "$stage/DEBIAN"
  for script in postinst prerm; do
    install -m 0755 "packaging/debian/$name.$script" "$stage/DEBIAN/$script"
  done
  local size
  size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
  sed -e "s/@VERSION@/$version/" -e "s/@INSTALLED_SIZE@/$size/" "packaging/debian/$name.control" >"$stage/DEBIAN/control"
  (cd "$stage" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z |
    xargs -0 md5sum >DEBIAN/md5sums)
  dpkg-deb --root-owner-group -Zxz --build "$stage" "dist/${name}_${version}_all.deb" >/dev/null
}
python_package

echo "$root/$deb"
