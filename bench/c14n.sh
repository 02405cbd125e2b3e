#!/usr/bin/env bash
# canonico against libxml2 (xmllint --c14n) on one ~50 MB document with
# ~500,000 elements, in the same run: wall time (best of 3) and peak memory.
# Both read the file, canonicalise it and write the result to /dev/null.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/medir_xml.sh
construir_bench
archivo=$(generar_documento)
medir "canonico" build-bench/bench_leerXML c14n "$archivo"
read -r t_v m_v <<<"$resultado"
medir "xmllint --c14n" xmllint --c14n "$archivo"
read -r t_x m_x <<<"$resultado"
cmp <(build-bench/bench_leerXML c14n "$archivo") <(xmllint --c14n "$archivo") && echo "salidas idénticas"
informar "$archivo" "$t_v" "$m_v" "$t_x" "$m_x" 1.0
