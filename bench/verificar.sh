#!/usr/bin/env bash
# velarta verificar through the built program against the independent
# verifiers on the same files, in the same run, the runs interleaved:
#   CAdES attached of VELARTA_BENCH_MIB (256) MiB   vs openssl cms -verify -binary
#   XAdES enveloped of about VELARTA_BENCH_XML_MB (50) MB  vs xmlsec1 --verify
#   a PDF of 1,000 pages with 3 signatures and a later annotation  vs pdfsig
# Prints the median elapsed time and peak memory of each, and the ratios.
# Targets: CAdES ≤ 0.5× with a peak ≤ 64 MiB; XAdES ≤ 0.5×; PDF ≤ 1.0×.
# xmlsec1 is stopped after VELARTA_BENCH_PLAZO (600) seconds: the XPath
# filter Velarta's signatures carry makes it slow on large documents.
# The PDF checks take milliseconds, below time(1)'s hundredths: each
# measure runs them VELARTA_BENCH_PDF_VECES (20) times in a row.
# Never fails on the figures.   VELARTA_BENCH_VUELTAS (3)
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
mib=${VELARTA_BENCH_MIB:-256}
xmlmb=${VELARTA_BENCH_XML_MB:-50}
vueltas=${VELARTA_BENCH_VUELTAS:-3}
plazo=${VELARTA_BENCH_PLAZO:-600}
veces=${VELARTA_BENCH_PDF_VECES:-20}
compilacion=$raiz/build/bench-verificar

cmake -S "$raiz" -B "$compilacion" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$compilacion" -j8 velarta >/dev/null
velarta=$compilacion/velarta

tmp=$(mktemp -d "${TMPDIR:-/tmp}/velarta-bench-verificar.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
bash "$raiz/tests/pki.sh" "$tmp/pki" >/dev/null
mkdir -p "$tmp/datos"
cp "$tmp/pki/raiz.pem" "$tmp/datos/confianza.pem"
export VELARTA_DIR=$tmp/datos VELARTA_P12=$tmp/pki/firma.p12 VELARTA_CLAVE=secreto OPENSSL_CONF=/dev/null
echo "núcleos: $(nproc)"

# The files: a CAdES signature with its content inside, an enveloped XAdES,
# and a PDF signed three times whose last update adds an annotation.
head -c $((mib * 1024 * 1024)) /dev/urandom >"$tmp/doc.bin"
"$velarta" firmar CAdES "$tmp/doc.bin" "$tmp/adjunta.csig" mode=implicit
/usr/bin/python3 "$raiz/bench/generar_xml.py" "$tmp/doc.xml" $((xmlmb * 1000000 / 560))
"$velarta" firmar XAdES "$tmp/doc.xml" "$tmp/envuelta.xml" "format=XAdES Enveloped"
/usr/bin/python3 - "$tmp/paginas.pdf" <<'PY'
import sys
pages = 1000
out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
pos = {}
def obj(n, body):
    pos[n] = len(out); out.extend(b"%d 0 obj\n" % n + body + b"\nendobj\n")
obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
obj(2, b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % (4 + 2 * i) for i in range(pages)) + b"] /Count %d >>" % pages)
obj(3, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
for i in range(pages):
    t = b"BT /F1 24 Tf 72 720 Td (Pagina %d) Tj ET" % (i + 1)
    obj(4 + 2 * i, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
        b"/Contents %d 0 R >>" % (5 + 2 * i))
    obj(5 + 2 * i, b"<< /Length %d >>\nstream\n" % len(t) + t + b"\nendstream")
n = 4 + 2 * pages
x = len(out)
out.extend(b"xref\n0 %d\n0000000000 65535 f\r\n" % n + b"".join(b"%010d 00000 n\r\n" % pos[k] for k in range(1, n)))
out.extend(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (n, x))
open(sys.argv[1], "wb").write(out)
PY
"$velarta" firmar PAdES "$tmp/paginas.pdf" "$tmp/p1.pdf"
VELARTA_P12=$tmp/pki/dni.p12 "$velarta" firmar PAdES "$tmp/p1.pdf" "$tmp/p2.pdf"
"$velarta" firmar PAdES "$tmp/p2.pdf" "$tmp/p3.pdf"
/usr/bin/python3 - "$tmp/p3.pdf" "$tmp/anotado.pdf" <<'PY'
import re, sys
d = open(sys.argv[1], "rb").read()
prev = int(d[d.rindex(b"startxref") + 9:].split()[0])
raiz = re.findall(rb"/Root (\d+ \d+ R)", d)[-1]
tam = int(re.findall(rb"/Size (\d+)", d)[-1])
pagina = re.search(rb"\n4 0 obj\n(.*?)\nendobj", d, re.S).group(1)
pagina = pagina[:pagina.rindex(b">>")] + b" /Annots [%d 0 R] >>" % tam
objetos = {tam: b"<< /Type /Annot /Subtype /Text /Rect [72 600 92 620] /Contents (Revisado) >>", 4: pagina}
out = bytearray(d); pos = {}
for n, b in objetos.items():
    pos[n] = len(out); out.extend(b"%d 0 obj\n" % n + b + b"\nendobj\n")
x = len(out)
out.extend(b"xref\n" + b"".join(b"%d 1\n%010d 00000 n\r\n" % (n, pos[n]) for n in sorted(pos)))
out.extend(b"trailer\n<< /Size %d /Root %s /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (tam + 1, raiz, prev, x))
open(sys.argv[2], "wb").write(out)
PY
certutil -N --empty-password -d "$tmp/nss" 2>/dev/null || { mkdir -p "$tmp/nss"; certutil -N --empty-password -d "$tmp/nss"; }
certutil -A -n raiz -t "CT,C,C" -i "$tmp/pki/raiz.pem" -d "$tmp/nss"

cat >"$tmp/repetir" <<'SH'
#!/usr/bin/env bash
n=$1
shift
for _ in $(seq "$n"); do "$@" >/dev/null 2>&1 || true; done
SH
chmod +x "$tmp/repetir"

ds="http://www.w3.org/2000/09/xmldsig#:"
declare -A orden
orden[velarta CAdES]="$velarta verificar $tmp/adjunta.csig"
orden[openssl cms -verify]="openssl cms -verify -binary -inform DER -in $tmp/adjunta.csig -CAfile $tmp/pki/cadena.pem -out /dev/null"
orden[velarta XAdES]="$velarta verificar $tmp/envuelta.xml"
orden[xmlsec1 --verify]="timeout $plazo xmlsec1 --verify --trusted-pem $tmp/pki/raiz.pem --untrusted-pem \
$tmp/pki/intermedia.pem --id-attr:Id ${ds}Signature --id-attr:Id ${ds}KeyInfo --id-attr:Id \
http://uri.etsi.org/01903/v1.3.2#:SignedProperties $tmp/envuelta.xml"
orden[velarta PDF]="$tmp/repetir $veces $velarta verificar $tmp/anotado.pdf"
orden[pdfsig]="$tmp/repetir $veces pdfsig -nssdir $tmp/nss $tmp/anotado.pdf"
nombres=("velarta CAdES" "openssl cms -verify" "velarta XAdES" "xmlsec1 --verify" "velarta PDF" "pdfsig")

declare -A tiempos picos
for _ in $(seq "$vueltas"); do
  for n in "${nombres[@]}"; do
    sync
    # shellcheck disable=SC2086
    /usr/bin/time -f "%e %M %x" -o "$tmp/medida" ${orden[$n]} >"$tmp/salida" 2>&1 || true
    # time(1) puts "Command exited with non-zero status N" first when N is not 0.
    read -r t m estado < <(tail -1 "$tmp/medida") || true
    if [ "$n" = "xmlsec1 --verify" ] && [ "${estado:-0}" = 124 ]; then t=">$plazo"; fi
    tiempos[$n]+="$t "
    picos[$n]+="$m "
  done
done
mediana() { tr ' ' '\n' <<<"$1" | grep . | sed 's/^>//' | sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
declare -A t m
echo "CAdES $(stat -c %s "$tmp/adjunta.csig") bytes, XAdES $(stat -c %s "$tmp/envuelta.xml") bytes, PDF $(stat -c %s "$tmp/anotado.pdf") bytes; mediana de $vueltas vueltas"
for n in "${nombres[@]}"; do
  t[$n]=$(mediana "${tiempos[$n]}")
  m[$n]=$(mediana "${picos[$n]}")
  printf '%-22s %8.2f s  %8d KiB de pico   (vueltas: %s)\n' "$n" "${t[$n]}" "${m[$n]}" "${tiempos[$n]}"
done
"$velarta" verificar "$tmp/anotado.pdf" | grep -E "^Firma|Cambio" || true

razon() { awk "BEGIN{printf \"%.2f\", $1 / $2}"; }
mb() { awk "BEGIN{printf \"%.1f MiB\", $1 / 1024}"; }
echo
echo "CAdES / openssl cms -verify: $(razon "${t[velarta CAdES]}" "${t[openssl cms -verify]}")×  (objetivo ≤ 0.5)  pico $(mb "${m[velarta CAdES]}") (≤ 64)"
echo "XAdES / xmlsec1 --verify:    $(razon "${t[velarta XAdES]}" "${t[xmlsec1 --verify]}")×  (objetivo ≤ 0.5; xmlsec1 cortado a los $plazo s)"
echo "PDF / pdfsig:                $(razon "${t[velarta PDF]}" "${t[pdfsig]}")×  (objetivo ≤ 1.0; cada medida, $veces veces seguidas)"
