#!/usr/bin/env bash
# The page's command list is written from the native tables, so a command renamed
# there must fail the UI's type check, naming the call that still uses the old name.
# The contract is written into a folder of the test's own and the UI checked against
# it through the same `@qarvo/contract` alias, first as built (which must pass, or the
# failure below would prove nothing), then with one command renamed. The check as built
# is the UI's own type check when the contract written here is the UI's contract byte for
# byte: CTest runs this only after that check passed (a fixture), so it isn't paid twice.
#
#   renamed_command.sh <qarvo_contract_gen> <ui folder> <work folder> [<the UI's contract>]
set -euo pipefail

gen="$1"
ui="$(cd "$2" && pwd)"
work="$3"
ui_contract="${4:-}"
rm -rf "$work"
mkdir -p "$work"

# Writes the contract with the given generator options, and type-checks the UI's
# sources against it; tsc's output goes to $work/<case>.log.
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
  "include": ["$ui/src"]
}
JSON
  "$ui/node_modules/.bin/tsc" --noEmit --pretty false -p "$work/$case/tsconfig.json" >"$work/$case.log" 2>&1
}

mkdir -p "$work/as_built"
"$gen" "$work/as_built/contract.gen.ts"
if [ -n "$ui_contract" ] && cmp -s "$work/as_built/contract.gen.ts" "$ui_contract"; then
  echo "the contract as built is the UI's own, which passed the UI's type check"
elif ! typecheck as_built; then
  echo "the UI fails its type check against the contract as built:" >&2
  cat "$work/as_built.log" >&2
  exit 1
fi

# Every rename goes into one contract, so the UI is checked twice in all rather than once
# per rename (each check takes minutes on two cores); each old name must then be cited.
renames=("auth_state=auth_status" "ws_send=ws_send_frame")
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
