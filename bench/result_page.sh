#!/usr/bin/env bash
# Benchmark of the HTML result page: builds a view of 100,000 rows, times the
# page over all of it (no MaxRowsPerHtmlPage, so every row is listed) and the
# sqlite3 shell stepping the same query, and prints the ratio of the two.
#
#   bench/result_page.sh [BUILD_DIR]     (default build-bench, a Release build)
#   ROWS=... RUNS=... to change the size and the number of runs (best is kept)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-bench}
rows=${ROWS:-100000}
runs=${RUNS:-5}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQP_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target bench_result_page -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
db=$work/bench.sqlite
sqlite3 "$db" <<SQL
CREATE TABLE big_t (id INTEGER PRIMARY KEY, name TEXT, amount REAL, code INTEGER, note TEXT,
                    hl_link TEXT, data BLOB);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $rows)
INSERT INTO big_t
  SELECT i, 'name ' || i, i * 0.25, i % 97,
         CASE WHEN i % 10 = 0 THEN NULL ELSE 'note number ' || i END,
         'http://example.org/item/' || i, CASE WHEN i % 50 = 0 THEN x'0102' END
  FROM n;
CREATE VIEW big AS SELECT * FROM big_t;
SQL

# The page, best of $runs (the program times each run itself).
report=$("$build/bench/bench_result_page" "$db" big "$runs" 2>&1 >/dev/null)
page=$(sed -n 's/.*page_seconds=\([0-9.]*\).*/\1/p' <<<"$report")
step=$(sed -n 's/.*step_seconds=\([0-9.]*\).*/\1/p' <<<"$report")

# The sqlite3 shell stepping the same statement and printing every row.
shell_best=
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  sqlite3 "$db" 'SELECT * FROM "big"' >/dev/null
  end=$(date +%s%N)
  t=$(awk -v ns=$((end - start)) 'BEGIN { printf "%.6f", ns / 1e9 }')
  if [ -z "$shell_best" ] || awk -v a="$t" -v b="$shell_best" 'BEGIN { exit !(a < b) }'; then
    shell_best=$t
  fi
done

echo "rows:                        $rows"
echo "result page (all rows):      ${page} s"
echo "sqlite3 shell, same query:   ${shell_best} s"
echo "in-process step, one pass:   ${step} s"
awk -v p="$page" -v s="$shell_best" 'BEGIN { printf "ratio page / sqlite3:        %.2f\n", p / s }'
