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

# Every side timed as a whole process, median and spread (slowest minus fastest) of $RUNS runs.
# Round 0 is uncounted, so none pays for warming the server and caches. The runs are short
# and the machine's noise large, so the median takes fifteen.
runs="${RUNS:-15}"
media=(); http=(); curl_s=()
for round in $(seq 0 "$runs"); do
  m="$(bench_seconds "$tool" fetch "$h2_cert" "$h2_urls" 20)"
  h=""
  [ -x "$transport" ] && h="$(bench_seconds "$transport" fetch "$h2_cert" "$h2_urls" 20)"
  c="$(bench_seconds curl -s -Z --parallel-max 20 --http2 --cacert "$h2_cert" -H 'accept-encoding: gzip' -K "$h2_curl_cfg")"
  [ "$round" -eq 0 ] && continue
  media+=("$m"); curl_s+=("$c")
  if [ -n "$h" ]; then http+=("$h"); fi
done
read -r med_media spread_media < <(bench_median "${media[@]}")
read -r med_curl spread_curl < <(bench_median "${curl_s[@]}")
med_http=-; spread_http=-
[ "${#http[@]}" -gt 0 ] && read -r med_http spread_http < <(bench_median "${http[@]}")
printf '%-44s %14s %14s %14s %8s\n' "median ±spread of $runs, whole processes" "fetch s" "http s" "curl s" "ratio"
printf '%-44s %7.3f ±%-5.3f %7s ±%-5s %7.3f ±%-5.3f %8s\n' "1,000 x 100 KB, 20 at a time, HTTP/2" "$med_media" "$spread_media" \
  "$med_http" "$spread_http" "$med_curl" "$spread_curl" "$(bench_ratio "$med_media" "$med_curl")"
echo "(fetch = fetch_media with allow-list, headers and liveness; http = the bare HTTP client;"
echo " ratio = fetch / curl; below 1 is faster)"
echo "ratio: media fetch 1,000 x 100 KB over HTTP/2 vs curl -Z|$med_media|$med_curl|$(bench_ratio "$med_media" "$med_curl")|<= 1.1"
