#!/usr/bin/env bash
# The browse map's first frame with the page's own basemap against the fake tile host's
# (basemap.mjs). Build qarvo and qarvo_local_service first.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/basemap.mjs" "${1:-build}"
