#!/bin/bash
# Compares the command-line tools as processes on the same generated files:
# velmora-analyze alone, the first `velmora-library rescan` (analysis plus the
# library's work) and a rescan of the unchanged folder, with the media files each
# run opens counted by strace. Each figure is the best of ROUNDS runs, as wall
# clock and as CPU time (user + system) of the process.
# Usage: bash run_library_bench.sh BUILD_BIN_DIR [COUNT [OTHER_BIN_DIR...]]
# Further bin folders (an older build, say) are measured on the same files, the
# builds taking turns in every round so that machine load hits them alike.
set -eu
BIN=${1:?usage: run_library_bench.sh BUILD_BIN_DIR [COUNT [OTHER_BIN_DIR...]]}
COUNT=${2:-10000}
shift
[ $# -gt 0 ] && shift
ROUNDS=${ROUNDS:-5}
HERE=$(cd "$(dirname "$0")" && pwd)
DIRS=
for dir in "$BIN" "$@"; do DIRS="$DIRS $(cd "$dir" && pwd)"; done
ROOT=$(mktemp -d)
trap 'rm -rf "$ROOT"' EXIT
python3 "$HERE/make_media.py" "$ROOT/Downloads" "$COUNT"
cd "$ROOT"
ls Downloads | sed 's|^|Downloads/|' | tr '\n' '\0' > names

# "wall_ms cpu_ms" of one run of a command (CPU: user + system, children included).
measure() {
  local TIMEFORMAT='%3R %3U %3S'
  { time "$@" > /dev/null 2>&1; } 2> times.txt
  awk '{ printf "%d %d\n", $1 * 1000, ($2 + $3) * 1000 }' times.txt
}

# Keeps the smaller figures of two "wall cpu" pairs.
best() {
  if [ -z "$1" ]; then echo "$2"; return; fi
  echo "$1 $2" | awk '{ printf "%d %d", ($1 < $3 ? $1 : $3), ($2 < $4 ? $2 : $4) }'
}

# Media files of Downloads/ that a run opens.
opens() {
  strace -f -qq -e trace=open,openat -o trace.txt "$@" > /dev/null 2>&1
  grep -c 'Downloads/[^"]' trace.txt || true
}

run_round() {
  dir=$1 tag=$2
  eval "a=\${analyze_$tag:-} f=\${first_$tag:-} u=\${unchanged_$tag:-} l=\${list_$tag:-}"
  a=$(best "$a" "$(measure sh -c "xargs -0 '$dir/velmora-analyze' < names")")
  rm -rf Data
  f=$(best "$f" "$(measure "$dir/velmora-library" --root "$ROOT" rescan)")
  u=$(best "$u" "$(measure "$dir/velmora-library" --root "$ROOT" rescan)")
  l=$(best "$l" "$(measure "$dir/velmora-library" --root "$ROOT" list)")
  eval "analyze_$tag='$a' first_$tag='$f' unchanged_$tag='$u' list_$tag='$l'"
}

for _ in $(seq "$ROUNDS"); do
  n=0
  for dir in $DIRS; do
    n=$((n + 1))
    run_round "$dir" "$n"
  done
done

echo "files: $COUNT, best of $ROUNDS runs each, wall / CPU in ms"
n=0
for dir in $DIRS; do
  n=$((n + 1))
  rm -rf Data
  first_opens=$(opens "$dir/velmora-library" --root "$ROOT" rescan)
  unchanged_opens=$(opens "$dir/velmora-library" --root "$ROOT" rescan)
  eval "a=\$analyze_$n f=\$first_$n u=\$unchanged_$n l=\$list_$n"
  echo "$dir"
  echo "$a $f $u $l $first_opens $unchanged_opens" | awk '{
    printf "  velmora-analyze alone:     %5d / %5d\n", $1, $2
    printf "  first rescan:              %5d / %5d (media files opened: %d)\n", $3, $4, $9
    printf "  unchanged rescan:          %5d / %5d (media files opened: %d)\n", $5, $6, $10
    printf "  list (all rows):           %5d / %5d\n", $7, $8
    printf "  first rescan / analyze:    %5.2f / %5.2f\n", $3 / $1, $4 / $2
    printf "  unchanged / first rescan:  %4.1f%% / %4.1f%%\n", 100 * $5 / $3, 100 * $6 / $4 }'
done
