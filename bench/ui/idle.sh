#!/usr/bin/env bash
# The signed-in app left alone for a minute: the native process's CPU and wake-ups (idle.mjs).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/idle.mjs" "${1:-build}" "${UI_BENCH_IDLE_SECONDS:-60}"
