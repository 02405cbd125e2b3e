#!/usr/bin/env bash
# The demonstration: builds Velarta and shows what it does on this machine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build/normal -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/normal -j "$(nproc)" >/dev/null
velarta=$PWD/build/normal/velarta

demo=$(mktemp -d)
trap 'rm -rf "$demo"' EXIT
export VELARTA_DIR=$demo/datos

echo "\$ velarta version"
"$velarta" version

echo
echo "\$ velarta firmar CAdES documento.txt   (faltan palabras)"
"$velarta" firmar CAdES documento.txt || echo "(estado de salida $?)"
