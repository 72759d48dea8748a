#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every benchmark executable of a release build; each measures its comparison in the same run.
# SFS_FORMAT=N makes the containers of the sfs tool's benchmarks in format N, where the tool takes
# --format (its default otherwise); BENCH_LONG=1 adds the archive cases that take many minutes
# (a million files, a 5 GiB file).
set -euo pipefail
build=${1:-build/release}
sfs_options=()
if [ -n "${SFS_FORMAT:-}" ]; then
  if "$build/tools/sfs/sfs" create --help | grep -q -- --format; then
    sfs_options+=("--format=$SFS_FORMAT")
  else
    echo "run-bench: this sfs takes no --format; SFS_FORMAT=$SFS_FORMAT is not passed on" >&2
  fi
fi
archive_options=("${sfs_options[@]}")
[ "${BENCH_LONG:-0}" = 1 ] && archive_options+=(--long)
shopt -s nullglob
found=0
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] || continue
  found=1
  echo "== $(basename "$b")"
  case "$(basename "$b")" in
    storage_bench)
      # Each group in a process of its own: the gigabytes of the sequential group change the
      # memory state of the process the later groups would otherwise inherit.
      for group in Sequential Growth ManyFiles; do
        "$b" --benchmark_counters_tabular=true --benchmark_filter="^BM_($group|Ratios)"
      done ;;
    sfs_tool_bench) "$b" --benchmark_counters_tabular=true "${sfs_options[@]}" ;;
    archive_bench) "$b" --benchmark_counters_tabular=true "${archive_options[@]}" ;;
    *) "$b" --benchmark_counters_tabular=true ;;
  esac
done
[ $found -eq 1 ] || { echo "run-bench: no benchmarks in $build/bench" >&2; exit 1; }
