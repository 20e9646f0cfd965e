#!/usr/bin/env bash
# Download benchmark of netpull (run by hand: bash scripts/bench.sh download).
#
# Inside tests/support/sandbox, nginx serves a 256 MiB file over HTTPS on
# 127.0.0.1:443, once with a per-connection limit_rate of 20 MB/s and once
# without. From one run it prints the throughput of netpull with 5 parts,
# `aria2c -x5 -s5 -k1M` and `curl` (each the median of three downloads), and
# the ratios. Goals: with the limit,
# netpull >= aria2c (ratio >= 1.0) and >= 4.5x curl; without it, netpull not
# slower than curl. Last, netpull fetches a 1 GiB file under /usr/bin/time:
# the process's peak memory must stay under 64 MiB (it streams).
#
# nginx, aria2c, curl and /usr/bin/time are not test dependencies: the bench
# installs them with apt-get when they are missing. aria2c resolves names through
# the system resolver (--async-dns=false): the sandbox names live in /etc/hosts.
# Usage: download.sh BIN_DIR   (the folder with netpull.dll and bench_netpull_fetch)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
host=bench.netpull.test

if [ "${1:-}" != "--inside" ]; then
  bin=$(cd "${1:?usage: download.sh BIN_DIR}" && pwd)
  need=()
  command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || need+=(nginx)
  command -v aria2c >/dev/null || need+=(aria2)
  command -v curl >/dev/null || need+=(curl)
  [ -x /usr/bin/time ] || need+=(time)
  if ((${#need[@]})); then
    echo "download: installing ${need[*]}"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}"
  fi
  exec "$repo/tests/support/sandbox" --host "$host" -- bash "$0" --inside "$bin"
fi

bin=$2
work=$(mktemp -d -t netpull-bench.XXXXXX)
nginx_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www" "$work/out" "$work/nginx" "$work/root/drive_c/out"
echo "download: making the test files"
head -c $((256 << 20)) /dev/urandom > "$work/www/file256.bin"
head -c $((1 << 30)) /dev/urandom > "$work/www/file1g.bin"

cat > "$work/nginx/nginx.conf" <<EOF
user root;
worker_processes 4;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:443 ssl;
    server_name $host;
    ssl_certificate $VYX_TEST_CA_DIR/server.pem;
    ssl_certificate_key $VYX_TEST_CA_DIR/server.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    location /limited/ { alias $work/www/; limit_rate 20000000; }
    location /free/ { alias $work/www/; }
  }
}
EOF
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do curl -s -o /dev/null "https://$host/free/" && break; sleep 0.05; done

size=$((256 << 20))
now() { date +%s.%N; }

# Runs one download three times, checks the file each time, prints the median
# of the seconds it took (the machine may be busy with other work).
timed() {  # name out_file cmd...
  local name=$1 out=$2; shift 2
  local t0 t1 times=()
  for _ in 1 2 3; do
    rm -f "$out"
    t0=$(now)
    "$@" >"$work/$name.log" 2>&1 || { echo "download: $name failed:" >&2; tail -5 "$work/$name.log" >&2; exit 1; }
    t1=$(now)
    cmp -s "$out" "$work/www/file256.bin" || { echo "download: $name gave a wrong file" >&2; exit 1; }
    times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n 2p
}

export VYX_ROOT=$work/root
netpull_run() {  # path
  "$bin/bench_netpull_fetch" "$bin/netpull.dll" "https://$host/$1/file256.bin" 'C:\out\netpull.bin' 5
}
aria_run() {
  aria2c -x5 -s5 -k1M -q --async-dns=false --allow-overwrite=true --file-allocation=none \
    --ca-certificate=/etc/ssl/certs/ca-certificates.crt -d "$work/out" -o aria.bin "https://$host/$1/file256.bin"
}
curl_run() { curl -sS -o "$work/out/curl.bin" "https://$host/$1/file256.bin"; }

mbps() { awk -v s="$size" -v t="$1" 'BEGIN { printf "%.1f", s / t / 1000000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b / a }'; }

report() {  # label path
  local np ar cu
  np=$(timed "netpull-$2" "$work/root/drive_c/out/netpull.bin" netpull_run "$2")
  ar=$(timed "aria2c-$2" "$work/out/aria.bin" aria_run "$2")
  cu=$(timed "curl-$2" "$work/out/curl.bin" curl_run "$2")
  printf '%s\n' "$1"
  printf '  netpull (5 parts)      %8.1f MB/s  (%.2f s)\n' "$(mbps "$np")" "$np"
  printf '  aria2c -x5 -s5 -k1M    %8.1f MB/s  (%.2f s)\n' "$(mbps "$ar")" "$ar"
  printf '  curl                   %8.1f MB/s  (%.2f s)\n' "$(mbps "$cu")" "$cu"
  printf '  netpull / aria2c       %8.2f\n' "$(ratio "$np" "$ar")"
  printf '  netpull / curl         %8.2f\n' "$(ratio "$np" "$cu")"
}

echo "== 256 MiB over HTTPS, limit_rate 20 MB/s per connection"
report "limited" limited
echo "== 256 MiB over HTTPS, no rate limit"
report "unlimited" free

echo "== peak memory, 1 GiB file, netpull 5 parts"
/usr/bin/time -v "$bin/bench_netpull_fetch" "$bin/netpull.dll" "https://$host/free/file1g.bin" 'C:\out\big.bin' 5 \
  >"$work/mem.out" 2>"$work/mem.err" || { cat "$work/mem.err" >&2; exit 1; }
cmp -s "$work/root/drive_c/out/big.bin" "$work/www/file1g.bin" || { echo "download: 1 GiB file differs" >&2; exit 1; }
peak_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/mem.err")
printf '  peak resident memory   %8.1f MiB (goal < 64 MiB), %s s\n' "$(awk -v k="$peak_kb" 'BEGIN { printf "%.1f", k / 1024 }')" \
  "$(awk '{print $2}' "$work/mem.out")"
