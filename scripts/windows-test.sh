#!/usr/bin/env bash
# The Windows step of the test command: cross-builds the mingw preset, then,
# under one Xvfb display and one Wine server, runs the cross-built tests (the
# named-pipe tests of the Win32 transfer code among them) and Velastro-sim.exe
# on ten simulated boards, and saves the screenshots in docs/.
#
#   ./scripts/windows-test.sh            # build and test
#   JOBS=2 ./scripts/windows-test.sh
#
# The Wine prefix (about 700 MB) lives in build/mingw/wine and is made once.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=$ROOT/build/mingw
JOBS=${JOBS:-$(nproc)}

# Every Wine process of one server must see the same display: one xvfb-run for all.
if [ -z "${VX_WINE_DISPLAY_READY:-}" ]; then
  cmake --preset mingw >/dev/null
  cmake --build "$BUILD" -j "$JOBS"
  exec env VX_WINE_DISPLAY_READY=1 xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

export WINEPREFIX=$BUILD/wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
source "$ROOT/scripts/windows-wine.sh"

started=$(date +%s)
step() { printf '== %s (%ss)\n' "$*" "$(( $(date +%s) - started ))"; }

step "Wine prefix"
wine_prepare_prefix
wine_start_server
trap wine_stop_server EXIT

step "Velastro.exe is one 64-bit GUI program needing only system DLLs"
"$ROOT/scripts/windows-check-exe.sh" "$BUILD/platform/win32/Velastro.exe"

step "Cross-built tests under Wine"
(cd "$BUILD" && ctest --output-on-failure --timeout 120 -j "$JOBS")

step "done"
