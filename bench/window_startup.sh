#!/usr/bin/env bash
# Times the window program from its start to its main window mapped on a private X server,
# with the compiled databases of DB_FOLDER in its DataBases/ folder (the set it loads at start).
# usage: bench/window_startup.sh DB_FOLDER [PROGRAM_FOLDER] [RUNS]
#   DB_FOLDER       a folder of .avc files, e.g. /tmp/tarvenor-bench/compiled/db-8000000-200000
#   PROGRAM_FOLDER  default build/Tarvenor (the normal build's program folder)
# Needs Xvfb and xwininfo (packages xvfb and x11-utils). Prints one line per run and the median.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
databases=$1
program=${2:-$here/../build/Tarvenor}
runs=${3:-5}
for tool in Xvfb xwininfo; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (apt-get install xvfb x11-utils)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'kill "${xpid:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
# A copy of the program folder whose DataBases/ holds only the set under test; the set itself
# is linked, not copied.
cp -r "$program" "$work/program"
rm -f "$work/program/DataBases/"*
for db in "$databases"/*.avc; do ln -s "$(readlink -f "$db")" "$work/program/DataBases/"; done

display=:$((70 + RANDOM % 20))
Xvfb "$display" -screen 0 1280x1024x24 >/dev/null 2>&1 & xpid=$!
sleep 1
export DISPLAY=$display XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state \
  XDG_CACHE_HOME=$work/cache
times=()
for run in $(seq "$runs"); do
  start=$(date +%s.%N)
  "$work/program/tarvenor" >/dev/null 2>&1 & pid=$!
  until xwininfo -root -tree 2>/dev/null | grep -q '"Tarvenor'; do sleep 0.01; done
  end=$(date +%s.%N)
  seconds=$(echo "$end - $start" | bc)
  times+=("$seconds")
  echo "run $run: $seconds s to the main window"
  kill "$pid"; wait "$pid" 2>/dev/null || true
done
printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print "median: " a[int((NR+1)/2)] " s"}'
