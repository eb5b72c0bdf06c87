# Wine helpers for the Windows test scripts (sourced; WINEPREFIX set by the caller).
#
# Debian's Wine does not find its own fonts, and Korean shows as boxes until a
# font link names a Korean font. The main dialog asks for "@굴림체", which Wine
# lacks: it is mapped to an installed Korean monospace font. With no window
# manager under Xvfb, Wine draws the captions itself (Decorated=N) and closing
# a window does not wait for one (Managed=N).

wine_prepare_prefix() {
  local ready=$WINEPREFIX/.velastro-ready
  [ -f "$ready" ] && return 0
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wineserver -w
  cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
  local reg=$WINEPREFIX/velastro.reg
  python3 - "$reg" <<'PY'
import sys
def multi(*items):
    data = "".join(s + "\0" for s in items) + "\0"
    return "hex(7):" + ",".join("%02x" % b for b in data.encode("utf-16-le"))
link = multi("NanumGothic.ttf,NanumGothic")
bold = multi("NanumGothicBold.ttf,NanumGothic Bold", "NanumGothic.ttf,NanumGothic")
lines = [
    "Windows Registry Editor Version 5.00", "",
    r"[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink]",
    '"Tahoma"=' + link,
    '"Tahoma Bold"=' + bold,
    '"MS Shell Dlg"=' + link,
    '"MS Shell Dlg 2"=' + link,
    '"Microsoft Sans Serif"=' + link,
    "",
    r"[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes]",
    '"@굴림체"="NanumGothicCoding"',
    '"굴림체"="NanumGothicCoding"',
    "",
    r"[HKEY_CURRENT_USER\Software\Wine\X11 Driver]",
    '"Decorated"="N"',
    '"Managed"="N"',
    "",
]
with open(sys.argv[1], "wb") as f:
    f.write(b"\xff\xfe" + "\r\n".join(lines).encode("utf-16-le"))
PY
  wine regedit /S "$reg" >/dev/null 2>&1
  wineserver -w
  touch "$ready"
}

# CTest must not start the server: it would wait on the server's output pipe.
wine_start_server() {
  wineserver -k 2>/dev/null || true
  wineserver -w
  wineserver -p
  wine cmd /c exit </dev/null >/dev/null 2>&1
}

wine_stop_server() {
  wineserver -k 2>/dev/null || true
}
