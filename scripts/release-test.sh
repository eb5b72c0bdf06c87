#!/usr/bin/env bash
# The release step of the test command (as root): makes a release with a
# throwaway code-signing certificate made on the spot and checks what a user
# gets from it:
#  - an unsigned release needs --unsigned, and a key that is not RSA is refused;
#  - dist/ holds the zip, the .deb and SHA256SUMS, and the sums hold;
#  - the zip and the .deb hold exactly their lists of files;
#  - both .exe files verify against the throwaway certificate, not against
#    another one, and a copy with one byte changed after signing fails;
#  - the signed Velastro.exe opens its window under Xvfb and Wine and, closed
#    with Esc, ends with exit code 0;
#  - the .deb installs, velastro-cli --version and check on the installed
#    example work, and a purge leaves none of the package's own paths.
#  - signing with a key on a PKCS#11 token (a software token made here)
#    gives files that verify too.
# No server is contacted: no time stamp is asked for, and the release runs
# in a network namespace without a network where the system allows one.
# The Wine prefix is the Windows step's (build/mingw/wine, made if missing;
# VX_RELEASE_WINEPREFIX picks another).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

[ "$(id -u)" = 0 ] || { echo "release-test: installing the .deb needs root" >&2; exit 1; }
# Every Wine process of one server must see the same display: one xvfb-run for all.
if [ -z "${VX_WINE_DISPLAY_READY:-}" ]; then
  exec env VX_WINE_DISPLAY_READY=1 xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

started=$(date +%s)
step() { printf '== %s (%ss)\n' "$*" "$(($(date +%s) - started))"; }
fail() { echo "release-test: $*" >&2; exit 1; }

read -r full_version <VERSION
VERSION=${full_version%.*}
ZIP=dist/velastro-$VERSION-win64.zip
DEB=dist/velastro-cli_${VERSION}_amd64.deb
TMP=$(mktemp -d)
installed=0
cleanup() {
  [ "$installed" = 0 ] || dpkg -P velastro-cli >/dev/null 2>&1 || true
  declare -F wine_stop_server >/dev/null && wine_stop_server
  rm -rf "$TMP"
}
trap cleanup EXIT

step "An incomplete signing set is refused before anything is built"
if out=$(env -u VELASTRO_SIGN_KEY -u VELASTRO_SIGN_PKCS12 VELASTRO_SIGN_CERT=/nonexistent scripts/release.sh 2>&1); then
  fail "release.sh took a certificate without its key"
fi
grep -q 'go together' <<<"$out" || fail "release.sh said: $out"

step "An unsigned release is refused unless --unsigned says so"
if out=$(env -u VELASTRO_SIGN_CERT -u VELASTRO_SIGN_KEY -u VELASTRO_SIGN_PKCS12 scripts/release.sh 2>&1); then
  fail "release.sh made an unsigned release without --unsigned"
fi
grep -q -- '--unsigned' <<<"$out" || fail "release.sh said: $out"

step "Throwaway certificates"
# The passphrase file ends with a line end, as an editor leaves it.
head -c 24 /dev/urandom | base64 >"$TMP/pass"
for name in signer stranger; do
  openssl req -x509 -newkey rsa:3072 -sha256 -days 2 -subj "/CN=Velastro throwaway $name" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
    -passout "file:$TMP/pass" -keyout "$TMP/$name.key" -out "$TMP/$name.pem" 2>/dev/null
done

step "A key that is not RSA is refused"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -sha256 -days 2 \
  -subj "/CN=Velastro throwaway ec" -addext "extendedKeyUsage=codeSigning" \
  -keyout "$TMP/ec.key" -out "$TMP/ec.pem" 2>/dev/null
if out=$(env -u VELASTRO_SIGN_PKCS12 VELASTRO_SIGN_CERT="$TMP/ec.pem" VELASTRO_SIGN_KEY="$TMP/ec.key" \
           scripts/release.sh 2>&1); then
  fail "release.sh signed with an EC key"
fi
grep -q 'not RSA' <<<"$out" || fail "release.sh said: $out"

step "Release, signed"
isolate=()
if unshare --net true 2>/dev/null; then isolate=(unshare --net); else echo "(no network namespace here: the release runs with the network)"; fi
env -u VELASTRO_TSA_URL -u VELASTRO_SIGN_PKCS12 VELASTRO_SIGN_CERT="$TMP/signer.pem" VELASTRO_SIGN_KEY="$TMP/signer.key" \
  VELASTRO_SIGN_PASS_FILE="$TMP/pass" VELASTRO_SIGN_CAFILE="$TMP/signer.pem" \
  "${isolate[@]}" scripts/release.sh >"$TMP/release.log" 2>&1 || { cat "$TMP/release.log"; fail "release.sh failed"; }
grep -qx 'The Windows programs are signed, without a time stamp.' "$TMP/release.log" \
  || fail "release.sh does not say it signed: $(tail -3 "$TMP/release.log")"

step "dist/ and SHA256SUMS"
[ "$(cd dist && ls | LC_ALL=C sort | tr '\n' ' ')" = "SHA256SUMS $(basename "$ZIP") $(basename "$DEB") " ] \
  || fail "dist/ holds: $(ls dist)"
(cd dist && sha256sum --strict -c SHA256SUMS) || fail "SHA256SUMS does not hold"

step "The zip's files"
top=velastro-$VERSION-win64
expected="$top/NOTICES.txt $top/README.md $top/README.txt $top/Velastro.exe $top/examples/bench.cfg $top/examples/make-images.py $top/velastro-cli.exe "
[ "$(unzip -Z1 "$ZIP" | LC_ALL=C sort | tr '\n' ' ')" = "$expected" ] || fail "the zip holds: $(unzip -Z1 "$ZIP")"
unzip -q "$ZIP" -d "$TMP/zip"
WIN=$TMP/zip/$top
grep -q 'GCC RUNTIME LIBRARY EXCEPTION' "$WIN/NOTICES.txt" && grep -q 'winpthreads' "$WIN/NOTICES.txt" \
  || fail "NOTICES.txt lacks a notice"

step "Signatures"
verify() { osslsigncode verify -CAfile "$1" -in "$2" >"$TMP/verify.out" 2>&1; }
for exe in Velastro.exe velastro-cli.exe; do
  verify "$TMP/signer.pem" "$WIN/$exe" || fail "$exe does not verify: $(cat "$TMP/verify.out")"
  ! verify "$TMP/stranger.pem" "$WIN/$exe" || fail "$exe verifies against a certificate that did not sign it"
done
# One byte of the program's code (well before the signature at the end) changed.
cp "$WIN/Velastro.exe" "$TMP/changed.exe"
python3 - "$TMP/changed.exe" <<'PY'
import sys
with open(sys.argv[1], "r+b") as f:
    f.seek(0, 2)
    at = f.tell() // 4
    f.seek(at)
    b = f.read(1)
    f.seek(at)
    f.write(bytes([b[0] ^ 0x01]))
PY
! verify "$TMP/signer.pem" "$TMP/changed.exe" || fail "a changed Velastro.exe still verifies"

step "The signed Velastro.exe under Wine"
export WINEPREFIX=${VX_RELEASE_WINEPREFIX:-$ROOT/build/mingw/wine} WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# shellcheck source=scripts/windows-wine.sh
source "$ROOT/scripts/windows-wine.sh"
wine_prepare_prefix
wine_start_server
mkdir -p "$TMP/run"
(cd "$TMP/run" && timeout 120 wine "$WIN/Velastro.exe") &
app=$!
window=$(timeout 60 xdotool search --sync --name '^Velastro v') || fail "no window came up"
window=${window%%$'\n'*}
sleep 1
wine_screenshot "$ROOT/build/release-pkg-stage/window.png"
xdotool windowfocus --sync "$window" key Escape
rc=0
wait "$app" || rc=$?
[ "$rc" = 0 ] || fail "Velastro.exe ended with $rc (124: it did not close)"

step "The .deb installed"
! dpkg -s velastro-cli >/dev/null 2>&1 || fail "velastro-cli is installed already: purge it first"
mapfile -t paths < <(dpkg-deb -c "$DEB" | awk '{print $6}' | sed -e 's|^\./|/|' -e 's|/$||' | grep -vx '/\?')
expected_files="/usr/bin/velastro-cli /usr/share/doc/velastro-cli/changelog.gz /usr/share/doc/velastro-cli/copyright \
/usr/share/doc/velastro-cli/examples/bench.cfg /usr/share/doc/velastro-cli/examples/make-images.py \
/usr/share/doc/velastro-cli/README.md.gz /usr/share/man/man1/velastro-cli.1.gz"
[ -f cli/completion/velastro-cli ] && expected_files+=" /usr/share/bash-completion/completions/velastro-cli"
files=$(dpkg-deb -c "$DEB" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|' | LC_ALL=C sort | tr '\n' ' ')
[ "$files" = "$(tr ' ' '\n' <<<"$expected_files" | LC_ALL=C sort | tr '\n' ' ')" ] || fail "the .deb holds: $files"
# The package's own paths are those not there before it: /usr and the like stay.
own=()
for p in "${paths[@]}"; do [ -e "$p" ] || [ -L "$p" ] || own+=("$p"); done
[ ${#own[@]} -gt 0 ] || fail "every path of the .deb exists already"
installed=1
dpkg -i "$DEB" >/dev/null || fail "dpkg -i failed"
[ "$(command -v velastro-cli)" = /usr/bin/velastro-cli ] || fail "velastro-cli is not /usr/bin/velastro-cli"
[ "$(velastro-cli --version)" = "velastro-cli $VERSION" ] || fail "velastro-cli --version says: $(velastro-cli --version)"
# Whole reads: grep -q stops at its match and zcat, cut off mid-write, fails the pipe.
zhas() { zcat "$1" | grep -c -e "$2" >/dev/null; }
zhas /usr/share/man/man1/velastro-cli.1.gz "^\.TH VELASTRO-CLI \"1\".*$VERSION" || fail "the manual page names no version $VERSION"
# What a user who has only the package needs to write a script and read a run.
for section in "SCRIPT LANGUAGE" "EXIT STATUS" ENVIRONMENT EXAMPLES "SEE ALSO"; do
  zhas /usr/share/man/man1/velastro-cli.1.gz "^\.SH \"\?$section\"\?$" || fail "the manual page has no $section"
done
zhas /usr/share/doc/velastro-cli/README.md.gz '^## The script language' || fail "the README in the .deb has no script language"
grep -q '^No licence yet' /usr/share/doc/velastro-cli/copyright && grep -q 'GCC RUNTIME LIBRARY EXCEPTION' /usr/share/doc/velastro-cli/copyright \
  || fail "the copyright file lacks what it must say"
examples=/usr/share/doc/velastro-cli/examples
mkdir -p "$TMP/bench"
(cd "$TMP/bench" && python3 "$examples/make-images.py" images)
rc=0
(cd "$TMP/bench" && velastro-cli check "$examples/bench.cfg") >"$TMP/check.out" 2>&1 || rc=$?
[ "$rc" = 0 ] && grep -q 'download .*boot\.img' "$TMP/check.out" || fail "velastro-cli check ended with $rc: $(cat "$TMP/check.out")"
[ ! -e "$examples/images" ] || fail "the example wrote into $examples"

step "The .deb purged"
dpkg -P velastro-cli >/dev/null || fail "dpkg -P failed"
installed=0
for p in "${own[@]}"; do
  ! [ -e "$p" ] && ! [ -L "$p" ] || fail "$p is left after the purge"
done

step "Release, signed with a key on a PKCS#11 token"
# A software token stands in for the hardware one; the key never leaves it.
module=/usr/lib/softhsm/libsofthsm2.so
[ -f "$module" ] || fail "no $module: run scripts/setup.sh"
export SOFTHSM2_CONF=$TMP/softhsm2.conf
mkdir -p "$TMP/tokens"
printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' "$TMP/tokens" >"$SOFTHSM2_CONF"
pin=$RANDOM$RANDOM
echo "$pin" >"$TMP/pin"
openssl req -x509 -newkey rsa:3072 -nodes -sha256 -days 2 -subj "/CN=Velastro throwaway token signer" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
  -keyout "$TMP/token.key" -out "$TMP/token.pem" 2>/dev/null
softhsm2-util --init-token --free --label velastro-test --so-pin "$pin" --pin "$pin" >/dev/null
softhsm2-util --import "$TMP/token.key" --token velastro-test --label signer --id 01 --pin "$pin" >/dev/null
rm "$TMP/token.key"
env -u VELASTRO_TSA_URL -u VELASTRO_SIGN_PKCS12 -u VELASTRO_PKCS11_ENGINE VELASTRO_SIGN_CERT="$TMP/token.pem" \
  VELASTRO_SIGN_KEY="pkcs11:token=velastro-test;object=signer;type=private" VELASTRO_PKCS11_MODULE="$module" \
  VELASTRO_SIGN_PASS_FILE="$TMP/pin" "${isolate[@]}" scripts/release.sh >"$TMP/release.log" 2>&1 \
  || { cat "$TMP/release.log"; fail "release.sh failed with the token"; }
rm -rf "$TMP/zip"
unzip -q "$ZIP" -d "$TMP/zip"
for exe in Velastro.exe velastro-cli.exe; do
  verify "$TMP/token.pem" "$WIN/$exe" || fail "$exe signed on the token does not verify: $(cat "$TMP/verify.out")"
  ! verify "$TMP/signer.pem" "$WIN/$exe" || fail "$exe verifies against the file key's certificate"
done

step "done"
