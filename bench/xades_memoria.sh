#!/usr/bin/env bash
# Peak memory of the three XAdES placements through the built program on a
# generated XML document (200 MB by default), against the document's size;
# the runs of the three are interleaved and the median is printed.
# Targets: peak ≤ 3× the document for each placement. Never fails on the figures.
#   bench/xades_memoria.sh [MEGABYTES]     VELARTA_BENCH_VUELTAS (5)
set -euo pipefail
megas=${1:-200}
vueltas=${VELARTA_BENCH_VUELTAS:-5}
source "$(dirname "$0")/comun.sh"
compilacion=$raiz/build/bench-xades-memoria

compilar "$compilacion" velarta
velarta=$compilacion/velarta

trabajo xades
echo "núcleos: $(nproc)"

/usr/bin/python3 - "$tmp/doc.xml" "$megas" <<'PY'
import sys
objetivo = int(sys.argv[2]) * 1024 * 1024
nota = ("Texto de la nota del registro con acentos: camión, señal, pingüino; y "
        "entidades &amp; &lt;marcas&gt; que el canónico vuelve a escapar. ") * 3
with open(sys.argv[1], "w", encoding="utf-8", newline="\n") as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>\n<registros xmlns="urn:velarta:bench" xml:lang="es">\n')
    n = escrito = 0
    while escrito < objetivo:
        linea = f'  <registro id="{n}" tipo="alta" fecha="2024-03-05"><nota>{nota}</nota></registro>\n'
        f.write(linea)
        escrito += len(linea.encode())
        n += 1
    f.write('</registros>\n')
PY
tam=$(stat -c %s "$tmp/doc.xml")
read -r _ base < <(/usr/bin/time -f "%e %M" "$velarta" version 2>&1 >/dev/null)

modos=("XAdES Enveloped" "XAdES Enveloping" "XAdES Detached")
declare -A t m
for _ in $(seq "$vueltas"); do
  for modo in "${modos[@]}"; do
    /usr/bin/time -f "%e %M" -o "$tmp/medida" "$velarta" firmar "$modo" "$tmp/doc.xml" "$tmp/firmado.xsig"
    read -r s k <"$tmp/medida"
    t[$modo]+="$s "
    m[$modo]+="$k "
  done
done
echo "documento de $(awk -v t="$tam" 'BEGIN { printf "%.1f MB", t / 1e6 }'), mediana de $vueltas vueltas intercaladas; velarta version: $(awk -v b="$base" 'BEGIN { printf "%.1f MiB", b / 1024 }')"
printf "%-18s %9s %10s %9s\n" colocación "tiempo(s)" "pico(MiB)" pico/doc
for modo in "${modos[@]}"; do
  awk -v n="$modo" -v s="$(mediana "${t[$modo]}")" -v k="$(mediana "${m[$modo]}")" -v tam="$tam" 'BEGIN {
    printf "%-18s %9.2f %10.1f %8.2fx\n", n, s, k / 1024, k * 1024 / tam }'
done
