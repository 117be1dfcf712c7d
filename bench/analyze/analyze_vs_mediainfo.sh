#!/usr/bin/env bash
# Times velmora-analyze against mediainfo on the same 1,000 MP3 files and 1,000 images.
# One real MP3 is encoded with ffmpeg and copied with a different ID3v2 and ID3v1 tag each;
# twenty images are made with ImageMagick and copied. Each tool runs as one process over
# all 2,000 files; the script prints both times and their ratio.
#
# usage: bench/analyze/analyze_vs_mediainfo.sh [PATH-TO-velmora-analyze] [WORK-DIR]
set -euo pipefail

repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
analyze="${1:-${repo_root}/build/bin/velmora-analyze}"
work="${2:-$(mktemp -d "${TMPDIR:-/tmp}/velmora-analyze-bench.XXXXXX")}"
keep_work="${2:+yes}"
cleanup() { [[ -z "${keep_work}" ]] && rm -rf "${work}"; }
trap cleanup EXIT

for tool in "${analyze}" ffmpeg convert mediainfo python3; do
  command -v "${tool}" >/dev/null || { echo "missing: ${tool}" >&2; exit 1; }
done

files="${work}/files"
mkdir -p "${files}"

# One MP3 of 8 seconds without tags; the copies get their tags below.
ffmpeg -hide_banner -loglevel error -y -f lavfi -i "sine=frequency=523:duration=8" \
  -c:a libmp3lame -b:a 128k -id3v2_version 0 -write_id3v1 0 -write_xing 1 "${work}/base.mp3"

# Twenty source images: four formats in five sizes.
sizes=(64x48 320x240 640x480 800x600 1280x720)
for size in "${sizes[@]}"; do
  for ext in png jpg gif bmp; do
    convert -size "${size}" gradient:blue-yellow "${work}/img_${size}.${ext}"
  done
done

python3 - "${work}" "${files}" <<'PY'
import os, shutil, struct, sys
work, files = sys.argv[1], sys.argv[2]
audio = open(os.path.join(work, "base.mp3"), "rb").read()

def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])

def frame(fid, text):
    data = b"\x03" + text.encode("utf-8")
    return fid.encode() + struct.pack(">I", len(data)) + b"\x00\x00" + data

for i in range(1000):
    frames = (frame("TIT2", f"Song number {i}") + frame("TPE1", f"Artist {i % 37}") +
              frame("TALB", f"Album {i % 11}") + frame("TYER", str(1970 + i % 50)) +
              frame("TCON", f"({i % 148})"))
    padding = 64 + (i % 7) * 100
    tag = b"ID3\x03\x00\x00" + syncsafe(len(frames) + padding) + frames + b"\x00" * padding
    v1 = (b"TAG" + f"Song {i}".encode().ljust(30, b"\0") + b"Someone".ljust(30, b"\0") +
          b"Something".ljust(30, b"\0") + b"2001" + b"\0" * 30 + bytes([i % 148]))
    with open(os.path.join(files, f"track{i:04d}.mp3"), "wb") as out:
        out.write(tag + audio + v1)

sources = sorted(f for f in os.listdir(work) if f.startswith("img_"))
for i in range(1000):
    source = sources[i % len(sources)]
    ext = source.rsplit(".", 1)[1]
    shutil.copyfile(os.path.join(work, source), os.path.join(files, f"image{i:04d}.{ext}"))
PY

mapfile -t all_files < <(find "${files}" -type f | sort)
echo "files: ${#all_files[@]} ($(du -sh "${files}" | cut -f1))"
cat "${all_files[@]}" >/dev/null  # both tools start with a warm page cache

now() { date +%s.%N; }

start=$(now)
"${analyze}" "${all_files[@]}" >"${work}/velmora.out"
velmora_seconds=$(echo "$(now) - ${start}" | bc -l)

start=$(now)
mediainfo "${all_files[@]}" >"${work}/mediainfo.out"
mediainfo_seconds=$(echo "$(now) - ${start}" | bc -l)

errors=$(grep -c '^error=' "${work}/velmora.out" || true)
blocks=$(grep -c '^# ' "${work}/velmora.out" || true)
printf 'velmora-analyze: %.3f s (%d files, %d errors)\n' "${velmora_seconds}" "${blocks}" "${errors}"
printf 'mediainfo:       %.3f s\n' "${mediainfo_seconds}"
printf 'ratio:           %.1f times faster\n' "$(echo "${mediainfo_seconds} / ${velmora_seconds}" | bc -l)"
