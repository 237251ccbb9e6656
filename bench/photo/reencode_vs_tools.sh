#!/usr/bin/env bash
# Sanitises one generated 12-megapixel JPEG (orientation 6, an ICC profile, GPS) with
# our pipeline and with vipsthumbnail and ImageMagick, each as a whole process doing the
# same work (decode, turn upright, fit 2048, convert the embedded profile to sRGB,
# strip metadata, quality 92), and prints median wall time with its spread, peak memory
# and output size side by side, with ratios to ours. The last lines ("ratio: ...") are
# what scripts/run-benches gathers into its table.
#   bench/photo/reencode_vs_tools.sh [build-dir]      (default: build)
# Needs ffmpeg, exiftool, vipsthumbnail (libvips-tools), ImageMagick and GNU time.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
ours="$build/bench/photo/photo_bench"
convert_bin=/usr/bin/convert  # ImageMagick's own, whatever else is on PATH
runs="${RUNS:-7}"
[ -x "$ours" ] || { echo "build photo_bench first: cmake --build $build --target photo_bench" >&2; exit 1; }
for tool in ffmpeg exiftool vipsthumbnail "$convert_bin" /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
in="$work/in.jpg"
ffmpeg -hide_banner -loglevel error -f lavfi -i "testsrc2=size=3000x4000:rate=1,noise=alls=25:allf=t" \
  -frames:v 1 -q:v 2 "$in"
exiftool -q -overwrite_original -Orientation#=6 -GPSLatitude=48.85 -GPSLatitudeRef=N -Make=TestCam \
  "-ICC_Profile<=$root/tests/photo/fixtures/wide_gamut.icc" "$in"
echo "input: $(stat -c %s "$in") bytes, 3000x4000 stored, orientation 6 (upright 4000x3000)"
# ImageMagick converts colours only when given the target profile: vips's own sRGB.
vips icc_transform "$in" "$work/srgb.jpg" srgb
exiftool -b -ICC_Profile "$work/srgb.jpg" >"$work/srgb.icc"

# Runs a command $runs times; prints "median_seconds spread_seconds peak_kib output_bytes"
# (spread: slowest minus fastest run).
measure() {
  local out="$1"; shift
  local times=() peak=0
  for _ in $(seq "$runs"); do
    rm -f "$out"
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
    read -r secs kib <"$work/time"
    times+=("$secs")
    [ "$kib" -gt "$peak" ] && peak="$kib"
  done
  local sorted median spread
  sorted="$(printf '%s\n' "${times[@]}" | sort -n)"
  median="$(sed -n "$(( (runs + 1) / 2 ))p" <<<"$sorted")"
  spread="$(awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.2f", hi - lo }' <<<"$sorted")"
  echo "$median $spread $peak $(stat -c %s "$out")"
}

read -r q_t q_d q_m q_s < <(measure "$work/ours.jpg" "$ours" --sanitize "$in" "$work/ours.jpg")
read -r v_t v_d v_m v_s < <(measure "$work/vips.jpg" vipsthumbnail "$in" --size 2048 -o "$work/vips.jpg[Q=92,strip]")
read -r c_t c_d c_m c_s < <(measure "$work/im.jpg" "$convert_bin" "$in" -profile "$work/srgb.icc" -auto-orient \
  -resize 2048x2048 -strip -quality 92 "$work/im.jpg")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "-"; else printf "%.2f", a / b }'; }
printf '%-36s %9s %8s %11s %11s %10s %10s\n' tool seconds spread peak_MiB out_bytes time/ours mem/ours
row() {
  printf '%-36s %9s %8s %11.1f %11s %10s %10s\n' "$1" "$2" "$3" "$(awk -v k="$4" 'BEGIN { print k / 1024 }')" "$5" \
    "$(ratio "$2" "$q_t")" "$(ratio "$4" "$q_m")"
}
row "ours (decode+orient+resize+icc+q)" "$q_t" "$q_d" "$q_m" "$q_s"
row "vipsthumbnail --size 2048" "$v_t" "$v_d" "$v_m" "$v_s"
row "convert -profile sRGB -resize -strip" "$c_t" "$c_d" "$c_m" "$c_s"
for f in ours vips im; do
  echo "$f: $(exiftool -s -s -s -ImageSize "$work/$f.jpg") $(exiftool -a -G0 -s "$work/$f.jpg" | grep -c -E '^\[(EXIF|ICC_Profile|XMP)\]' || true) metadata tags"
done
echo "ratio: photo sanitise 12 MP, time vs vipsthumbnail|$q_t|$v_t|$(ratio "$q_t" "$v_t")|<= 1.0"
echo "ratio: photo sanitise 12 MP, peak memory vs vipsthumbnail|$q_m|$v_m|$(ratio "$q_m" "$v_m")|<= 1.0"
