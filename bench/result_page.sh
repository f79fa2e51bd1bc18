#!/usr/bin/env bash
# Benchmark of the HTML result page.
#
# 1. A view of 100,000 rows: the page over all of it (no MaxRowsPerHtmlPage,
#    so every row is listed) against the sqlite3 shell stepping the same
#    query, in-process, best of RUNS.
# 2. The 1,000,000-row view of bench/downloads.sh with MaxRowsPerHtmlPage 25:
#    each page kind (first page, last page, first page ordered by name, an
#    aggregate page, the field-value pop-up over category) as a whole CGI
#    process against the sqlite3 shell (mod_spatialite loaded) answering the
#    same page in one process: the count and the page's rows (LIMIT/OFFSET),
#    or for the pop-up its GROUP BY. Runs alternate; medians of LARGE_RUNS.
#
#   bench/result_page.sh [BUILD_DIR]     (default build-bench, a Release build)
#   ROWS=... RUNS=... to change the first part; LARGE_ROWS=... (0 skips the
#   second part), LARGE_RUNS=... (default 7); BEFORE=/path/to/queryPump adds a
#   column for another build of the program (an earlier commit) in the same run
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-bench}
rows=${ROWS:-100000}
runs=${RUNS:-5}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQP_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target bench_result_page queryPump -j 6 >/dev/null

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

large=${LARGE_ROWS:-1000000}
large_runs=${LARGE_RUNS:-7}
[ "$large" -gt 0 ] || exit 0
. bench/common.sh
binary=$PWD/$build/queryPump
before=${BEFORE:-}
work=$PWD/$build/bench-large
mkdir -p "$work"
make_db "$large"
make_site "$large" site_pages "<MaxRowsPerHtmlPage>25</MaxRowsPerHtmlPage>" \
  "<MaxHelpResultSetRows>1000</MaxHelpResultSetRows>"
last=$(((large - 1) / 25 * 25))

cgi() { # binary query-string
  (cd "$work/site_pages" && REQUEST_METHOD=GET QUERY_STRING="$2" "$1")
}
shell() { # SQL statements
  sqlite3 -batch -cmd "SELECT load_extension('mod_spatialite');" "$work/bench_$large.sqlite" "$@"
}

kinds=(first last ordered aggregate popup)
declare -A label query sql
label[first]="first page"
query[first]="in=bench&vw=pts&q=filter&fmt=html&go=go"
sql[first]="SELECT count(*) FROM (SELECT * FROM pts); SELECT * FROM pts LIMIT 25 OFFSET 0;"
label[last]="last page (hoff=$last)"
query[last]="in=bench&vw=pts&q=filter&fmt=html&go=go&hoff=$last"
sql[last]="SELECT count(*) FROM (SELECT * FROM pts); SELECT * FROM pts LIMIT 25 OFFSET $last;"
label[ordered]="first page by name"
query[ordered]="in=bench&vw=pts&q=filter&cnto=1&o0=name&fmt=html&go=go"
sql[ordered]="SELECT count(*) FROM (SELECT * FROM pts); SELECT * FROM pts ORDER BY name LIMIT 25 OFFSET 0;"
label[aggregate]="count(id) by category"
query[aggregate]="in=bench&vw=pts&q=aggregate&cntg=1&gc0=category&cnta=1&ac0=id&af0=count&fmt=html&go=go"
sql[aggregate]="SELECT count(*) FROM (SELECT category, count(id) FROM pts GROUP BY category); SELECT category, count(id) FROM pts GROUP BY category LIMIT 25 OFFSET 0;"
label[popup]="pop-up over category"
query[popup]="in=bench&vw=pts&f=v0&c=category"
sql[popup]="SELECT Count(*), category FROM pts GROUP BY category ORDER BY category;"

# Each page must be the one the shell answers: the page count cell (or the
# pop-up's value rows) is checked once before timing.
check() { # kind
  local page
  page=$(cgi "$binary" "${query[$1]}")
  case $1 in
    popup) [ "$(grep -c 'setFieldValue(' <<<"$page")" -ge 50 ] ;;
    aggregate) grep -q "total rows: 50]" <<<"$page" ;;
    *) grep -q "total rows: $large]" <<<"$page" ;;
  esac || { echo "bench: the $1 page is not the expected one" >&2; exit 1; }
}

echo
echo "rows: $large, MaxRowsPerHtmlPage 25, medians of $large_runs whole-process runs"
if [ -n "$before" ]; then
  printf '%-26s %10s %10s %10s %8s %8s\n' page before_s queryPump_s sqlite3_s ratio before/
else
  printf '%-26s %10s %10s %8s\n' page queryPump_s sqlite3_s ratio
fi
for kind in "${kinds[@]}"; do
  check "$kind"
  ours=() theirs=() earlier=()
  for _ in $(seq "$large_runs"); do
    ours+=("$(seconds_of cgi "$binary" "${query[$kind]}")")
    theirs+=("$(seconds_of shell "${sql[$kind]}")")
    [ -z "$before" ] || earlier+=("$(seconds_of cgi "$before" "${query[$kind]}")")
  done
  o=$(printf '%s\n' "${ours[@]}" | median)
  t=$(printf '%s\n' "${theirs[@]}" | median)
  if [ -n "$before" ]; then
    b=$(printf '%s\n' "${earlier[@]}" | median)
    printf '%-26s %10.3f %10.3f %10.3f %8s %8s\n' "${label[$kind]}" "$b" "$o" "$t" "$(ratio "$o" "$t")" \
      "$(ratio "$b" "$t")"
  else
    printf '%-26s %10.3f %10.3f %8s\n' "${label[$kind]}" "$o" "$t" "$(ratio "$o" "$t")"
  fi
done
echo "goals: each page within 1.50 of the shell, the aggregate page within 1.30, the pop-up within 1.50"
