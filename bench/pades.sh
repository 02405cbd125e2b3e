#!/usr/bin/env bash
# PAdES through the built program against one full parse of the same file by
# qpdf --check, in the same run, the runs of every command interleaved:
#   velarta firmar PAdES doc.pdf firmado.pdf                      (invisible)
#   velarta firmar PAdES doc.pdf firmado.pdf signaturePage=-1 …   (visible stamp)
# on a generated PDF of 1,000 pages and one of about 100 MiB: 20 pages, each
# a 1600×1092 RGB image of random pixels, Flate-encoded.
# Prints the median of the runs of each, the ratios and the peak memory
# against the file's size. Targets: 100 MiB invisible ≤ 2.0× qpdf --check
# with a peak ≤ 1.2× the file; 1,000 pages ≤ 0.3×. Never fails on the figures.
#   VELARTA_BENCH_VUELTAS (5)
set -euo pipefail
source "$(dirname "$0")/comun.sh"
vueltas=${VELARTA_BENCH_VUELTAS:-5}
compilacion=$raiz/build/bench-pades

compilar "$compilacion" velarta
velarta=$compilacion/velarta

trabajo pades
echo "núcleos: $(nproc)"

/usr/bin/python3 - "$tmp" <<'PY'
import os, sys, zlib
d = sys.argv[1]
def pdf(path, pages, image=None):
    out = open(path, "wb")
    pos = {}
    off = [0]
    def w(b):
        out.write(b); off[0] += len(b)
    def obj(n, body):
        pos[n] = off[0]; w(b"%d 0 obj\n" % n); w(body); w(b"\nendobj\n")
    w(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    kids = b" ".join(b"%d 0 R" % (4 + 3 * i) for i in range(pages))
    obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    obj(2, b"<< /Type /Pages /Kids [" + kids + b"] /Count %d >>" % pages)
    obj(3, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    for i in range(pages):
        p = 4 + 3 * i
        res = b"<< /Font << /F1 3 0 R >>"
        text = b"BT /F1 24 Tf 72 720 Td (Pagina %d) Tj ET" % (i + 1)
        if image:
            res += b" /XObject << /Im %d 0 R >>" % (p + 2)
            text += b" q 400 0 0 273 100 200 cm /Im Do Q"
        res += b" >>"
        obj(p, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + res + b" /Contents %d 0 R >>" % (p + 1))
        obj(p + 1, b"<< /Length %d >>\nstream\n" % len(text) + text + b"\nendstream")
        if image:
            ancho, alto = image
            raw = zlib.compress(os.urandom(ancho * alto * 3), 6)
            obj(p + 2, b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
                       b"/BitsPerComponent 8 /Filter /FlateDecode /Length %d >>\nstream\n" % (ancho, alto, len(raw))
                       + raw + b"\nendstream")
        else:
            obj(p + 2, b"null")
    n = 4 + 3 * pages
    x = off[0]
    w(b"xref\n0 %d\n0000000000 65535 f\r\n" % n)
    for k in range(1, n):
        w(b"%010d 00000 n\r\n" % pos[k])
    w(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (n, x))
    out.close()
pdf(os.path.join(d, "paginas.pdf"), 1000)
pdf(os.path.join(d, "imagenes.pdf"), 20, (1600, 1092))
PY

sello=(signaturePositionOnPageLowerLeftX=50 signaturePositionOnPageLowerLeftY=50
  signaturePositionOnPageUpperRightX=300 signaturePositionOnPageUpperRightY=120 signaturePage=-1
  'layer2Text=Firmado por $$SUBJECTCN$$ el $$SIGNDATE=dd/MM/yyyy$$' layer2FontFamily=1 selloBorde=1)

# Before each timed run, what earlier runs wrote goes to disk (outside the
# timing), so no run pays for another's write-back.
# A run's own output is removed first, so no run pays for freeing the last one.
limpio() { sync; [ -z "${1:-}" ] || rm -f "$1"; }


printf "%-10s %-10s %9s %9s %7s %9s %9s\n" archivo modo "qpdf(s)" "firma(s)" ratio "pico(MiB)" pico/arch
for f in paginas imagenes; do
  pdf=$tmp/$f.pdf
  tam=$(stat -c %s "$pdf")
  tq="" ti="" tv="" mi="" mv=""
  for _ in $(seq "$vueltas"); do
    limpio
    /usr/bin/time -f "%e %M" -o "$tmp/medida" qpdf --check "$pdf" >/dev/null
    read -r t m <"$tmp/medida"; tq+="$t "
    limpio "$tmp/invisible.pdf"
    /usr/bin/time -f "%e %M" -o "$tmp/medida" "$velarta" firmar PAdES "$pdf" "$tmp/invisible.pdf"
    read -r t m <"$tmp/medida"; ti+="$t "; mi+="$m "
    limpio "$tmp/visible.pdf"
    /usr/bin/time -f "%e %M" -o "$tmp/medida" "$velarta" firmar PAdES "$pdf" "$tmp/visible.pdf" "${sello[@]}"
    read -r t m <"$tmp/medida"; tv+="$t "; mv+="$m "
  done
  for salida in invisible visible; do
    qpdf --check "$tmp/$salida.pdf" >/dev/null || echo "AVISO: qpdf --check rechaza $f $salida"
    if command -v pdfsig >/dev/null; then
      pdfsig "$tmp/$salida.pdf" | grep -q "Signature is Valid" || echo "AVISO: pdfsig no valida $f $salida"
    fi
  done
  q=$(mediana "$tq")
  for modo in invisible visible; do
    if [ $modo = invisible ]; then t=$(mediana "$ti"); m=$(mediana "$mi"); else t=$(mediana "$tv"); m=$(mediana "$mv"); fi
    awk -v f="$f" -v modo="$modo" -v q="$q" -v t="$t" -v m="$m" -v tam="$tam" 'BEGIN {
      printf "%-10s %-10s %9.2f %9.2f %6.2fx %9.1f %8.2fx\n", f, modo, q, t, (q > 0 ? t / q : 0), m / 1024, m * 1024 / tam }'
  done
  echo "  $f.pdf: $(awk -v t="$tam" 'BEGIN { printf "%.1f MiB", t / 1048576 }'), mediana de $vueltas vueltas intercaladas"
done
