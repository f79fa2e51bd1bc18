#!/usr/bin/env bash
# The program behind lighttpd, side by side in one run: a static file, the
# CGI program, and the FastCGI server with 1, 4 and 8 processes (lighttpd
# starts all of them: min-procs = max-procs), each page under `wrk -c16`; and
# the ceiling: 8 processes of a minimal FCGX responder (bench/fcgx_ceiling.cpp)
# writing the page's bytes (for the result page, which the demo's layout
# makes the single page, and for the frameset's result frame). Then one
# FastCGI process's memory and descriptors after the first thousands and
# after 100,000 requests. Prints a table and the goals:
#   result page with 8 processes >= 15x CGI, median <= 2.5 ms, >= 0.85x the
#   ceiling's rate;
#   pop-up and form with 8 processes >= 10x CGI;
#   resident memory after 100,000 requests within 2 MB of after 1,000, no
#   descriptor growth.
#
#   bench/fastcgi.sh [BUILD_DIR]         (default build-bench, a Release build)
#   DURATION=5 (seconds per measurement)  REQUESTS=100000 (memory run)
#   BASELINE=/path/to/an/older/queryPump  adds its CGI rate, for "CGI mode no slower",
#     and its result page with 8 FastCGI processes (base8), against the ceiling
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-bench}
duration=${DURATION:-5}
requests=${REQUESTS:-100000}
baseline=${BASELINE:-}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQP_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target queryPump bench_fcgx_ceiling -j 6 >/dev/null

work=$(mktemp -d)
server=
stop_server() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=
  fi
}
trap 'stop_server; rm -rf "$work"' EXIT

site=$work/site
# A free loopback port: the kernel picks one for a moment.
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
scripts/demo-site "$build/queryPump" "$site" "$port" >/dev/null
echo "benchmark page" >"$site/htdocs/static.txt"
program=$site/cgi-bin/querypump/queryPump
# The baseline runs beside the program, where it finds queryPumpMain.conf.
if [ -n "$baseline" ]; then
  cp "$baseline" "$site/cgi-bin/querypump/queryPump-baseline"
  baseline=$site/cgi-bin/querypump/queryPump-baseline
fi
url=/cgi-bin/querypump/queryPump

# lighttpd serving the site with the program as CGI (procs 0) or as a
# FastCGI server of `procs` processes, and `bin` as the program; `command`
# replaces the FastCGI command line.
start_server() {
  local procs=$1 bin=$2 command=${3:-"$2 --config=$site/etc/queryPumpMain.conf"} conf=$work/lighttpd.conf
  cat >"$conf" <<CONF
server.modules = ("mod_alias", "mod_cgi", "mod_fastcgi")
server.bind = "127.0.0.1"
server.port = $port
server.document-root = "$site/htdocs"
server.errorlog = "$work/error.log"
server.breakagelog = "$work/messages.log"
server.max-connections = 1024
mimetype.assign = (".txt" => "text/plain")
CONF
  if [ "$procs" = 0 ]; then
    cat >>"$conf" <<CONF
alias.url = ("$url" => "$bin")
\$HTTP["url"] == "$url" { cgi.assign = ("" => "") }
CONF
  else
    cat >>"$conf" <<CONF
fastcgi.server = ("$url" => ((
  "bin-path" => "$command",
  "socket" => "$work/querypump.socket",
  "min-procs" => $procs,
  "max-procs" => $procs,
  "check-local" => "disable"
)))
CONF
  fi
  lighttpd -D -f "$conf" &
  server=$!
  for _ in $(seq 1 100); do
    curl -sf -o /dev/null "http://127.0.0.1:$port/static.txt" && return 0
    sleep 0.05
  done
  echo "fastcgi.sh: lighttpd did not start; see $work/error.log" >&2
  exit 1
}

result="$url?in=demo&vw=roads&go=1"
# The frameset's result frame (the demo's layout is the single page).
frame="$url?in=demo&vw=roads&go=1&target=results"
popup="$url?in=demo&f=v0&vw=roads&c=class&cnt=1"
form="$url?in=demo&vw=roads&target=form"

# "rate median_ms" of one page under wrk -c16.
measure() {
  local out
  out=$(wrk -t4 -c16 -d"${duration}s" --latency "http://127.0.0.1:$port$1")
  local rate median
  rate=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  median=$(awk '$1 == "50%" {v=$2; if (v ~ /us$/) {sub(/us$/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms$/,"",v)} else if (v ~ /s$/) {sub(/s$/,"",v); v*=1000}; print v}' <<<"$out")
  echo "$rate $median"
}

declare -A rate median marker
# The single page (the demo's layout) has no results_table; the frame does.
marker=([result]='results_table\|qp-table' [frame]=results_table [popup]=opener [form]='<form')
run_column() {
  local name=$1 procs=$2 bin=$3 command=${4:-} pages=${5:-"result frame popup form"}
  start_server "$procs" "$bin" ${command:+"$command"}
  for page in $pages; do
    # The page itself, not an error page, is what is measured.
    # (read whole first: grep -q would stop reading and fail curl's write)
    local answer
    answer=$(curl -sf "http://127.0.0.1:$port${!page}") || answer=
    grep -q "${marker[$page]}" <<<"$answer" || {
      echo "fastcgi.sh: $name does not answer the $page page; lighttpd says:" >&2
      tail -5 "$work/error.log" >&2
      exit 1
    }
    read -r r m < <(measure "${!page}")
    rate[$name,$page]=$r
    median[$name,$page]=$m
  done
  stop_server
}

start_server 0 "$program"
read -r static_rate static_median < <(measure /static.txt)
stop_server
columns=(cgi fcgi1 fcgi4 fcgi8)
[ -n "$baseline" ] && columns=(base "${columns[@]}")
[ -n "$baseline" ] && run_column base 0 "$baseline"
run_column cgi 0 "$program"
run_column fcgi1 1 "$program"
run_column fcgi4 4 "$program"
run_column fcgi8 8 "$program"
# The ceiling: the result page's bytes exactly as the program writes them
# (headers and body), from the program itself, answered by the minimal
# responder.
for page in result frame; do
  (cd "$(dirname "$program")" && REQUEST_METHOD=GET QUERY_STRING="${!page#*\?}" ./queryPump) \
    >"$work/$page.response"
  run_column ceil8 8 "$program" "$PWD/$build/bench/bench_fcgx_ceiling $work/$page.response" "$page"
done
columns+=(ceil8)
# The baseline as a FastCGI server of 8 processes on the result page: the
# ratio to the ceiling before and after, in the same run.
if [ -n "$baseline" ]; then
  run_column base8 8 "$baseline" "$baseline --config=$site/etc/queryPumpMain.conf" "result frame"
  columns+=(base8)
fi

printf '\nrequests/s (median ms) with wrk -c16, %ss each; static file: %.0f/s (%s ms)\n' \
  "$duration" "$static_rate" "$static_median"
printf '%-8s' page
for c in "${columns[@]}"; do printf '%20s' "$c"; done
printf '%12s\n' "fcgi8/cgi"
for page in result frame popup form; do
  printf '%-8s' "$page"
  for c in "${columns[@]}"; do
    if [ -n "${rate[$c,$page]:-}" ]; then
      printf '%20s' "$(printf '%.0f (%.2f)' "${rate[$c,$page]}" "${median[$c,$page]}")"
    else
      printf '%20s' -
    fi
  done
  printf '%11.1fx\n' "$(awk -v a="${rate[fcgi8,$page]}" -v b="${rate[cgi,$page]}" 'BEGIN {print a / b}')"
done
for page in result frame; do
  printf '%s page fcgi8 / ceil8: %.2f\n' "$page" "$(awk -v a="${rate[fcgi8,$page]}" -v b="${rate[ceil8,$page]}" 'BEGIN {print a / b}')"
  if [ -n "$baseline" ]; then
    printf '%s page base8 / ceil8: %.2f (the baseline, before; its own bytes)\n' "$page" \
      "$(awk -v a="${rate[base8,$page]}" -v b="${rate[ceil8,$page]}" 'BEGIN {print a / b}')"
  fi
done

# One process: memory and descriptors after 1,000 and after $requests requests.
start_server 1 "$program"
child=$(pgrep -P "$server" | head -1)
probe() {
  sleep 0.3  # the last connection closes just after its answer
  echo "$(awk '/^VmRSS:/ {print $2}' "/proc/$child/status") $(ls "/proc/$child/fd" | wc -l)"
}
served=0
# Runs wrk in steps of a few seconds until at least $1 requests were answered.
serve_until() {
  while [ "$served" -lt "$1" ]; do
    local n
    n=$(wrk -t1 -c16 -d"${2}s" "http://127.0.0.1:$port$result" | awk '/requests in/ {print $1}')
    served=$((served + n))
  done
}
serve_until 1000 1
read -r rss1 fd1 < <(probe)
first=$served
serve_until "$requests" 5
read -r rss2 fd2 < <(probe)
stop_server
printf '\none FastCGI process (result page): after %d requests %d kB RSS, %d descriptors; after %d: %d kB, %d descriptors\n' \
  "$first" "$rss1" "$fd1" "$served" "$rss2" "$fd2"

ok=1
check() { if awk "BEGIN {exit !($2)}"; then echo "  met:     $1"; else echo "  NOT MET: $1"; ok=0; fi; }
echo
echo "goals"
check "result page fcgi8 >= 15x cgi" "${rate[fcgi8,result]} >= 15 * ${rate[cgi,result]}"
check "result page fcgi8 median <= 2.5 ms" "${median[fcgi8,result]} <= 2.5"
check "result page fcgi8 >= 0.85x the minimal responder" "${rate[fcgi8,result]} >= 0.85 * ${rate[ceil8,result]}"
check "result frame fcgi8 >= 0.85x the minimal responder" "${rate[fcgi8,frame]} >= 0.85 * ${rate[ceil8,frame]}"
check "pop-up fcgi8 >= 10x cgi" "${rate[fcgi8,popup]} >= 10 * ${rate[cgi,popup]}"
check "form fcgi8 >= 10x cgi" "${rate[fcgi8,form]} >= 10 * ${rate[cgi,form]}"
check "RSS growth <= 2048 kB" "$rss2 - $rss1 <= 2048"
check "no descriptor growth" "$fd2 <= $fd1"
if [ -n "$baseline" ]; then
  for page in result frame popup form; do
    check "CGI $page within 5% of the baseline" "${rate[cgi,$page]} >= 0.95 * ${rate[base,$page]}"
  done
fi
[ "$ok" = 1 ]
