#!/usr/bin/env bash
# Runs bench_sql_vs_sqlite builds several times, taking turns, and prints for
# each build and step the least CPU time of each engine over the runs with
# their ratio. On a shared machine single runs of the short steps vary by a
# third; the least time is the steadiest figure.
#
# usage: best_of_runs.sh RUNS ROWS BENCH_BINARY...
set -euo pipefail

runs=${1:?usage: best_of_runs.sh RUNS ROWS BENCH_BINARY...}
rows=${2:?usage: best_of_runs.sh RUNS ROWS BENCH_BINARY...}
shift 2
out=$(mktemp -d "${TMPDIR:-/tmp}/velmora_best.XXXXXX")
trap 'rm -rf "$out"' EXIT

for ((r = 0; r < runs; r++)); do
  b=0
  for bin in "$@"; do
    "$bin" "$rows" | grep -E '^[0-9]\.' >> "$out/$b"
    b=$((b + 1))
  done
done

b=0
for bin in "$@"; do
  echo "== $bin (least of $runs runs, $rows rows)"
  printf "%-42s %12s %12s %8s\n" "workload" "Velmora s" "SQLite s" "ratio"
  # The step name ends before the first figure: the last three fields are the figures.
  awk '{
    v = $(NF - 2); s = $(NF - 1); name = $0; sub(/[ \t]+[0-9.]+[ \t]+[0-9.]+[ \t]+[0-9.]+$/, "", name);
    if (!(name in bv) || v < bv[name]) bv[name] = v;
    if (!(name in bs) || s < bs[name]) bs[name] = s;
    if (!(name in seen)) { seen[name] = 1; order[n++] = name }
  } END {
    for (i = 0; i < n; i++) {
      k = order[i];
      printf "%-42s %12.4f %12.4f %8.2f\n", k, bv[k], bs[k], (bs[k] > 0 ? bv[k] / bs[k] : 0)
    }
  }' "$out/$b"
  b=$((b + 1))
done
