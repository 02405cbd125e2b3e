#!/usr/bin/env bash
# CAdES through the built program against OpenSSL on the same key and file:
#   attached:  velarta firmar CAdES … mode=implicit
#              vs openssl cms -sign -binary -nodetach -outform DER -md sha256 (with and without -stream)
#   detached:  velarta firmar CAdES …   vs   openssl dgst -sha256
#   co-sign:   velarta cofirmar CAdES of the attached signature   vs   the attached signing time
# Prints the best of a few runs of each, the ratios and the peak memory.
# Targets: attached ≤ 1.0× openssl streaming, peak ≤ 2.2× the file;
# detached ≤ 1.2× openssl dgst; co-sign ≤ 1.2× attached.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
mib=${VELARTA_BENCH_MIB:-256}
vueltas=${VELARTA_BENCH_VUELTAS:-3}
compilacion=$raiz/build/bench-cades

cmake -S "$raiz" -B "$compilacion" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$compilacion" -j8 velarta >/dev/null
velarta=$compilacion/velarta

tmp=$(mktemp -d "${TMPDIR:-/tmp}/velarta-bench-cades.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
bash "$raiz/tests/pki.sh" "$tmp/pki" >/dev/null
export VELARTA_DIR=$tmp/datos VELARTA_P12=$tmp/pki/firma.p12 VELARTA_CLAVE=secreto OPENSSL_CONF=/dev/null
head -c $((mib * 1024 * 1024)) /dev/urandom > "$tmp/doc.bin"
tamano=$(stat -c %s "$tmp/doc.bin")

# medir NOMBRE ORDEN…: the best elapsed time (s) and its peak RSS (KiB) over the runs.
declare -A tiempo memoria
medir() {
  local nombre=$1
  shift
  local mejor="" pico=0
  for _ in $(seq "$vueltas"); do
    /usr/bin/time -f "%e %M" -o "$tmp/medida" "$@" >/dev/null
    read -r t m <"$tmp/medida"
    if [ -z "$mejor" ] || awk "BEGIN{exit !($t < $mejor)}"; then mejor=$t; pico=$m; fi
  done
  tiempo[$nombre]=$mejor
  memoria[$nombre]=$pico
  printf '%-28s %7.2f s  %8d KiB\n' "$nombre" "$mejor" "$pico"
}

echo "archivo de $mib MiB ($tamano bytes), mejor de $vueltas vueltas"
medir "velarta adjunta" "$velarta" firmar CAdES "$tmp/doc.bin" "$tmp/adjunta.csig" mode=implicit
medir "openssl cms -sign" openssl cms -sign -binary -nodetach -outform DER -md sha256 -in "$tmp/doc.bin" \
  -signer "$tmp/pki/firma.pem" -inkey "$tmp/pki/firma.key" -out "$tmp/openssl.der"
medir "openssl cms -sign -stream" openssl cms -sign -binary -nodetach -stream -outform DER -md sha256 \
  -in "$tmp/doc.bin" -signer "$tmp/pki/firma.pem" -inkey "$tmp/pki/firma.key" -out "$tmp/openssl-stream.der"
medir "velarta separada" "$velarta" firmar CAdES "$tmp/doc.bin" "$tmp/separada.csig"
medir "openssl dgst -sha256" openssl dgst -sha256 -out "$tmp/resumen" "$tmp/doc.bin"
medir "velarta cofirma" "$velarta" cofirmar CAdES "$tmp/adjunta.csig" "$tmp/cofirma.csig"

openssl cms -verify -binary -inform DER -in "$tmp/cofirma.csig" -CAfile "$tmp/pki/raiz.pem" -out /dev/null 2>/dev/null \
  && echo "la cofirma verifica con openssl" || echo "AVISO: la cofirma no verifica con openssl"

razon() { awk "BEGIN{printf \"%.2f\", $1 / $2}"; }
echo
echo "adjunta / openssl -stream:    $(razon "${tiempo[velarta adjunta]}" "${tiempo[openssl cms -sign -stream]}")  (objetivo ≤ 1.0)"
echo "adjunta / openssl sin stream: $(razon "${tiempo[velarta adjunta]}" "${tiempo[openssl cms -sign]}")"
echo "memoria adjunta / archivo:    $(razon "${memoria[velarta adjunta]} * 1024" "$tamano")  (objetivo ≤ 2.2)"
echo "separada / openssl dgst:      $(razon "${tiempo[velarta separada]}" "${tiempo[openssl dgst -sha256]}")  (objetivo ≤ 1.2)"
echo "memoria separada / archivo:   $(razon "${memoria[velarta separada]} * 1024" "$tamano")"
echo "cofirma / adjunta:            $(razon "${tiempo[velarta cofirma]}" "${tiempo[velarta adjunta]}")  (objetivo ≤ 1.2)"
echo "memoria cofirma / archivo:    $(razon "${memoria[velarta cofirma]} * 1024" "$tamano")"
