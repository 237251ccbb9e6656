#!/usr/bin/env bash
# API client benchmarks, side by side with the tools named for comparison:
#   request signatures per second   vs  openssl speed ecdsap256 (sign/s)
#   one unsigned request round trip  vs  curl reusing one connection, same loopback service
# Usage: bench/api_client/api_client_bench.sh [build-dir]   (needs api_client_bench_tool built there)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
tool="$build/bench/api_client/api_client_bench_tool"
[ -x "$tool" ] || { echo "build the target api_client_bench_tool in $build first" >&2; exit 1; }

ours=$("$tool" sign 3)
theirs=$(openssl speed -seconds 3 ecdsap256 2>/dev/null | awk '/nistp256/ {print $(NF-1)}')
printf '%-40s %14s\n' "ECDSA P-256 signatures" "per second"
printf '%-40s %14.1f\n' "qarvo sign_payload (RFC 6979)" "$ours"
printf '%-40s %14.1f\n' "openssl speed ecdsap256" "$theirs"
printf '%-40s %14.2f\n\n' "ratio qarvo / openssl" "$(echo "$ours / $theirs" | bc -l)"

read -r ours_us curl_us < <("$tool" roundtrip 500)
printf '%-40s %14s\n' "unsigned GET round trip (loopback TLS)" "microseconds"
printf '%-40s %14.1f\n' "qarvo execute_request" "$ours_us"
printf '%-40s %14.1f\n' "curl, one process, reused connection" "$curl_us"
printf '%-40s %14.2f\n' "ratio qarvo / curl" "$(echo "$ours_us / $curl_us" | bc -l)"
