#!/usr/bin/env bash
# The layering check against a copy of the real tree: clean as it stands, then failing,
# and naming exactly them, once an upward include is planted in each way it can go
# wrong (a library including the application, a library including one above it, one
# beside it on its own floor) and a library's CMake code links an application target.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_root="$(cd "$here/../.." && pwd)"
check="$source_root/scripts/check-layering"

copy="$(mktemp -d)"
trap 'rm -rf "$copy"' EXIT
# The library folders and the application's CMake code, as the check reads them.
for dir in runtime codec url platform shell net context webview_host api_client notifications ui_updater plugins src; do
  [ -d "$source_root/$dir" ] && cp -R "$source_root/$dir" "$copy/$dir"
done

if ! out="$("$check" "$copy" 2>&1)"; then
  echo "the copy of the tree fails before anything is planted:"
  echo "$out"
  exit 1
fi

plant() {  # plant <file> <line>: appends the line to a file of the copy
  mkdir -p "$(dirname "$copy/$1")"
  printf '%s\n' "$2" >>"$copy/$1"
}
plant notifications/plugin.cpp '#include "src/lib/command.hpp"'
plant codec/text.cpp '#include "plugins/plugins.hpp"'
plant url/url.cpp '#include "platform/environment.hpp"'
plant ui_updater/CMakeLists.txt 'target_link_libraries(qarvo_ui_updater PRIVATE qarvo_app_lib)'

actual="$("$check" "$copy" 2>/dev/null)"
status=$?
if [ "$status" -ne 1 ]; then
  echo "expected exit status 1 once upward includes are planted, got $status"
  printf '%s\n' "$actual"
  exit 1
fi
line_of() { wc -l <"$copy/$1" | tr -d ' '; }
expected="$(
  printf '%s\n' \
    "codec/text.cpp:$(line_of codec/text.cpp): includes plugins/, which is not below codec/: #include \"plugins/plugins.hpp\"" \
    "notifications/plugin.cpp:$(line_of notifications/plugin.cpp): includes the application: #include \"src/lib/command.hpp\"" \
    "ui_updater/CMakeLists.txt:$(line_of ui_updater/CMakeLists.txt): names the application target qarvo_app_lib" \
    "url/url.cpp:$(line_of url/url.cpp): includes platform/, which is not below url/: #include \"platform/environment.hpp\""
)"
if ! diff -u <(printf '%s\n' "$expected") <(printf '%s\n' "$actual"); then
  echo "the findings on the planted copy differ from the four planted lines"
  exit 1
fi
echo "the real tree's copy is clean, and its four planted reach-ups are named"
