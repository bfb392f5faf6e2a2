#!/bin/bash
# What examining files by their first bytes costs a walk: tarvenor-scan over the seeded corpus
# (1,395 files of 1 KiB to 1 MiB, 200 MiB, none on the default filter) and over 100,000 empty
# files, with the content rule (the default) and with --no-content-types, alternately after
# one untimed run each; medians of whole-command wall times. Uses the normal build's programs.
#
#   bench/content_types.sh [RUNS]        (default 5; work folder $BENCH_WORK or /tmp/tv-ct)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
scan=$root/build/Tarvenor/tarvenor-scan
tool=$root/build/bench/bench_tool
runs=${1:-5}
work=${BENCH_WORK:-/tmp/tv-ct}
mkdir -p "$work"
cd "$work"
[ -d corpus ] || "$tool" corpus corpus 1 2000 200 >/dev/null
[ -d empty ] || "$tool" empty empty 100000 >/dev/null

# Wall seconds of one run, and its "Scanned files" figure.
one() {
  local start end out
  start=$(date +%s.%N)
  out=$("$scan" --no-plugins -i "$@" 2>/dev/null || true)
  end=$(date +%s.%N)
  echo "$(echo "$end - $start" | bc) $(echo "$out" | sed -n 's/^Scanned files: //p')"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

for dir in corpus empty; do
  one "$dir" >/dev/null
  one --no-content-types "$dir" >/dev/null
  on=() off=()
  for ((i = 0; i < runs; i++)); do
    read -r t_on n_on < <(one "$dir")
    read -r t_off n_off < <(one --no-content-types "$dir")
    on+=("$t_on") off+=("$t_off")
  done
  m_on=$(printf '%s\n' "${on[@]}" | median)
  m_off=$(printf '%s\n' "${off[@]}" | median)
  files=$(find "$dir" -type f | wc -l)
  printf '%-7s files %7d  rule on %.3f s (examined %s)  off %.3f s (examined %s)  extra %.1f us/file\n' \
    "$dir" "$files" "$m_on" "$n_on" "$m_off" "$n_off" \
    "$(echo "($m_on - $m_off) * 1000000 / $files" | bc -l)"
done
