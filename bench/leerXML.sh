#!/usr/bin/env bash
# leerXML against libxml2 (xmllint --noout) on one ~50 MB document with
# ~500,000 elements, in the same run: wall time (best of 3) and peak memory.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/medir_xml.sh
construir_bench
archivo=$(generar_documento)
medir "leerXML" build-bench/bench_leerXML leer "$archivo"
read -r t_v m_v <<<"$resultado"
medir "xmllint --noout" xmllint --noout "$archivo"
read -r t_x m_x <<<"$resultado"
informar "$archivo" "$t_v" "$m_v" "$t_x" "$m_x" 1.5
