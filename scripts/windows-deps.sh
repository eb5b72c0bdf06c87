#!/usr/bin/env bash
# Builds the C libraries that the Windows programs link statically, from
# Debian's own source packages, with the mingw-w64 toolchain. Debian ships no
# mingw builds of them. Built once per clone into build/deps-mingw (include/,
# lib/), which the mingw preset, the Windows test stage and the release all
# use; a library already built at its Debian version is not built again.
#
#   scripts/windows-deps.sh            (JOBS=N to limit the parallelism)
#
# Sources come from `apt-get source`, which needs a deb-src entry:
# scripts/setup.sh adds one. To add a library: a build_<name> function that
# installs into $PREFIX, and its source package in LIBRARIES below.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
PREFIX=$ROOT/build/deps-mingw
WORK=$ROOT/build/deps-mingw-src
JOBS=${JOBS:-$(nproc)}
HOST=x86_64-w64-mingw32
CC=$HOST-gcc
AR=$HOST-ar
RANLIB=$HOST-ranlib

# source package -> build function
LIBRARIES=(libzstd:build_zstd zlib:build_zlib xz-utils:build_xz sqlite3:build_sqlite)

fail() { echo "windows-deps: $*" >&2; exit 1; }
command -v "$CC" >/dev/null || fail "$CC is missing (scripts/setup.sh installs the mingw-w64 toolchain)"

build_zstd() {
  make -C lib -j"$JOBS" libzstd.a CC="$CC" AR="$AR" ZSTD_LEGACY_SUPPORT=0 >/dev/null
  install -m 644 lib/libzstd.a "$PREFIX/lib/"
  install -m 644 lib/zstd.h lib/zstd_errors.h lib/zdict.h "$PREFIX/include/"
}

build_zlib() {
  CHOST=$HOST ./configure --static --prefix="$PREFIX" >/dev/null
  make -j"$JOBS" libz.a >/dev/null
  install -m 644 libz.a "$PREFIX/lib/"
  install -m 644 zlib.h zconf.h "$PREFIX/include/"
}

build_xz() {
  ./configure --host=$HOST --prefix="$PREFIX" --disable-shared --enable-static --disable-xz --disable-xzdec \
    --disable-lzmadec --disable-lzmainfo --disable-lzma-links --disable-scripts --disable-doc --disable-nls \
    >/dev/null
  make -C src/liblzma -j"$JOBS" >/dev/null
  install -m 644 src/liblzma/.libs/liblzma.a "$PREFIX/lib/"
  mkdir -p "$PREFIX/include/lzma"
  install -m 644 src/liblzma/api/lzma.h "$PREFIX/include/"
  install -m 644 src/liblzma/api/lzma/*.h "$PREFIX/include/lzma/"
}

# Debian's tarball is SQLite's full source tree: the one-file amalgamation is
# made by its own build (tclsh, Debian's tcl) for this machine, then compiled
# for Windows. Threads as the records use them (a connection of its own per
# thread, serialized); no loadable extensions.
build_sqlite() {
  command -v tclsh >/dev/null || fail "tclsh is missing (scripts/setup.sh installs tcl)"
  ./configure --disable-tcl >/dev/null
  make sqlite3.c >/dev/null
  "$CC" -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_DQS=0 -c sqlite3.c -o sqlite3.o
  rm -f libsqlite3.a
  "$AR" rcs libsqlite3.a sqlite3.o
  "$RANLIB" libsqlite3.a
  install -m 644 libsqlite3.a "$PREFIX/lib/"
  install -m 644 sqlite3.h sqlite3ext.h "$PREFIX/include/"
}

mkdir -p "$PREFIX/include" "$PREFIX/lib" "$WORK"
for entry in "${LIBRARIES[@]}"; do
  package=${entry%%:*}
  build=${entry##*:}
  version=$(apt-cache showsrc "$package" 2>/dev/null | sed -n 's/^Version: //p' | head -n1)
  [ -n "$version" ] || fail "no source package $package: is there a deb-src entry (scripts/setup.sh adds one)?"
  stamp=$PREFIX/.built-$package-$version
  [ -e "$stamp" ] && continue
  echo "windows-deps: building $package $version for $HOST"
  rm -rf "${WORK:?}/$package"
  mkdir -p "$WORK/$package"
  (cd "$WORK/$package" && apt-get source --download-only "$package=$version" >/dev/null 2>&1) ||
    fail "apt-get source $package failed"
  tarball=$(ls "$WORK/$package"/*.orig.tar.* | head -n1)
  tar -xf "$tarball" -C "$WORK/$package"
  tree=$(find "$WORK/$package" -mindepth 1 -maxdepth 1 -type d | head -n1)
  (cd "$tree" && "$build")
  rm -f "$PREFIX"/.built-"$package"-*
  touch "$stamp"
done
