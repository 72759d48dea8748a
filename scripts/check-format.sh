#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when a C++ file of the repository differs from what .clang-format makes of it, or when a
# source, script or build file lacks the licence line near its top.
# With --fix, formats the C++ files in place instead.
# The style is that of clang-format 14, Debian 12's: other versions lay out the same code
# differently, so no other is taken in its place.
set -euo pipefail
cd "$(dirname "$0")/.."
formatter=clang-format-14
if ! command -v "$formatter" >/dev/null; then
  echo "check-format: $formatter is missing (Debian package $formatter; scripts/install-deps.sh" \
    "installs it); no other version is used, since each formats differently" >&2
  exit 1
fi
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c')
if [ "${1:-}" = "--fix" ]; then
  "$formatter" -i "${files[@]}"
  exit 0
fi
"$formatter" --dry-run --Werror "${files[@]}"

mapfile -t licensed < <(git ls-files '*.cpp' '*.h' '*.c' '*.sh' '*.cmake' '*.cmake.in' '*.pc.in' \
  '*CMakeLists.txt' Makefile .ci/run debian/rules debian/control tools/sfs/completion/)
missing=0
for f in "${licensed[@]}"; do
  if ! head -3 "$f" | grep 'SPDX-License-Identifier: MIT' >/dev/null; then
    echo "check-format: $f has no SPDX-License-Identifier line at its top" >&2
    missing=1
  fi
done
exit $missing
