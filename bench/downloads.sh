#!/usr/bin/env bash
# Times every download format of the CGI program over a generated spatial
# view of 10,000, 100,000 and 1,000,000 rows, side by side with the serial
# floors (sqlite3 -csv + zip, ogr2ogr + zip), and prints the ratios and peak
# memory. With BEFORE set to another build of the program (an earlier commit),
# every row also shows that build, measured in the same run.
#
#   bench/downloads.sh [row counts...]   (default: 10000 100000 1000000)
#   BEFORE=/path/to/queryPump   the earlier build, e.g. made with
#       git worktree add ../base <commit> && cmake -S ../base -B ../base/build \
#         -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQP_TESTS=OFF && cmake --build ../base/build --target queryPump
#   RUNS=N   runs of every measurement, medians printed (default 1)
#   FORMATS="csv sqlite ..."   the formats of the table (default: all)
#
# The SpatiaLite download is also printed in its two phases against
# ogr2ogr -f SQLite -dsco SPATIALITE=YES + zip -6: building the database and
# zipping it. The program's zip phase is measured as zlib's deflate (and
# CRC-32) of the database it sent, at the level the program deflates it
# (6, with PackedSpatialIndex 5); its build phase is the rest. With BEFORE
# set, the PackedSpatialIndex phases of that build are printed too
# (BEFORE_LEVEL: the level it deflates at, default 6).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-deps
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j 6 --target queryPump >/dev/null
binary=$root/build/queryPump
before=${BEFORE:-}
runs=${RUNS:-1}

counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10000 100000 1000000)
work=$root/build/bench-downloads
mkdir -p "$work"
. bench/common.sh

# Runs a command, printing "seconds peak-KiB".
measure() {
  local report
  report=$(mktemp)
  /usr/bin/time -o "$report" -f '%e %M' "$@" >/dev/null 2>&1 || true
  tail -n 1 "$report"
  rm -f "$report"
}

# Medians of RUNS measurements of a command: "seconds peak-KiB".
measure_runs() {
  local s=() m=() secs peak
  for _ in $(seq "$runs"); do
    read -r secs peak <<<"$(measure "$@")"
    s+=("$secs") m+=("$peak")
  done
  echo "$(printf '%s\n' "${s[@]}" | median) $(printf '%s\n' "${m[@]}" | median)"
}

cgi_with() { # binary rows fmt
  (cd "$work/site_$2" && REQUEST_METHOD=GET QUERY_STRING="in=bench&vw=pts&q=filter&fmt=$3&go=go" \
     measure_runs "$1")
}

floor_csv() {
  local rows=$1 dir=$work/floor_$1
  rm -rf "$dir"; mkdir -p "$dir"
  measure_runs bash -c "rm -f '$dir/pts.zip'; sqlite3 -batch -csv -header -cmd \"SELECT load_extension('mod_spatialite');\" \
    '$work/bench_$rows.sqlite' 'SELECT * FROM pts' > '$dir/pts.csv' && cd '$dir' && zip -q -6 pts.zip pts.csv"
}

floor_ogr() { # rows kind
  local rows=$1 kind=$2 dir=$work/floor_$1_$2
  case $kind in
    shp) cmd="ogr2ogr -f 'ESRI Shapefile' '$dir/pts.shp' '$work/bench_$rows.sqlite' pts && cd '$dir' && zip -q pts.zip pts.*" ;;
    dbf) cmd="ogr2ogr -f 'ESRI Shapefile' -nlt NONE '$dir/pts.dbf' '$work/bench_$rows.sqlite' -sql 'SELECT id, name, category, value, amount FROM pts' && cd '$dir' && zip -q pts.zip pts.dbf" ;;
    sqlite) cmd="ogr2ogr -f SQLite -dsco SPATIALITE=YES '$dir/pts.sqlite' '$work/bench_$rows.sqlite' pts && cd '$dir' && zip -q -6 pts.zip pts.sqlite" ;;
    geojson) cmd="ogr2ogr -f GeoJSON '$dir/pts.geojson' '$work/bench_$rows.sqlite' pts && cd '$dir' && zip -q -6 pts.zip pts.geojson" ;;
    gpkg) cmd="ogr2ogr -f GPKG '$dir/pts.gpkg' '$work/bench_$rows.sqlite' pts && cd '$dir' && zip -q -6 pts.zip pts.gpkg" ;;
  esac
  measure_runs bash -c "rm -rf '$dir' && mkdir -p '$dir' && $cmd"
}

# Seconds zlib takes to deflate a file as a zip entry at a level (raw
# deflate and the entry's CRC-32, as the program's zip writer does).
deflate_seconds() { # file level
  /usr/bin/python3 - "$1" "$2" <<'PY'
import sys, time, zlib
data = open(sys.argv[1], 'rb').read()
start = time.perf_counter()
packer = zlib.compressobj(int(sys.argv[2]), zlib.DEFLATED, -zlib.MAX_WBITS)
for at in range(0, len(data), 8192):
    packer.compress(data[at:at + 8192])
packer.flush()
zlib.crc32(data)
print("%.6f" % (time.perf_counter() - start))
PY
}

# The SpatiaLite download in phases: "ogr_build ogr_zip ours_total ours_zip".
spatialite_phases() { # rows [site [level [binary]]]
  local rows=$1 site=${2:-site_$1} level=${3:-6} program=${4:-$binary}
  local dir=$work/phases_$1 b=() z=() t=() y=()
  for _ in $(seq "$runs"); do
    rm -rf "$dir"; mkdir -p "$dir"
    b+=("$(seconds_of ogr2ogr -f SQLite -dsco SPATIALITE=YES "$dir/pts.sqlite" "$work/bench_$rows.sqlite" pts)")
    z+=("$(cd "$dir" && seconds_of zip -q -6 pts.zip pts.sqlite)")
    rm -rf "$dir"; mkdir -p "$dir"
    local start end
    start=$(date +%s%N)
    (cd "$work/$site" && REQUEST_METHOD=GET QUERY_STRING="in=bench&vw=pts&q=filter&fmt=sqlite&go=go" \
       "$program") > "$dir/response"
    end=$(date +%s%N)
    t+=("$(awk -v ns=$((end - start)) 'BEGIN { printf "%.6f\n", ns / 1e9 }')")
    # The database the program sent, deflated at the program's level.
    /usr/bin/python3 - "$dir/response" "$dir/ours.sqlite" <<'PY'
import io, sys, zipfile
data = open(sys.argv[1], 'rb').read()
archive = zipfile.ZipFile(io.BytesIO(data[data.find(b'PK\x03\x04'):]))
name = next(n for n in archive.namelist() if n.endswith('.sqlite'))
open(sys.argv[2], 'wb').write(archive.read(name))
PY
    y+=("$(deflate_seconds "$dir/ours.sqlite" "$level")")
  done
  rm -rf "$dir"
  echo "$(printf '%s\n' "${b[@]}" | median) $(printf '%s\n' "${z[@]}" | median)" \
    "$(printf '%s\n' "${t[@]}" | median) $(printf '%s\n' "${y[@]}" | median)"
}

declare -A sqlite_peak geo_peak
if [ -n "$before" ]; then
  printf '%-9s %-8s %10s %10s %10s %8s %10s %8s\n' rows format seconds peak_KiB before_s /before floor_s /floor
else
  printf '%-9s %-8s %10s %10s %10s %8s\n' rows format seconds peak_KiB floor_s /floor
fi
for rows in "${counts[@]}"; do
  make_db "$rows"
  make_site "$rows" "site_$rows" "<LabelOutputGeoJson>GeoJSON</LabelOutputGeoJson>" \
    "<LabelOutputGeoPackage>GeoPackage</LabelOutputGeoPackage>" "<LabelOutputMap>Map</LabelOutputMap>" \
    "<LeafletUrl>/javascript/leaflet</LeafletUrl>"
  make_site "$rows" "site_${rows}_packed" "<PackedSpatialIndex>1</PackedSpatialIndex>"
  read -r csv_floor _ <<<"$(floor_csv "$rows")"
  read -r shp_floor _ <<<"$(floor_ogr "$rows" shp)"
  read -r dbf_floor _ <<<"$(floor_ogr "$rows" dbf)"
  read -r sql_floor _ <<<"$(floor_ogr "$rows" sqlite)"
  read -r geojson_floor _ <<<"$(floor_ogr "$rows" geojson)"
  read -r gpkg_floor _ <<<"$(floor_ogr "$rows" gpkg)"
  for fmt in ${FORMATS:-xml xmlzip csv dbf shp sqlite geojson gpkg}; do
    read -r seconds peak <<<"$(cgi_with "$binary" "$rows" "$fmt")"
    [ "$fmt" != sqlite ] || sqlite_peak[$rows]=$peak
    geo_peak[$rows.$fmt]=$peak
    case $fmt in
      csv) floor=$csv_floor ;; shp) floor=$shp_floor ;; dbf) floor=$dbf_floor ;;
      sqlite) floor=$sql_floor ;; geojson) floor=$geojson_floor ;; gpkg) floor=$gpkg_floor ;;
      *) floor= ;;
    esac
    floor_ratio=$([ -n "$floor" ] && ratio "$seconds" "$floor" || echo -)
    if [ -n "$before" ]; then
      read -r earlier _ <<<"$(cgi_with "$before" "$rows" "$fmt")"
      printf '%-9s %-8s %10s %10s %10s %8s %10s %8s\n' "$rows" "$fmt" "$seconds" "$peak" "$earlier" \
        "$(ratio "$seconds" "$earlier")" "${floor:--}" "$floor_ratio"
    else
      printf '%-9s %-8s %10s %10s %10s %8s\n' "$rows" "$fmt" "$seconds" "$peak" "${floor:--}" "$floor_ratio"
    fi
  done
  leftovers=$(ls -A "$work/site_$rows/tmp" | wc -l)
  [ "$leftovers" -eq 0 ] || echo "bench: $leftovers temporary files left in $work/site_$rows/tmp" >&2
done

largest=${counts[${#counts[@]}-1]}
echo
echo "SpatiaLite download, $largest rows, in phases (seconds):"
read -r ogr_build ogr_zip ours_total ours_zip <<<"$(spatialite_phases "$largest")"
ours_build=$(awk -v t="$ours_total" -v z="$ours_zip" 'BEGIN { printf "%.2f", t - z }')
floor_total=$(awk -v b="$ogr_build" -v z="$ogr_zip" 'BEGIN { printf "%.2f", b + z }')
printf '  %-28s build %8.2f  zip %8.2f  total %8.2f\n' "ogr2ogr + zip -6" "$ogr_build" "$ogr_zip" "$floor_total"
printf '  %-28s build %8.2f  zip %8.2f  total %8.2f\n' "queryPump" "$ours_build" "$ours_zip" "$ours_total"
echo "  ratio queryPump / (ogr2ogr + zip): $(ratio "$ours_total" "$floor_total") (goal 0.70)"
echo "  ratio of the build phases: $(ratio "$ours_build" "$ogr_build")"
read -r _ _ packed_total packed_zip <<<"$(spatialite_phases "$largest" "site_${largest}_packed" 5)"
packed_build=$(awk -v t="$packed_total" -v z="$packed_zip" 'BEGIN { printf "%.2f", t - z }')
printf '  %-28s build %8.2f  zip %8.2f  total %8.2f\n' "queryPump PackedSpatialIndex" "$packed_build" "$packed_zip" "$packed_total"
if [ -n "$before" ]; then
  read -r _ _ before_total before_zip <<<"$(spatialite_phases "$largest" "site_${largest}_packed" \
    "${BEFORE_LEVEL:-6}" "$before")"
  before_build=$(awk -v t="$before_total" -v z="$before_zip" 'BEGIN { printf "%.2f", t - z }')
  printf '  %-28s build %8.2f  zip %8.2f  total %8.2f\n' "before, PackedSpatialIndex" "$before_build" "$before_zip" "$before_total"
  echo "  ratio before PackedSpatialIndex / (ogr2ogr + zip): $(ratio "$before_total" "$floor_total")"
fi
echo "  ratio queryPump PackedSpatialIndex / (ogr2ogr + zip): $(ratio "$packed_total" "$floor_total") (goal 0.35)"
if [ -n "${sqlite_peak[10000]:-}" ] && [ "$largest" != 10000 ]; then
  echo "  peak memory: $largest rows ${sqlite_peak[$largest]} KiB, 10000 rows ${sqlite_peak[10000]} KiB," \
    "difference $(( (sqlite_peak[$largest] - sqlite_peak[10000]) / 1024 )) MiB (goal 12)"
fi

# GeoJSON and GeoPackage (goal: at most 0.70 of ogr2ogr + zip -6, in the
# table above) and their peak memory, largest run against 10,000 rows
# (goal: within 12 MiB).
if [ "$largest" != 10000 ] && [ -n "${geo_peak[10000.geojson]:-}" ]; then
  echo
  for fmt in geojson gpkg; do
    echo "$fmt peak memory: $largest rows ${geo_peak[$largest.$fmt]} KiB, 10000 rows" \
      "${geo_peak[10000.$fmt]} KiB, difference" \
      "$(( (geo_peak[$largest.$fmt] - geo_peak[10000.$fmt]) / 1024 )) MiB (goal 12)"
  done
fi

# The map's data for 5000 points against the HTML result page of the same
# query (goal: at most 2x), each the median of RUNS rounds of 20 answers.
repeat20() { # fmt
  (cd "$work/site_$largest" && REQUEST_METHOD=GET \
     QUERY_STRING="in=bench&vw=pts&q=filter&cnt=1&c0=id&x0=le&v0=5000&fmt=$1&go=go" \
     measure_runs bash -c "for i in \$(seq 20); do '$binary' >/dev/null; done")
}
read -r map_s _ <<<"$(repeat20 mapdata)"
read -r html_s _ <<<"$(repeat20 html)"
echo
echo "map data, 5000 points, 20 answers: ${map_s}s; HTML result page of the same query: ${html_s}s;" \
  "ratio $(ratio "$map_s" "$html_s") (goal 2)"
