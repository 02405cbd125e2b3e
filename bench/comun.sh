# What the bench scripts share (sourced, not run): the source folder, a
# Release build, a work folder with a throwaway PKI, and the median.
raiz=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# compilar CARPETA [-DOPCIÓN=…]… OBJETIVO…: a Release build of the targets in CARPETA.
compilar() {
  local carpeta=$1 opciones=() objetivos=()
  shift
  for a in "$@"; do
    case $a in -D*) opciones+=("$a") ;; *) objetivos+=("$a") ;; esac
  done
  cmake -S "$raiz" -B "$carpeta" -G Ninja -DCMAKE_BUILD_TYPE=Release "${opciones[@]}" >/dev/null
  ninja -C "$carpeta" -j8 "${objetivos[@]}" >/dev/null
}

# trabajo NOMBRE: $tmp, a work folder removed at exit, with the test PKI in
# $tmp/pki; VELARTA_DIR, VELARTA_P12 and VELARTA_CLAVE point into it.
trabajo() {
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/velarta-bench-$1.XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
  bash "$raiz/tests/pki.sh" "$tmp/pki" >/dev/null
  export VELARTA_DIR=$tmp/datos VELARTA_P12=$tmp/pki/firma.p12 VELARTA_CLAVE=secreto
}

# mediana "N N …": the median of the numbers.
mediana() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
