#!/bin/sh
# Packed sizes and speeds of our PPMd packing (BLOB levels 2 and 3) beside
# 7z's PPMd at the same model order and memory, on the generated texts of
# bench_ppmd (prose, SQL dump, server log).
#
#   bench/ppmd/ppmd_vs_7z.sh [BUILD_DIR] [SIZE...]
# BUILD_DIR defaults to build; SIZE to 800000 (one level-2 chunk) and
# 4000000 (several chunks: ours restarts the model per chunk, 7z does not).
# 7z sizes are whole archives (about 120 bytes of archive headers included).
# 7z-chunks packs the level's chunks one by one as we do (a fresh model per
# chunk) and adds up those archives: beside it the sizes show the coder
# alone, without what one model over the whole text gains.
# Times are processor seconds (user + system, best of 3), so that other work
# on the machine does not count; 7z's include starting the program and
# writing the archive file (about 0.01 s).
set -eu

build=${1:-build}
[ $# -gt 0 ] && shift
sizes=${*:-800000 4000000}
tool=$build/bin/bench_ppmd
command -v 7z >/dev/null || { echo "7z not found (apt-get install p7zip-full)" >&2; exit 1; }
[ -x "$tool" ] || { echo "$tool not built (ninja -C $build bench_ppmd)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

best_of_3() {  # least processor time (user + system) of a command, in seconds
  best=
  for _ in 1 2 3; do
    /usr/bin/time -f "%U %S" -o "$work/time" "$@" >/dev/null 2>&1
    t=$(awk '{ print $1 + $2 }' "$work/time")
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

printf '%-11s %8s %5s %9s %9s %7s %9s %9s %9s %9s %9s\n' text size order ours 7z size% \
  7z-chunks "pack-s" "7z-a-s" "unpack-s" "7z-e-s"
for size in $sizes; do
  mkdir -p "$work/$size"
  "$tool" --write-corpus "$work/$size" "$size"
  for file in "$work/$size"/*; do
    for level in "5 20 819200" "16 50 1638400"; do
      set -- $level
      order=$1 mb=$2 chunk=$3
      set -- $("$tool" --measure "$file" "$order" "$mb" "$chunk")
      ours=$1 pack=$2 unpack=$3
      archive=$work/x.7z
      rm -f "$archive"
      pack7=$(best_of_3 sh -c "rm -f '$archive'; 7z a -bd -t7z -m0=PPMd:o=$order:mem=${mb}m '$archive' '$file'")
      rival=$(stat -c %s "$archive")
      unpack7=$(best_of_3 7z e -so "$archive")
      chunked=0
      rm -rf "$work/chunks" && mkdir "$work/chunks"
      split -b "$chunk" "$file" "$work/chunks/part."
      for part in "$work/chunks"/part.*; do
        rm -f "$archive"
        7z a -bd -t7z -m0=PPMd:o=$order:mem=${mb}m "$archive" "$part" >/dev/null
        chunked=$((chunked + $(stat -c %s "$archive")))
      done
      printf '%-11s %8s %5s %9s %9s %+6.2f%% %9s %9.3f %9.3f %9.3f %9.3f\n' "$(basename "$file")" \
        "$size" "$order" "$ours" "$rival" "$(echo "($ours - $rival) * 100 / $rival" | bc -l)" \
        "$chunked" "$pack" "$pack7" "$unpack" "$unpack7"
    done
  done
done
