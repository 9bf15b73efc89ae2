#!/bin/sh
# Installs what building and testing Ostrel needs on Debian 12. Safe to run
# again: packages already present are left as they are.
# usage: install-deps.sh release|test
set -eu
kind=${1:-test}
packages="cmake ninja-build g++ mingw-w64 binutils-mingw-w64-x86-64 zlib1g-dev libz-mingw-w64-dev python3 file ccache wixl msitools"
if [ "$kind" = test ]; then
  packages="$packages wine64 xvfb xauth xdotool xclip x11-apps imagemagick googletest libgtest-dev \
    libgmock-dev libbenchmark-dev libssl-dev libxml2-dev libxml2-utils clang libclang-rt-14-dev \
    libcpp-httplib-dev pkg-config zip unzip osslsigncode openssl python3-fido2 fonts-wine fonts-liberation"
fi
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
fi
