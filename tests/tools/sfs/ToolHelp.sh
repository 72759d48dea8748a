# SPDX-License-Identifier: MIT
# What the sfs tool itself declares, read from its --help output; sourced by the completion and
# manual tests so that they compare against the tool, not against a second list. $SFS is the tool.

# The commands, one per line.
sfs_commands() {
  "$SFS" --help | awk '/^Subcommands:/ { on = 1; next } on && /^  [a-z]/ { print $1 }'
}

# The options of command $1 (long and short, without -h/--help), one per line.
sfs_options() {
  "$SFS" "$1" --help | awk '
    /^[A-Za-z].*:$/ { on = ($0 == "Options:"); next }
    on && /^  -/ { n = split($1, names, ","); for (i = 1; i <= n; i++) print names[i] }' |
    grep -vx -e -h -e --help
}

# The choices CLI11 lists for argument or option $2 of command $1 ("NAME TEXT:{a,b}"), one per line.
sfs_choices() {
  "$SFS" "$1" --help | sed -n "s/^  $2 [A-Z]*:{\([^}]*\)}.*/\1/p" | tr , '\n'
}
