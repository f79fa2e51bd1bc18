#!/usr/bin/env bash
# Benchmark of the HTML result page.
#
# 1. A view of 100,000 rows: the page over all of it (no MaxRowsPerHtmlPage,
#    so every row is listed) against the sqlite3 shell stepping the same
#    query, in-process, best of RUNS.
# 2. The 1,000,000-row view of bench/downloads.sh with MaxRowsPerHtmlPage 25,
#    side by side in one run, for each page kind (first page, last page, a
#    filtered page, first page ordered by name, an aggregate page, the
#    field-value pop-up over category):
#      - the program as a whole CGI process;
#      - the sqlite3 shell (mod_spatialite loaded, start-up included) running
#        the page's SQL: the count and the page's rows (LIMIT/OFFSET), or for
#        the pop-up its GROUP BY;
#      - the one-pass floor: the shell running only the one statement that
#        gives the page's rows (for the aggregate page
#        SELECT category, count(id) ... GROUP BY category), with start-up,
#        and the same statement's own time in the shell (.timer);
#      - the program as a FastCGI server asked by a direct FastCGI client
#        (bench_fcgi_pages): the first request and the median of
#        SERVER_RUNS further ones on the same process.
#    Runs alternate; medians of LARGE_RUNS. Prints ratios and the goals.
# 3. The single page (PageLayout "single") of the first, ordered and
#    aggregate pages against the frameset's result frame for the same query,
#    and its size; the size of the demo's widest view's first page.
#
#   bench/result_page.sh [BUILD_DIR]     (default build-bench, a Release build)
#   ROWS=... RUNS=... to change the first part; LARGE_ROWS=... (0 skips the
#   second part), LARGE_RUNS=... (default 7), SERVER_RUNS=... (default 50);
#   BEFORE=/path/to/queryPump adds columns for another build of the program
#   (the baseline: an earlier commit) in the same run, CGI and server
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-bench}
rows=${ROWS:-100000}
runs=${RUNS:-5}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQP_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target bench_result_page bench_fcgi_pages queryPump -j 6 >/dev/null

work=$(mktemp -d)
tmp=$work
trap 'rm -rf "$tmp"' EXIT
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

kinds=(first last filtered ordered aggregate popup)
declare -A label query sql floor
label[first]="first page"
query[first]="in=bench&vw=pts&q=filter&fmt=html&go=go"
sql[first]="SELECT count(*) FROM (SELECT * FROM pts); SELECT * FROM pts LIMIT 25 OFFSET 0;"
floor[first]="SELECT * FROM pts LIMIT 25 OFFSET 0;"
label[last]="last page (hoff=$last)"
query[last]="in=bench&vw=pts&q=filter&fmt=html&go=go&hoff=$last"
sql[last]="SELECT count(*) FROM (SELECT * FROM pts); SELECT * FROM pts LIMIT 25 OFFSET $last;"
floor[last]="SELECT * FROM pts LIMIT 25 OFFSET $last;"
label[filtered]="filtered (amount = 7)"
query[filtered]="in=bench&vw=pts&q=filter&cnt=1&c0=amount&x0=eq&v0=7&fmt=html&go=go"
sql[filtered]="SELECT count(*) FROM (SELECT * FROM pts WHERE amount = '7'); SELECT * FROM pts WHERE amount = '7' LIMIT 25 OFFSET 0;"
floor[filtered]="SELECT * FROM pts WHERE amount = '7' LIMIT 25 OFFSET 0;"
label[ordered]="first page by name"
query[ordered]="in=bench&vw=pts&q=filter&cnto=1&o0=name&fmt=html&go=go"
sql[ordered]="SELECT count(*) FROM (SELECT * FROM pts); SELECT * FROM pts ORDER BY name LIMIT 25 OFFSET 0;"
floor[ordered]="SELECT * FROM pts ORDER BY name LIMIT 25 OFFSET 0;"
label[aggregate]="count(id) by category"
query[aggregate]="in=bench&vw=pts&q=aggregate&cntg=1&gc0=category&cnta=1&ac0=id&af0=count&fmt=html&go=go"
sql[aggregate]="SELECT count(*) FROM (SELECT category, count(id) FROM pts GROUP BY category); SELECT category, count(id) FROM pts GROUP BY category LIMIT 25 OFFSET 0;"
floor[aggregate]="SELECT category, count(id) FROM pts GROUP BY category;"
label[popup]="pop-up over category"
query[popup]="in=bench&vw=pts&f=v0&c=category"
sql[popup]="SELECT Count(*), category FROM pts GROUP BY category ORDER BY category;"
floor[popup]="${sql[popup]}"

# Each page must be the one the shell answers: the page count cell (or the
# pop-up's value rows) is checked once before timing.
check() { # binary kind
  local page
  page=$(cgi "$1" "${query[$2]}")
  case $2 in
    popup) [ "$(grep -c 'setFieldValue(' <<<"$page")" -ge 50 ] ;;
    aggregate) grep -q "total rows: 50]" <<<"$page" ;;
    filtered) grep -q "total rows: $((large / 1000))]" <<<"$page" ;;
    *) grep -q "total rows: $large]" <<<"$page" ;;
  esac || { echo "bench: the $2 page of $1 is not the expected one" >&2; exit 1; }
}

# The statements' own time in the shell: the sum of its .timer lines.
query_seconds() { # SQL
  # (the shell times statements it reads, not those of its command line)
  sqlite3 -batch -cmd "SELECT load_extension('mod_spatialite');" -cmd ".timer on" \
    "$work/bench_$large.sqlite" <<<"$1" 2>/dev/null | awk '/^Run Time:/ { s += $4 } END { printf "%.6f\n", s }'
}
shell_query_runs() { # SQL
  local t=()
  for _ in $(seq "$large_runs"); do t+=("$(query_seconds "$1")"); done
  printf '%s\n' "${t[@]}" | median
}

# The server columns: "first p50" per kind, in kind order, in milliseconds.
server_runs=${SERVER_RUNS:-50}
declare -A srv_first srv_p50 before_first before_p50
server_columns() { # binary prefix
  local queries=() i=0 first p50 rest
  for kind in "${kinds[@]}"; do queries+=("${query[$kind]}"); done
  while read -r first p50 rest; do
    eval "$2_first[${kinds[$i]}]=$first; $2_p50[${kinds[$i]}]=$p50"
    i=$((i + 1))
  done < <(QP_BENCH_BINARY=$1 "$build/bench/bench_fcgi_pages" "$work/site_pages" "$server_runs" "${queries[@]}")
}

for kind in "${kinds[@]}"; do
  check "$binary" "$kind"
  [ -z "$before" ] || check "$before" "$kind"
done
server_columns "$binary" srv
[ -z "$before" ] || server_columns "$before" before

declare -A cgi_s shell_s floor_s query_s before_s
for kind in "${kinds[@]}"; do
  ours=() theirs=() floors=() earlier=()
  for _ in $(seq "$large_runs"); do
    ours+=("$(seconds_of cgi "$binary" "${query[$kind]}")")
    theirs+=("$(seconds_of shell "${sql[$kind]}")")
    floors+=("$(seconds_of shell "${floor[$kind]}")")
    [ -z "$before" ] || earlier+=("$(seconds_of cgi "$before" "${query[$kind]}")")
  done
  cgi_s[$kind]=$(printf '%s\n' "${ours[@]}" | median)
  shell_s[$kind]=$(printf '%s\n' "${theirs[@]}" | median)
  floor_s[$kind]=$(printf '%s\n' "${floors[@]}" | median)
  [ -z "$before" ] || before_s[$kind]=$(printf '%s\n' "${earlier[@]}" | median)
  query_s[$kind]=$(shell_query_runs "${floor[$kind]}")
done

ms() { awk -v s="$1" 'BEGIN { printf "%.1f", s * 1000 }'; }
echo
echo "rows: $large, MaxRowsPerHtmlPage 25; CGI and shell: medians of $large_runs whole-process runs;"
echo "server: a FastCGI process asked directly, first request and median of $server_runs more (ms)"
printf '%-24s' page
[ -z "$before" ] || printf '%9s' before
printf '%9s %9s %9s %9s %9s' cgi shell floor "cgi/shl" "cgi/flr"
[ -z "$before" ] || printf '%9s %9s' bsrv1 bsrv50
printf '%9s %9s %9s %9s\n' srv1 srv50 query "srv/qry"
for kind in "${kinds[@]}"; do
  printf '%-24s' "${label[$kind]}"
  [ -z "$before" ] || printf '%9s' "$(ms "${before_s[$kind]}")"
  printf '%9s %9s %9s %9s %9s' "$(ms "${cgi_s[$kind]}")" "$(ms "${shell_s[$kind]}")" \
    "$(ms "${floor_s[$kind]}")" "$(ratio "${cgi_s[$kind]}" "${shell_s[$kind]}")" \
    "$(ratio "${cgi_s[$kind]}" "${floor_s[$kind]}")"
  [ -z "$before" ] || printf '%9s %9s' "${before_first[$kind]}" "${before_p50[$kind]}"
  printf '%9s %9s %9s %9s\n' "${srv_first[$kind]}" "${srv_p50[$kind]}" "$(ms "${query_s[$kind]}")" \
    "$(ratio "${srv_p50[$kind]}" "$(awk -v s="${query_s[$kind]}" 'BEGIN { print s * 1000 }')")"
done
echo "(cgi, shell, floor, query in ms; shell = count + rows as the page used to ask them;"
echo " floor = the one statement of the page's rows, shell start-up included; query = its time inside the shell)"

# The single page (PageLayout "single") against the frameset's result frame
# for the same query in the same mode: whole-process medians, runs
# alternating, and the size of the single page (no map: the bench site has
# no LeafletUrl); its CSS and JavaScript are counted once, beside it.
rm -rf "$work/site_single"
cp -R "$work/site_pages" "$work/site_single"
sed -i "s|$work/site_pages|$work/site_single|g" "$work/site_single/queryPumpMain.conf" \
  "$work/site_single/instance.xml"
sed -i 's|<queryPumpMain>|<queryPumpMain><PageLayout>single</PageLayout>|' \
  "$work/site_single/queryPumpMain.conf"
single() { # binary query-string
  (cd "$work/site_single" && REQUEST_METHOD=GET QUERY_STRING="$2" "$1")
}
static_bytes=$(cat demo/htdocs/queryPump-page.css demo/htdocs/queryPump-page.js | wc -c)
declare -A single_s frames_s single_bytes
echo
echo "single page against the frameset's result frame, medians of $large_runs runs"
printf '%-26s %9s %9s %7s %9s\n' page frames single ratio bytes
for kind in first ordered aggregate; do
  single "$binary" "${query[$kind]}" | grep -q 'id="qp-status"' ||
    { echo "bench: the single $kind page is not the expected one" >&2; exit 1; }
  framed=() one=()
  for _ in $(seq "$large_runs"); do
    framed+=("$(seconds_of cgi "$binary" "${query[$kind]}")")
    one+=("$(seconds_of single "$binary" "${query[$kind]}")")
  done
  frames_s[$kind]=$(printf '%s\n' "${framed[@]}" | median)
  single_s[$kind]=$(printf '%s\n' "${one[@]}" | median)
  single_bytes[$kind]=$(single "$binary" "${query[$kind]}" | wc -c)
  printf '%-26s %9s %9s %7s %9s\n' "${label[$kind]}" "$(ms "${frames_s[$kind]}")" \
    "$(ms "${single_s[$kind]}")" "$(ratio "${single_s[$kind]}" "${frames_s[$kind]}")" \
    "${single_bytes[$kind]}"
done
# The demo's widest view (the most columns), its first page of 25 rows,
# with the map's container (the map itself is fetched apart).
scripts/demo-site "$binary" "$work/demo" 0 >/dev/null
widest=$(sqlite3 -cmd "SELECT load_extension('mod_spatialite');" \
  "$work/demo/data/valle_serena.sqlite" "SELECT m.name FROM sqlite_master m,
  pragma_table_info(m.name) p WHERE m.type = 'view' AND m.name NOT LIKE 'vector%'
  AND m.name NOT LIKE '%ref_sys%' AND m.name NOT LIKE 'geom%' AND m.name <> 'staff_contacts'
  GROUP BY m.name ORDER BY count(*) DESC LIMIT 1" | tail -1)
demo_bytes=$(cd "$work/demo/cgi-bin/querypump" && REQUEST_METHOD=GET \
  QUERY_STRING="in=demo&vw=$widest&q=filter&fmt=html&go=go" ./queryPump | wc -c)
echo "demo's widest view ($widest), first page: $demo_bytes bytes; CSS and JavaScript once: $static_bytes bytes"
echo "(ms; first results come with the page: one request after opening its address)"

ok=1
goal() { if awk "BEGIN {exit !($2)}"; then echo "  met:     $1"; else echo "  NOT MET: $1"; ok=0; fi; }
echo
echo goals
goal "first page, server, p50 <= 5 ms (${srv_p50[first]} ms)" "${srv_p50[first]} <= 5"
goal "aggregate, CGI <= 1.1x the shell's one pass with start-up ($(ratio "${cgi_s[aggregate]}" "${floor_s[aggregate]}"))" \
  "${cgi_s[aggregate]} <= 1.1 * ${floor_s[aggregate]}"
goal "aggregate, server p50 <= 1.1x the shell's query time ($(ratio "${srv_p50[aggregate]}" "$(awk -v s="${query_s[aggregate]}" 'BEGIN { print s * 1000 }')"))" \
  "${srv_p50[aggregate]} <= 1.1 * ${query_s[aggregate]} * 1000"
for kind in first ordered aggregate; do
  goal "${label[$kind]}: single page within 1.10x the frameset's result frame ($(ratio "${single_s[$kind]}" "${frames_s[$kind]}"))" \
    "${single_s[$kind]} <= 1.1 * ${frames_s[$kind]}"
  goal "${label[$kind]}: single page at most 40 KB (${single_bytes[$kind]} bytes)" \
    "${single_bytes[$kind]} <= 40960"
done
goal "demo's widest view at most 40 KB ($demo_bytes bytes)" "$demo_bytes <= 40960"
if [ -n "$before" ]; then
  for kind in "${kinds[@]}"; do
    # Within 5%: two runs of one build differ by about that on a shared machine.
    goal "${label[$kind]}: CGI no slower than the baseline ($(ratio "${cgi_s[$kind]}" "${before_s[$kind]}"))" \
      "${cgi_s[$kind]} <= 1.05 * ${before_s[$kind]}"
    goal "${label[$kind]}: server no slower than the baseline ($(ratio "${srv_p50[$kind]}" "${before_p50[$kind]}"))" \
      "${srv_p50[$kind]} <= 1.05 * ${before_p50[$kind]}"
  done
fi
[ "$ok" = 1 ]
