#!/usr/bin/env bash
# Runs the same generated SQL scripts through the velmora-sql shell and the
# sqlite3 shell as whole processes, on a library table of ROWS rows with an
# index on the file name, and prints each run's CPU time (user + system) and
# wall time with the ratio. Each script runs in a fresh process, as a user's
# command line would.
#
# Several velmora-sql builds (before and after a change) are measured in the
# same run, each on a library of its own.
#
# usage: shell_vs_sqlite.sh ROWS RUNS VELMORA_SQL...   (e.g. 20000 5 build/bin/velmora-sql)
set -euo pipefail

usage="usage: shell_vs_sqlite.sh ROWS RUNS VELMORA_SQL..."
rows=${1:?$usage}
runs=${2:?$usage}
shift 2
[[ $# -gt 0 ]] || { echo "$usage" >&2; exit 2; }
command -v sqlite3 >/dev/null || { echo "sqlite3 not found" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora_shells.XXXXXX")
trap 'rm -rf "$work"' EXIT

columns=(fFileName fMediaType fArtist fTitle fAlbum fGenre fYear fSize fDuration fBitrate
         fWidth fHeight fComment fDate fPath)
create() {  # $1: column type
  local sql="CREATE TABLE MediaFiles (" sep=""
  for c in "${columns[@]}"; do sql+="$sep$c $1"; sep=", "; done
  echo "$sql);"
  echo "CREATE INDEX ixFile ON MediaFiles (fFileName);"
}
inserts() {
  awk -v n="$rows" 'BEGIN {
    split("Audio Video Image Document Software", types, " ");
    for (i = 0; i < n; i++)
      printf "INSERT INTO MediaFiles VALUES (%cfile%d.mp3%c, %c%s%c, %cArtist %d%c, %cTitle %d%c, %cAlbum %d%c, %cGenre%c, %c2004%c, %c%d%c, %c3:20%c, %c128%c, %c0%c, %c0%c, %ccomment%c, %c2004-03-05%c, %c/home/user/Downloads%c);\n",
        39, i, 39, 39, types[i % 5 + 1], 39, 39, i % 500, 39, 39, i, 39, 39, i % 1000, 39,
        39, 39, 39, 39, 39, 1000 + i, 39, 39, 39, 39, 39, 39, 39, 39, 39, 39, 39, 39, 39, 39, 39
  }'
}
updates() {  # $1: the comment to set
  awk -v n="$rows" -v comment="$1" 'BEGIN {
    for (i = 0; i < 500; i++)
      printf "UPDATE MediaFiles SET fTitle = %cNew%c, fComment = %c%s%c WHERE fFileName = %cfile%d.mp3%c;\n",
        39, 39, 39, comment, 39, 39, (i * 104729) % n, 39
  }'
}

create "STRING(255)" > "$work/create_v.sql"
create "TEXT" > "$work/create_s.sql"
inserts > "$work/inserts.sql"
# The same UPDATEs run again set the values the rows already hold, and a
# shell may skip such writes; each run of "changes" sets new values.
updates changed > "$work/updates.sql"
for ((r = 0; r < runs; r++)); do updates "changed $r" > "$work/changes$r.sql"; done
echo "SELECT fTitle FROM MediaFiles WHERE fFileName = 'file$((rows / 2)).mp3';" > "$work/select.sql"
echo "SELECT COUNT(*) FROM MediaFiles WHERE fMediaType = 'Video';" > "$work/count.sql"
awk -v n="$rows" 'BEGIN { for (i = 0; i < 100; i++)
  printf "DELETE FROM MediaFiles WHERE fFileName = %cfile%d.mp3%c;\n", 39, (i * 15485863) % n, 39 }' \
  > "$work/deletes.sql"

# CPU and wall seconds of one command, as "cpu wall".
measure() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys, time
before = resource.getrusage(resource.RUSAGE_CHILDREN)
start = time.monotonic()
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
wall = time.monotonic() - start
after = resource.getrusage(resource.RUSAGE_CHILDREN)
cpu = after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime
print(f"{cpu:.4f} {wall:.4f}")
PY
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
less() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }

# On a virtual machine the host takes back memory left free for a while, and
# the first write into each such page waits for the host. Writing and removing
# a file twice the size of Velmora's table backs that memory again before each
# fill, so that the fills time the shells, not the host.
warm() {
  dd if=/dev/zero of="$work/warm.scratch" bs=1M count=$((rows * 8 / 1000 + 64)) status=none
  rm -f "$work/warm.scratch"
}

warm
read -r sfill_cpu sfill_wall < <(measure bash -c "sqlite3 \"$work/s.db\" < \"$work/create_s.sql\"; { echo 'BEGIN;'; cat \"$work/inserts.sql\"; echo 'COMMIT;'; } | sqlite3 \"$work/s.db\"")
cp "$work/s.db" "$work/s.filled"
n=0
for velmora in "$@"; do
  n=$((n + 1))
  db="$work/vdb$n"
  mkdir -p "$db"
  cp "$work/s.filled" "$work/s.db"
  sync "$work/s.db"
  # The library, filled in one process (timed once).
  warm
  read -r vfill_cpu vfill_wall < <(measure "$velmora" --db "$db" "$work/create_v.sql" "$work/inserts.sql")
  echo "== $velmora"
  printf "%-44s %10s %10s %8s %10s %10s\n" "script (fresh process each)" "Velmora s" "sqlite3 s" "ratio" "V wall" "S wall"
  printf "%-44s %10s %10s %8s %10s %10s\n" "fill $rows rows (once)" "$vfill_cpu" "$sfill_cpu" \
    "$(ratio "$vfill_cpu" "$sfill_cpu")" "$vfill_wall" "$sfill_wall"
  for script in select count updates changes deletes; do
    vbest=999 sbest=999 vwall=0 swall=0
    vdb=$db sdb=$work/s.db
    for ((r = 0; r < runs; r++)); do
      if [[ $script == deletes ]]; then
        # Each run deletes from the same tables (a second run would find
        # nothing); the copies are written out first, so that no sync in the
        # run pays for them.
        vdb=$work/vrun sdb=$work/srun.db
        rm -rf "$vdb" && cp -r "$db" "$vdb" && cp "$work/s.db" "$sdb"
        sync "$vdb"/* "$sdb"
      fi
      file=$work/$script.sql
      [[ $script == changes ]] && file=$work/changes$r.sql
      read -r c w < <(measure "$velmora" --db "$vdb" "$file")
      if less "$c" "$vbest"; then vbest=$c vwall=$w; fi
      read -r c w < <(measure bash -c "sqlite3 \"$sdb\" < \"$file\"")
      if less "$c" "$sbest"; then sbest=$c swall=$w; fi
    done
    rm -rf "$work/vrun" "$work/srun.db"
    case $script in
      select) label="1 keyed SELECT" ;;
      count) label="COUNT(*) WHERE unindexed" ;;
      updates) label="500 UPDATEs by file name" ;;
      changes) label="500 UPDATEs, new values each run" ;;
      deletes) label="100 DELETEs by file name" ;;
    esac
    printf "%-44s %10s %10s %8s %10s %10s\n" "$label (best of $runs)" "$vbest" "$sbest" \
      "$(ratio "$vbest" "$sbest")" "$vwall" "$swall"
  done
  # Both shells must agree on what is left.
  v=$("$velmora" --db "$db" <<<"SELECT COUNT(*) FROM MediaFiles WHERE fTitle = 'New';" | tr -dc '0-9')
  s=$(sqlite3 "$work/s.db" "SELECT COUNT(*) FROM MediaFiles WHERE fTitle = 'New';")
  echo "rows titled New: Velmora $v, sqlite3 $s"
  rm -rf "$db"
done
