#!/usr/bin/env bash
# The open conversation: 100,000 messages opened and paged back, and a send to its echo (thread.mjs).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/thread.mjs" "${1:-build}" "${UI_BENCH_SENDS:-10}"
