#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash and zsh completion of sfs, checked against the tool itself: every command and option
# the tool declares is offered and nothing else, the value lists are the ones the tool accepts,
# names inside a container come from the container, and nothing waits for a password.
#
#   CompletionTest.sh SFS COMPLETION-FOLDER
set -uo pipefail
SFS=$(readlink -f "$1")
completions=$(readlink -f "$2")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/ToolHelp.sh"

bash_completion=/usr/share/bash-completion/bash_completion
# 77: reported as skipped on a machine without the shells' completion systems.
[ -f "$bash_completion" ] || { echo "SKIP: bash-completion is not installed"; exit 77; }
command -v zsh >/dev/null || { echo "SKIP: zsh is not installed"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export PATH="$(dirname "$SFS"):$PATH"
export SFS_COMPLETION_PROBE=1

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# --- A container to complete names from -----------------------------------------------------------
"$SFS" create box.sfs --pass pass:pw || exit 1
for name in docs/readme.txt top.txt "my notes.txt"; do
  echo "$name" | "$SFS" put box.sfs "$name" --pass pass:pw || exit 1
done
"$SFS" create open.sfs || exit 1
echo x | "$SFS" put open.sfs only.txt || exit 1

# --- bash: the completion function called the way bash calls it ----------------------------------
source "$bash_completion"
source "$completions/sfs.bash"
compopt() { :; } # only valid inside a completion that bash itself started

# The candidates bash offers at the end of $1, sorted, one per line. The line is cut into words as
# bash does: at blanks, with ":" and "=" words of their own.
bash_offers() {
  local line=$1 token
  local -a words=()
  for token in $line; do
    while [[ $token =~ ^([^:=]*)([:=])(.*)$ ]]; do
      [ -n "${BASH_REMATCH[1]}" ] && words+=("${BASH_REMATCH[1]}")
      words+=("${BASH_REMATCH[2]}")
      token=${BASH_REMATCH[3]}
    done
    [ -n "$token" ] && words+=("$token")
  done
  [[ $line == *" " ]] && words+=("")
  COMP_WORDS=("${words[@]}")
  COMP_CWORD=$((${#words[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  _sfs sfs "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | tidy
}

# Candidates without the help and version options every command has, sorted.
tidy() { grep -v -x -e '' -e -h -e --help -e --version | LC_ALL=C sort -u; }

# --- zsh: every line completed in one interactive zsh ----------------------------------------------
declare -A zsh_result
queries=()
query() { queries+=("$1"); }

# --- What is checked -------------------------------------------------------------------------------
# expect LINE EXPECTED...: both shells offer exactly EXPECTED at the end of LINE.
declare -A expected
expect() {
  local line=$1
  shift
  query "$line"
  expected[$line]=$(printf '%s\n' "$@" | tidy)
}

levels=$(bash_offers 'sfs compress ')
mapfile -t commands < <(sfs_commands)
expect 'sfs ' "${commands[@]}"
for cmd in "${commands[@]}"; do
  mapfile -t options < <(sfs_options "$cmd")
  expect "sfs $cmd -" "${options[@]}"
done
mapfile -t choices < <(sfs_choices cipher --mode)
expect 'sfs cipher encode --mode ' "${choices[@]}"
mapfile -t choices < <(sfs_choices cipher DIRECTION)
expect 'sfs cipher ' "${choices[@]}"
mapfile -t choices < <(sfs_choices digest ALGORITHM)
expect 'sfs digest ' "${choices[@]}"
mapfile -t choices < <(sfs_choices format DIRECTION)
expect 'sfs format ' "${choices[@]}"
mapfile -t choices < <(sfs_choices format FORMAT)
expect 'sfs format encode ' "${choices[@]}"
mapfile -t choices <<<"$levels"
expect 'sfs compress ' "${choices[@]}"
expect 'sfs decompress --size 3 ' "${choices[@]}"
expect 'sfs put box.sfs a.txt --level ' "${choices[@]}"
expect 'sfs create new.sfs --level=zlib' zlibFastest zlibMax zlibNormal
expect 'sfs get box.sfs --pass ' env: file: pass:
expect 'sfs get box.sfs --file-pass env:SFS_COMPLETION_PR' SFS_COMPLETION_PROBE
# Names: from the listing, with the container password given on the line; none without it.
expect 'sfs get box.sfs --pass pass:pw do' docs/ docs/readme.txt
expect 'sfs rm --pass pass:pw box.sfs t' top.txt
expect 'sfs get open.sfs ' only.txt
expect 'sfs get box.sfs '

# Every level offered is one the tool accepts, and there are ten.
[ "$(wc -l <<<"$levels")" -eq 10 ] || fail "bash offers $(wc -l <<<"$levels") levels, not 10"
for level in $levels; do
  echo data | "$SFS" compress "$level" >/dev/null || fail "the tool refuses the offered level $level"
done

# Run every query through zsh once.
current=''
index=0
while IFS= read -r line; do
  if [ "$line" = --end-- ]; then
    zsh_result[${queries[$index]}]=$(printf '%s' "$current" | tidy)
    index=$((index + 1))
    current=''
  else
    current+="$line"$'\n'
  fi
done < <(printf '%s\n' "${queries[@]}" | timeout 120 zsh "$here/ZshComplete.zsh" "$completions")
[ "$index" -eq "${#queries[@]}" ] || fail "zsh answered $index of ${#queries[@]} completions"

for line in "${queries[@]}"; do
  start=$SECONDS
  got=$(bash_offers "$line")
  [ $((SECONDS - start)) -le 5 ] || fail "bash: '$line' took $((SECONDS - start)) s"
  [ "$got" = "${expected[$line]}" ] ||
    fail "bash: '$line' offers [$(echo $got)], expected [$(echo ${expected[$line]})]"
  got=${zsh_result[$line]-}
  [ "$got" = "${expected[$line]}" ] ||
    fail "zsh: '$line' offers [$(echo $got)], expected [$(echo ${expected[$line]})]"
done

# A name with a blank: bash inserts it quoted; zsh quotes what it inserts itself.
got=$(bash_offers 'sfs get box.sfs --pass pass:pw my')
[ "$got" = 'my\ notes.txt' ] || fail "bash: a name with a blank offers [$got]"

if [ "$failures" -ne 0 ]; then
  echo "$failures completion check(s) failed"
  exit 1
fi
echo "ok: ${#queries[@]} completions in bash and zsh"
