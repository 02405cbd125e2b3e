#!/usr/bin/env bash
# Installs every Debian package that building, testing and the demonstration need.
# Idempotent: packages already present are not touched, and apt-get runs only when
# something is missing.
set -euo pipefail

paquetes=(
  # build
  build-essential cmake ninja-build pkg-config clang-19 libclang-rt-19-dev
  libssl-dev libqpdf-dev libboost-dev nlohmann-json3-dev libutf8proc-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # independent tools used by the tests and the demonstration
  openssl xmlsec1 libxml2-utils poppler-utils libnss3-tools qpdf
  python3 python3-lxml python3-websockets
  # the Windows build (scripts/windows-deps.sh fetches its sources with apt-get source)
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
  libz-mingw-w64-dev dpkg-dev
  # running and driving it: Wine, a virtual screen and key presses
  wine wine64 xvfb xauth xdotool
)

faltan=()
for p in "${paquetes[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || faltan+=("$p")
done

if [ ${#faltan[@]} -gt 0 ]; then
  echo "deps: instalando ${faltan[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${faltan[@]}" >/dev/null
fi
