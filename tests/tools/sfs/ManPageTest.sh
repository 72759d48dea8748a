#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The manual pages as the build generates them: they render without groff warnings, sfs(1)
# describes every command with every option and value list the tool declares, and every page
# carries the tool's version.
#
#   ManPageTest.sh SFS MAN-FOLDER
set -uo pipefail
SFS=$(readlink -f "$1")
man_folder=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/ToolHelp.sh"

# 77: reported as skipped on a machine without man-db.
command -v man >/dev/null || { echo "SKIP: man is not installed"; exit 77; }

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

version=$("$SFS" --version | sed -n 's/^sfs \([0-9][0-9.]*\)$/\1/p')
[ -n "$version" ] || fail "sfs --version prints no version: $("$SFS" --version)"

render() { MANWIDTH=200 LC_ALL=C.UTF-8 man --warnings -l "$1" 2>"$2" | col -b; }
for page in sfs.1 brindel-config.1 brindel-add-config.1; do
  text=$(render "$man_folder/$page" warnings.$$)
  [ -s warnings.$$ ] && fail "$page: $(cat warnings.$$)"
  rm -f warnings.$$
  grep -q "Brindel $version" <<<"$text" || fail "$page does not carry version $version"
done

# The text of sfs(1) belonging to command $1: from its tag line ("       sfs CMD ...") to the next
# tag or section heading.
text=$(render "$man_folder/sfs.1" /dev/null)
section() {
  awk -v cmd="$1" '
    /^[A-Z]/ || /^       sfs [a-z]+/ { on = ($0 ~ ("^       sfs " cmd "( |$)")) }
    on' <<<"$text"
}

for cmd in $(sfs_commands); do
  block=$(section "$cmd")
  if [ -z "$block" ]; then
    fail "sfs(1) has no entry for the command $cmd"
    continue
  fi
  for option in $(sfs_options "$cmd"); do
    grep -q -- "$option\b" <<<"$block" || fail "sfs(1), $cmd: option $option is not described"
  done
done
for entry in "cipher --mode" "cipher DIRECTION" "digest ALGORITHM" "format DIRECTION" "format FORMAT"; do
  set -- $entry
  for choice in $(sfs_choices "$1" "$2"); do
    section "$1" | grep -w -- "$choice" >/dev/null || fail "sfs(1), $1: $2 value $choice is not described"
  done
done
# The level names, as the completion offers them (CompletionTest checks that the tool takes them).
for level in sfsNone zlibFastest zlibNormal zlibMax bzipFastest bzipNormal bzipMax ppmFastest ppmNormal ppmMax; do
  grep -qw "$level" <<<"$text" || fail "sfs(1) does not name the level $level"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures manual page check(s) failed"
  exit 1
fi
echo "ok: sfs(1), brindel-config(1) and brindel-add-config(1) for version $version"
