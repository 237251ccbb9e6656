#!/usr/bin/env bash
# The layering check against a small tree holding every shape of reach-up it must name
# (quoted, angled and "../" includes of the application; a library including one above
# it or on its own floor; plain and generator-expression links; targets declared in
# nested src/ folders; inside src/, the ground floor or the media formats including
# anything above them, a feature including another feature or the composition) beside
# look-alikes it must not name (comments, a "src/" deeper in a path, tests that include
# src/, a library below reached through "../", the system's <net/...> headers, a feature
# including the floors below it, the composition including every feature).
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

actual="$("$here/../../scripts/check-layering" "$here/fixtures/tree" 2>/dev/null)"
status=$?
if [ "$status" -ne 1 ]; then
  echo "expected exit status 1 on the fixture tree, got $status"
  exit 1
fi
if ! diff -u "$here/fixtures/expected.txt" <(printf '%s\n' "$actual"); then
  echo "the findings on the fixture tree differ from fixtures/expected.txt"
  exit 1
fi
echo "the fixture tree's $(wc -l <"$here/fixtures/expected.txt") findings, and nothing else"
