#!/usr/bin/env bash
# Checks that a program is a 64-bit Windows GUI executable that needs no DLL
# beyond the system's own (no libstdc++, libgcc or winpthread beside it).
# Usage: scripts/windows-check-exe.sh path/to/Program.exe
set -euo pipefail
exe=$1
kind=$(file -b "$exe")
case "$kind" in
  "PE32+ executable (GUI) x86-64"*) ;;
  *) echo "$exe: expected a PE32+ GUI x86-64 executable, file says: $kind" >&2; exit 1 ;;
esac
system_dlls='^(kernel32|user32|gdi32|comctl32|comdlg32|shell32|shlwapi|ole32|oleaut32|setupapi|advapi32|msvcrt|ucrtbase|version|ws2_32)\.dll$'
bad=0
while read -r dll; do
  if ! [[ "${dll,,}" =~ $system_dlls ]]; then
    echo "$exe needs $dll, which is not part of Windows" >&2
    bad=1
  fi
done < <(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
[ "$bad" = 0 ] || exit 1
echo "$exe: $kind; DLLs: $(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr '\n' ' ')"
