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
# The program's own condition (its X'...' literal written as BuildMbr).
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
in_box=$(spatialite_sql "$indexed" "SELECT count(*) FROM pts WHERE $condition")
echo "bbox $bbox: $in_box of $rows points"

declare -A times
for _ in $(seq 1 "$runs"); do
  times[idx]+="$(seconds_of cgi indexed "$page_query") "
  times[plain]+="$(seconds_of cgi plain "$page_query") "
  times[shell]+="$(seconds_of shell_page) "
  times[items]+="$(seconds_of cgi page100 "limit=100" /ogcapi/bench/collections/pts/items) "
  times[html]+="$(seconds_of cgi page100 "in=bench&vw=pts&q=filter&go=go") "
done
m() { tr ' ' '\n' <<<"${times[$1]}" | grep . | median; }
idx=$(m idx) plain=$(m plain) shell=$(m shell) items=$(m items) html=$(m html)
printf '%-52s %10s %10s %8s\n' "case" "seconds" "beside" "ratio"
printf '%-52s %10s %10s %8s\n' "bbox page: no index / spatial index (goal >= 20)" "$plain" "$idx" "$(ratio "$plain" "$idx")"
printf '%-52s %10s %10s %8s\n' "bbox page: queryPump / sqlite3 shell (goal <= 1.5)" "$idx" "$shell" "$(ratio "$idx" "$shell")"
printf '%-52s %10s %10s %8s\n' "100 features: items page / HTML page (goal <= 1.5)" "$items" "$html" "$(ratio "$items" "$html")"
