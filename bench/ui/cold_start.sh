#!/usr/bin/env bash
# The UI's cold start beside bare Chromium, and its main chunk's size (cold_start.mjs).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/cold_start.mjs" "${1:-build}" "${UI_BENCH_RUNS:-5}"
