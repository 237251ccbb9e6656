#!/usr/bin/env bash
# Installs the build into a fresh folder and checks what a desktop finds there.
set -euo pipefail
build="$1"
root="$2"
rm -rf "$root"
DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null
share="$root/usr/share"
fail=0
problem() { echo "FAIL: $*" >&2; fail=1; }

[ -x "$root/usr/bin/qarvo" ] || problem "no executable at usr/bin/qarvo"

entry="$share/applications/com.qarvolab.desktop"
if [ -f "$entry" ]; then
  desktop-file-validate "$entry" || problem "desktop-file-validate refuses $entry"
  # The browser names the app's windows "qarvo" (both parts of WM_CLASS, and the Wayland app id).
  grep -qx 'StartupWMClass=qarvo' "$entry" || problem "the launcher's StartupWMClass is not the window class"
  grep -qx 'Exec=qarvo' "$entry" || problem "the launcher does not start the installed executable"
  icon="$(sed -n 's/^Icon=//p' "$entry")"
else
  problem "no launcher at $entry"
  icon=com.qarvolab
fi

metainfo="$share/metainfo/com.qarvolab.qarvo.metainfo.xml"
if [ -f "$metainfo" ]; then
  appstreamcli validate --no-net "$metainfo" || problem "appstreamcli refuses $metainfo"
  grep -q '<launchable type="desktop-id">com.qarvolab.desktop</launchable>' "$metainfo" ||
    problem "the AppStream record does not name the launcher"
else
  problem "no AppStream record at $metainfo"
fi

# Every size a desktop draws, each picture exactly its folder's size, and the vector one.
for size in 16 22 24 32 48 64 128 256 512; do
  png="$share/icons/hicolor/${size}x${size}/apps/$icon.png"
  if [ ! -f "$png" ]; then problem "no ${size}px icon"; continue; fi
  got="$(identify -format '%wx%h' "$png")"
  [ "$got" = "${size}x${size}" ] || problem "the ${size}px icon is $got"
done
svg="$share/icons/hicolor/scalable/apps/$icon.svg"
if [ -f "$svg" ]; then
  python3 -c 'import sys, xml.etree.ElementTree as x; r = x.parse(sys.argv[1]).getroot(); sys.exit(r.tag != "{http://www.w3.org/2000/svg}svg" or "viewBox" not in r.attrib)' "$svg" ||
    problem "the scalable icon is not an SVG picture"
else
  problem "no scalable icon"
fi
exit $fail
