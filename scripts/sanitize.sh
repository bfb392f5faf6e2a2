#!/usr/bin/env bash
# Runs the tests under the sanitizers; exits non-zero on any failing test or any sanitizer report.
#   scripts/sanitize.sh asan   whole test suite, AddressSanitizer + UndefinedBehaviorSanitizer
#                              (LeakSanitizer included), build folder build-asan
#   scripts/sanitize.sh tsan   the threaded tests (scan job, stop handshake, callback queue,
#                              host services), ThreadSanitizer, build folder build-tsan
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

# The tests run under ThreadSanitizer: the ones whose threads meet (scan jobs and the stop
# handshake, the callback queue, the plug-in host and its services, plug-ins calling from
# their own threads, the window's stop and close during a scan, a scan run while the window
# asks before a deletion, Ctrl-C in tarvenor-scan, the walks over trees deeper than the
# searches a walk holds open),
# and the test programs that hold them (only those are built).
# Each entry names a whole suite ("Suite.") or the tests of a suite that begin with a name
# ("Suite.Name"); the TSan stage fails when an entry matches no test, so a renamed suite or test
# cannot silently leave it.
tsan_entries=(
  'ScanJobTest\.' 'ParallelWalkTest\.' 'ParallelWalkStopTest\.' 'FolderWalk\.'
  'VectorscanFailureTest\.' 'CallbackQueue\.' 'PluginHostTest\.' 'HostServices\.'
  'JobServiceTest\.' 'ReportingServiceTest\.' 'ExtListServiceTest\.' 'JobStartTest\.'
  'ConsultTest\.' 'ConsultFailureTest\.' 'HandOverTest\.' 'FailingPlugins\.'
  'HostileWindowScan\.' 'TarvenorScanInterrupt\.' 'TarvenorScanJobFailure\.'
  'HostileTree\.Special' 'HostileTree\.Folders' 'HostileTree\.MountPoint'
  'HostileTree\.BindMount' 'HostileTree\.TreeTwoThousand'
  'WindowTest\.Stop' 'WindowTest\.NewScanWaits' 'WindowTest\.ClosingDuringAScan'
  'WindowTest\.PluginScanRequestDuringAScan' 'WindowTest\.DeleteLooksItsEntryUpAgain'
  'ScanDirTest\.ExclusionsPassOver' 'QuarantineProgramTest\.ScanQuarantines'
  'HistoryWindowTest\.EveryWindowScan' 'ContainerFormatsParallel\.'
  'SourcePaths\.' 'CompiledDatabase\.PatternsSpreadOverSeveralFragmentDatabases'
)
tsan_regex=${TSAN_TESTS_REGEX:-"(^|/)($(IFS='|'; echo "${tsan_entries[*]}"))"}
tsan_targets=(kernel_tests kernel_container_format_tests plugins_tests ui_logic_test ui_window_test tools_test
              failing_plugins_tests hostile_ui_tests hostile_tests kernel_match_tests
              sigsource_container_test)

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
  # Only the programs that hold the threaded tests (a target the tree lacks is left out).
  local targets=()
  for target in "${tsan_targets[@]}"; do
    ninja -C "$dir" -t query "$target" >/dev/null 2>&1 && targets+=("$target")
  done
  cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
  if [ -z "${TSAN_TESTS_REGEX:-}" ]; then
    local entry
    for entry in "${tsan_entries[@]}"; do
      if ctest --test-dir "$dir" -N -R "(^|/)$entry" | grep -q '^Total Tests: 0$'; then
        echo "No test matches the TSan entry '$entry': update tsan_entries in $0" >&2
        return 1
      fi
    done
  fi
  rm -rf "$dir/sanitizer-reports" && mkdir -p "$dir/sanitizer-reports"
  local reports=$PWD/$dir/sanitizer-reports
  # G_SLICE: GLib's slice allocator hands memory between threads through magazines that
  # ThreadSanitizer cannot follow; plain malloc it can.
  G_SLICE=always-malloc \
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:exitcode=86:log_path=$reports/tsan:suppressions=$PWD/scripts/tsan.supp" \
    ctest --test-dir "$dir" --output-on-failure --timeout 1200 -j "$jobs" -R "$tsan_regex"
  check_reports "$dir"
}

case "$what" in
  asan) run_asan ;;
  tsan) run_tsan ;;
  all) run_asan && run_tsan ;;
  *) echo "usage: $0 [asan|tsan|all]" >&2; exit 2 ;;
esac
