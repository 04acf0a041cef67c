#!/usr/bin/env bash
# Checks the bash completion the way bash-completion's own tests do: loads it in this
# non-interactive bash, sets COMP_WORDS, COMP_CWORD, COMP_LINE and COMP_POINT for each position
# of a command line, calls the completion function, and compares COMPREPLY with what must be
# offered, in a scratch folder, with HOME another one.
#   check_completion.sh <completion file>
set -euo pipefail
completion=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/home" "$work/home/arch" "$work/dir"
touch "$work/home/arch/x.hed" "$work/home/arch/x.wad"
export HOME=$work/home
cd "$work/dir"
mkdir levels "old mods" disc out=1 out:2
touch game.hed game.wad "my mod.hed" "my mod.wad" notes.txt levels/inner.hed levels/inner.wad \
  levels/map.txt a=b.hed a=b.wad mod:x.hed mod:x.wad
# The tool reads GAME2.hed and GAME2.wad for GAME2.HED, Mix.hed and Mix.wad for Mix.hed, and so
# on: of these only UP.hed and UP.wad make an archive it opens.
touch disc/GAME2.HED disc/GAME2.WAD disc/UP.HED disc/UP.hed disc/UP.wad disc/Mix.hed \
  disc/Mix.WAD disc/lone.hed 'disc/back\slash.txt'
mkdir 'disc/back\slash.d'
# Two folders that one typed "x=" matches, and names that hold the characters of a pattern.
mkdir -p more/x=1 more/x=2
touch 'more/[1]=a.hed' 'more/[1]=a.wad' 'more/*=s.hed' 'more/*=s.wad'

# shellcheck source=/dev/null
source "$completion"
[ "$(complete -p wadpair)" = "complete -o filenames -F _wadpair wadpair" ] ||
  { echo "wadpair is not completed by _wadpair: $(complete -p wadpair)"; exit 1; }

# Splits a command line into COMP_WORDS as bash does: at blanks, and around each run of the other
# characters of COMP_WORDBREAKS (a=b is a, = and b), but not where they are quoted.
COMP_WORDBREAKS=$' \t\n"\'@><=;|&(:'
split_line() {
  local line=$1 c i quote='' escaped='' word='' kind=''
  COMP_WORDS=()
  for ((i = 0; i < ${#line}; i++)); do
    c=${line:i:1}
    if [[ -n $quote || -n $escaped ]]; then
      [[ $c == "$quote" ]] && quote=''
      escaped=''
    elif [[ $c == [[:blank:]] ]]; then
      [[ -n $kind ]] && COMP_WORDS+=("$word")
      word='' kind=''
      continue
    elif [[ $c == [\\\"\'] ]]; then
      [[ $kind == breaks ]] && COMP_WORDS+=("$word") word=''
      kind=word
      [[ $c == "\\" ]] && escaped=1 || quote=$c
    elif [[ $COMP_WORDBREAKS == *"$c"* ]]; then
      [[ $kind == word ]] && COMP_WORDS+=("$word") word=''
      kind=breaks
    else
      [[ $kind == breaks ]] && COMP_WORDS+=("$word") word=''
      kind=word
    fi
    word+=$c
  done
  # After a blank the word being completed is empty.
  COMP_WORDS+=("$word")
}

# compopt, which works only while bash completes, notes the options the completion sets.
compopt() { options+=${options:+ }$*; }

failures=0
# expect "<words of the command line>" "<what is offered, one item a line>" [<options set>]
# The last word is the one being completed (empty after a trailing blank). What is offered goes
# after what bash keeps of that word: after the a= of a=b, what follows a=.
expect() {
  local line=$1 wanted=$2 got options=''
  split_line "$line"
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
  if [ "$options" != "${3-}" ]; then
    printf 'for "%s":\n  options set: %s\n  wanted:      %s\n' "$line" "$options" "${3-}"
    failures=$((failures + 1))
  fi
}

nl=$'\n'
folders="disc${nl}levels${nl}more${nl}old mods${nl}out:2${nl}out=1"
archives="a=b.hed${nl}a=b.wad${nl}game.hed${nl}game.wad${nl}mod:x.hed${nl}mod:x.wad${nl}my mod.hed"
archives+="${nl}my mod.wad"
expect "wadpair " "b${nl}e${nl}l"
expect "wadpair l" "l"
expect "wadpair x" ""
expect "wadpair e " "$archives${nl}$folders"
expect "wadpair L g" "game.hed${nl}game.wad"
expect "wadpair e levels/" "levels/inner.hed${nl}levels/inner.wad"
expect "wadpair l my" "my mod.hed${nl}my mod.wad"
expect "wadpair b " "$folders"
expect "wadpair b n" ""
expect "wadpair e game.hed " "$folders"
expect "wadpair b new.hed o" "old mods${nl}out:2${nl}out=1"
expect "wadpair e game.hed levels " ""
expect "wadpair e game.hed levels 20" ""

# Names with blanks and backslashes, typed with a backslash or in quotes.
expect 'wadpair l my\ m' "my mod.hed${nl}my mod.wad"
expect "wadpair l 'my m" "my mod.hed${nl}my mod.wad"
expect 'wadpair l "my mod.w' "my mod.wad"
expect 'wadpair e game.hed old\ ' "old mods"
expect 'wadpair e "my mod.hed" out=' "1/" "-o nospace"
expect 'wadpair b "disc/back\s' 'disc/back\slash.d'
expect 'wadpair b disc/back\\s' 'disc/back\slash.d'

# Only the names the tool reads, of pairs that stand whole; for b, which never replaces a file,
# folders alone.
expect "wadpair e disc/" "disc/UP.hed${nl}disc/UP.wad${nl}disc/back\\slash.d"
expect "wadpair l disc/G" ""
expect "wadpair e disc/M" ""
expect "wadpair e disc/l" ""
expect "wadpair b disc/G" ""
expect "wadpair b disc/b" "disc/back\slash.d"
shopt -s nocasematch
expect "wadpair e disc/U" "disc/UP.hed${nl}disc/UP.wad"
letter=A
[[ $letter == a ]] || { echo "nocasematch is no longer set"; failures=$((failures + 1)); }
shopt -u nocasematch

# = and : split the word in COMP_WORDS; the name is completed whole all the same, and the words
# after it are counted as the tool counts its arguments.
expect "wadpair e a=" "b.hed${nl}b.wad"
expect "wadpair e a=b" "b.hed${nl}b.wad"
expect "wadpair l mod:" "x.hed${nl}x.wad"
expect "wadpair e mod:x.w" "x.wad"
expect "wadpair b a=" ""
expect "wadpair b out=" "1/" "-o nospace"
expect 'wadpair e "a=b' "a=b.hed${nl}a=b.wad"
expect 'wadpair e a\=b' "a=b.hed${nl}a=b.wad"
expect "wadpair e a=b.hed " "$folders"
expect "wadpair e mod:x.hed o" "old mods${nl}out:2${nl}out=1"
expect "wadpair e game.hed out=" "1/" "-o nospace"
expect "wadpair e game.hed out:" "2/" "-o nospace"
expect "wadpair e out:" "2/" "-o nospace"
expect 'wadpair e game.hed "out=' "out=1"
expect "wadpair e a=b.hed out=" "1/" "-o nospace"

# The command letter in upper case is the same command.
expect "wadpair E disc/" "disc/UP.hed${nl}disc/UP.wad${nl}disc/back\\slash.d"
expect "wadpair L disc/U" "disc/UP.hed${nl}disc/UP.wad"
# Two backslashes inside double quotes are one.
expect 'wadpair b "disc/back\\s' 'disc/back\slash.d'
# Several matches after "=": none is told apart from the others, and a blank follows the choice.
expect "wadpair e game.hed more/x=" "1${nl}2"
# What bash keeps of the word is text, not a pattern.
expect "wadpair e more/[1]=" "a.hed${nl}a.wad"
expect "wadpair e more/*=" "s.hed${nl}s.wad"

# A tilde typed unquoted is the home folder, and stays in what is offered.
# shellcheck disable=SC2088 # what is offered holds the tilde as typed
{
  expect "wadpair e ~/a" "~/arch"
  expect "wadpair e ~/arch/" "~/arch/x.hed${nl}~/arch/x.wad"
  expect "wadpair l '~'/a" ""
}
# ~user is that user's home folder: a folder there whose name no other name there starts with.
user=$(id -un)
if home=$(getent passwd "$user" | cut -d: -f6) && [ -d "$home" ]; then
  for folder in "$home"/*/ "$home"/.[!.]*/; do
    folder=${folder%/}
    folder=${folder##*/}
    [[ $folder == *[!A-Za-z0-9._-]* ]] && continue
    others=("$home/$folder"*)
    if [ "${#others[@]}" -eq 1 ] && [ -d "$home/$folder" ]; then
      expect "wadpair e ~$user/$folder" "~$user/$folder"
      break
    fi
  done
fi

[ "$failures" -eq 0 ] || exit 1
echo "the completion offers what each position takes"
