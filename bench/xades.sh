#!/usr/bin/env bash
# Enveloped XAdES signature of a generated XML document (50 MB by default)
# with Velarta against xmlsec1 --sign of the same document carrying an
# equivalent enveloped template (same key, SHA-256 references, a
# SignedProperties reference), in the same run. Prints times, ratios and
# peak memory; never fails on the figures.
#
# Velarta's data reference carries the enveloped-signature, C14N and XPath
# filter transforms. xmlsec1 evaluates that XPath filter in time that grows
# much faster than the document (about 2 s for 1 MB, 55 s for 4 MB here), so
# at full size the template has the enveloped-signature and C14N transforms
# only, which digest the same bytes for a document without other signatures;
# the template with the XPath filter is compared on a 1 MB document.
#   bench/xades.sh [MEGABYTES]
set -euo pipefail
megas=${1:-50}
fuentes=$(cd "$(dirname "$0")/.." && pwd)
construccion=$fuentes/build-bench
trabajo=$(mktemp -d)
trap 'rm -rf "$trabajo"' EXIT

cmake -S "$fuentes" -B "$construccion" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELARTA_BENCH=ON >/dev/null
ninja -C "$construccion" -j8 velarta bench_xades >/dev/null
bash "$fuentes/tests/pki.sh" "$trabajo/pki" >/dev/null
pki=$trabajo/pki
ds=http://www.w3.org/2000/09/xmldsig#
c14n=http://www.w3.org/TR/2001/REC-xml-c14n-20010315

generar() {  # file, megabytes
  /usr/bin/python3 - "$1" "$2" <<'PY'
import sys
objetivo = int(sys.argv[2]) * 1024 * 1024
nota = ("Texto de la nota del registro con acentos: camión, señal, pingüino; y "
        "entidades &amp; &lt;marcas&gt; que el canónico vuelve a escapar. ") * 3
with open(sys.argv[1], "w", encoding="utf-8", newline="\n") as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<registros xmlns="urn:velarta:bench" xmlns:b="urn:velarta:b" xml:lang="es">\n')
    n = escrito = 0
    while escrito < objetivo:
        linea = (f'  <registro id="{n}" b:tipo="alta" fecha="2024-03-05">'
                 f'<nombre>Persona número {n}</nombre><importe moneda="EUR">{n % 997}.{n % 100:02d}</importe>'
                 f'<nota>{nota}</nota></registro>\n')
        f.write(linea)
        escrito += len(linea.encode())
        n += 1
    f.write('</registros>\n')
PY
}

plantilla() {  # document, template file, with XPath filter (si/no)
  local filtro=""
  if [[ $3 == si ]]; then
    filtro="<ds:Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xpath-19991116\"><ds:XPath xmlns:ds=\"$ds\">\
not(ancestor-or-self::ds:Signature)</ds:XPath></ds:Transform>"
  fi
  local firma="<ds:Signature xmlns:ds=\"$ds\" Id=\"S-Signature\"><ds:SignedInfo>\
<ds:CanonicalizationMethod Algorithm=\"$c14n\"/>\
<ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>\
<ds:Reference Id=\"R\" URI=\"\"><ds:Transforms><ds:Transform Algorithm=\"${ds}enveloped-signature\"/>\
<ds:Transform Algorithm=\"$c14n\"/>$filtro</ds:Transforms>\
<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue/></ds:Reference>\
<ds:Reference Type=\"http://uri.etsi.org/01903#SignedProperties\" URI=\"#S-SignedProperties\">\
<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue/></ds:Reference>\
</ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data><ds:X509Certificate/></ds:X509Data></ds:KeyInfo>\
<ds:Object><xades:QualifyingProperties xmlns:xades=\"http://uri.etsi.org/01903/v1.3.2#\" Target=\"#S-Signature\">\
<xades:SignedProperties Id=\"S-SignedProperties\"><xades:SignedSignatureProperties>\
<xades:SigningTime>2024-03-05T09:07:01+01:00</xades:SigningTime></xades:SignedSignatureProperties>\
</xades:SignedProperties></xades:QualifyingProperties></ds:Object></ds:Signature>"
  /usr/bin/python3 - "$1" "$2" "$firma" <<'PY'
import sys
datos = open(sys.argv[1], "rb").read()
fin = datos.rindex(b"</registros>")
open(sys.argv[2], "wb").write(datos[:fin] + sys.argv[3].encode() + datos[fin:])
PY
}

# Runs a command under /usr/bin/time -v; prints "seconds peak-kB".
medir() {
  local registro=$trabajo/time.txt
  /usr/bin/time -v "$@" >/dev/null 2>"$registro" || { echo "falló: $*" >&2; tail -5 "$registro" >&2; return 1; }
  local reloj rss
  reloj=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$registro")
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$registro")
  /usr/bin/python3 -c "import sys; p=sys.argv[1].split(':'); s=sum(float(x)*60**i for i,x in enumerate(reversed(p))); print(f'{s:.3f} {sys.argv[2]}')" "$reloj" "$rss"
}

# Through the command line when it signs; otherwise through the driver that
# calls firmarXML the same way.
generar "$trabajo/chico.xml" 1
mensaje=$(VELARTA_DIR="$trabajo/datos" VELARTA_P12="$pki/firma.p12" VELARTA_CLAVE=secreto \
  "$construccion/velarta" firmar XAdES "$trabajo/chico.xml" "$trabajo/prueba.xsig" \
  "format=XAdES Enveloped" "referencesDigestMethod=http://www.w3.org/2001/04/xmlenc#sha256" 2>&1 || true)
rm -f "$trabajo/prueba.xsig"
if [[ -z $mensaje ]]; then
  camino="velarta firmar (línea de órdenes)"
  velarta() {  # input, output
    rm -f "$2"
    VELARTA_DIR="$trabajo/datos" VELARTA_P12="$pki/firma.p12" VELARTA_CLAVE=secreto medir \
      "$construccion/velarta" firmar XAdES "$1" "$2" \
      "format=XAdES Enveloped" "referencesDigestMethod=http://www.w3.org/2001/04/xmlenc#sha256"
  }
else
  camino="bench_xades firmar (firmarXML directamente; la línea de órdenes dice: $mensaje)"
  velarta() {  # input, output
    rm -f "$2"
    medir "$construccion/bench_xades" firmar "$pki/firma.key" "$pki/firma.pem" "$pki/intermedia.pem" \
      "$pki/raiz.pem" "$1" "$2"
  }
fi
xmlsec() {  # template
  medir xmlsec1 --sign --privkey-pem "$pki/firma.key,$pki/firma.pem" \
    --id-attr:Id "http://uri.etsi.org/01903/v1.3.2#:SignedProperties" --output "$trabajo/xmlsec.xml" "$1"
}

generar "$trabajo/doc.xml" "$megas"
tamano=$(stat -c %s "$trabajo/doc.xml")
chico=$(stat -c %s "$trabajo/chico.xml")
plantilla "$trabajo/doc.xml" "$trabajo/plantilla.xml" no
plantilla "$trabajo/chico.xml" "$trabajo/plantilla-chica.xml" si

read -r t_v rss_v < <(velarta "$trabajo/doc.xml" "$trabajo/velarta.xsig")
read -r t_x rss_x < <(xmlsec "$trabajo/plantilla.xml")
read -r t_vc rss_vc < <(velarta "$trabajo/chico.xml" "$trabajo/chico.xsig")
read -r t_xc rss_xc < <(xmlsec "$trabajo/plantilla-chica.xml")

# The small signature must verify, or the figures mean nothing.
id=$(grep -o 'Id="Signature-[0-9a-f-]*-Signature"' "$trabajo/chico.xsig" | head -1 | cut -d'"' -f2)
if xmlsec1 --verify --trusted-pem "$pki/raiz.pem" --id-attr:Id "${ds}:Signature" \
    --id-attr:Id "${ds}:KeyInfo" --id-attr:Id "http://uri.etsi.org/01903/v1.3.2#:SignedProperties" \
    --node-id "$id" "$trabajo/chico.xsig" >/dev/null 2>&1; then verificada=sí; else verificada=NO; fi

/usr/bin/python3 - "$tamano" "$chico" "$camino" "$verificada" "$t_v" "$rss_v" "$t_x" "$rss_x" \
  "$t_vc" "$rss_vc" "$t_xc" "$rss_xc" <<'PY'
import sys
tam, chico = int(sys.argv[1]), int(sys.argv[2])
camino, verif = sys.argv[3], sys.argv[4]
tv, rv, tx, rx, tvc, rvc, txc, rxc = (float(x) for x in sys.argv[5:])
print(f"Velarta por {camino}; la firma de 1 MB verifica con xmlsec1: {verif}")
print(f"{'':58}{'tiempo (s)':>11}{'pico (MB)':>11}{'pico/doc':>10}")
filas = ((f"Velarta, envuelta SHA-256, {tam/1048576:.0f} MB", tv, rv, tam),
         (f"xmlsec1 --sign, envuelta sin filtro XPath, {tam/1048576:.0f} MB", tx, rx, tam),
         (f"Velarta, envuelta SHA-256, {chico/1048576:.0f} MB", tvc, rvc, chico),
         (f"xmlsec1 --sign, misma plantilla con XPath, {chico/1048576:.0f} MB", txc, rxc, chico))
for nombre, t, r, b in filas:
    print(f"{nombre:58}{t:11.2f}{r/1024:11.1f}{r*1024/b:10.2f}")
print(f"{tam/1048576:.0f} MB: Velarta / xmlsec1 tiempo {tv/tx:.2f}x (objetivo <= 0.3x); "
      f"memoria pico de Velarta {rv*1024/tam:.2f}x el documento (objetivo <= 3x)")
print(f"{chico/1048576:.0f} MB con el filtro XPath en los dos: Velarta / xmlsec1 tiempo {tvc/txc:.3f}x")
PY
