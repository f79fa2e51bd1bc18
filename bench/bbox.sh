#!/usr/bin/env bash
# Queries by area and the OGC API service over the 1,000,000-point view of
# the other benchmarks, each a whole CGI process, medians of RUNS
# alternating runs:
#   1. a result page with a bbox of 1 % of the data's area, over the view's
#      table with its spatial index and over the same table without one;
#   2. the same indexed page beside the sqlite3 shell (mod_spatialite)
#      counting and answering the same page in one process;
#   3. an items page of 100 features of the service beside the HTML result
#      page of the same 100 rows.
# Then where the indexed page's time goes: the CGI start-up both pages pay
# (the form of the same view, which queries nothing), the queries alone
# inside one sqlite3 process (the candidates of the index, their rows, the
# exact test; the scan), and the same two pages from one FastCGI process,
# where the start-up is paid once (each request with a box of its own, so no
# count is remembered from an earlier one).
#
#   bench/bbox.sh BUILD_DIR        (RUNS=N, default 7; WORK=DIR keeps the databases)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
binary=$build/queryPump
work=${WORK:-$build/bench-work}
runs=${RUNS:-7}
mkdir -p "$work"
# shellcheck source=bench/common.sh
. "$here/common.sh"

rows=1000000
make_db $rows
indexed=$work/bench_${rows}_idx.sqlite
if [ ! -s "$indexed" ]; then
  echo "bench: indexing a copy as $indexed" >&2
  cp "$work/bench_$rows.sqlite" "$indexed.tmp"
  spatialite_sql "$indexed.tmp" "SELECT CreateSpatialIndex('pts_t', 'geom');" >/dev/null
  mv "$indexed.tmp" "$indexed"
fi
make_site $rows plain "<MaxRowsPerHtmlPage>25</MaxRowsPerHtmlPage>"
make_site ${rows}_idx indexed "<MaxRowsPerHtmlPage>25</MaxRowsPerHtmlPage>" \
  "<OgcApi>1</OgcApi><OgcApiMaxLimit>1000</OgcApiMaxLimit>"
make_site ${rows}_idx page100 "<MaxRowsPerHtmlPage>100</MaxRowsPerHtmlPage>" \
  "<OgcApi>1</OgcApi><OgcApiMaxLimit>1000</OgcApiMaxLimit>"

# The points cover longitudes -180..180 and latitudes -90..90 (on the lines
# y = x + 90 and y = x - 90): 36 x 18 degrees is 1 % of that area, placed
# across one of the lines.
bbox="-108,-27,-72,-9"
page_query="in=bench&vw=pts&q=filter&go=go&bbox=$bbox"
cgi() { # site query [path]
  (cd "$work/$1" && REQUEST_METHOD=GET QUERY_STRING="$2" PATH_INFO="${3:-}" HTTP_HOST=bench "$binary")
}
# The program's own condition, its X'...' literal written as BuildMbr and
# its qp_mbr_within (the program's own function) as SpatiaLite's four
# MbrMinX ... MbrMaxY.
condition="id IN (SELECT pkid FROM idx_pts_t_geom WHERE xmin <= -72 AND xmax >= -108 AND ymin <= -9 AND ymax >= -27) AND ((MbrMinX(geom) >= -108 AND MbrMaxX(geom) <= -72 AND MbrMinY(geom) >= -27 AND MbrMaxY(geom) <= -9) OR ST_Intersects(geom, BuildMbr(-108, -27, -72, -9, 4326)) = 1)"
shell_page() {
  spatialite_sql "$indexed" "SELECT count(*) FROM (SELECT * FROM pts WHERE $condition);
    SELECT * FROM pts WHERE $condition LIMIT 25 OFFSET 0;"
}

# The pages must agree before they are timed.
matched=$(cgi indexed "$page_query" | grep -c "result_num_.*_row\">" || true)
[ "$matched" -gt 0 ] || { echo "bench: the indexed bbox page shows no rows" >&2; exit 1; }
cmp -s <(cgi indexed "$page_query" | sed 's/\[[0-9: -]*\]//') \
  <(cgi plain "$page_query" | sed 's/\[[0-9: -]*\]//') ||
  { echo "bench: the indexed and the plain page differ" >&2; exit 1; }
in_box=$(spatialite_sql "$indexed" "SELECT count(*) FROM pts WHERE $condition" | grep .)
echo "bbox $bbox: $in_box of $rows points"

declare -A times
for _ in $(seq 1 "$runs"); do
  times[idx]+="$(seconds_of cgi indexed "$page_query") "
  times[plain]+="$(seconds_of cgi plain "$page_query") "
  times[shell]+="$(seconds_of shell_page) "
  times[items]+="$(seconds_of cgi page100 "limit=100" /ogcapi/bench/collections/pts/items) "
  times[html]+="$(seconds_of cgi page100 "in=bench&vw=pts&q=filter&go=go") "
  times[form]+="$(seconds_of cgi indexed "in=bench&vw=pts&q=filter") "
done
m() { tr ' ' '\n' <<<"${times[$1]}" | grep . | median; }
idx=$(m idx) plain=$(m plain) shell=$(m shell) items=$(m items) html=$(m html) form=$(m form)
printf '%-52s %10s %10s %8s\n' "case" "seconds" "beside" "ratio"
printf '%-52s %10s %10s %8s\n' "bbox page: no index / spatial index (goal >= 20)" "$plain" "$idx" "$(ratio "$plain" "$idx")"
printf '%-52s %10s %10s %8s\n' "bbox page: queryPump / sqlite3 shell (goal <= 1.5)" "$idx" "$shell" "$(ratio "$idx" "$shell")"
printf '%-52s %10s %10s %8s\n' "100 features: items page / HTML page (goal <= 1.5)" "$items" "$html" "$(ratio "$items" "$html")"

echo
echo "where the indexed page's time goes:"
printf '%-52s %10s %10s %8s\n' "CGI start-up (the form, no query) / indexed page" "$form" "$idx" "$(ratio "$form" "$idx")"
printf '%-52s %10s %10s %8s\n' "best CGI ratio: page without index / start-up" "$plain" "$form" "$(ratio "$plain" "$form")"

# The queries alone, each timed by the shell inside one process (the
# median of RUNS runs, the page cache warm).
candidates="SELECT pkid FROM idx_pts_t_geom WHERE xmin <= -72 AND xmax >= -108 AND ymin <= -9 AND ymax >= -27"
exact="((MbrMinX(geom) >= -108 AND MbrMaxX(geom) <= -72 AND MbrMinY(geom) >= -27 AND MbrMaxY(geom) <= -9) OR ST_Intersects(geom, BuildMbr(-108, -27, -72, -9, 4326)) = 1)"
scan="MbrMaxX(geom) >= -108 AND MbrMinX(geom) <= -72 AND MbrMaxY(geom) >= -27 AND MbrMinY(geom) <= -9 AND $exact"
in_process() { # database sql
  { echo ".timer on"; for _ in $(seq 1 "$runs"); do echo "$2;"; done; } |
    spatialite_sql "$1" 2>&1 | sed -n 's/^Run Time: real \([0-9.]*\).*/\1/p' | median
}
q_rtree=$(in_process "$indexed" "SELECT count(*) FROM ($candidates)")
q_list=$(in_process "$indexed" "SELECT count(*) FROM (SELECT DISTINCT pkid FROM ($candidates))")
q_rows=$(in_process "$indexed" "SELECT count(*) FROM pts WHERE id IN ($candidates)")
q_count=$(in_process "$indexed" "SELECT count(*) FROM pts WHERE $condition")
q_page=$(in_process "$indexed" "SELECT * FROM pts WHERE $condition LIMIT 26")
q_scan=$(in_process "$work/bench_$rows.sqlite" "SELECT count(*) FROM pts WHERE $scan")
printf '%-52s %10s\n' "in one process: the index's $in_box candidates" "$q_rtree" \
  "  ... kept as the list of rowids the rows are read by" "$q_list" \
  "  ... and their rows read" "$q_rows" \
  "  ... and the exact test: the count of the page" "$q_count" \
  "  the page's 25 rows (the whole list is built first)" "$q_page" \
  "  the count without the index (a scan)" "$q_scan"
printf '%-52s %10s %10s %8s\n' "queries alone: scan count / indexed count + page" "$q_scan" \
  "$(awk -v a="$q_count" -v b="$q_page" 'BEGIN { printf "%.6f", a + b }')" \
  "$(ratio "$q_scan" "$(awk -v a="$q_count" -v b="$q_page" 'BEGIN { print a + b }')")"

# One FastCGI process: after a first request that opens the database, the
# bbox page with RUNS boxes of their own (moved by a thousandth of a degree
# each), timed from the request to the end of the answer.
cmake --build "$build" --target bench_fcgi_pages >/dev/null
server_times() { # site
  local queries=("in=bench&vw=pts&q=filter")
  for i in $(seq 1 "$runs"); do
    queries+=("in=bench&vw=pts&q=filter&go=go&bbox=-108,-27,$(awk -v i="$i" 'BEGIN { printf "%.3f", -72 + i / 1000 }'),-9")
  done
  QP_BENCH_BINARY=$binary "$build/bench/bench_fcgi_pages" "$work/$1" 0 "${queries[@]}" |
    tail -n +2 | awk '{ printf "%.6f\n", $1 / 1000 }' | median
}
s_idx=$(server_times indexed)
s_plain=$(server_times plain)
printf '%-52s %10s %10s %8s\n' "FastCGI: bbox page no index / spatial index" "$s_plain" "$s_idx" "$(ratio "$s_plain" "$s_idx")"
