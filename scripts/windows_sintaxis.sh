#!/usr/bin/env bash
# Compiles every Windows-only unit (src/sistema/*_windows.cpp) with MinGW-w64 for syntax and types only,
# so a Linux build notices when they break. The include folder holds links to just the Linux headers
# they may reach (OpenSSL, nlohmann), never the system's own.
set -euo pipefail
fuentes=$(cd "$(dirname "$0")/.." && pwd)
compilador=${VELARTA_MINGW:-x86_64-w64-mingw32-g++-posix}
command -v "$compilador" >/dev/null || { echo "windows_sintaxis: falta $compilador (scripts/deps.sh lo instala)" >&2; exit 1; }
inc=$(mktemp -d)
trap 'rm -rf "$inc"' EXIT
ln -s /usr/include/openssl "$inc/openssl"
ln -s /usr/include/nlohmann "$inc/nlohmann"
fallos=0
for f in "$fuentes"/src/sistema/*_windows.cpp; do
  if "$compilador" -std=c++23 -fsyntax-only -Wall -Wextra -Werror -I"$fuentes/src" -I"$inc" "$f"; then
    echo "ok: ${f#"$fuentes"/}"
  else
    echo "falla: ${f#"$fuentes"/}"
    fallos=$((fallos + 1))
  fi
done
[ "$fallos" -eq 0 ]
