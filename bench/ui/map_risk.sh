#!/usr/bin/env bash
# The map's marker layout beside supercluster (200, 1,000 and 5,000 markers) and 10,000
# risk-country lookups, as Vitest benchmarks in the page's own modules; then the gzip
# size of the outlines chunk of the built UI (goal: at most 150 KB, loaded on demand).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here/../../ui"
npx vitest bench --run --project unit src/domain/map/cluster.bench.ts src/features/risk/lookup.bench.ts
dist="${QARVO_UI_DIST:-dist}"
for f in "$dist"/assets/*.js; do
  if grep -qE '"?MV"?:\[\[' "$f"; then
    echo "outlines chunk $(basename "$f"): $(gzip -9c "$f" | wc -c) bytes gzip"
  fi
done
