#!/usr/bin/env bash
# The browse grid: first cards from the memory cache and the offline copy, and ten seconds
# of scrolling through 500 cards (grid.mjs).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/grid.mjs" "${1:-build}" "${UI_BENCH_RUNS:-5}"
