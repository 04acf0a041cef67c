#!/usr/bin/env bash
# Builds the packages twice, from two copies of the source in folders of different names and
# depths (the second below "c++"), and checks that the Debian package, the tarball, the source
# package and the Windows zip come out byte for byte the same; and so do the executables as
# built, before stripping, whose debug information names no folder of the build. Nothing is
# shared between the two builds but the source: the second copy's files have new modification
# times, and it is built later, under another umask and another time zone. SOURCE_DATE_EPOCH is
# unset, as in a plain build. The source package of each build must leave the builds out.
#   check_reproducible.sh <source folder>
set -euo pipefail
source=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset SOURCE_DATE_EPOCH

# Copies the source tree without its builds or its history.
#   copy_source <folder> [tar option...]
copy_source() {
  local into=$1
  shift
  mkdir -p "$into"
  tar -C "$source" --exclude=./build --exclude=./.git --exclude=./.cache -cf - . |
    tar -C "$into" -xf - "$@"
}

# Builds the Linux packages with the release preset, and the Windows zip with the windows
# preset (without the test suite, which the zip does not hold), and keeps the three.
#   build_packages <source copy> <folder to keep them in>
build_packages() {
  local copy=$1 kept=$2
  mkdir -p "$kept"
  (
    cd "$copy"
    cmake --workflow --preset release >"$kept/log" 2>&1
    cmake --build --preset release --target package >>"$kept/log" 2>&1
    cmake --build --preset release --target package_source >>"$kept/log" 2>&1
    cmake --preset windows -DWADPAIR_TESTS=OFF >>"$kept/log" 2>&1
    cmake --build --preset windows --target package >>"$kept/log" 2>&1
  ) || { cat "$kept/log"; echo "the build in $copy failed"; exit 1; }
  cp "$copy"/build/release/wadpair_*.deb "$copy"/build/release/wadpair-*.tar.gz \
    "$copy"/build/windows/wadpair-*.zip "$kept/"
  cp "$copy"/build/release/wadpair "$kept/wadpair-as-built"
  tar -tzf "$copy/build/release/wadpair-$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' \
    "$copy/build/release/CPackConfig.cmake").tar.gz" >"$kept/source.list"
  cp "$copy"/build/windows/wadpair.exe "$kept/wadpair-as-built.exe"
}

copy_source "$work/first/wadpair"
copy_source "$work/second/a/longer/c++/path/to/wadpair-copy" -m
(umask 022 && TZ=UTC build_packages "$work/first/wadpair" "$work/first/packages")
sleep 2
(umask 027 && TZ=IST-5:30 build_packages "$work/second/a/longer/c++/path/to/wadpair-copy" \
  "$work/second/packages")

# The source package leaves the builds out wherever the source lies, also below a folder whose
# name holds what a pattern would read as an operator ("c++").
failed=0
for build in first second; do
  if grep -qE '^[^/]+/build[^/]*/' "$work/$build/packages/source.list"; then
    echo "the source package of the $build build holds its builds"
    failed=1
  fi
done
count=0
for package in "$work"/first/packages/*.deb "$work"/first/packages/*.tar.gz \
  "$work"/first/packages/*.zip "$work"/first/packages/wadpair-as-built*; do
  name=$(basename "$package")
  count=$((count + 1))
  if [ ! -f "$work/second/packages/$name" ]; then
    echo "the second build made no $name"
    failed=1
  elif cmp -s "$package" "$work/second/packages/$name"; then
    echo "ok: $name is the same from both builds ($(sha256sum <"$package" | cut -c1-16))"
  else
    echo "not reproducible: $name differs between the two builds"
    if command -v diffoscope >/dev/null; then
      diffoscope "$package" "$work/second/packages/$name" | head -n 60 || true
    fi
    failed=1
  fi
done
[ "$count" -eq 6 ] || { echo "expected 4 packages and 2 executables, found $count"; exit 1; }
exit "$failed"
