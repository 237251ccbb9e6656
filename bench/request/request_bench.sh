#!/usr/bin/env bash
# Request and media-fetch benchmarks:
#   the request command's path for a 20 MiB raw body (argument bytes + streamed upload):
#       peak memory growth against the body size (goal: at most 3x)
#   a 100 MiB generated body streamed under the upload watchdog: peak memory growth
#       (flat: a few 64 KiB pieces, whatever the body size)
#   1,000 image fetches of 100 KB, 20 at a time, on one client, over HTTP/2 from a
#   local nginx (the transport benchmark's origin)
#       vs  the bare HTTP client on the same list (http_bench_tool, when built)
#       vs  curl -Z --parallel-max 20 --http2 on the same list (ratio)
# Usage: bench/request/request_bench.sh [build-dir]   (needs request_bench_tool built there)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
tool="$build/bench/request/request_bench_tool"
transport="$build/bench/http/http_bench_tool"
[ -x "$tool" ] || { echo "build the target request_bench_tool in $build first" >&2; exit 1; }
source "$root/bench/lib/h2_origin.sh"

read -r size growth < <("$tool" upload 20)
printf '%-44s %14s %14s %8s\n' "request, raw body" "body bytes" "peak growth" "ratio"
printf '%-44s %14d %14d %8.2f\n' "20 MiB: argument bytes + streamed upload" "$size" "$growth" \
  "$(echo "$growth / $size" | bc -l)"
read -r size growth < <("$tool" stream 100)
printf '%-44s %14d %14d %8.3f\n\n' "100 MiB generated, streamed (watchdog)" "$size" "$growth" \
  "$(echo "$growth / $size" | bc -l)"

work="$(mktemp -d "${TMPDIR:-/tmp}/qarvo-request-bench-XXXXXX")"
chmod 755 "$work"
trap 'h2_origin_stop; rm -rf "$work"' EXIT
h2_origin_start "$work"

runs=3
best_media=999; best_http=999; best_curl=999
for _ in $(seq $runs); do
  m=$("$tool" fetch "$h2_cert" "$h2_urls" 20)
  best_media=$(bench_min "$m" "$best_media")
  if [ -x "$transport" ]; then
    h=$("$transport" fetch "$h2_cert" "$h2_urls" 20 | cut -d' ' -f1)
    best_http=$(bench_min "$h" "$best_http")
  fi
  c=$(bench_seconds curl -s -Z --parallel-max 20 --http2 --cacert "$h2_cert" -H 'accept-encoding: gzip' -K "$h2_curl_cfg")
  best_curl=$(bench_min "$c" "$best_curl")
done
printf '%-44s %10s %10s %10s %8s\n' "best of $runs" "fetch s" "http s" "curl s" "ratio"
printf '%-44s %10.3f %10s %10.3f %8s\n' "1,000 x 100 KB, 20 at a time, HTTP/2" "$best_media" \
  "$([ "$best_http" = 999 ] && echo - || printf '%.3f' "$best_http")" "$best_curl" "$(bench_ratio "$best_media" "$best_curl")"
echo "(fetch = fetch_media with allow-list, headers and liveness; http = the bare HTTP client;"
echo " ratio = fetch / curl; below 1 is faster)"
