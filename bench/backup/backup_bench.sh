#!/usr/bin/env bash
# Backup benchmarks on a profile of 100,000 messages and 1 GiB of media (1,024 files of
# incompressible 1 MiB), side by side with the tools named for comparison:
#   export  vs  sqlite3 db .dump | gzip   plus   zip -r of the media folder
#   import  vs  unzip of that zip          plus   sqlite3 new.db < the dump
# Best of three runs each (the machine may be shared); peak RSS is GNU time's maximum
# resident size over the runs, "growth" that minus the tool's idle RSS.
# The last table is what an import leaves resident once it is over.
# Inputs live in a temporary folder removed afterwards (about 3.5 GiB at the peak).
# Usage: bench/backup/backup_bench.sh [build-dir] [messages] [media MiB]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
messages="${2:-100000}"
media_mib="${3:-1024}"
tool="$build/bench/backup/backup_bench_tool"
[ -x "$tool" ] || { echo "build the target backup_bench_tool in $build first" >&2; exit 1; }
work="$(mktemp -d "${TMPDIR:-/tmp}/qarvo-backup-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

runs=3
# "<seconds> <max RSS KiB>" of one command.
timed() { /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null; cat "$work/time.txt"; }
# Best time and largest RSS of `runs` runs of `prepare; command`.
best_of() {
  local prepare="$1"; shift
  local best=999999 peak=0 s kib
  for _ in $(seq $runs); do
    eval "$prepare"
    sync
    read -r s kib < <(timed "$@")
    best=$(echo "if ($s < $best) $s else $best" | bc -l)
    [ "$kib" -gt "$peak" ] && peak=$kib
  done
  echo "$best $peak"
}
gib() { echo "scale=2; $(du -sb "$1" | cut -f1) / 1073741824" | bc -l; }

echo "[backup-bench] making $messages messages and $media_mib MiB of media in $work"
mkdir -p "$work/src" "$work/dst" "$work/ref"
"$tool" make "$work/src" "$root/tests/backup/profile_schema.sql" "$messages" "$media_mib"
sqlite3 "$work/dst/chat-5.sqlite3" < "$root/tests/backup/profile_schema.sql"
idle_kib=$(timed "$tool" idle | cut -d' ' -f2)
sync
cat "$work"/src/media-5/* > /dev/null  # the same warm page cache for both sides

read -r ours_s ours_kib < <(best_of "rm -f '$work/backup.zip'" "$tool" export "$work/src/chat-5.sqlite3" "$work/backup.zip")
read -r ref_s ref_kib < <(best_of "rm -f '$work/ref/dump.sql.gz' '$work/ref/media.zip'" \
  bash -c "sqlite3 '$work/src/chat-5.sqlite3' .dump | gzip > '$work/ref/dump.sql.gz' && cd '$work/src' && zip -qr '$work/ref/media.zip' media-5")
printf '\n%-48s %9s %9s %12s\n' "export ($messages messages, $media_mib MiB media)" "best s" "out GiB" "peak RSS MiB"
printf '%-48s %9.2f %9s %12s\n' "qarvo export_backup_to_path" "$ours_s" "$(gib "$work/backup.zip")" "$((ours_kib / 1024)) (+$(((ours_kib - idle_kib) / 1024)))"
printf '%-48s %9.2f %9s %12s\n' "sqlite3 .dump | gzip  +  zip -r media" "$ref_s" \
  "$(echo "scale=2; $(stat -c %s "$work/ref/dump.sql.gz") / 1073741824 + $(gib "$work/ref/media.zip")" | bc -l)" "$((ref_kib / 1024))"
printf '%-48s %9.2f\n' "ratio qarvo / reference" "$(echo "$ours_s / $ref_s" | bc -l)"

gunzip -c "$work/ref/dump.sql.gz" > "$work/ref/dump.sql"
cp "$work/dst/chat-5.sqlite3" "$work/empty.sqlite3"
read -r ours_s ours_kib < <(best_of "rm -rf '$work/dst/media-5'; cp '$work/empty.sqlite3' '$work/dst/chat-5.sqlite3'" \
  "$tool" import "$work/dst/chat-5.sqlite3" "$work/backup.zip" 5)
read -r ref_s ref_kib < <(best_of "rm -rf '$work/ref/out' '$work/ref/new.sqlite3'" \
  bash -c "unzip -q '$work/ref/media.zip' -d '$work/ref/out' && sqlite3 '$work/ref/new.sqlite3' < '$work/ref/dump.sql'")
printf '\n%-48s %9s %9s %12s\n' "import" "best s" "rows" "peak RSS MiB"
printf '%-48s %9.2f %9s %12s\n' "qarvo run_backup_import" "$ours_s" \
  "$(sqlite3 "$work/dst/chat-5.sqlite3" 'SELECT COUNT(*) FROM messages')" "$((ours_kib / 1024)) (+$(((ours_kib - idle_kib) / 1024)))"
printf '%-48s %9.2f %9s %12s\n' "unzip  +  sqlite3 < dump" "$ref_s" \
  "$(sqlite3 "$work/ref/new.sqlite3" 'SELECT COUNT(*) FROM messages')" "$((ref_kib / 1024))"
printf '%-48s %9.2f\n' "ratio qarvo / reference" "$(echo "$ours_s / $ref_s" | bc -l)"

# What stays resident once an import has ended, its worker thread still alive as on the
# app's blocking pool: freed memory the allocator keeps instead of returning it.
rm -rf "$work/dst/media-5"
cp "$work/empty.sqlite3" "$work/dst/chat-5.sqlite3"
read -r before_mib after_mib < <("$tool" resident "$work/dst/chat-5.sqlite3" "$work/backup.zip" 5)
printf '\n%-48s %9s %12s\n' "import, worker thread kept" "RSS before" "RSS after"
printf '%-48s %9s %12s\n' "qarvo run_backup_import" "$before_mib MiB" "$after_mib MiB (+$((after_mib - before_mib)))"
