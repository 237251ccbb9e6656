#!/usr/bin/env bash
# Turning and cropping a 12 MP photo in the chat's attachment sheet, a step at a time
# (photo_edit.mjs).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/photo_edit.mjs" "${1:-build}" "${UI_BENCH_RUNS:-5}"
