#!/usr/bin/env bash
# The page's command list is written from the native tables, so a command renamed
# there must fail the UI's type check, naming the call that still uses the old name.
# The contract is written into a folder of the test's own and checked through the same
# `@qarvo/contract` alias and options as the UI's own check, first as built (which must
# pass, or the failure below would prove nothing), then with the commands renamed.
#
# Both checks take as their files the app's modules that call a renamed command by name,
# with everything they import and the UI's declaration files, instead of all of ui/src:
# the errors a module gets depend only on what it imports and on the declarations, so the
# calls fail here exactly as in the whole check, at about a fifth of its cost. The pass as
# built shows that whatever fails after the rename fails because of it.
#
#   renamed_command.sh <qarvo_contract_gen> <ui folder> <work folder>
set -euo pipefail

gen="$1"
ui="$(cd "$2" && pwd)"
work="$3"
rm -rf "$work"
mkdir -p "$work"

# Every rename goes into one contract, so the callers are checked twice in all rather than
# once per rename; each old name must then be cited.
renames=("auth_state=auth_status" "ws_send=ws_send_frame")

# The app's modules (not its tests) that name a renamed command, as JSON strings.
callers=()
for rename in "${renames[@]}"; do
  old="${rename%%=*}"
  found="$(grep -rlF --include='*.ts' --include='*.tsx' --exclude='*.test.ts' --exclude='*.test.tsx' \
    --exclude-dir=test --exclude-dir=generated "\"$old\"" "$ui/src" | sort)"
  if [ -z "$found" ]; then
    echo "no module of the app calls \"$old\": choose a command the app calls" >&2
    exit 1
  fi
  while IFS= read -r file; do callers+=("\"$file\""); done <<<"$found"
done
files="$(printf '%s\n' "${callers[@]}" | sort -u | paste -sd, -)"

# Writes the contract with the given generator options, and type-checks the callers against
# it; tsc's output goes to $work/<case>.log.
typecheck() {
  local case="$1"
  shift
  mkdir -p "$work/$case"
  "$gen" "$work/$case/contract.gen.ts" "$@"
  cat >"$work/$case/tsconfig.json" <<JSON
{
  "extends": "$ui/tsconfig.json",
  "compilerOptions": {
    "paths": { "@qarvo/contract": ["$work/$case/contract.gen.ts"] },
    "typeRoots": ["$ui/node_modules/@types", "$ui/node_modules"]
  },
  "files": [$files],
  "include": ["$ui/src/**/*.d.ts"]
}
JSON
  node "$ui/node_modules/typescript-native/bin/tsc" --noEmit --singleThreaded --pretty false -p "$work/$case/tsconfig.json" >"$work/$case.log" 2>&1
}

if ! typecheck as_built; then
  echo "the UI fails its type check against the contract as built:" >&2
  cat "$work/as_built.log" >&2
  exit 1
fi

args=()
for rename in "${renames[@]}"; do args+=(--rename "$rename"); done
if typecheck renamed "${args[@]}"; then
  echo "renaming ${renames[*]} left the UI's type check passing" >&2
  exit 1
fi
failed=0
for rename in "${renames[@]}"; do
  cited="\"${rename%%=*}\""
  if ! grep -q "error TS[0-9]*: .*$cited" "$work/renamed.log"; then
    echo "renaming $rename failed the type check without citing $cited:" >&2
    cat "$work/renamed.log" >&2
    failed=1
  else
    echo "renaming $rename fails the type check:"
    grep "error TS[0-9]*: .*$cited" "$work/renamed.log"
  fi
done
exit "$failed"
