#!/usr/bin/env bash
# The Windows step of the test command: cross-builds the mingw preset, then,
# under one Xvfb display and one Wine server:
#  - checks that Velastro.exe is one 64-bit GUI program needing only system DLLs;
#  - runs the cross-built tests (the named-pipe tests of the Win32 transfer
#    code among them) through CTest;
#  - runs Velastro-sim.exe on ten simulated boards to the end of the example
#    bench script, checks that the log file holds every board's "Write thread
#    Exit" line, and saves a screenshot of the window mid-run;
#  - shows the box Start gives with no script chosen and saves a screenshot of
#    its Korean text;
#  - runs the same script with velastro-cli.exe, without a window, and reads
#    it with check; on the real driver (no board here) list finds nothing and
#    run says so.
# Screenshots go to docs/. The Wine prefix (about 700 MB) is made once in
# build/mingw/wine.
#
#   ./scripts/windows-test.sh        (JOBS=N to limit the build's parallelism)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=$ROOT/build/mingw
BIN=$BUILD/platform/win32
JOBS=${JOBS:-$(nproc)}

# Every Wine process of one server must see the same display: one xvfb-run for all.
if [ -z "${VX_WINE_DISPLAY_READY:-}" ]; then
  JOBS=$JOBS "$ROOT/scripts/windows-deps.sh"
  cmake --preset mingw >/dev/null
  cmake --build "$BUILD" -j "$JOBS"
  exec env VX_WINE_DISPLAY_READY=1 xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

export WINEPREFIX=$BUILD/wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# shellcheck source=scripts/windows-wine.sh
source "$ROOT/scripts/windows-wine.sh"

started=$(date +%s)
step() { printf '== %s (%ss)\n' "$*" "$(($(date +%s) - started))"; }
fail() { echo "windows-test: $*" >&2; exit 1; }

# Tests of promises only the POSIX layer makes: an ANSI code page that is
# UTF-8, handle values that are never reused and fail once closed (Windows
# reuses them), a clean-up that shells out to rm.
POSIX_ONLY='^(TempFolder\.|AnsiConversion\.|Handles\.(CallsOnClosedOrUnknownHandlesFail|ANewObjectNeverTakesAClosedHandlesValue)$|Texts/FormatTable\.FormatsAsWindowsWould/hs_(utf8|invalid_byte))'

step "Program files"
"$ROOT/scripts/windows-check-exe.sh" "$BIN/Velastro.exe"
"$ROOT/scripts/windows-check-exe.sh" "$BIN/Velastro-sim.exe"
"$ROOT/scripts/windows-make-icon.sh" --check
# The cross-compiler's library (GCC 12) has no native wait on Windows: its
# std::latch, barrier and semaphores can sleep forever (a test hung on one
# under Wine). Nothing in the tree may use them.
# (grep over the sources, not git grep: the check must hold in an exported tree too.)
if grep -rnE --include='*.cpp' --include='*.h' --exclude-dir=build --exclude-dir=.git \
    'std::(latch|barrier|counting_semaphore|binary_semaphore)\b|#include <(latch|barrier|semaphore)>' "$ROOT"; then
  fail "the waits above can hang in the Windows build: use a mutex and a condition variable"
fi

step "Wine prefix"
wine_prepare_prefix
wine_start_server
trap wine_stop_server EXIT

step "Cross-built tests under Wine"
# As in the other stages, a failing test runs once more before it counts, and
# is named (scripts/retried-tests.py; the test command lists them at its end).
tests_rc=0
(cd "$BUILD" && ctest --output-on-failure --timeout 120 -j "$JOBS" --repeat until-pass:2 -E "$POSIX_ONLY") || tests_rc=$?
python3 "$ROOT/scripts/retried-tests.py" windows "$BUILD"
[ "$tests_rc" = 0 ] || fail "cross-built tests failed"

step "Velastro-sim.exe: ten boards, the example bench"
python3 "$ROOT/examples/make-images.py"
run=$BUILD/sim-run
rm -rf "$run" && mkdir -p "$run"
mark=$run/mid-run
(
  cd "$run"
  # 2 MB/s holds each board about five seconds in its "system" flash.
  VELASTRO_TEST_SCRIPT=$(winepath -w "$ROOT/examples/bench.cfg") \
  VELASTRO_TEST_MARK=$(winepath -w "$mark") VELASTRO_TEST_LINK_RATE=2000000 \
  VELASTRO_RECORDS=$(winepath -w "$run/records.sqlite") \
    timeout 300 wine "$BIN/Velastro-sim.exe"
) &
sim=$!
for _ in $(seq 600); do [ -f "$mark" ] && break; kill -0 "$sim" 2>/dev/null || break; sleep 0.2; done
[ -f "$mark" ] || fail "the run never reached its middle"
wine_screenshot "$ROOT/docs/velastro-wine-run.png"
wait "$sim" || fail "Velastro-sim.exe ended with $?"
wine_check_exit_lines "$run/Logs" 10

step "Velastro-sim.exe: Start with no script chosen"
(VELASTRO_TEST_CLICK=start timeout 120 wine "$BIN/Velastro-sim.exe") &
box=$!
timeout 60 xdotool search --sync --name '^Error!!$' >/dev/null || fail "no box came up"
sleep 1
wine_screenshot "$ROOT/docs/velastro-wine-korean.png"
kill "$box" 2>/dev/null || true
wait "$box" 2>/dev/null || true

step "velastro-cli.exe: the same bench without a window"
cli_exe=$BUILD/cli/velastro-cli.exe
cli=$BUILD/cli-run
script=$(winepath -w "$ROOT/examples/bench.cfg")
rm -rf "$cli" && mkdir -p "$cli"
# Runs velastro-cli.exe in $cli; its output (without the console's carriage
# returns) goes to $cli/out, its exit code to $rc.
cli_run() {
  rc=0
  (cd "$cli" && timeout 300 wine "$cli_exe" "$@" >"$cli/out.raw" 2>&1) || rc=$?
  tr -d '\r' <"$cli/out.raw" >"$cli/out"
}
cli_run run "$script" --sim 10 --fast-clock -q
[ "$rc" = 0 ] || fail "velastro-cli.exe run --sim 10 ended with $rc: $(cat "$cli/out")"
wine_check_exit_lines "$cli/Logs" 10
# The window's ten-board run above left a row per board in its records file.
cli_run records --records "$(winepath -w "$run/records.sqlite")" --json
[ "$rc" = 0 ] || fail "velastro-cli.exe records ended with $rc: $(cat "$cli/out")"
rows=$(grep -c '"flash_id"' "$cli/out" || true)
done_rows=$(grep '"program": "Velastro"' "$cli/out" | grep -c '"result": "done"' || true)
ports=$(grep -o '"port": "COM[0-9]*"' "$cli/out" | sort -u | wc -l)
serials=$(grep -o '"serial": "SIM[0-9]*"' "$cli/out" | sort -u | wc -l)
[ "$rows" = 10 ] && [ "$ports" = 10 ] && [ "$done_rows" = 10 ] && [ "$serials" = 10 ] ||
  fail "the window's records hold $rows row(s) on $ports port(s) with $serials serial(s), $done_rows done: $(cat "$cli/out")"
cli_run check "$script"
[ "$rc" = 0 ] && grep -q 'download .*boot\.img' "$cli/out" || fail "velastro-cli.exe check ended with $rc: $(cat "$cli/out")"
# Without --sim the command line is on the real driver: no board of its class here.
cli_run list
[ "$rc" = 0 ] && grep -qx '0 board(s)' "$cli/out" || fail "velastro-cli.exe list ended with $rc: $(cat "$cli/out")"
cli_run run "$script"
[ "$rc" = 1 ] && grep -qx 'no boards were listed' "$cli/out" || fail "velastro-cli.exe run without boards ended with $rc: $(cat "$cli/out")"

step "done"
