#!/usr/bin/env bash
# A screen's first visit after a start, click to first paint: browse, the inbox, a
# conversation and settings (routes.mjs).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/routes.mjs" "${1:-build}" "${UI_BENCH_RUNS:-5}"
