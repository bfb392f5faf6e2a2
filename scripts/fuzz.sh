#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang in build-fuzz and runs each for a bounded time,
# starting from its seed corpus in fuzz/corpus/<target>/. Any crash, sanitizer report, leak,
# hang (-timeout) or memory blow-up (-rss_limit_mb) fails the run; the input that caused it is
# kept in build-fuzz/artifacts/.
#   scripts/fuzz.sh [target...]      FUZZ_SECONDS=45 by default, per target
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-packages.sh clang

seconds=${FUZZ_SECONDS:-45}
dir=build-fuzz
CC=clang CXX=clang++ cmake -S fuzz -B "$dir" -G Ninja >/dev/null
cmake --build "$dir" -j "${FUZZ_JOBS:-$(nproc)}"

targets=("$@")
if ((${#targets[@]} == 0)); then
  mapfile -t targets < <(grep -v '^$' "$dir/fuzzers.txt")
fi

mkdir -p "$dir/artifacts"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
failed=()
for target in "${targets[@]}"; do
  seeds=fuzz/corpus/$target
  work=$dir/corpus/$target   # new inputs land here, so the repository stays as it is
  mkdir -p "$work" "$seeds"
  echo "== $target (${seconds}s)"
  if ! "$dir/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=65536 -print_final_stats=1 -artifact_prefix="$dir/artifacts/$target-" \
      "$work" "$seeds" >"$dir/$target.log" 2>&1; then
    tail -n 60 "$dir/$target.log" >&2
    failed+=("$target")
  else
    grep -E '^stat::(number_of_executed_units|new_units_added)' "$dir/$target.log" || true
  fi
done
if ((${#failed[@]})); then
  echo "Fuzz findings in: ${failed[*]} (inputs in $dir/artifacts/)" >&2
  exit 1
fi
