#!/usr/bin/env bash
# CAdES through the built program against OpenSSL on the same file, in the
# same run, the runs of every command interleaved:
#   attached:  velarta firmar CAdES … mode=implicit
#              vs openssl cms -sign -binary -nodetach -stream -outform DER -md sha256
#   detached:  velarta firmar CAdES …   vs   openssl dgst -sha256
#   co-sign:   velarta cofirmar CAdES of the attached signature
#              vs openssl cms -resign of it (by a second certificate of the
#              test PKI: openssl refuses to add a certificate already there)
# Prints the median elapsed time and peak memory of each command, and the
# ratios. Targets: attached ≤ 0.9× openssl -stream, peak ≤ 64 MiB; detached
# ≤ 1.1× openssl dgst, peak ≤ 32 MiB; co-sign ≤ 0.5× openssl -resign, peak
# ≤ 64 MiB. Never fails on the figures.
#   VELARTA_BENCH_MIB (256), VELARTA_BENCH_VUELTAS (5)
# With VELARTA_BENCH_GRANDE=GiB (e.g. 2), it instead signs a file of that
# many GiB attached under `ulimit -v` of 1 GiB and verifies it with openssl.
set -euo pipefail
source "$(dirname "$0")/comun.sh"
mib=${VELARTA_BENCH_MIB:-256}
vueltas=${VELARTA_BENCH_VUELTAS:-5}
compilacion=$raiz/build/bench-cades

compilar "$compilacion" velarta
velarta=$compilacion/velarta

trabajo cades
export OPENSSL_CONF=/dev/null
echo "núcleos: $(nproc)"

if [ -n "${VELARTA_BENCH_GRANDE:-}" ]; then
  gib=$VELARTA_BENCH_GRANDE
  head -c $((gib * 1024 * 1024 * 1024)) /dev/urandom >"$tmp/grande.bin"
  echo "archivo de $gib GiB ($(stat -c %s "$tmp/grande.bin") bytes), firma adjunta con ulimit -v 1 GiB"
  ( ulimit -v $((1024 * 1024))
    /usr/bin/time -f "%e s, pico %M KiB" "$velarta" firmar CAdES "$tmp/grande.bin" "$tmp/grande.csig" mode=implicit )
  ls -l "$tmp/grande.csig"
  # OpenSSL reads a DER object through an int length: a content of 2 GiB
  # is past what `openssl cms -verify` can load. The signer is verified
  # instead on the same signature made detached (the encapContentInfo
  # without its eContent: the signature covers the signed attributes, whose
  # message digest is that of the content), with the file as the content,
  # which openssl streams; and the eContent is compared with the file.
  /usr/bin/python3 - "$tmp/grande.csig" "$tmp/separada.der" "$tmp/econtent.pos" <<'PY2'
import sys
def cabeza(f, pos):
    f.seek(pos); b = f.read(6)
    n = b[1]
    if n < 0x80: return b[0], 2, n
    k = n & 0x7F
    return b[0], 2 + k, int.from_bytes(b[2:2 + k], "big")
def der(tag, contenido):
    n = len(contenido)
    if n < 0x80: return bytes([tag, n]) + contenido
    l = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(l)]) + l + contenido
with open(sys.argv[1], "rb") as f:
    _, h, _ = cabeza(f, 0); p = h                 # ContentInfo
    t, h, n = cabeza(f, p); p += h + n            # id-signedData
    _, h, _ = cabeza(f, p); p += h                # [0]
    _, h, n = cabeza(f, p); fin = p + h + n; p += h  # SignedData
    t, h, n = cabeza(f, p); f.seek(p); version = f.read(h + n); p += h + n
    t, h, n = cabeza(f, p); f.seek(p); algoritmos = f.read(h + n); p += h + n
    t, h, n = cabeza(f, p); encap_fin = p + h + n; q = p + h
    t, h2, n2 = cabeza(f, q); q += h2 + n2        # eContentType
    t, h3, n3 = cabeza(f, q); q += h3             # [0]
    t, h4, n4 = cabeza(f, q); contenido = (q + h4, n4)
    f.seek(encap_fin); resto = f.read(fin - encap_fin)  # certificates and signerInfos
encap = der(0x30, bytes.fromhex("06092a864886f70d010701"))
datos = der(0x30, version + algoritmos + encap + resto)
info = der(0x30, bytes.fromhex("06092a864886f70d010702") + der(0xA0, datos))
open(sys.argv[2], "wb").write(info)
open(sys.argv[3], "w").write("%d %d\n" % contenido)
PY2
  openssl cms -verify -binary -inform DER -in "$tmp/separada.der" -content "$tmp/grande.bin" -CAfile "$tmp/pki/raiz.pem" \
    -out /dev/null 2>&1 | tail -1
  read -r desde largo <"$tmp/econtent.pos"
  tail -c +$((desde + 1)) "$tmp/grande.csig" | head -c "$largo" | cmp - "$tmp/grande.bin" &&
    echo "el eContent es el archivo, byte a byte ($largo bytes)"
  exit 0
fi

head -c $((mib * 1024 * 1024)) /dev/urandom >"$tmp/doc.bin"
tamano=$(stat -c %s "$tmp/doc.bin")
"$velarta" firmar CAdES "$tmp/doc.bin" "$tmp/base.csig" mode=implicit

declare -A orden
orden[velarta adjunta]="$velarta firmar CAdES $tmp/doc.bin $tmp/adjunta.csig mode=implicit"
orden[openssl cms -sign -stream]="openssl cms -sign -binary -nodetach -stream -outform DER -md sha256 -in $tmp/doc.bin \
-signer $tmp/pki/firma.pem -inkey $tmp/pki/firma.key -out $tmp/openssl.der"
orden[velarta separada]="$velarta firmar CAdES $tmp/doc.bin $tmp/separada.csig"
orden[openssl dgst -sha256]="openssl dgst -sha256 -out $tmp/resumen $tmp/doc.bin"
orden[velarta cofirma]="$velarta cofirmar CAdES $tmp/base.csig $tmp/cofirma.csig"
orden[openssl cms -resign]="openssl cms -resign -binary -nodetach -inform DER -outform DER -md sha256 -in $tmp/base.csig \
-signer $tmp/pki/cifrado.pem -inkey $tmp/pki/cifrado.key -out $tmp/resign.der"
nombres=("velarta adjunta" "openssl cms -sign -stream" "velarta separada" "openssl dgst -sha256" "velarta cofirma"
  "openssl cms -resign")

# Every round runs each command once, so the load of the machine falls on all alike.
declare -A tiempos picos
for _ in $(seq "$vueltas"); do
  for n in "${nombres[@]}"; do
    # What earlier runs wrote goes to disk first (outside the timing), so no
    # run pays for another's write-back.
    sync
    # shellcheck disable=SC2086
    /usr/bin/time -f "%e %M" -o "$tmp/medida" ${orden[$n]} >/dev/null
    read -r t m <"$tmp/medida"
    tiempos[$n]+="$t "
    picos[$n]+="$m "
  done
done
declare -A t m
echo "archivo de $mib MiB ($tamano bytes), mediana de $vueltas vueltas intercaladas"
for n in "${nombres[@]}"; do
  t[$n]=$(mediana "${tiempos[$n]}")
  m[$n]=$(mediana "${picos[$n]}")
  printf '%-28s %7.2f s  %8d KiB de pico\n' "$n" "${t[$n]}" "${m[$n]}"
done

for f in adjunta cofirma; do
  openssl cms -verify -binary -inform DER -in "$tmp/$f.csig" -CAfile "$tmp/pki/raiz.pem" -out /dev/null 2>/dev/null &&
    echo "$f verifica con openssl" || echo "AVISO: $f no verifica con openssl"
done
openssl cms -verify -binary -inform DER -in "$tmp/separada.csig" -content "$tmp/doc.bin" -CAfile "$tmp/pki/raiz.pem" \
  -out /dev/null 2>/dev/null && echo "separada verifica con openssl" || echo "AVISO: separada no verifica con openssl"

razon() { awk "BEGIN{printf \"%.2f\", $1 / $2}"; }
mb() { awk "BEGIN{printf \"%.1f MiB\", $1 / 1024}"; }
echo
echo "adjunta / openssl -stream:  $(razon "${t[velarta adjunta]}" "${t[openssl cms -sign -stream]}")×  (objetivo ≤ 0.9)  pico $(mb "${m[velarta adjunta]}") (≤ 64)"
echo "separada / openssl dgst:    $(razon "${t[velarta separada]}" "${t[openssl dgst -sha256]}")×  (objetivo ≤ 1.1)  pico $(mb "${m[velarta separada]}") (≤ 32)"
echo "cofirma / openssl -resign:  $(razon "${t[velarta cofirma]}" "${t[openssl cms -resign]}")×  (objetivo ≤ 0.5)  pico $(mb "${m[velarta cofirma]}") (≤ 64)"
