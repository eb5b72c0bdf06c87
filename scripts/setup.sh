#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (as root, every time,
# so a fresh machine and a used one behave alike).
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build ccache clang libclang-rt-14-dev
  libgtest-dev libbenchmark-dev python3
  libusb-1.0-0-dev pkg-config libzstd-dev zlib1g-dev liblzma-dev libumockdev-dev umockdev
  tshark fastboot tmux
  g++-mingw-w64-x86-64-posix wine wine64 fonts-wine fonts-nanum xvfb xauth imagemagick xdotool
  help2man lintian dpkg-dev zip unzip osslsigncode openssl softhsm2 libengine-pkcs11-openssl
  libsqlite3-dev libpq-dev postgresql tcl
  libcpp-httplib-dev chromium chromium-driver python3-selenium
)
if [ "$(id -u)" = "0" ]; then
  export DEBIAN_FRONTEND=noninteractive
  echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections
  # Source packages for scripts/windows-deps.sh: a deb-src twin of the deb entries.
  if [ -f /etc/apt/sources.list.d/debian.sources ] && [ ! -f /etc/apt/sources.list.d/velastro-src.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >/etc/apt/sources.list.d/velastro-src.sources
  fi
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${PACKAGES[@]}"
else
  missing=$(dpkg-query -W -f='${Status} ${Package}\n' "${PACKAGES[@]}" 2>/dev/null | grep -vc 'install ok installed' || true)
  if [ "$missing" != "0" ]; then
    echo "Not root: install these packages first: ${PACKAGES[*]}" >&2
  fi
fi
