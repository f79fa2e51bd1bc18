# Shared by the benchmarks (sourced): the spatial bench view and an
# installation of the CGI program over it. Expects $work to be set.

spatialite_sql() { sqlite3 -batch -cmd "SELECT load_extension('mod_spatialite');" "$@"; }

# A spatial view pts (id, a ~20-byte name, a category of 50 values, a real,
# an integer, a POINT) of the given number of rows, at $work/bench_<rows>.sqlite.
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

# An installation directory $work/<name> for the CGI program over one bench
# database; further arguments are extra instance elements ("<X>1</X>").
make_site() {
  local rows=$1 site=$work/$2
  shift 2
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
    for extra in "$@"; do echo "$extra"; done
    echo "</queryPumpInstance>"
  } > "$site/instance.xml"
}

# The median of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.6f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

# Wall-clock seconds of a command (its output discarded).
seconds_of() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.6f\n", ns / 1e9 }'
}
