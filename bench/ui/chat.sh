#!/usr/bin/env bash
# Chat sync into the profile database beside sqlite3, and the event follower under a
# burst of shuffled frames (chat.mjs).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/chat.mjs" "${1:-build}"
