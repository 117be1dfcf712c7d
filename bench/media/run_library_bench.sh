#!/bin/sh
# Compares the command-line tools as processes on the same generated files:
# velmora-analyze alone, the first `velmora-library rescan` (analysis plus the
# library's work) and a rescan of the unchanged folder, with the media files each
# run opens counted by strace. Usage: run_library_bench.sh BUILD_BIN_DIR [COUNT]
set -eu
BIN=${1:?usage: run_library_bench.sh BUILD_BIN_DIR [COUNT]}
COUNT=${2:-10000}
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(mktemp -d)
trap 'rm -rf "$ROOT"' EXIT
python3 "$HERE/make_media.py" "$ROOT/Downloads" "$COUNT"
cd "$ROOT"
ls Downloads | sed 's|^|Downloads/|' | tr '\n' '\0' > names

# Best of three wall-clock times of a command, in milliseconds.
best() {
  best_ms=
  for _ in 1 2 3; do
    [ -n "${PREPARE:-}" ] && eval "$PREPARE"
    start=$(date +%s%N)
    "$@" > /dev/null 2>&1
    ms=$(( ($(date +%s%N) - start) / 1000000 ))
    if [ -z "$best_ms" ] || [ "$ms" -lt "$best_ms" ]; then best_ms=$ms; fi
  done
  echo "$best_ms"
}

# Media files of Downloads/ that a run opens.
opens() {
  strace -f -qq -e trace=open,openat -o trace.txt "$@" > /dev/null 2>&1
  grep -c 'Downloads/[^"]' trace.txt || true
}

analyze_ms=$(best sh -c "xargs -0 '$BIN/velmora-analyze' < names")
first_ms=$(PREPARE='rm -rf Data' best "$BIN/velmora-library" --root "$ROOT" rescan)
rm -rf Data
first_opens=$(opens "$BIN/velmora-library" --root "$ROOT" rescan)
unchanged_ms=$(best "$BIN/velmora-library" --root "$ROOT" rescan)
unchanged_opens=$(opens "$BIN/velmora-library" --root "$ROOT" rescan)
list_ms=$(best "$BIN/velmora-library" --root "$ROOT" list)

echo "files:                       $COUNT"
echo "velmora-analyze alone:       ${analyze_ms} ms"
echo "first rescan:                ${first_ms} ms (media files opened: $first_opens)"
echo "unchanged rescan:            ${unchanged_ms} ms (media files opened: $unchanged_opens)"
echo "list (all rows):             ${list_ms} ms"
awk -v a="$analyze_ms" -v f="$first_ms" -v u="$unchanged_ms" 'BEGIN {
  printf "first rescan / analyze:      %.2f\n", f / a
  printf "unchanged / first rescan:    %.1f %%\n", 100 * u / f }'
