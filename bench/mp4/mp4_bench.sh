#!/usr/bin/env bash
# MP4 benchmarks, side by side with the tools named for comparison, each as a whole
# process doing the same work, median and spread (slowest minus fastest) of $RUNS runs:
#   trim of a ~200 MB file   vs  ffmpeg -ss S -i in -t D -c copy
#   strip of ~1 GB to a file vs  ffmpeg -map_metadata -1 -c copy to a file, and cat to a
#                                file (the physical limit)
# Inputs are generated in a temporary folder and removed afterwards. The "ratio:" lines
# are what scripts/run-benches gathers into its table.
# Usage: bench/mp4/mp4_bench.sh [build-dir]   (needs the target mp4_bench_tool built there)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
tool="$build/bench/mp4/mp4_bench_tool"
runs="${RUNS:-5}"
[ -x "$tool" ] || { echo "build the target mp4_bench_tool in $build first" >&2; exit 1; }
work="$(mktemp -d "${TMPDIR:-/tmp}/qarvo-mp4-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

seconds() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N); echo "$t1 - $t0" | bc -l; }
# "median spread" of $runs timings of a command; `out` is removed before each run.
timed() {
  local out="$1"; shift
  local all=()
  for _ in $(seq "$runs"); do
    rm -f "$out"
    all+=("$(seconds "$@")")
  done
  printf '%s\n' "${all[@]}" | sort -g | awk '{ t[NR] = $1 } END { printf "%.3f %.3f\n", t[int((NR + 1) / 2)], t[NR] - t[1] }'
}
duration() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1"; }
size_mb() { echo "scale=1; $(stat -c %s "$1") / 1048576" | bc -l; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "-"; else printf "%.2f", a / b }'; }

echo "[mp4-bench] generating inputs in $work"
ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=1280x720:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 \
  -t 60 -vf noise=alls=30:allf=t -c:v libx264 -preset ultrafast -b:v 26M -maxrate 26M -bufsize 26M -g 60 -bf 2 -c:a aac -b:a 128k -movflags +faststart \
  -metadata title=Bench -metadata location=+48.8577+002.2950/ "$work/in200.mp4"
ffmpeg -nostdin -y -v error -stream_loop 4 -i "$work/in200.mp4" -map 0 -c copy -movflags +faststart \
  -metadata title=Bench "$work/in1g.mp4"
echo "[mp4-bench] inputs: $(size_mb "$work/in200.mp4") MB and $(size_mb "$work/in1g.mp4") MB, $runs runs each"

start_s=20; max_s=30
read -r ours ours_d < <(timed "$work/ours.mp4" "$tool" trim "$work/in200.mp4" "$work/ours.mp4" $((start_s * 1000)) $((max_s * 1000)))
read -r theirs theirs_d < <(timed "$work/ffmpeg.mp4" ffmpeg -nostdin -y -v error -ss $start_s -i "$work/in200.mp4" -t $max_s -c copy "$work/ffmpeg.mp4")
printf '\n%-34s %10s %8s %10s %12s\n' "trim (start ${start_s}s, max ${max_s}s)" seconds spread "out MB" "duration s"
printf '%-34s %10.3f %8.3f %10s %12s\n' "qarvo trim_mp4" "$ours" "$ours_d" "$(size_mb "$work/ours.mp4")" "$(duration "$work/ours.mp4")"
printf '%-34s %10.3f %8.3f %10s %12s\n' "ffmpeg -ss -c copy" "$theirs" "$theirs_d" "$(size_mb "$work/ffmpeg.mp4")" "$(duration "$work/ffmpeg.mp4")"
echo "ratio: mp4 trim 200 MB vs ffmpeg -c copy|$ours|$theirs|$(ratio "$ours" "$theirs")|<= 1.0"
rm -f "$work/ours.mp4" "$work/ffmpeg.mp4"

# Warm the page cache once so every reader below sees the same state; every one of them
# writes its whole output to a file in the same folder.
cat "$work/in1g.mp4" >/dev/null
read -r ours ours_d < <(timed "$work/ours.mp4" "$tool" strip-read "$work/in1g.mp4" 1048576 "$work/ours.mp4")
read -r theirs theirs_d < <(timed "$work/stripped.mp4" ffmpeg -nostdin -y -v error -i "$work/in1g.mp4" -map 0 -map_metadata -1 -c copy "$work/stripped.mp4")
read -r plain plain_d < <(timed "$work/copy.mp4" sh -c 'cat "$1" >"$2"' cat "$work/in1g.mp4" "$work/copy.mp4")
rm -f "$work/ours.mp4" "$work/stripped.mp4" "$work/copy.mp4"
mb=$(stat -c %s "$work/in1g.mp4")
printf '\n%-34s %10s %8s %10s\n' "strip of $(size_mb "$work/in1g.mp4") MB to a file" seconds spread "MB/s"
for row in "qarvo patched read, 1 MiB:$ours:$ours_d" "ffmpeg -map_metadata -1 -c copy:$theirs:$theirs_d" \
           "cat > file:$plain:$plain_d"; do
  IFS=: read -r name t d <<<"$row"
  printf '%-34s %10.3f %8.3f %10.0f\n' "$name" "$t" "$d" "$(echo "$mb / 1048576 / $t" | bc -l)"
done
echo "ratio: mp4 strip 1 GB to a file vs ffmpeg -c copy|$ours|$theirs|$(ratio "$ours" "$theirs")|<= 1.0"
echo "ratio: mp4 strip 1 GB to a file vs cat|$ours|$plain|$(ratio "$ours" "$plain")|-"
