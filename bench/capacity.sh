#!/usr/bin/env bash
# Capacity of one node, per FastCGI process: the demo site behind nginx (the
# FastCGI snippet of demo/webserver), the program as ONE FastCGI process
# started by spawn-fcgi, and `wrk -c2` (one request waiting while one is
# answered) on the answers a node serves most: a result page, the help
# pop-up, the form and a typical download (the roads as a zipped CSV, 17 kB).
# Prints requests/s per process and the processes (and nodes of N processes)
# a given load needs, as README's "Scaling out" uses them.
#
#   bench/capacity.sh [BUILD_DIR]         (default build-bench, a Release build)
#   DURATION=5 (seconds per measurement)  LOAD=200 (requests/s to plan for)
#   PROCS=4 (processes per node)          MIX="60 20 15 5" (% page pop-up form download)
set -euo pipefail
cd "$(dirname "$0")/.."
export PATH="$PATH:/usr/sbin"

build=${1:-build-bench}
duration=${DURATION:-5}
load=${LOAD:-200}
procs=${PROCS:-4}
read -r mix_page mix_popup mix_form mix_download <<<"${MIX:-60 20 15 5}"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQP_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target queryPump -j 6 >/dev/null

work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
site=$work/site
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
scripts/demo-site "$build/queryPump" "$site" "$port" >/dev/null
socket=$site/run/fastcgi.socket
spawn-fcgi -s "$socket" -F 1 -- "$site/cgi-bin/querypump/queryPump" \
  --config="$site/cgi-bin/querypump/queryPumpMain.conf" >"$work/spawn.log"
pids+=($(sed -n 's/.*PID: \([0-9]*\).*/\1/p' "$work/spawn.log"))
mkdir -p "$work/nginx"
sed -e "s|@QP_CGI_URL@|/cgi-bin/querypump/queryPump|g" -e "s|@QP_STATIC_URL@|/querypump|g" \
    -e "s|@QP_HTDOCS_DIR@|$site/htdocs/querypump|g" -e "s|@QP_LEAFLET_URL@|/javascript/leaflet|g" \
    -e "s|@QP_LEAFLET_DIR@|/usr/share/javascript/leaflet|g" \
    -e "s|include fastcgi_params;|include /etc/nginx/fastcgi_params;|" \
    -e "s|unix:/run/querypump/fastcgi.socket|unix:$socket|" \
    demo/webserver/nginx-querypump-fastcgi.conf.in >"$work/querypump.conf"
cat >"$work/nginx.conf" <<NGINX
daemon off;
master_process off;
pid $work/nginx.pid;
error_log $work/nginx-error.log warn;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  fastcgi_temp_path $work/nginx/fastcgi;
  proxy_temp_path $work/nginx/proxy;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server { listen 127.0.0.1:$port; include $work/querypump.conf; }
}
NGINX
nginx -p "$work" -e "$work/nginx-error.log" -c "$work/nginx.conf" &
pids+=($!)
url="http://127.0.0.1:$port/cgi-bin/querypump/queryPump"
for _ in $(seq 1 50); do curl -s -o /dev/null "$url?in=demo" && break; sleep 0.1; done

rate() {
  curl -s -o /dev/null "$1"  # warm the caches
  wrk -t1 -c2 -d"${duration}s" "$1" | sed -n 's/^Requests\/sec: *\([0-9.]*\).*/\1/p'
}
page=$(rate "$url?in=demo&vw=roads&q=filter&go=go")
popup=$(rate "$url?in=demo&vw=roads&f=v0&c=speed_limit&cnt=1&c0=speed_limit&x0=none")
form=$(rate "$url?in=demo&target=form")
download=$(rate "$url?in=demo&vw=roads&q=filter&fmt=csv&go=go")
printf 'requests/s of one FastCGI process behind nginx (wrk -c2, %ss each, %s cores):\n' "$duration" "$(nproc)"
printf '  %-28s %8.0f\n' "result page (roads, 25 rows)" "$page" "help pop-up" "$popup" "form" "$form" \
  "CSV download (roads, 17 kB)" "$download"
# The mix's cost per request is the weighted sum of each answer's time.
python3 - "$page" "$popup" "$form" "$download" "$mix_page" "$mix_popup" "$mix_form" "$mix_download" \
  "$load" "$procs" <<'PY'
import math, sys
rates = [float(x) for x in sys.argv[1:5]]
mix = [float(x) / 100 for x in sys.argv[5:9]]
load, procs = float(sys.argv[9]), int(sys.argv[10])
per_process = 1 / sum(m / r for m, r in zip(mix, rates))
needed = load / per_process
print(f"mix {' '.join(sys.argv[5:9])} (% page pop-up form download): {per_process:.0f} requests/s per process;")
print(f"{load:.0f} requests/s need {needed:.1f} processes at full load, "
      f"{math.ceil(needed / 0.6)} to stay below 60% busy: {math.ceil(math.ceil(needed / 0.6) / procs)} node(s) of {procs}")
PY
