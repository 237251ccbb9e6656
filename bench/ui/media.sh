#!/usr/bin/env bash
# The media drawer with 2,000 items to its first tiles painted, and the photo viewer on a
# 12 MP picture through the media proxy to the picture decoded (media.mjs).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/media.mjs" "${1:-build}" "${UI_BENCH_RUNS:-5}"
