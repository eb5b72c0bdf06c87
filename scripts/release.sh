#!/usr/bin/env bash
# Makes a release of this checkout into dist/, from build trees made afresh
# (build/release-pkg-*):
#   velastro-<v>-win64.zip      Velastro.exe, velastro-cli.exe, the examples,
#                               README.txt and NOTICES.txt, in one folder
#   velastro-cli_<v>_amd64.deb  velastro-cli for Debian 12 and later
#   SHA256SUMS                  over both
# <v> is the first three numbers of the file VERSION.
#
# Both .exe files are signed with Authenticode when a certificate is given in
# the environment. Nothing of it belongs in the repository, and no secret goes
# on a command line (where any user could read it):
#   VELASTRO_SIGN_CERT       the certificate with its chain (PEM or DER), or a
#                            PKCS#11 URI ("pkcs11:...") of the one on a token
#   VELASTRO_SIGN_KEY        its private key file, or a PKCS#11 URI
#   VELASTRO_SIGN_PKCS12     instead of the two above: one PKCS#12 file
#   VELASTRO_SIGN_PASS_FILE  a file holding the key's passphrase or the token's PIN
#   VELASTRO_PKCS11_MODULE   the token's PKCS#11 module (needed with a pkcs11: key)
#   VELASTRO_PKCS11_ENGINE   OpenSSL's pkcs11 engine, where OpenSSL does not find it
#   VELASTRO_TSA_URL         an RFC 3161 time-stamp server; without it no time stamp
#   VELASTRO_SIGN_CAFILE     trust anchors to verify the signed files against
#                            (and VELASTRO_TSA_CAFILE for the time stamp's)
# The key must be RSA: Smart App Control trusts no other kind of signature.
# Without a certificate the script refuses to make a release, unless it is
# told so explicitly with --unsigned (for a test build: Windows warns before
# it runs an unsigned program, and Smart App Control blocks it).
# VELASTRO_MAINTAINER names the package's maintainer (default: the author of
# the last commit). JOBS=N limits the build's parallelism.
set -euo pipefail
UNSIGNED=0
for arg in "$@"; do
  case "$arg" in
    --unsigned) UNSIGNED=1 ;;
    *) echo "release: unknown argument '$arg' (the one argument is --unsigned)" >&2; exit 2 ;;
  esac
done
# Paths given relative to where the script was started from.
for var in VELASTRO_SIGN_CERT VELASTRO_SIGN_KEY VELASTRO_SIGN_PKCS12 VELASTRO_SIGN_PASS_FILE \
           VELASTRO_PKCS11_MODULE VELASTRO_SIGN_CAFILE VELASTRO_TSA_CAFILE; do
  case "${!var:-}" in
    "" | /* | pkcs11:*) ;;
    *) export "$var=$(realpath -m -- "${!var}")" ;;
  esac
done
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=${JOBS:-$(nproc)}
DIST=$ROOT/dist
LINUX_BUILD=$ROOT/build/release-pkg-linux
MINGW_BUILD=$ROOT/build/release-pkg-mingw
STAGE=$ROOT/build/release-pkg-stage

fail() { echo "release: $*" >&2; exit 1; }
started=$SECONDS
say() { echo "== $* ($((SECONDS - started)) s)"; }

read -r FULL_VERSION <VERSION
[[ "$FULL_VERSION" =~ ^([0-9]+\.[0-9]+\.[0-9]+)\.[0-9]+$ ]] || fail "VERSION must hold four numbers, not '$FULL_VERSION'"
VERSION=${BASH_REMATCH[1]}
ZIP_NAME=velastro-$VERSION-win64
DEB_NAME=velastro-cli_${VERSION}_amd64.deb

for tool in cmake ninja x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-strip man dpkg-deb \
            dpkg-shlibdeps dpkg-buildflags lintian zip sha256sum python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing: run scripts/setup.sh as root"
done

# --- What to sign with: checked before anything is built.
SIGN=()
if [ -n "${VELASTRO_SIGN_CERT:-}${VELASTRO_SIGN_KEY:-}${VELASTRO_SIGN_PKCS12:-}" ]; then
  command -v osslsigncode >/dev/null || fail "osslsigncode is missing: run scripts/setup.sh as root"
  need_file() { [ -r "$2" ] || fail "$1 names '$2', which cannot be read"; }
  if [ -n "${VELASTRO_SIGN_PKCS12:-}" ]; then
    [ -z "${VELASTRO_SIGN_CERT:-}${VELASTRO_SIGN_KEY:-}" ] || fail "give either VELASTRO_SIGN_PKCS12 or VELASTRO_SIGN_CERT and VELASTRO_SIGN_KEY"
    need_file VELASTRO_SIGN_PKCS12 "$VELASTRO_SIGN_PKCS12"
    SIGN+=(-pkcs12 "$VELASTRO_SIGN_PKCS12")
  else
    [ -n "${VELASTRO_SIGN_CERT:-}" ] && [ -n "${VELASTRO_SIGN_KEY:-}" ] \
      || fail "VELASTRO_SIGN_CERT and VELASTRO_SIGN_KEY go together"
    if [[ "$VELASTRO_SIGN_KEY" == pkcs11:* ]]; then
      [ -n "${VELASTRO_PKCS11_MODULE:-}" ] || fail "a pkcs11: key needs VELASTRO_PKCS11_MODULE"
      need_file VELASTRO_PKCS11_MODULE "$VELASTRO_PKCS11_MODULE"
      SIGN+=(-pkcs11module "$VELASTRO_PKCS11_MODULE")
      [ -z "${VELASTRO_PKCS11_ENGINE:-}" ] || SIGN+=(-pkcs11engine "$VELASTRO_PKCS11_ENGINE")
    else
      need_file VELASTRO_SIGN_KEY "$VELASTRO_SIGN_KEY"
    fi
    if [[ "$VELASTRO_SIGN_CERT" == pkcs11:* ]]; then
      [[ "$VELASTRO_SIGN_KEY" == pkcs11:* ]] || fail "a certificate on a token needs its key on the token"
      SIGN+=(-pkcs11cert "$VELASTRO_SIGN_CERT")
    else
      need_file VELASTRO_SIGN_CERT "$VELASTRO_SIGN_CERT"
      SIGN+=(-certs "$VELASTRO_SIGN_CERT")
    fi
    SIGN+=(-key "$VELASTRO_SIGN_KEY")
  fi
  if [ -n "${VELASTRO_SIGN_PASS_FILE:-}" ]; then
    need_file VELASTRO_SIGN_PASS_FILE "$VELASTRO_SIGN_PASS_FILE"
    SIGN+=(-readpass "$VELASTRO_SIGN_PASS_FILE")
  fi
  [ -z "${VELASTRO_TSA_URL:-}" ] || SIGN+=(-ts "$VELASTRO_TSA_URL")
  SIGN+=(-h sha256 -n Velastro)
  [ "$UNSIGNED" = 0 ] || fail "--unsigned and a signing certificate contradict each other"
  # The certificate's public key says the key's kind. (One on a token is
  # read only by the signing itself.)
  if [ -n "${VELASTRO_SIGN_PKCS12:-}" ]; then
    passin=(-passin pass:)
    [ -z "${VELASTRO_SIGN_PASS_FILE:-}" ] || passin=(-passin "file:$VELASTRO_SIGN_PASS_FILE")
    cert_text=$(openssl pkcs12 -in "$VELASTRO_SIGN_PKCS12" -nokeys -clcerts "${passin[@]}" 2>/dev/null                   | openssl x509 -noout -text 2>/dev/null)       || cert_text=$(openssl pkcs12 -legacy -in "$VELASTRO_SIGN_PKCS12" -nokeys -clcerts "${passin[@]}" 2>/dev/null                        | openssl x509 -noout -text 2>/dev/null)       || fail "the certificate in VELASTRO_SIGN_PKCS12 cannot be read"
  elif [[ "$VELASTRO_SIGN_CERT" != pkcs11:* ]]; then
    cert_text=$(openssl x509 -in "$VELASTRO_SIGN_CERT" -noout -text 2>/dev/null                   || openssl x509 -inform DER -in "$VELASTRO_SIGN_CERT" -noout -text 2>/dev/null)       || fail "VELASTRO_SIGN_CERT holds no certificate that can be read"
  else
    cert_text="Public Key Algorithm: rsaEncryption"
  fi
  grep -q 'Public Key Algorithm: rsaEncryption' <<<"$cert_text" \
    || fail "the signing key is not RSA: Smart App Control accepts only RSA signatures ($(grep -m1 -o 'Public Key Algorithm: .*' <<<"$cert_text" || echo 'no key found'))"
elif [ "$UNSIGNED" = 0 ]; then
  fail "no signing certificate given (VELASTRO_SIGN_CERT and VELASTRO_SIGN_KEY, or VELASTRO_SIGN_PKCS12): Windows warns before it runs an unsigned program and Smart App Control blocks it; give --unsigned to make an unsigned release all the same"
fi

# A release is made of what is committed; say so when the tree holds more.
if git rev-parse --git-dir >/dev/null 2>&1; then
  [ -z "$(git status --porcelain --untracked-files=no)" ] \
    || echo "release: warning: the checkout has uncommitted changes; they are part of this build" >&2
  export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
  MAINTAINER=${VELASTRO_MAINTAINER:-$(git log -1 --format='%an <%ae>')}
else
  export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(date +%s)}
  MAINTAINER=${VELASTRO_MAINTAINER:-}
fi
[[ "$MAINTAINER" == *"<"*"@"*">" ]] || fail "VELASTRO_MAINTAINER must read 'Name <address>'"

rm -rf "$DIST" "$LINUX_BUILD" "$MINGW_BUILD" "$STAGE"
mkdir -p "$DIST" "$STAGE"
umask 022

# --- Builds: velastro-cli for Linux with Debian's hardening flags; the two
# Windows programs as the mingw preset makes them (so the compiler cache the
# test command filled serves them), without the tests.
say "velastro-cli for Linux"
# Debug information would only be stripped again.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g
cmake --preset release -B "$LINUX_BUILD" -DVX_BUILD_TESTS=OFF -DVX_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$LINUX_BUILD" -j "$JOBS" --target velastro-cli
CLI=$LINUX_BUILD/cli/velastro-cli
[ "$("$CLI" --version)" = "velastro-cli $VERSION" ] || fail "velastro-cli --version says '$("$CLI" --version)', not $VERSION"

say "Velastro.exe and velastro-cli.exe"
scripts/windows-deps.sh
cmake --preset mingw -B "$MINGW_BUILD" -DVX_BUILD_TESTS=OFF >/dev/null
cmake --build "$MINGW_BUILD" -j "$JOBS" --target Velastro velastro-cli

# Fills the @NAME@ places of a template ($1) with NAME=value pairs.
fill() {
  local template=$1 args=() pair value
  shift
  for pair in "$@"; do
    value=$(printf '%s' "${pair#*=}" | sed 's/[\\|&]/\\&/g')
    args+=(-e "s|@${pair%%=*}@|$value|g")
  done
  sed "${args[@]}" "$template"
}
# Files whose time is the last commit's, so equal sources make equal archives.
stamp() { find "$@" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +; }
# Windows users read text files in Notepad: CR LF line ends.
crlf() { sed 's/\r*$/\r/' "$1" >"$2"; }

# --- The zip.
say "$ZIP_NAME.zip"
WIN=$STAGE/$ZIP_NAME
mkdir -p "$WIN/examples"
for exe in "$MINGW_BUILD/platform/win32/Velastro.exe" "$MINGW_BUILD/cli/velastro-cli.exe"; do
  x86_64-w64-mingw32-strip --strip-all -o "$WIN/$(basename "$exe")" "$exe"
done
scripts/windows-check-exe.sh "$WIN/Velastro.exe" >/dev/null
if [ ${#SIGN[@]} -gt 0 ]; then
  for exe in "$WIN/Velastro.exe" "$WIN/velastro-cli.exe"; do
    osslsigncode sign "${SIGN[@]}" -in "$exe" -out "$exe.signed" >/dev/null || fail "signing $(basename "$exe") failed"
    mv "$exe.signed" "$exe"
    if [ -n "${VELASTRO_SIGN_CAFILE:-}" ]; then
      verify=(-CAfile "$VELASTRO_SIGN_CAFILE")
      [ -z "${VELASTRO_TSA_CAFILE:-}" ] || verify+=(-TSA-CAfile "$VELASTRO_TSA_CAFILE")
      osslsigncode verify "${verify[@]}" -in "$exe" >/dev/null || fail "the signature of $(basename "$exe") does not verify"
    fi
  done
  if [ -n "${VELASTRO_TSA_URL:-}" ]; then signed="signed, time-stamped by $VELASTRO_TSA_URL"; else signed="signed, without a time stamp"; fi
else
  signed="NOT signed (--unsigned): Windows warns before it runs them, and Smart App Control blocks them"
fi
fill packaging/windows/README.txt VERSION="$VERSION" >"$STAGE/README.txt"
crlf "$STAGE/README.txt" "$WIN/README.txt"
python3 packaging/notices.py windows >"$STAGE/NOTICES.txt"
crlf "$STAGE/NOTICES.txt" "$WIN/NOTICES.txt"
crlf README.md "$WIN/README.md"
cp examples/bench.cfg examples/make-images.py "$WIN/examples/"
chmod 0644 "$WIN"/*.txt "$WIN/README.md" "$WIN/examples"/*
stamp "$WIN"
(cd "$STAGE" && find "$ZIP_NAME" -type f | LC_ALL=C sort | zip -q -X -D "$DIST/$ZIP_NAME.zip" -@)

# --- The Debian package.
say "$DEB_NAME"
DEB=$STAGE/deb
DOC=$DEB/usr/share/doc/velastro-cli
mkdir -p "$DEB/DEBIAN" "$DEB/usr/bin" "$DEB/usr/share/man/man1" "$DOC/examples"
install -m 0755 "$CLI" "$DEB/usr/bin/velastro-cli"
strip --remove-section=.comment --remove-section=.note "$DEB/usr/bin/velastro-cli"
install -m 0644 examples/bench.cfg examples/make-images.py "$DOC/examples/"
if [ -f cli/completion/velastro-cli ]; then
  install -D -m 0644 cli/completion/velastro-cli "$DEB/usr/share/bash-completion/completions/velastro-cli"
fi
year=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y)
{
  fill packaging/debian/copyright VERSION="$VERSION" YEAR="$year"
  python3 packaging/notices.py linux
} >"$DOC/copyright"
fill packaging/debian/changelog VERSION="$VERSION" MAINTAINER="$MAINTAINER" \
     DATE="$(LC_ALL=C date -u -R -d "@$SOURCE_DATE_EPOCH")" | gzip -9n >"$DOC/changelog.gz"

# The manual page, a source of its own; man reads it with its warnings on and
# any warning stops the release.
fill packaging/debian/velastro-cli.1 VERSION="$VERSION" DATE="$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%d)" \
  >"$STAGE/velastro-cli.1"
man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$STAGE/velastro-cli.1" 2>&1 >/dev/null)
[ -z "$man_warnings" ] || fail "the manual page has warnings: $man_warnings"
gzip -9n <"$STAGE/velastro-cli.1" >"$DEB/usr/share/man/man1/velastro-cli.1.gz"
# The README teaches the script language, the summary and the JSON.
gzip -9n <README.md >"$DOC/README.md.gz"

# Depends: the shared libraries velastro-cli needs, with the versions their
# packages promise (dpkg-shlibdeps reads debian/control, hence the folder).
mkdir -p "$STAGE/shlibs/debian"
printf 'Source: velastro\n\nPackage: velastro-cli\nArchitecture: amd64\n' >"$STAGE/shlibs/debian/control"
depends=$(cd "$STAGE/shlibs" && dpkg-shlibdeps -O "$DEB/usr/bin/velastro-cli" | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || fail "dpkg-shlibdeps found no dependencies of velastro-cli"
# libpq is opened only when a line's database is named, so no scan finds it.
if grep -q 'libpq\.so\.5' "$DEB/usr/bin/velastro-cli"; then depends="$depends, libpq5"; fi
fill packaging/debian/control VERSION="$VERSION" MAINTAINER="$MAINTAINER" DEPENDS="$depends" \
     INSTALLED_SIZE="$(du -k -s --exclude=DEBIAN "$DEB" | cut -f1)" >"$DEB/DEBIAN/control"
(cd "$DEB" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum >DEBIAN/md5sums)
chmod 0644 "$DEB/DEBIAN/control" "$DEB/DEBIAN/md5sums"
stamp "$DEB"
dpkg-deb --root-owner-group -Zxz --build "$DEB" "$DIST/$DEB_NAME" >/dev/null
say "lintian $DEB_NAME"
lintian --fail-on error "$DIST/$DEB_NAME" || fail "lintian reports errors"

(cd "$DIST" && sha256sum "$ZIP_NAME.zip" "$DEB_NAME" >SHA256SUMS)
say "dist/: $(cd "$DIST" && echo *)"
echo "The Windows programs are $signed."
