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
  chromium nodejs
)
# Debian ships npm apart from nodejs; a Node.js that brings its own keeps it.
command -v npm >/dev/null || paquetes+=(npm)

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

# npm tools of the browser test, exactly as package-lock.json pins them.
web=$(cd "$(dirname "$0")/.." && pwd)/tests/e2e/web
if [ ! -e "$web/node_modules/.package-lock.json" ] || [ "$web/package-lock.json" -nt "$web/node_modules/.package-lock.json" ]; then
  echo "deps: npm ci en tests/e2e/web"
  (cd "$web" && npm ci --no-audit --no-fund >/dev/null)
fi
