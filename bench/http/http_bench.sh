#!/usr/bin/env bash
# HTTP client benchmarks, side by side with curl on the same inputs:
#   1,000 fetches of 100 KB, 20 at a time over HTTP/2 from a local nginx
#       vs  curl -Z --parallel-max 20 --http2 over the same URL list
#   200 MiB streamed upload (PUT) to the fake service's discarding sink over TLS
#       vs  curl --data-binary @file (and curl -T, which streams the file as we do)
# Both sides are timed as whole processes, median and spread (slowest minus fastest) of
# $RUNS runs. Inputs, certificate and server live in a temporary folder removed
# afterwards. The "ratio:" lines are what scripts/run-benches gathers into its table.
# Usage: bench/http/http_bench.sh [build-dir]   (needs the target http_bench_tool built there)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
tool="$build/bench/http/http_bench_tool"
[ -x "$tool" ] || { echo "build the target http_bench_tool in $build first" >&2; exit 1; }
source "$root/bench/lib/h2_origin.sh"
work="$(mktemp -d "${TMPDIR:-/tmp}/qarvo-http-bench-XXXXXX")"
chmod 755 "$work"
sink_pid=""
cleanup() {
  h2_origin_stop
  [ -n "$sink_pid" ] && kill "$sink_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
h2_origin_start "$work"

# Round 0 is uncounted, so neither side pays for warming the server and caches. The runs
# are short and the machine's noise large, so the median takes fifteen.
runs="${RUNS:-15}"
ours=(); theirs=()
for round in $(seq 0 "$runs"); do
  o="$(bench_seconds "$tool" fetch "$h2_cert" "$h2_urls" 20)"
  c="$(bench_seconds curl -s -Z --parallel-max 20 --http2 --cacert "$h2_cert" -K "$h2_curl_cfg")"
  [ "$round" -eq 0 ] && continue
  ours+=("$o"); theirs+=("$c")
done
read -r med_ours spread_ours < <(bench_median "${ours[@]}")
read -r med_curl spread_curl < <(bench_median "${theirs[@]}")
printf '\n%-44s %10s %8s %10s %8s %8s\n' "median of $runs, whole processes" "qarvo s" spread "curl s" spread "ratio"
printf '%-44s %10.3f %8.3f %10.3f %8.3f %8s\n' "1,000 x 100 KB, 20 at a time, HTTP/2" "$med_ours" "$spread_ours" \
  "$med_curl" "$spread_curl" "$(bench_ratio "$med_ours" "$med_curl")"
echo "ratio: http client 1,000 x 100 KB over HTTP/2 vs curl -Z|$med_ours|$med_curl|$(bench_ratio "$med_ours" "$med_curl")|<= 1.1"

head -c $((200 * 1024 * 1024)) /dev/urandom > "$work/upload.bin"
coproc SINK { "$tool" sink; }
sink_pid=$SINK_PID
read -r sink_url sink_ca <&"${SINK[0]}"
runs=3
best_ours=999; best_curl=999; best_stream=999
for _ in $(seq $runs); do
  o=$("$tool" upload "$sink_ca" "$sink_url" "$work/upload.bin" | cut -d' ' -f1)
  c=$(bench_seconds curl -s -o /dev/null -X PUT --cacert "$sink_ca" -H 'content-type: application/octet-stream' \
        --data-binary @"$work/upload.bin" "$sink_url")
  t=$(bench_seconds curl -s -o /dev/null -X PUT --cacert "$sink_ca" -H 'content-type: application/octet-stream' \
        -T "$work/upload.bin" "$sink_url")
  best_ours=$(bench_min "$o" "$best_ours")
  best_curl=$(bench_min "$c" "$best_curl")
  best_stream=$(bench_min "$t" "$best_stream")
done
printf '\n%-44s %10s %10s %8s\n' "best of $runs" "qarvo s" "curl s" "ratio"
printf '%-44s %10.3f %10.3f %8s\n' "200 MiB streamed upload, HTTP/1.1 over TLS" "$best_ours" "$best_curl" \
  "$(bench_ratio "$best_ours" "$best_curl")"
# --data-binary loads the whole file first; -T streams it as this client does.
printf '%-44s %10.3f %10.3f %8s\n' "  the same against curl -T (streamed)" "$best_ours" "$best_stream" \
  "$(bench_ratio "$best_ours" "$best_stream")"
echo "(ratio = qarvo / curl; below 1 is faster)"
