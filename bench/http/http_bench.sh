#!/usr/bin/env bash
# HTTP client benchmarks, side by side with curl on the same inputs:
#   1,000 fetches of 100 KB, 20 at a time over HTTP/2 from a local nginx
#       vs  curl -Z --parallel-max 20 --http2 over the same URL list
#   200 MiB streamed upload (PUT) to the fake service's discarding sink over TLS
#       vs  curl --data-binary @file (and curl -T, which streams the file as we do)
# Inputs, certificate and server live in a temporary folder removed afterwards.
# Usage: bench/http/http_bench.sh [build-dir]   (needs the target http_bench_tool built there)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
tool="$build/bench/http/http_bench_tool"
[ -x "$tool" ] || { echo "build the target http_bench_tool in $build first" >&2; exit 1; }
nginx="$(command -v nginx || echo /usr/sbin/nginx)"
[ -x "$nginx" ] || { echo "nginx is needed (Debian package nginx)" >&2; exit 1; }
work="$(mktemp -d "${TMPDIR:-/tmp}/qarvo-http-bench-XXXXXX")"
chmod 755 "$work"
nginx_pid=""; sink_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  [ -n "$sink_pid" ] && kill "$sink_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

seconds() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N); echo "$t1 - $t0" | bc -l; }
ratio() { echo "scale=2; $1 / $2" | bc -l; }

echo "[http-bench] making a certificate and 1,000 files of 100 KB in $work"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
  -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 -days 1 2>/dev/null
mkdir -p "$work/htdocs" "$work/tmp"
head -c $((100 * 1024 * 1000)) /dev/urandom | split -b $((100 * 1024)) -a 4 -d - "$work/htdocs/f"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$work/nginx.conf" <<CONF
daemon off; master_process off; pid $work/nginx.pid; error_log $work/error.log;
events {}
http {
  access_log off;
  client_body_temp_path $work/tmp; proxy_temp_path $work/tmp; fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp; scgi_temp_path $work/tmp;
  server {
    listen 127.0.0.1:$port ssl http2;
    ssl_certificate $work/cert.pem; ssl_certificate_key $work/key.pem;
    root $work/htdocs;
    keepalive_requests 100000;
    http2_max_concurrent_streams 128;
  }
}
CONF
"$nginx" -p "$work" -c "$work/nginx.conf" -e "$work/error.log" & nginx_pid=$!
for _ in $(seq 50); do curl -s -o /dev/null --cacert "$work/cert.pem" "https://127.0.0.1:$port/f0000" && break; sleep 0.1; done
: > "$work/urls"; : > "$work/curl.cfg"
for f in "$work"/htdocs/f*; do
  u="https://127.0.0.1:$port/$(basename "$f")"
  echo "$u" >> "$work/urls"
  printf 'url = "%s"\noutput = "/dev/null"\n' "$u" >> "$work/curl.cfg"
done

runs=3
best_ours=999; best_curl=999
for _ in $(seq $runs); do
  o=$("$tool" fetch "$work/cert.pem" "$work/urls" 20 | cut -d' ' -f1)
  c=$(seconds curl -s -Z --parallel-max 20 --http2 --cacert "$work/cert.pem" -K "$work/curl.cfg")
  best_ours=$(echo "if ($o < $best_ours) $o else $best_ours" | bc -l)
  best_curl=$(echo "if ($c < $best_curl) $c else $best_curl" | bc -l)
done
printf '\n%-44s %10s %10s %8s\n' "best of $runs" "qarvo s" "curl s" "ratio"
printf '%-44s %10.3f %10.3f %8s\n' "1,000 x 100 KB, 20 at a time, HTTP/2" "$best_ours" "$best_curl" "$(ratio "$best_ours" "$best_curl")"

head -c $((200 * 1024 * 1024)) /dev/urandom > "$work/upload.bin"
coproc SINK { "$tool" sink; }
sink_pid=$SINK_PID
read -r sink_url sink_ca <&"${SINK[0]}"
best_ours=999; best_curl=999; best_stream=999
for _ in $(seq $runs); do
  o=$("$tool" upload "$sink_ca" "$sink_url" "$work/upload.bin" | cut -d' ' -f1)
  c=$(seconds curl -s -o /dev/null -X PUT --cacert "$sink_ca" -H 'content-type: application/octet-stream' \
        --data-binary @"$work/upload.bin" "$sink_url")
  t=$(seconds curl -s -o /dev/null -X PUT --cacert "$sink_ca" -H 'content-type: application/octet-stream' \
        -T "$work/upload.bin" "$sink_url")
  best_ours=$(echo "if ($o < $best_ours) $o else $best_ours" | bc -l)
  best_curl=$(echo "if ($c < $best_curl) $c else $best_curl" | bc -l)
  best_stream=$(echo "if ($t < $best_stream) $t else $best_stream" | bc -l)
done
printf '%-44s %10.3f %10.3f %8s\n' "200 MiB streamed upload, HTTP/1.1 over TLS" "$best_ours" "$best_curl" \
  "$(ratio "$best_ours" "$best_curl")"
# --data-binary loads the whole file first; -T streams it as this client does.
printf '%-44s %10.3f %10.3f %8s\n' "  the same against curl -T (streamed)" "$best_ours" "$best_stream" \
  "$(ratio "$best_ours" "$best_stream")"
echo "(ratio = qarvo / curl; below 1 is faster)"
