#!/usr/bin/env bash
# The inbox with 5,000 conversations: opening it, and a live message re-sorting it (inbox.mjs).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/inbox.mjs" "${1:-build}" "${UI_BENCH_RUNS:-5}"
