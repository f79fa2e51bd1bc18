#!/usr/bin/env bash
# Times every download format of the CGI program over a generated spatial
# view of 10,000, 100,000 and 1,000,000 rows, side by side with the serial
# floors (sqlite3 -csv + zip, ogr2ogr + zip), and prints the ratios and peak
# memory. Usage: bench/downloads.sh [row counts...]   (default: 10000 100000 1000000)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-deps
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target queryPump >/dev/null
binary=$root/build/queryPump

counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10000 100000 1000000)
work=$root/build/bench-downloads
mkdir -p "$work"

spatialite_sql() { sqlite3 -batch -cmd "SELECT load_extension('mod_spatialite');" "$@"; }

# A spatial view (id, a ~20-byte name, a category of ~50 values, a real, an
# integer, a POINT) of the given number of rows.
make_db() {
  local rows=$1 db=$work/bench_$1.sqlite
  [ -s "$db" ] && return
  echo "bench: building $db ($rows rows)" >&2
  rm -f "$db"
  spatialite_sql "$db" >/dev/null <<SQL
SELECT InitSpatialMetadata(1);
CREATE TABLE pts_t (id INTEGER PRIMARY KEY, name TEXT, category TEXT, value REAL, amount INTEGER);
SELECT AddGeometryColumn('pts_t', 'geom', 4326, 'POINT', 'XY');
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $rows)
INSERT INTO pts_t SELECT i, printf('point name %010d', i), printf('category %02d', i % 50),
  i * 0.37, i % 1000, MakePoint((i % 3600) / 10.0 - 180, (i % 1800) / 10.0 - 90, 4326) FROM n;
COMMIT;
CREATE VIEW pts AS SELECT id, name, category, value, amount, geom FROM pts_t;
INSERT INTO views_geometry_columns (view_name, view_geometry, view_rowid, f_table_name,
  f_geometry_column, read_only) VALUES ('pts', 'geom', 'id', 'pts_t', 'geom', 1);
SQL
}

# An installation directory for the CGI program over one database.
make_site() {
  local rows=$1 site=$work/site_$1
  mkdir -p "$site/include" "$site/tmp" "$site/log"
  chmod 700 "$site/tmp"
  for f in frame misconfigured unsupported_xml zip_error params_header params_footer geturl_header geturl_footer; do
    echo "[$f]" > "$site/include/$f.inc"
  done
  cat > "$site/queryPumpMain.conf" <<XML
<queryPumpMain><LogFileDirPath>$site/log</LogFileDirPath>
<InstanceConfig name="bench" title="Bench" configPath="$site/instance.xml"/></queryPumpMain>
XML
  {
    echo "<queryPumpInstance><DBPath>$work/bench_$rows.sqlite</DBPath>"
    echo "<HtmlIncludeDir>$site/include</HtmlIncludeDir><TempDir>$site/tmp</TempDir>"
    for e in CgiUrl IconHelpUrl IconAddUrl IconFirstPage IconLastPage IconPrevPage IconNextPage \
      CssStyleSheetUrl LabelNotSelected LabelInstance LabelDataSource LabelQueryMode LabelFilterBy \
      LabelAndFilterBy LabelOrderBy LabelGroupBy LabelAndGroupBy LabelAggregate LabelAndAggregate \
      LabelEqual LabelNotEqual LabelGreater LabelGreaterEqual LabelLesser LabelLesserEqual LabelLike \
      LabelNotLike LabelStartsWith LabelNotStartsWith LabelEndsWith LabelNotEndsWith LabelIsNull \
      LabelIsNotNull LabelOutputFormat LabelOutputHtml LabelButtonReset LabelButtonGo \
      LabelButtonGetUrl LabelFunctionNone LabelFunctionSum LabelFunctionAvg LabelFunctionCount \
      LabelFunctionMin LabelFunctionMax LabelHelpPanelHeader LabelHelpPanelTruncation; do
      echo "<$e>$e</$e>"
    done
    echo "</queryPumpInstance>"
  } > "$site/instance.xml"
}

# Runs a command, printing "seconds peak-KiB".
measure() {
  local report
  report=$(mktemp)
  /usr/bin/time -o "$report" -f '%e %M' "$@" >/dev/null 2>&1 || true
  tail -n 1 "$report"
  rm -f "$report"
}

cgi() { # rows fmt
  (cd "$work/site_$1" && REQUEST_METHOD=GET QUERY_STRING="in=bench&vw=pts&q=filter&fmt=$2&go=go" \
     measure "$binary")
}

floor_csv() {
  local rows=$1 dir=$work/floor_$1
  rm -rf "$dir"; mkdir -p "$dir"
  measure bash -c "sqlite3 -batch -csv -header -cmd \"SELECT load_extension('mod_spatialite');\" \
    '$work/bench_$rows.sqlite' 'SELECT * FROM pts' > '$dir/pts.csv' && cd '$dir' && zip -q -6 pts.zip pts.csv"
}

floor_ogr() { # rows kind
  local rows=$1 kind=$2 dir=$work/floor_$1_$2
  rm -rf "$dir"; mkdir -p "$dir"
  case $kind in
    shp) cmd="ogr2ogr -f 'ESRI Shapefile' '$dir/pts.shp' '$work/bench_$rows.sqlite' pts && cd '$dir' && zip -q pts.zip pts.*" ;;
    dbf) cmd="ogr2ogr -f 'ESRI Shapefile' -nlt NONE '$dir/pts.dbf' '$work/bench_$rows.sqlite' -sql 'SELECT id, name, category, value, amount FROM pts' && cd '$dir' && zip -q pts.zip pts.dbf" ;;
    sqlite) cmd="ogr2ogr -f SQLite -dsco SPATIALITE=YES '$dir/pts.sqlite' '$work/bench_$rows.sqlite' pts && cd '$dir' && zip -q pts.zip pts.sqlite" ;;
  esac
  measure bash -c "$cmd"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

printf '%-9s %-8s %10s %12s %12s %8s\n' rows format seconds peak_KiB floor_s ratio
for rows in "${counts[@]}"; do
  make_db "$rows"
  make_site "$rows"
  read -r csv_floor _ <<<"$(floor_csv "$rows")"
  read -r shp_floor _ <<<"$(floor_ogr "$rows" shp)"
  read -r dbf_floor _ <<<"$(floor_ogr "$rows" dbf)"
  read -r sql_floor _ <<<"$(floor_ogr "$rows" sqlite)"
  for fmt in xml xmlzip csv dbf shp sqlite; do
    read -r seconds peak <<<"$(cgi "$rows" "$fmt")"
    case $fmt in
      csv) floor=$csv_floor ;; shp) floor=$shp_floor ;; dbf) floor=$dbf_floor ;;
      sqlite) floor=$sql_floor ;; *) floor= ;;
    esac
    printf '%-9s %-8s %10s %12s %12s %8s\n' "$rows" "$fmt" "$seconds" "$peak" "${floor:--}" \
      "$([ -n "$floor" ] && ratio "$seconds" "$floor" || echo -)"
  done
  leftovers=$(ls -A "$work/site_$rows/tmp" | wc -l)
  [ "$leftovers" -eq 0 ] || echo "bench: $leftovers temporary files left in $work/site_$rows/tmp" >&2
done
