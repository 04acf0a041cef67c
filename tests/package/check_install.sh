#!/usr/bin/env bash
# Installs a build into a scratch prefix and checks what lands there: the tool runs, its manual
# page (compressed) renders without warnings, the usage line of README.md and of the manual page
# is the one the tool prints, and the bash completion and the documents of a plain install are in
# place, without the Debian package's own.
#   check_install.sh <build folder> <source folder>
set -euo pipefail
build=$1
source=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
tool=$prefix/bin/wadpair
man_page=$prefix/share/man/man1/wadpair.1.gz
[ -x "$tool" ] || { echo "no tool at $tool"; exit 1; }
for file in "$man_page" "$prefix/share/bash-completion/completions/wadpair" \
  "$prefix/share/doc/wadpair/LICENSE" "$prefix/share/doc/wadpair/README.md" \
  "$prefix/share/doc/wadpair/CHANGELOG.md"; do
  [ -f "$file" ] || { echo "not installed: $file"; exit 1; }
done
gzip -t "$man_page"
# The Debian package's own documents go into that package alone.
for file in copyright changelog.gz README.md.gz CHANGELOG.md.gz; do
  [ ! -e "$prefix/share/doc/wadpair/$file" ] || { echo "a plain install holds $file"; exit 1; }
done

# The installed tool starts and prints its usage (status 1: no arguments).
status=0
printed=$("$tool" 2>/dev/null) || status=$?
[ "$status" -eq 1 ] || { echo "the installed tool ended with status $status"; exit 1; }
usage=$(printf '%s\n' "$printed" | sed -n 's|^Usage: [^ ]* |wadpair |p')
[ "$usage" = "wadpair <e/l/b> <file.HED/WAD> <folder> [SEEKSZ]" ] ||
  { echo "unexpected usage line: $usage"; exit 1; }

# The manual page renders without a warning, and both documents show the same usage line.
warnings=$(gzip -dc "$man_page" | groff -ww -z -man 2>&1)
[ -z "$warnings" ] || { echo "manual page warnings: $warnings"; exit 1; }
synopsis=$(gzip -dc "$man_page" | groff -man -Tascii -P-cbou 2>/dev/null |
  sed -n '/^SYNOPSIS/{n;p;q}' | sed 's/^ *//')
[ "$synopsis" = "$usage" ] || { echo "manual page synopsis '$synopsis' is not '$usage'"; exit 1; }
grep -qxF "$usage" "$source/README.md" || { echo "README.md lacks the line '$usage'"; exit 1; }

# The page's text as a reader sees it: the messages of EXIT STATUS come out whole, and no quote
# mark that a macro took for text is left in the rendered page.
rendered=$(gzip -dc "$man_page" | groff -man -Tascii -P-cbou 2>/dev/null | tr -s ' \n' ' ')
for text in 'reported on standard error as "Error: description";' \
  'refusals on standard output, as "Error: what is wrong".'; do
  case "$rendered" in
  *"$text"*) ;;
  *) echo "the rendered manual page lacks: $text"; exit 1 ;;
  esac
done
case "$rendered" in
*'""'* | *'" "'*) echo "the rendered manual page holds a stray quote mark"; exit 1 ;;
esac
echo "installed tool, manual page and README agree: $usage"
