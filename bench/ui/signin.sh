#!/usr/bin/env bash
# Signing in against the fake service: start to the sign-in screen beside bare Chromium,
# and the sign-in round trip (signin.mjs).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/signin.mjs" "${1:-build}" "${UI_BENCH_RUNS:-5}"
