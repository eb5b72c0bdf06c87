#!/usr/bin/env bash
# Configures, builds and runs every test: the normal build, AddressSanitizer +
# UBSan, ThreadSanitizer, the fuzz smoke, the Windows cross-build under Wine and
# a signed release (installed, run and purged; as root).
# Sanitizer findings fail the run. Usage: scripts/run-tests.sh [stage...]
# (stages: dev asan tsan fuzz windows release; default all).
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
STAGES=("$@")
[ ${#STAGES[@]} -eq 0 ] && STAGES=(dev asan tsan fuzz windows release)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

build() {
  cmake --preset "$1" >/dev/null
  cmake --build "build/$1" -j "$JOBS"
}
# A test that fails is run once more before it counts, but never silently: a
# test that passes only on its second run hides a race. Every stage names its
# retried tests (scripts/retried-tests.py) into one list, printed at the end.
export VX_RETRIED_LOG=$PWD/build/retried-tests.txt
mkdir -p build && : >"$VX_RETRIED_LOG"
STAGE=
ctest_in() {
  local dir=$1 rc=0; shift
  (cd "$dir" && ctest --output-on-failure --no-tests=error --timeout 300 -j "$JOBS" --repeat until-pass:2 "$@") || rc=$?
  python3 scripts/retried-tests.py "$STAGE" "$dir"
  return $rc
}
report_retried() {
  if [ -s "$VX_RETRIED_LOG" ]; then
    echo "=== tests that needed a second run ==="
    cat "$VX_RETRIED_LOG"
  else
    echo "=== tests that needed a second run: none ==="
  fi
}
trap report_retried EXIT
stage() {
  local name=$1 start=$SECONDS
  STAGE=$name
  echo "=== stage $name ==="
  case "$name" in
    dev) build dev; python3 examples/make-images.py; ctest_in build/dev ;;
    # The soak samples the whole process; one plain build is enough for it.
    asan) build asan; ctest_in build/asan -LE 'slow|soak' ;;
    # The concurrency tests: threads, queues, the table, workers, the bench end to
    # end, the libusb bus on emulated boards (tests/usb/tsan.supp: the emulation's libraries).
    tsan) build tsan; ctest_in build/tsan -L 'common|ui|app|device|transfer|sim|e2e|usb|records' -LE 'slow' ;;
    fuzz) build fuzz; ctest_in build/fuzz/fuzz ;;
    windows) if [ -x scripts/windows-test.sh ]; then scripts/windows-test.sh; else echo "no Windows stage yet"; fi ;;
    release) scripts/release-test.sh ;;
    *) echo "unknown stage $name" >&2; return 2 ;;
  esac
  echo "=== stage $name took $((SECONDS - start)) s ==="
}
for s in "${STAGES[@]}"; do stage "$s"; done
