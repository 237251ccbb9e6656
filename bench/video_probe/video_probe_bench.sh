#!/usr/bin/env bash
# Video probe and decode-window benchmarks, side by side with ffprobe:
#   whole-file scan of a ~1 GB MKV and MP4   vs  ffprobe -show_packets (ratio)
#   trim probe of the same files' heads       (the UI's call; for scale)
#   paging a 10-minute video's 60 s decode windows end to end, 2 MiB a page, without and
#   with the scan cache: the time per window must not grow with the window's position.
# Inputs are generated in a temporary folder and removed afterwards.
# Usage: bench/video_probe/video_probe_bench.sh [build-dir]   (build video_probe_bench_tool there, -DQARVO_BENCH=ON)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
tool="$build/bench/video_probe/video_probe_bench_tool"
[ -x "$tool" ] || { echo "build the target video_probe_bench_tool in $build first" >&2; exit 1; }
work="$(mktemp -d "${TMPDIR:-/tmp}/qarvo-probe-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

seconds() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N); echo "$t1 - $t0" | bc -l; }
size_mb() { echo "scale=1; $(stat -c %s "$1") / 1048576" | bc -l; }

echo "[probe-bench] generating inputs in $work"
ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=1280x720:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 \
  -t 60 -vf noise=alls=30:allf=t -c:v libx264 -preset ultrafast -b:v 26M -maxrate 26M -bufsize 26M -g 60 -bf 2 \
  -c:a aac -b:a 128k -movflags +faststart "$work/in200.mp4"
ffmpeg -nostdin -y -v error -stream_loop 4 -i "$work/in200.mp4" -map 0 -c copy -movflags +faststart "$work/in1g.mp4"
ffmpeg -nostdin -y -v error -stream_loop 4 -i "$work/in200.mp4" -map 0 -c copy "$work/in1g.mkv"
ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=640x360:rate=30 -t 600 -c:v libx264 -preset ultrafast \
  -b:v 2M -g 60 -bf 2 "$work/ten.mkv"
ffmpeg -nostdin -y -v error -i "$work/ten.mkv" -c copy -movflags +faststart "$work/ten.mp4"
echo "[probe-bench] inputs: $(size_mb "$work/in1g.mkv") MB MKV, $(size_mb "$work/in1g.mp4") MB MP4, 10-minute $(size_mb "$work/ten.mkv") MB"

cat "$work/in1g.mkv" "$work/in1g.mp4" >/dev/null
printf '\n%-40s %10s %10s %10s\n' "whole-file scan" "qarvo s" "ffprobe s" "ratio"
for f in in1g.mkv in1g.mp4; do
  ours=$(seconds "$tool" scan "$work/$f")
  theirs=$(seconds ffprobe -v error -show_packets -of compact "$work/$f")
  printf '%-40s %10.3f %10.3f %10.2f\n' "$f ($("$tool" scan "$work/$f") samples)" "$ours" "$theirs" "$(echo "$ours / $theirs" | bc -l)"
done
printf '\n%-40s %10s\n' "trim probe of the head (4 MiB)" "qarvo s"
for f in in1g.mkv in1g.mp4; do
  printf '%-40s %10.3f\n' "$f" "$(seconds "$tool" probe "$work/$f" 4194304)"
done

for f in ten.mkv ten.mp4; do
  printf '\n[probe-bench] %s: 60 s decode windows, 2 MiB pages\n' "$f"
  "$tool" page "$work/$f" 60000 2097152
done
