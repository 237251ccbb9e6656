#!/usr/bin/env bash
# MP4 benchmarks, side by side with the tools named for comparison:
#   trim of a ~200 MB file   vs  ffmpeg -ss S -i in -t D -c copy
#   strip-read of ~1 GB      vs  ffmpeg -map_metadata -1 -c copy, and cat (the physical limit)
# Inputs are generated in a temporary folder and removed afterwards.
# Usage: bench/mp4/mp4_bench.sh [build-dir]   (needs the target mp4_bench_tool built there)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
tool="$build/bench/mp4/mp4_bench_tool"
[ -x "$tool" ] || { echo "build the target mp4_bench_tool in $build first" >&2; exit 1; }
work="$(mktemp -d "${TMPDIR:-/tmp}/qarvo-mp4-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

seconds() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N); echo "$t1 - $t0" | bc -l; }
duration() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1"; }
size_mb() { echo "scale=1; $(stat -c %s "$1") / 1048576" | bc -l; }

echo "[mp4-bench] generating inputs in $work"
ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=1280x720:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 \
  -t 60 -vf noise=alls=30:allf=t -c:v libx264 -preset ultrafast -b:v 26M -maxrate 26M -bufsize 26M -g 60 -bf 2 -c:a aac -b:a 128k -movflags +faststart \
  -metadata title=Bench -metadata location=+48.8577+002.2950/ "$work/in200.mp4"
ffmpeg -nostdin -y -v error -stream_loop 4 -i "$work/in200.mp4" -map 0 -c copy -movflags +faststart \
  -metadata title=Bench "$work/in1g.mp4"
echo "[mp4-bench] inputs: $(size_mb "$work/in200.mp4") MB and $(size_mb "$work/in1g.mp4") MB"

start_s=20; max_s=30
ours=$(seconds "$tool" trim "$work/in200.mp4" "$work/ours.mp4" $((start_s * 1000)) $((max_s * 1000)))
theirs=$(seconds ffmpeg -nostdin -y -v error -ss $start_s -i "$work/in200.mp4" -t $max_s -c copy "$work/ffmpeg.mp4")
printf '\n%-34s %10s %10s %12s\n' "trim (start ${start_s}s, max ${max_s}s)" seconds "out MB" "duration s"
printf '%-34s %10.3f %10s %12s\n' "qarvo trim_mp4" "$ours" "$(size_mb "$work/ours.mp4")" "$(duration "$work/ours.mp4")"
printf '%-34s %10.3f %10s %12s\n' "ffmpeg -ss -c copy" "$theirs" "$(size_mb "$work/ffmpeg.mp4")" "$(duration "$work/ffmpeg.mp4")"
printf '%-34s %10.2f\n' "ratio qarvo / ffmpeg" "$(echo "$ours / $theirs" | bc -l)"
rm -f "$work/ours.mp4" "$work/ffmpeg.mp4"

# Warm the page cache once so every reader below sees the same state.
cat "$work/in1g.mp4" >/dev/null
ours=$(seconds "$tool" strip-read "$work/in1g.mp4" 65536)
ours_1m=$(seconds "$tool" strip-read "$work/in1g.mp4" 1048576)
theirs=$(seconds ffmpeg -nostdin -y -v error -i "$work/in1g.mp4" -map 0 -map_metadata -1 -c copy "$work/stripped.mp4")
rm -f "$work/stripped.mp4"
plain=$(seconds cat "$work/in1g.mp4")
mb=$(stat -c %s "$work/in1g.mp4")
printf '\n%-34s %10s %10s\n' "strip-read of $(size_mb "$work/in1g.mp4") MB" seconds "MB/s"
for row in "qarvo patched read, 64 KiB:$ours" "qarvo patched read, 1 MiB:$ours_1m" \
           "ffmpeg -map_metadata -1 -c copy:$theirs" "cat > /dev/null:$plain"; do
  name="${row%%:*}"; t="${row##*:}"
  printf '%-34s %10.3f %10.0f\n' "$name" "$t" "$(echo "$mb / 1048576 / $t" | bc -l)"
done
