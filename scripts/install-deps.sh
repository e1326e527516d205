#!/usr/bin/env bash
# Installs every Debian package the builds, tests and demo need. Safe to run again.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
pkgs=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libgcrypt20-dev zlib1g-dev libcurl4-openssl-dev libcpp-httplib-dev googletest
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libgcrypt-mingw-w64-dev libz-mingw-w64-dev
  wine wine64 unicode-data curl unzip python3 procps time
  # the sample setup program on a virtual display, with Chinese text and screenshots
  xvfb imagemagick fonts-wqy-microhei
  # the publisher's steps: Authenticode signing with a throw-away certificate
  osslsigncode openssl
  # real peers for the network tests: a web server, a proxy, a load tool, namespaces
  nginx-light tinyproxy wrk iproute2 util-linux
  # systemd-analyze, to check the update server's service unit
  systemd
  # the fuzz targets: clang with libFuzzer, and llvm-symbolizer for readable reports
  clang libclang-rt-dev llvm
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
