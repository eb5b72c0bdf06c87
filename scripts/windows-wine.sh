# Wine helpers for the Windows test scripts (sourced; WINEPREFIX set by the caller).
#
# Debian's Wine does not find its own fonts, and Korean shows as boxes until a
# font link names a Korean font. The main dialog asks for "@굴림체", which Wine
# lacks: it is mapped to an installed Korean monospace font. With no window
# manager under Xvfb, Wine draws the captions itself (Decorated=N) and closing
# a window does not wait for one (Managed=N). Wine's own visual theme is
# switched off: with it every log line costs the dialog hundreds of round trips
# to the Wine server, and ten busy boards keep the window from repainting.

wine_prepare_prefix() {
  local ready=$WINEPREFIX/.velastro-ready
  if [ ! -f "$ready" ]; then
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1
    wineserver -w
    cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
    touch "$ready"
  fi
  # The settings are applied at every run, so a changed setting reaches a made prefix.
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
    r"[HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\ThemeManager]",
    '"ThemeActive"="0"',
    "",
]
with open(sys.argv[1], "wb") as f:
    f.write(b"\xff\xfe" + "\r\n".join(lines).encode("utf-16-le"))
PY
  wine regedit /S "$reg" >/dev/null 2>&1
  wineserver -w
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

# Saves the windows on the screen, without the empty desktop around them, as
# PNG file $1 (no time stamps in the file, so equal pictures are equal files).
wine_screenshot() {
  local raw
  raw=$(mktemp --suffix=.png)
  import -window root "$raw"
  mkdir -p "$(dirname "$1")"
  convert "$raw" -trim +repage -strip "$1"
  rm -f "$raw"
}

# Checks the one log file of a run (UTF-16LE) for every board's exit line.
# $1: the Logs folder; $2: the number of boards (ports COM10, COM11, ...).
wine_check_exit_lines() {
  local logs=$1 boards=$2 files text port missing=0
  files=$(find "$logs" -name '*.log' | wc -l)
  [ "$files" = 1 ] || { echo "expected one log file in $logs, found $files" >&2; return 1; }
  text=$(iconv -f UTF-16LE -t UTF-8 "$logs"/*.log)
  for ((i = 0; i < boards; i++)); do
    port=COM$((10 + i))
    if ! grep -qF "[$port]Write thread Exit##################" <<<"$text"; then
      echo "no exit line of $port in the log" >&2
      missing=1
    fi
  done
  return "$missing"
}
