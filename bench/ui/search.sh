#!/usr/bin/env bash
# Local message search over 100,000 and 1,000,000 stored messages through the real SQL
# plugin, beside the sqlite3 program on the same statements (search.mjs).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/search.mjs" "${1:-build}" "${UI_BENCH_RUNS:-5}"
