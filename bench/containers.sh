#!/usr/bin/env bash
# The container benchmark, one command: builds what it needs (Release, in build-bench/, or the
# build folder named by $BENCH_BUILD), packs the seeded corpus into zip, 7z and tar.gz archives
# and .eml mail with base64 attachments, and prints the table of tarvenor-scan against
# libarchive alone and against clamscan with its archive and mail scanning on.
#
#   bench/containers.sh            corpus of about 200 MiB, 3 timed runs each
#   bench/containers.sh --quick    about 20 MiB, 1 timed run each
#
# Installs clamav with apt-get when it is missing. Work files go to $BENCH_WORK (default
# /tmp/tarvenor-cbench).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

quick=0
[ "${1:-}" = "--quick" ] && quick=1

if ! command -v clamscan >/dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    clamav >/dev/null
fi

build=${BENCH_BUILD:-$root/build-bench}
if [ -z "${BENCH_BUILD:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVENOR_BUILD_UI=OFF \
    -DTARVENOR_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j2 --target tarvenor-scan trav-sigtool bench_tool >/dev/null
build=$(cd "$build" && pwd)
stage=$build/Tarvenor
tool=$build/bench/bench_tool

work=${BENCH_WORK:-/tmp/tarvenor-cbench}
mkdir -p "$work"
cd "$work"

if ((quick)); then
  files=300 mib=20 runs=1
else
  files=2000 mib=200 runs=3
fi

echo "generating the corpus, its archives and mail in $work ..."
"$tool" corpus corpus 1 "$files" "$mib"
"$tool" sigs corpus sigs 1 1000 >/dev/null
rm -rf av clam
mkdir -p av clam
"$stage/trav-sigtool" build av/main.av sigs/1000/sigs.hdb sigs/1000/sigs.ndb >/dev/null
cp sigs/1000/sigs.hdb sigs/1000/sigs.ndb clam/
"$tool" pack corpus corpus.planted archives 10
python3 "$root/bench/make_mail.py" corpus corpus.planted mail 5
sync

python3 "$root/bench/containers.py" --work "$work" --stage "$stage" --bench-tool "$tool" \
  --runs "$runs" || echo "WARNING: an infected set differs from the planted set"
