#!/usr/bin/env bash
# Deep result pages in the server mode, side by side in one run: a reader
# walking page after page ("next") from deep inside a 1,000,000-row spatial
# view, asked directly of the FastCGI server (bench/fcgi_pages_bench.cpp).
# Each walk: the first page by OFFSET, then WALK more pages, each request on
# a new connection; the p50 of those later pages. With BEFORE=an older
# queryPump the same walks are asked of it too (its pages by OFFSET alone),
# and the ratio printed. Also the sqlite3 shell's own time for the statement
# of such a page by OFFSET and by key (memory-mapped as the program reads).
#
#   bench/deep_pages.sh [BUILD_DIR]   (default build-bench, a Release build)
#   ROWS=1000000  WALK=40  BEFORE=/path/to/queryPump
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-bench}
rows=${ROWS:-1000000}
walk=${WALK:-40}
before=${BEFORE:-}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQP_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target bench_fcgi_pages queryPump -j 6 >/dev/null

. bench/common.sh
binary=$PWD/$build/queryPump
work=$PWD/$build/bench-large
mkdir -p "$work"
make_db "$rows"
make_site "$rows" site_pages "<MaxRowsPerHtmlPage>25</MaxRowsPerHtmlPage>"

declare -A label order start
kinds=(middle end ordered downwards)
label[middle]="not ordered, from row 500,000"
order[middle]=""
start[middle]=500000
label[end]="not ordered, up to the last row"
order[end]=""
start[end]=$((rows - 25 * (walk + 1)))
label[ordered]="ordered by id, from row 500,000"
order[ordered]="&cnto=1&o0=id"
start[ordered]=500000
label[downwards]="ordered by id downwards, from row 500,000"
order[downwards]="&cnto=1&o0=id&od0=1"
start[downwards]=500000

# "first_ms p50_ms" of one walk of a kind, asked of a program: the first
# page, and the median of the pages after it.
walk_times() { # binary kind
  local queries=() i
  for i in $(seq 0 "$walk"); do
    queries+=("in=bench&vw=pts&q=filter&fmt=html&go=go${order[$2]}&hoff=$((start[$2] + 25 * i))")
  done
  QP_BENCH_BINARY=$1 "$build/bench/bench_fcgi_pages" "$work/site_pages" 0 "${queries[@]}" \
    >"$work/walk.out"
  echo "$(awk 'NR == 1 { print $1 }' "$work/walk.out") $(awk 'NR > 1 { print $1 }' "$work/walk.out" | median)"
}

printf '\n%d rows, MaxRowsPerHtmlPage 25, walks of %d pages after the first; server mode, ms\n' \
  "$rows" "$walk"
printf '%-44s %12s %10s' "walk" "first page" "p50 next"
[ -n "$before" ] && printf ' %12s %10s %8s' "before first" "before p50" "ratio"
printf '\n'
for kind in "${kinds[@]}"; do
  read -r first p50 < <(walk_times "$binary" "$kind")
  printf '%-44s %12.1f %10.1f' "${label[$kind]}" "$first" "$p50"
  if [ -n "$before" ]; then
    read -r bfirst bp50 < <(walk_times "$before" "$kind")
    printf ' %12.1f %10.1f %8s' "$bfirst" "$bp50" "$(ratio "$p50" "$bp50")"
  fi
  printf '\n'
done

# The statement of a page at row 500,000 in the shell, by OFFSET and by key.
timed() { # SQL -> seconds (the median of 5)
  for _ in 1 2 3 4 5; do
    sqlite3 -batch -cmd ".timer on" "$work/bench_$rows.sqlite" \
      <<<"PRAGMA mmap_size = 1073741824; $1" 2>/dev/null |
      awk '/^Run Time:/ { s += $4 } END { printf "%.6f\n", s }'
  done | median
}
offset=$(timed "SELECT * FROM pts_t LIMIT 25 OFFSET 500000;")
keyed=$(timed "SELECT * FROM pts_t WHERE id > 500000 LIMIT 25;")
printf '\nsqlite3 shell, a page at row 500,000: OFFSET %.2f ms, by key %.2f ms, ratio %s\n' \
  "$(awk -v s="$offset" 'BEGIN { print s * 1000 }')" "$(awk -v s="$keyed" 'BEGIN { print s * 1000 }')" \
  "$(ratio "$offset" "$keyed")"
