#!/usr/bin/env bash
# Builds what the benchmarks need (Release, in build-bench/), generates the seeded corpus and
# signature sets, and prints the comparison table of tarvenor-scan against clamscan and
# yara, the matcher's own limit, the load of a big database and the empty-files walk, the
# walk of a tree 100,000 folders deep with few descriptors, then the micro-benchmarks.
#
#   bench/run.sh            full run (about 200 MiB corpus; 100 to 100,000 pattern records)
#   bench/run.sh --quick    a small corpus and sets, for a first look
#
# Installs clamav and yara with apt-get when they are missing. Work files go to
# $BENCH_WORK (default /tmp/tarvenor-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

quick=0
[ "${1:-}" = "--quick" ] && quick=1

if ! command -v clamscan >/dev/null || ! command -v yara >/dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    clamav yara >/dev/null
fi

build=$root/build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVENOR_BUILD_UI=OFF \
  -DTARVENOR_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target tarvenor-scan trav-sigtool bench_tool bench_micro >/dev/null
stage=$build/Tarvenor
tool=$build/bench/bench_tool

work=${BENCH_WORK:-/tmp/tarvenor-bench}
mkdir -p "$work"
cd "$work"

if ((quick)); then
  files=300 mib=20 sets=100,1000 peer_sets=1000 runs=1 empty=10000 big=100000,10000
else
  files=2000 mib=200 sets=100,1000,10000,100000 peer_sets=10000 runs=3 empty=100000
  big=1000000,100000
fi

echo "generating corpus and signature sets in $work ..."
"$tool" corpus corpus 1 "$files" "$mib"
IFS=, read -r -a set_list <<<"$sets"
"$tool" sigs corpus sigs 1 "${set_list[@]}"
for n in "${set_list[@]}"; do
  rm -rf "av$n" "clam$n"
  mkdir -p "av$n" "clam$n"
  "$stage/trav-sigtool" build "av$n/main.av" "sigs/$n/sigs.hdb" "sigs/$n/sigs.ndb" >/dev/null
  cp "sigs/$n/sigs.hdb" "sigs/$n/sigs.ndb" "clam$n/"
done
IFS=, read -r -a peer_list <<<"$peer_sets"
for n in "${peer_list[@]}"; do
  yarac "sigs/$n/rules.yar" "rules$n.yarc"
done
mkdir -p nodb
rm -rf big big.cache
"$tool" bigdb big 1 "${big%,*}" "${big#*,}"
"$tool" empty empty "$empty"
sync

python3 "$root/bench/compare.py" --work "$work" --stage "$stage" --bench-tool "$tool" \
  --sets "$sets" --peer-sets "$peer_sets" --runs "$runs" --empty-files "$empty" --big "$big" \
  || echo "WARNING: the scanners disagree on the infected files"

echo
echo "a chain of 100,000 folders with a file at the bottom, walked with at most 256 descriptors:"
(ulimit -n 256 && "$tool" deep deep 100000) || echo "WARNING: the walk did not reach the bottom"

echo
echo "micro-benchmarks (Google Benchmark):"
"$build/bench/bench_micro" --benchmark_min_time=0.2 2>/dev/null
