#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when a C++ file of the repository differs from what .clang-format makes of it, or when a
# source, script or build file lacks the licence line near its top.
# With --fix, formats the C++ files in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
clang-format --dry-run --Werror "${files[@]}"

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
