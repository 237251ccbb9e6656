#!/usr/bin/env bash
# Backup export and import from the screen beside the native commands alone, and the
# page's long tasks while progress arrives (backup.mjs). Build qarvo and
# qarvo_local_service first.
# Usage: bench/ui/backup.sh [build-dir] [messages] [media MiB] [runs]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/backup.mjs" "${1:-build}" "${@:2}"
