#!/usr/bin/env bash
# The page's own place search and reverse lookup on the build's gazetteer (places.mjs):
# data loaded, a keystroke's search, a reverse lookup; the data chunks' gzip sizes.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/places.mjs" "${1:-build}"
