#!/usr/bin/env bash
# The browse map dragged for ten seconds in the shipped app: frame-time p95 (map_pan.mjs).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/map_pan.mjs" "${1:-build}"
