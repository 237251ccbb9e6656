#!/usr/bin/env bash
# The page's database layer through the real SQL plugin beside the sqlite3 program on
# the same statements (db.mjs).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/db.mjs" "${1:-build}"
