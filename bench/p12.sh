#!/usr/bin/env bash
# Loading a PKCS#12 file (OpenSSL 3 defaults: PBES2 AES-256-CBC, MAC SHA-256,
# 2048 PBKDF2 iterations, leaf + two authorities) through cargarP12, against
# `openssl pkcs12 -in F -nokeys -passin pass:…` on the same file in the same
# run. Prints the times, the ratios and the peak memory; never fails on speed.
set -euo pipefail
cd "$(dirname "$0")/.."
raiz=$PWD
construccion=build/bench
cmake -S . -B "$construccion" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELARTA_BENCH=ON >/dev/null
cmake --build "$construccion" -j 8 --target bench_p12 velarta >/dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export OPENSSL_CONF=/dev/null
clave=medida-2048
cd "$tmp"
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out raiz.key 2>/dev/null
openssl req -x509 -new -key raiz.key -subj "/CN=Raiz de medida" -days 30 \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" -out raiz.pem 2>/dev/null
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out inter.key 2>/dev/null
openssl req -new -key inter.key -subj "/CN=Intermedia de medida" -out inter.csr 2>/dev/null
printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\n' > ca.ext
openssl x509 -req -in inter.csr -CA raiz.pem -CAkey raiz.key -CAcreateserial -days 30 -extfile ca.ext -out inter.pem 2>/dev/null
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out hoja.key 2>/dev/null
openssl req -new -key hoja.key -subj "/CN=Firmante de medida" -out hoja.csr 2>/dev/null
printf 'keyUsage=critical,digitalSignature,nonRepudiation\n' > hoja.ext
openssl x509 -req -in hoja.csr -CA inter.pem -CAkey inter.key -CAcreateserial -days 30 -extfile hoja.ext -out hoja.pem 2>/dev/null
cat inter.pem raiz.pem > cadena.pem
openssl pkcs12 -export -inkey hoja.key -in hoja.pem -certfile cadena.pem -iter 2048 -maciter \
  -passout "pass:$clave" -out medida.p12
rm -f ./*.key
openssl pkcs12 -in medida.p12 -info -noout -passin "pass:$clave" 2>&1 | grep -E "^MAC|PBES2|Iteration" | sort -u | sed 's/^/  archivo: /'

# A BER copy: the same file with indefinite lengths everywhere outside the
# OCTET STRING values (the MAC is recomputed by cargarP12's own checker only
# on the authenticated safe; here the safe stays DER, so this measures the
# conversion of the outer structure).
/usr/bin/python3 - medida.p12 medida-ber.p12 <<'PY'
import sys
b = open(sys.argv[1], 'rb').read()
def rd(b, i):
    t, l = b[i], b[i + 1]; i += 2
    if l >= 0x80:
        k = l & 0x7f; n = int.from_bytes(b[i:i + k], 'big'); i += k
    else:
        n = l
    return t, b[i:i + n], i + n
def ber(b):
    out = b''; i = 0
    while i < len(b):
        s = i; t, v, i = rd(b, i)
        out += bytes([t]) + b'\x80' + ber(v) + b'\0\0' if t & 0x20 else b[s:i]
    return out
open(sys.argv[2], 'wb').write(ber(b))
PY

veces=200
segundos() { /usr/bin/python3 -c 'import time; print(time.perf_counter())'; }
repetir() {  # veces, orden…
  local n=$1; shift
  local t0 t1
  t0=$(segundos)
  for ((i = 0; i < n; i++)); do "$@" >/dev/null 2>&1; done
  t1=$(segundos)
  /usr/bin/python3 -c "print(($t1 - $t0) / $n * 1000)"
}
ms_openssl=$(repetir $veces openssl pkcs12 -in medida.p12 -nokeys -passin "pass:$clave")
# For reference: the same command when it also decrypts the key, as cargarP12 does.
ms_nodes=$(repetir $veces openssl pkcs12 -in medida.p12 -nodes -passin "pass:$clave")
mkdir -p datos
ms_velarta=$(VELARTA_DIR=$tmp/datos VELARTA_P12=$tmp/medida.p12 VELARTA_CLAVE=$clave \
  repetir $veces "$raiz/build/bench/velarta" certificado)

salida=$(VELARTA_BENCH_P12=$tmp/medida.p12 VELARTA_BENCH_BER=$tmp/medida-ber.p12 VELARTA_BENCH_CLAVE=$clave \
  "$raiz/$construccion/bench_p12" --benchmark_format=csv --benchmark_min_time=1 2>/dev/null)
ms_der=$(echo "$salida" | awk -F, '/^"cargarDER"/ {print $4}')
ms_ber=$(echo "$salida" | awk -F, '/^"cargarBER"/ {print $4}')

pico() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'; }
kb_openssl=$(pico openssl pkcs12 -in medida.p12 -nokeys -passin "pass:$clave")
kb_velarta=$(VELARTA_DIR=$tmp/datos VELARTA_P12=$tmp/medida.p12 VELARTA_CLAVE=$clave pico "$raiz/build/bench/velarta" certificado)

/usr/bin/python3 - "$ms_openssl" "$ms_velarta" "$ms_der" "$ms_ber" "$kb_openssl" "$kb_velarta" "$ms_nodes" <<'PY'
import sys
o, v, d, b, ko, kv, n = map(float, sys.argv[1:])
print(f"openssl pkcs12 -nokeys (proceso):     {o:8.2f} ms")
print(f"openssl pkcs12 -nodes, con la clave:  {n:8.2f} ms   {n / o:5.2f} × openssl -nokeys")
print(f"velarta certificado (proceso):        {v:8.2f} ms   {v / o:5.2f} × openssl")
print(f"cargarP12, DER (en proceso):          {d:8.2f} ms   {d / o:5.2f} × openssl")
print(f"cargarP12, BER exterior (en proceso): {b:8.2f} ms   {b / o:5.2f} × openssl")
print(f"memoria máxima: openssl {ko:.0f} KB, velarta certificado {kv:.0f} KB ({kv / ko:.2f} ×)")
PY
