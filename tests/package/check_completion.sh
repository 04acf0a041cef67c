#!/usr/bin/env bash
# Checks the bash completion the way bash-completion's own tests do: loads it in this
# non-interactive bash, sets COMP_WORDS and COMP_CWORD for each position of a command line, calls
# the completion function, and compares COMPREPLY with what must be offered, in a scratch folder.
#   check_completion.sh <completion file>
set -euo pipefail
completion=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir levels "old mods"
touch game.hed game.WAD "my mod.hed" notes.txt levels/inner.wad levels/map.txt

# shellcheck source=/dev/null
source "$completion"
[ "$(complete -p wadpair)" = "complete -o filenames -F _wadpair wadpair" ] ||
  { echo "wadpair is not completed by _wadpair: $(complete -p wadpair)"; exit 1; }

failures=0
# expect "<words of the command line>" "<what is offered, one item a line>"
# The last word is the one being completed (empty after a trailing blank).
expect() {
  local line=$1 wanted=$2 got
  read -r -a COMP_WORDS <<<"$line"
  if [[ $line == *" " ]]; then
    COMP_WORDS+=("")
  fi
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  _wadpair wadpair "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  got=$(printf '%s\n' "${COMPREPLY[@]+"${COMPREPLY[@]}"}" | sed '/^$/d' | LC_ALL=C sort)
  wanted=$(printf '%s' "$wanted" | LC_ALL=C sort)
  if [ "$got" != "$wanted" ]; then
    printf 'for "%s":\n  offered: %s\n  wanted:  %s\n' "$line" "${got//$'\n'/ | }" \
      "${wanted//$'\n'/ | }"
    failures=$((failures + 1))
  fi
}

nl=$'\n'
expect "wadpair " "b${nl}e${nl}l"
expect "wadpair l" "l"
expect "wadpair x" ""
expect "wadpair e " "game.WAD${nl}game.hed${nl}levels${nl}my mod.hed${nl}old mods"
expect "wadpair L g" "game.WAD${nl}game.hed"
expect "wadpair e levels/" "levels/inner.wad"
expect "wadpair l my" "my mod.hed"
expect "wadpair b " "game.WAD${nl}game.hed${nl}levels${nl}my mod.hed${nl}notes.txt${nl}old mods"
expect "wadpair b n" "notes.txt"
expect "wadpair e game.hed " "levels${nl}old mods"
expect "wadpair b new.hed o" "old mods"
expect "wadpair e game.hed levels " ""
expect "wadpair e game.hed levels 20" ""

[ "$failures" -eq 0 ] || exit 1
echo "the completion offers what each position takes"
