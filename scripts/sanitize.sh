#!/usr/bin/env bash
# Runs the tests under the sanitizers; exits non-zero on any failing test or any sanitizer report.
#   scripts/sanitize.sh asan   whole test suite, AddressSanitizer + UndefinedBehaviorSanitizer
#                              (LeakSanitizer included), build folder build-asan
#   scripts/sanitize.sh tsan   the tests labelled `threads` (scan job, stop handshake, callback
#                              queue, host services...), ThreadSanitizer, build folder build-tsan
#   scripts/sanitize.sh        both
# Every sanitizer writes its reports to <build>/sanitizer-reports/ as well, so a report from a
# child process (a test that runs tarvenor-scan) fails the run even when the test that started
# it ignored the child's exit status.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-packages.sh

what=${1:-all}
jobs=${SANITIZE_JOBS:-$(nproc)}
export QT_QPA_PLATFORM=offscreen

# The tests run under ThreadSanitizer are the ones labelled `threads`: each test folder's
# CMakeLists.txt declares them where it registers its program (tarvenor_discover_tests ... THREADED,
# see tests/CMakeLists.txt), and the configure step lists them, one "<program> <gtest filter>" a
# line, in <build>/threaded_tests.txt. Only those programs are built; the stage fails when a
# filter matches no test, so a renamed suite or test cannot silently leave it.
# TSAN_TESTS_REGEX, when set, narrows the run to the threaded tests whose names match it.

# Configure once per folder; -O1 and line tables keep builds quick and reports readable.
configure() {
  local dir=$1 flags=$2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Sanitize -DTARVENOR_PACKAGE_TESTS=OFF \
    "-DCMAKE_C_FLAGS_SANITIZE=-O1 -g1 -fno-omit-frame-pointer $flags" \
    "-DCMAKE_CXX_FLAGS_SANITIZE=-O1 -g1 -fno-omit-frame-pointer $flags" \
    "-DCMAKE_EXE_LINKER_FLAGS_SANITIZE=$flags" \
    "-DCMAKE_SHARED_LINKER_FLAGS_SANITIZE=$flags" \
    "-DCMAKE_MODULE_LINKER_FLAGS_SANITIZE=$flags" >/dev/null
}

# Fails when any sanitizer report file was written.
check_reports() {
  local dir=$1
  if compgen -G "$dir/sanitizer-reports/*" >/dev/null; then
    echo "Sanitizer reports in $dir/sanitizer-reports:" >&2
    cat "$dir"/sanitizer-reports/* >&2
    return 1
  fi
}

run_asan() {
  local dir=build-asan
  configure "$dir" "-fsanitize=address,undefined -fno-sanitize-recover=all"
  cmake --build "$dir" -j "$jobs"
  rm -rf "$dir/sanitizer-reports" && mkdir -p "$dir/sanitizer-reports"
  local reports=$PWD/$dir/sanitizer-reports
  # exitcode 86 keeps a sanitizer failure apart from the programs' own exit codes.
  ASAN_OPTIONS="detect_leaks=1:exitcode=86:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:log_path=$reports/asan" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=86:log_path=$reports/ubsan" \
  LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0" \
    ctest --test-dir "$dir" --output-on-failure --timeout 1200 -j "$jobs"
  check_reports "$dir"
}

run_tsan() {
  local dir=build-tsan
  configure "$dir" "-fsanitize=thread"
  local listed=$dir/threaded_tests.txt
  local targets=() filters=() target filter
  while read -r target filter; do
    [ -n "$target" ] || continue
    [[ " ${targets[*]} " == *" $target "* ]] || targets+=("$target")
    filters+=("$filter")
  done <"$listed"
  if [ ${#filters[@]} -eq 0 ]; then
    echo "No threaded test is declared ($listed is empty): nothing for ThreadSanitizer" >&2
    return 1
  fi
  cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
  for filter in "${filters[@]}"; do
    # The gtest filter as a test-name expression: '.' literal, '*' any text.
    local pattern=${filter//./\\.}
    pattern="^${pattern//\*/.*}\$"
    if ctest --test-dir "$dir" -N -L '^threads$' -R "$pattern" | grep -q '^Total Tests: 0$'; then
      echo "No test matches the threaded filter '$filter' (declared in tests/): update it" >&2
      return 1
    fi
  done
  rm -rf "$dir/sanitizer-reports" && mkdir -p "$dir/sanitizer-reports"
  local reports=$PWD/$dir/sanitizer-reports
  # G_SLICE: GLib's slice allocator hands memory between threads through magazines that
  # ThreadSanitizer cannot follow; plain malloc it can.
  G_SLICE=always-malloc \
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:exitcode=86:log_path=$reports/tsan:suppressions=$PWD/scripts/tsan.supp" \
    ctest --test-dir "$dir" --output-on-failure --timeout 1200 -j "$jobs" -L '^threads$' \
      ${TSAN_TESTS_REGEX:+-R "$TSAN_TESTS_REGEX"}
  check_reports "$dir"
}

case "$what" in
  asan) run_asan ;;
  tsan) run_tsan ;;
  all) run_asan && run_tsan ;;
  *) echo "usage: $0 [asan|tsan|all]" >&2; exit 2 ;;
esac
