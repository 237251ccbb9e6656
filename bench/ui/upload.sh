#!/usr/bin/env bash
# Photo-sized uploads through the page's `request` path beside curl -T of the same file to
# the same endpoint of the fake service (upload.mjs).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/upload.mjs" "${1:-build}" "${UI_BENCH_RUNS:-3}"
