#!/usr/bin/env bash
# Request and media-fetch benchmarks:
#   the request command's path for a 20 MiB raw body (argument bytes + streamed upload):
#       peak memory growth against the body size (goal: at most 3x)
#   1,000 image fetches of 100 KB, 20 at a time, on one client
#       vs  curl -Z --parallel-max 20 over the same URL list (ratio)
# Usage: bench/request/request_bench.sh [build-dir]   (needs request_bench_tool built there)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
tool="$build/bench/request/request_bench_tool"
[ -x "$tool" ] || { echo "build the target request_bench_tool in $build first" >&2; exit 1; }

read -r size growth < <("$tool" upload 20)
printf '%-44s %14s %14s %8s\n' "request, raw body" "body bytes" "peak growth" "ratio"
printf '%-44s %14d %14d %8.2f\n\n' "20 MiB: argument bytes + streamed upload" "$size" "$growth" \
  "$(echo "$growth / $size" | bc -l)"

read -r ours curl < <("$tool" fetch 1000 20)
printf '%-44s %10s %10s %8s\n' "media fetches" "qarvo s" "curl s" "ratio"
printf '%-44s %10.3f %10.3f %8.2f\n' "1,000 x 100 KB, 20 at a time, HTTP/1.1 TLS" "$ours" "$curl" \
  "$(echo "$ours / $curl" | bc -l)"
