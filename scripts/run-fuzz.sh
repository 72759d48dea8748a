#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs each fuzz target for a bounded time (FUZZ_SECONDS, default 60) from its seeds and the corpus
# it grew before; fails on the first finding (a crash, a leak, or one input running past
# FUZZ_TIMEOUT seconds, default 25).
set -euo pipefail
build=${1:-build/fuzz}
seconds=${FUZZ_SECONDS:-60}
timeout=${FUZZ_TIMEOUT:-25}
shopt -s nullglob
found=0
for f in "$build"/fuzz/*_fuzz; do
  [ -x "$f" ] || continue
  found=1
  name=$(basename "$f")
  corpus="$build/fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds=$(cat "$f.seeds")
  echo "== $name (${seconds}s)"
  args=("$corpus")
  [ -d "$seeds" ] && args+=("$seeds")
  "$f" -max_total_time="$seconds" -timeout="$timeout" -print_final_stats=1 \
    -artifact_prefix="$build/fuzz/" "${args[@]}"
done
[ $found -eq 1 ] || { echo "run-fuzz: no fuzz targets in $build/fuzz" >&2; exit 1; }
