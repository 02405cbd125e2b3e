#!/usr/bin/env bash
# A page's `sign` request through atenderSede (decoding, description, the
# question answered at once, signing, the record and the reply) against
# firmar of the same order in the same run, and the Base64 decoding of the
# request alone; CAdES detached and attached, 1 MiB and 50 MiB of data.
# Prints the best of three of each, the overhead against 5 ms + 1.2 × the
# decoding, and each process's peak memory against the request's size.
# Never fails: it prints its figures.
set -euo pipefail
source "$(dirname "$0")/comun.sh"
compilacion=${VELARTA_BENCH_COMPILACION:-$raiz/build/bench-sede}
compilar "$compilacion" -DVELARTA_BENCH=ON bench_sede
bench=$compilacion/bench_sede

trabajo sede
mkdir -p "$tmp/datos"
export OPENSSL_CONF=/dev/null

# medir ARGUMENTOS…: prints "seconds peak-KiB".
medir() {
  /usr/bin/time -f "%M" -o "$tmp/pico" "$bench" "$@" >"$tmp/t"
  echo "$(cat "$tmp/t") $(cat "$tmp/pico")"
}

printf '%-22s %10s %10s %10s %12s %14s %12s\n' caso "sede (s)" "firmar (s)" "deB64 (s)" "sobrecoste" "objetivo" "pico/mensaje"
for mib in 1 50; do
  for modo in explicit implicit; do
    read -r ts ms < <(medir sede "$mib" "$modo")
    read -r tf _ < <(medir firmar "$mib" "$modo")
    read -r td _ < <(medir deB64 "$mib")
    mensaje=$(( (mib * 1048576 + 2) / 3 * 4 ))
    awk -v ts="$ts" -v tf="$tf" -v td="$td" -v ms="$ms" -v m="$mensaje" -v caso="$mib MiB $modo" 'BEGIN {
      printf "%-22s %10.4f %10.4f %10.4f %10.1f ms %11.1f ms %12.2f\n", caso, ts, tf, td, (ts - tf) * 1000,
             5 + 1.2 * td * 1000, ms * 1024 / m }'
  done
done
