#!/usr/bin/env zsh
# SPDX-License-Identifier: MIT
# Runs zsh's completion on each line read from standard input, in an interactive zsh on a
# pseudo-terminal with the completion functions of $1 first in $fpath, and prints the candidates
# offered for the end of the line (sorted), then a line "--end--".
zmodload zsh/zpty || exit 77
hits=$(mktemp) || exit 1
trap 'rm -f $hits' EXIT

zpty -b comp 'zsh -f -i'
zpty -w comp "PS1='' RPS1=''; fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -u -D"
# No listing (it could stop to ask), no beep.
zpty -w comp 'unsetopt AUTO_LIST LIST_AMBIGUOUS BEEP'
# Completion bound to a key of its own that reports when it is done, so nothing is typed ahead
# while it runs.
zpty -w comp 'probe-complete() { zle complete-word; print -n -- __COMP""LETED__ >/dev/tty }'
zpty -w comp 'zle -N probe-complete; bindkey "^X^T" probe-complete'
# Every match added, recorded; calls that only filter or collect (-O, -A, -D) are passed on.
zpty -w comp 'compadd() {
  if (( ${@[(I)-[OAD]*]} )); then builtin compadd "$@"; return; fi
  local -a m; builtin compadd -O m "$@"; (( $#m )) && print -rl -- $m >> '${(q)hits}'
  builtin compadd "$@"
}'
settle() {
  local out
  zpty -w comp 'print -r -- __SET""TLED__'
  zpty -r comp out '*__SETTLED__*'
}
settle
while IFS= read -r line; do
  : >| $hits
  zpty -w -n comp "$line"$'\C-x\C-t'
  zpty -r comp out '*__COMPLETED__*'
  zpty -w -n comp $'\C-u'
  settle
  sort -u $hits
  print -r -- --end--
done
zpty -d comp
