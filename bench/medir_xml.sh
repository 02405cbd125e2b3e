# Shared by bench/leerXML.sh and bench/c14n.sh (sourced, not run).
carpeta_bench=${TMPDIR:-/tmp}/velarta-bench-xml

construir_bench() {
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELARTA_BENCH=ON >/dev/null
  cmake --build build-bench -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target bench_leerXML >/dev/null
}

generar_documento() {  # prints the path; made once, never committed
  mkdir -p "$carpeta_bench"
  local archivo=$carpeta_bench/grande.xml
  [ -s "$archivo" ] || /usr/bin/python3 bench/generar_xml.py "$archivo" 100000
  echo "$archivo"
}

# medir NOMBRE ORDEN… : best wall time of 3 runs (s) and peak resident set (KB)
# into $resultado.
medir() {
  local nombre=$1 mejor="" pico=0 t m
  shift
  for _ in 1 2 3; do
    /usr/bin/time -f "%e %M" -o "$carpeta_bench/tiempo" "$@" >/dev/null
    read -r t m <"$carpeta_bench/tiempo"
    if [ -z "$mejor" ] || awk "BEGIN{exit !($t < $mejor)}"; then mejor=$t; fi
    [ "$m" -gt "$pico" ] && pico=$m
  done
  printf '%-18s %6.2f s  %8d KB pico\n' "$nombre" "$mejor" "$pico"
  resultado="$mejor $pico"
}

informar() {  # archivo t_nuestro m_nuestro t_par m_par objetivo_tiempo
  local bytes
  bytes=$(stat -c %s "$1")
  awk -v b="$bytes" -v tv="$2" -v mv="$3" -v tx="$4" -v mx="$5" -v obj="$6" 'BEGIN{
    printf "entrada: %.1f MB\n", b/1e6;
    printf "tiempo: %.2f x libxml2 (objetivo <= %.1f)\n", (tx>0 ? tv/tx : 0), obj;
    printf "memoria: %.2f x la entrada (libxml2: %.2f x)\n", mv*1024/b, mx*1024/b }'
}
