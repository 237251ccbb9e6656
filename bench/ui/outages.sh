#!/usr/bin/env bash
# The signed-in app through 50 service outages: the native process's memory after each
# reconnection (outages.mjs).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/outages.mjs" "${1:-build}" "${UI_BENCH_OUTAGES:-50}" "${UI_BENCH_OUTAGE_SECONDS:-4}"
