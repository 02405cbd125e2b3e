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
  # a fixed clock for comparing signatures byte for byte (scripts/mismos_bytes.sh)
  faketime
  # a loopback in a network namespace of its own, for a name server that never answers
  # (tests/e2e/linea_sellos_test.cpp)
  iproute2
  # what installing on Linux runs, and what its tests read back with
  xdg-utils desktop-file-utils
  python3 python3-lxml python3-websockets
  # an ASN.1 reader of its own for recomputing CAdES archive timestamps (tests/verificar/ampliar_test.cpp)
  python3-asn1crypto
  # the official MCP SDK client of tests/e2e/mcp and the browser test of tests/e2e/web (npm below)
  chromium nodejs
  # the Windows build and the Windows units' syntax check (scripts/windows_sintaxis.sh);
  # scripts/windows-deps.sh fetches the sources with apt-get source
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
  libz-mingw-w64-dev dpkg-dev
  # running and driving it: Wine, a virtual screen and key presses
  wine wine64 xvfb xauth xdotool
  # certificates in NSS databases and on PKCS#11 tokens: a software token to sign with, the tools
  # that fill it, p11-kit's registry and proxy, the NSS module that opens a database as a token
  softhsm2 opensc p11-kit p11-kit-modules libnss3
  # the Linux desktop: the question's window found and raised through Xlib (loaded at run time), and the
  # desktop test's window manager, real zenity, window lister, screenshots (also the guide's,
  # scripts/capturas.sh) and generic gio open
  libx11-dev zenity openbox x11-utils imagemagick libglib2.0-bin
)
faltan=()
for p in "${paquetes[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || faltan+=("$p")
done
# Debian's npm, unless the nodejs installed already brings its own (as other builds of it do).
command -v npm >/dev/null 2>&1 || faltan+=(npm)

if [ ${#faltan[@]} -gt 0 ]; then
  echo "deps: instalando ${faltan[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${faltan[@]}" >/dev/null
fi

# Node packages of the tests, from their committed lock file: installed again only when
# the lock file changed since the last install.
for carpeta in tests/e2e/mcp tests/e2e/web; do
  dir="$(dirname "$0")/../$carpeta"
  if [ ! -f "$dir/node_modules/.package-lock.json" ] || ! cmp -s "$dir/package-lock.json" "$dir/node_modules/.velarta-lock"; then
    echo "deps: npm ci en $carpeta"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null && cp package-lock.json node_modules/.velarta-lock)
  fi
done
