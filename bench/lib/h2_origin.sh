# Sourced by the benchmark scripts: a local HTTPS origin over HTTP/2 (Debian's nginx)
# serving 1,000 files of 100 KB, and the same URL list for our tools and for curl.
#   h2_origin_start <work-dir>   sets h2_port, h2_cert ($work/cert.pem), h2_urls (one URL
#                                a line) and h2_curl_cfg (curl -K form, output to /dev/null)
#   h2_origin_stop               stops nginx (the caller removes the work folder)
# needs: nginx, openssl, python3, curl

h2_nginx_pid=""

h2_origin_start() {
  local work="$1" nginx
  nginx="$(command -v nginx || echo /usr/sbin/nginx)"
  [ -x "$nginx" ] || { echo "nginx is needed (Debian package nginx)" >&2; return 1; }
  echo "[h2-origin] making a certificate and 1,000 files of 100 KB in $work" >&2
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/key.pem" \
    -out "$work/cert.pem" -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 -days 1 2>/dev/null
  mkdir -p "$work/htdocs" "$work/tmp"
  head -c $((100 * 1024 * 1000)) /dev/urandom | split -b $((100 * 1024)) -a 4 -d - "$work/htdocs/f"
  h2_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  h2_cert="$work/cert.pem"
  cat > "$work/nginx.conf" <<CONF
daemon off; master_process off; pid $work/nginx.pid; error_log $work/error.log;
events {}
http {
  access_log off;
  client_body_temp_path $work/tmp; proxy_temp_path $work/tmp; fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp; scgi_temp_path $work/tmp;
  types { image/webp webp; }
  default_type image/webp;
  server {
    listen 127.0.0.1:$h2_port ssl http2;
    ssl_certificate $work/cert.pem; ssl_certificate_key $work/key.pem;
    root $work/htdocs;
    keepalive_requests 100000;
    http2_max_concurrent_streams 128;
  }
}
CONF
  "$nginx" -p "$work" -c "$work/nginx.conf" -e "$work/error.log" &
  h2_nginx_pid=$!
  for _ in $(seq 50); do
    curl -s -o /dev/null --cacert "$h2_cert" "https://127.0.0.1:$h2_port/f0000" && break
    sleep 0.1
  done
  h2_urls="$work/urls"; h2_curl_cfg="$work/curl.cfg"
  : > "$h2_urls"; : > "$h2_curl_cfg"
  local f u
  for f in "$work"/htdocs/f*; do
    u="https://127.0.0.1:$h2_port/$(basename "$f")"
    echo "$u" >> "$h2_urls"
    printf 'url = "%s"\noutput = "/dev/null"\n' "$u" >> "$h2_curl_cfg"
  done
}

h2_origin_stop() {
  [ -n "$h2_nginx_pid" ] && kill "$h2_nginx_pid" 2>/dev/null || true
  h2_nginx_pid=""
}

# Seconds a command takes, its output discarded.
bench_seconds() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N); echo "$t1 - $t0" | bc -l; }
bench_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "-"; else printf "%.2f", a / b }'; }
bench_min() { echo "if ($1 < $2) $1 else $2" | bc -l; }
# "median spread" (spread: slowest minus fastest) of the numbers given.
bench_median() { printf '%s\n' "$@" | sort -g | awk '{ t[NR] = $1 } END { printf "%.3f %.3f\n", t[int((NR + 1) / 2)], t[NR] - t[1] }'; }
