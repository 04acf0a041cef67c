#!/usr/bin/env bash
# Makes the packages of a build, unpacks each and runs the tool inside.
#   check_packages.sh <build folder> [emulator...]
# With an emulator (a Windows build under Wine), the zip is checked; otherwise the tarball and
# the Debian package.
set -euo pipefail
build=$1
shift
emulator=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >/dev/null

# Runs a packaged tool with no arguments: it must print its banner and usage, with status 1.
check_tool() {
  local status=0
  local printed
  printed=$("$@" 2>&1) || status=$?
  [ "$status" -eq 1 ] || { echo "$* ended with status $status"; exit 1; }
  printf '%s\n' "$printed" | grep -qF "wadpair $version, by the wadpair developers" ||
    { echo "$* printed no banner for $version"; exit 1; }
  printf '%s\n' "$printed" | grep -q "<e/l/b> <file.HED/WAD> <folder> \[SEEKSZ\]" ||
    { echo "$* printed no usage"; exit 1; }
  echo "ok: $*"
}

if [ ${#emulator[@]} -gt 0 ]; then
  zip=$work/out/wadpair-$version-win64.zip
  mkdir "$work/zip"
  (cd "$work/zip" && cmake -E tar xf "$zip")
  for file in wadpair.exe README.md LICENSE CHANGELOG.md; do
    [ -f "$work/zip/$file" ] || { echo "the zip lacks $file"; exit 1; }
  done
  # Its README is the user's guide, with the Windows commands, not the developers' README.
  grep -q "^## On Windows" "$work/zip/README.md" ||
    { echo "the zip's README is not the user's guide"; exit 1; }
  check_tool "${emulator[@]}" "$work/zip/wadpair.exe"
else
  tarball=$work/out/wadpair-$version-Linux-$(uname -m).tar.gz
  mkdir "$work/tgz"
  tar -xzf "$tarball" -C "$work/tgz"
  check_tool "$work/tgz/wadpair-$version-Linux-$(uname -m)/bin/wadpair"

  deb=$(ls "$work"/out/wadpair_"$version"_*.deb)
  dpkg-deb -x "$deb" "$work/deb"
  dpkg-deb -f "$deb" Depends | grep -q libc6 || { echo "the Debian package names no libc6"; exit 1; }
  check_tool "$work/deb/usr/bin/wadpair"
  # Each member of the .deb's ar archive has the mode dpkg-deb writes, a regular file's 100644,
  # whatever the umask of the build.
  position=8
  for member in debian-binary control data; do
    header=$(dd if="$deb" bs=1 skip="$position" count=60 status=none)
    [[ ${header:0:16} == "$member"* && ${header:40:8} == "100644  " ]] ||
      { echo "the Debian package's member ${header:0:16} has the mode '${header:40:8}'"; exit 1; }
    size=${header:48:10}
    position=$((position + 60 + size + size % 2))
  done
  for file in usr/share/man/man1/wadpair.1.gz usr/share/doc/wadpair/copyright \
    usr/share/doc/wadpair/changelog.gz usr/share/doc/wadpair/README.md.gz \
    usr/share/doc/wadpair/CHANGELOG.md.gz usr/share/bash-completion/completions/wadpair; do
    [ -f "$work/deb/$file" ] || { echo "the Debian package lacks $file"; exit 1; }
  done
  # Each install carries the documents that suit it: the Debian package its own, compressed;
  # the tarball the README, the changelog and the licence as they are, and nothing of Debian's.
  for file in README.md CHANGELOG.md; do
    [ ! -e "$work/deb/usr/share/doc/wadpair/$file" ] ||
      { echo "the Debian package holds $file uncompressed"; exit 1; }
    [ -f "$work/tgz/wadpair-$version-Linux-$(uname -m)/share/doc/wadpair/$file" ] ||
      { echo "the tarball lacks $file"; exit 1; }
  done
  for file in copyright changelog.gz README.md.gz CHANGELOG.md.gz; do
    [ ! -e "$work/tgz/wadpair-$version-Linux-$(uname -m)/share/doc/wadpair/$file" ] ||
      { echo "the tarball holds the Debian package's $file"; exit 1; }
  done
  [ -f "$work/tgz/wadpair-$version-Linux-$(uname -m)/share/bash-completion/completions/wadpair" ] ||
    { echo "the tarball lacks the bash completion"; exit 1; }
  # The licence: its own file in the tarball, and in the Debian package only inside copyright.
  [ -f "$work/tgz/wadpair-$version-Linux-$(uname -m)/share/doc/wadpair/LICENSE" ] ||
    { echo "the tarball lacks the licence"; exit 1; }
  [ ! -e "$work/deb/usr/share/doc/wadpair/LICENSE" ] ||
    { echo "the Debian package holds a licence file beside its copyright file"; exit 1; }
  grep -qF "Permission is hereby granted, free of charge" \
    "$work/deb/usr/share/doc/wadpair/copyright" ||
    { echo "the Debian package's copyright file lacks the licence"; exit 1; }
  # Both packages hold one binary, stripped of the compilers' names and of the old-style note.
  cmp -s "$work/deb/usr/bin/wadpair" "$work/tgz/wadpair-$version-Linux-$(uname -m)/bin/wadpair" ||
    { echo "the tarball and the Debian package hold different binaries"; exit 1; }
  if readelf -SW "$work/deb/usr/bin/wadpair" | grep -qE ' \.(comment|note) '; then
    echo "the packaged binary keeps a .comment or .note section"
    exit 1
  fi
  # The changelog is one Debian's tools read, and its latest entry is this version.
  gzip -dc "$work/deb/usr/share/doc/wadpair/changelog.gz" >"$work/changelog"
  logged=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
  [ "$logged" = "$version" ] || { echo "the changelog's latest version is $logged"; exit 1; }
  # Unless SOURCE_DATE_EPOCH names another, every member of both packages has the time of the
  # changelog's latest entry.
  if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    released=$(date -u -d "@$(dpkg-parsechangelog -l "$work/changelog" -S Timestamp)" \
      '+%Y-%m-%d %H:%M:%S')
    for listing in "dpkg-deb --fsys-tarfile $deb" "gzip -dc $tarball"; do
      others=$($listing | tar -tv --full-time --utc | awk -v time="$released" '$4 " " $5 != time')
      [ -z "$others" ] || { echo "members of another time than $released: $others"; exit 1; }
    done
  fi
  dpkg-deb -f "$deb" Description | sed -n 2p | grep -q . ||
    { echo "the Debian package has no extended description"; exit 1; }

  # The source package holds the source tree alone: none of the builds in it, no history.
  cpack --config "$build/CPackSourceConfig.cmake" -B "$work/source" >/dev/null
  tar -tzf "$work/source/wadpair-$version.tar.gz" >"$work/source.list"
  for file in CMakeLists.txt CMakePresets.json LICENSE src/main.cpp packaging/debian/changelog.in \
    tests/package/check_packages.sh; do
    grep -qxF "wadpair-$version/$file" "$work/source.list" ||
      { echo "the source package lacks $file"; exit 1; }
  done
  # In a git checkout, every file that git tracks is there, whatever its name holds.
  source=$(cd "$(dirname "$0")/../.." && pwd)
  if command -v git >/dev/null && git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    missing=$(git -C "$source" ls-files | sed "s|^|wadpair-$version/|" | LC_ALL=C sort |
      LC_ALL=C comm -23 - <(LC_ALL=C sort "$work/source.list"))
    [ -z "$missing" ] || { echo "the source package lacks $(head -n 5 <<<"$missing")"; exit 1; }
  fi
  strays=$(grep -E "^wadpair-$version/(build[^/]*|\.git|\.cache)/|/__pycache__/|~$" \
    "$work/source.list" || true)
  [ -z "$strays" ] || { echo "the source package holds $(head -n 5 <<<"$strays")"; exit 1; }
fi
