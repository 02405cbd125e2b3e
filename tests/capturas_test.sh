#!/usr/bin/env bash
# The guide's pictures are made by scripts/capturas.sh from the real program.
#
# capturas_test.sh VELARTA FUENTES [VELARTA_EXE]
#
# Runs the script into a scratch folder and checks that it made each picture
# docs/guia.md shows (the Windows ones only with VELARTA_EXE; the page only
# when playwright-core is installed) as a non-empty PNG, and that each is
# committed in docs/capturas/. Pixels are not compared. Exit 77 (skipped) with
# the script's reason when the screen tools are missing.
set -uo pipefail
velarta=$1 fuentes=$2 exe=${3:-}
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT

bash "$fuentes/scripts/capturas.sh" "$t/capturas" "$velarta" $exe >"$t/salida" 2>&1
codigo=$?
cat "$t/salida"
[ "$codigo" = 77 ] && exit 77
[ "$codigo" = 0 ] || { echo "capturas.sh sale con $codigo"; exit 1; }

fallos=0
vistas=0
for nombre in $(grep -o 'capturas/[a-z0-9-]*\.png' "$fuentes/docs/guia.md" | sort -u); do
  archivo=${nombre#capturas/}
  [ -s "$fuentes/docs/$nombre" ] || { echo "la guía muestra docs/$nombre, que no está"; fallos=$((fallos + 1)); }
  case $archivo in
    windows-*) [ -n "$exe" ] || continue ;;
    pagina.png) [ -d "$fuentes/tests/e2e/web/node_modules/playwright-core" ] || continue ;;
  esac
  vistas=$((vistas + 1))
  if [ "$(head -c 8 "$t/capturas/$archivo" 2>/dev/null | od -An -tx1 | tr -d ' \n')" != 89504e470d0a1a0a ]; then
    echo "capturas.sh no ha hecho $archivo"
    fallos=$((fallos + 1))
  elif [ "$(stat -c %s "$t/capturas/$archivo")" -lt 1000 ]; then
    echo "$archivo está casi vacía"
    fallos=$((fallos + 1))
  fi
done
[ "$vistas" -ge 5 ] || { echo "solo $vistas capturas en la guía"; fallos=$((fallos + 1)); }
echo "$vistas capturas comprobadas, $fallos fallos"
[ "$fallos" = 0 ]
