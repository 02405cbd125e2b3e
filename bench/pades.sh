#!/usr/bin/env bash
# PAdES through the built program against one full parse of the same file by
# qpdf --check, in the same run:
#   velarta firmar PAdES doc.pdf firmado.pdf                      (invisible)
#   velarta firmar PAdES doc.pdf firmado.pdf signaturePage=-1 …   (visible stamp)
# on a generated PDF of 1,000 pages and one of about 100 MB with images.
# Prints the best of a few runs of each, the ratios and the peak memory
# against the file's size. Targets: invisible ≤ 2.5× qpdf --check, visible
# ≤ 3×, peak memory ≤ 4× the file.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
vueltas=${VELARTA_BENCH_VUELTAS:-3}
compilacion=$raiz/build/bench-pades

cmake -S "$raiz" -B "$compilacion" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$compilacion" -j8 velarta >/dev/null
velarta=$compilacion/velarta

tmp=$(mktemp -d "${TMPDIR:-/tmp}/velarta-bench-pades.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
bash "$raiz/tests/pki.sh" "$tmp/pki" >/dev/null
export VELARTA_DIR=$tmp/datos VELARTA_P12=$tmp/pki/firma.p12 VELARTA_CLAVE=secreto

/usr/bin/python3 - "$tmp" <<'PY'
import os, sys
d = sys.argv[1]
def pdf(path, pages, image_bytes=0):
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
    side = 0
    if image_bytes:
        side = int((image_bytes / pages / 3) ** 0.5)
    for i in range(pages):
        p = 4 + 3 * i
        res = b"<< /Font << /F1 3 0 R >>"
        text = b"BT /F1 24 Tf 72 720 Td (Pagina %d) Tj ET" % (i + 1)
        if side:
            res += b" /XObject << /Im %d 0 R >>" % (p + 2)
            text += b" q 400 0 0 400 100 200 cm /Im Do Q"
        res += b" >>"
        obj(p, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + res + b" /Contents %d 0 R >>" % (p + 1))
        obj(p + 1, b"<< /Length %d >>\nstream\n" % len(text) + text + b"\nendstream")
        if side:
            raw = os.urandom(side * side * 3)
            obj(p + 2, b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
                       b"/BitsPerComponent 8 /Length %d >>\nstream\n" % (side, side, len(raw)) + raw + b"\nendstream")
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
pdf(os.path.join(d, "imagenes.pdf"), 50, 100 * 1024 * 1024)
PY

sello=(signaturePositionOnPageLowerLeftX=50 signaturePositionOnPageLowerLeftY=50
  signaturePositionOnPageUpperRightX=300 signaturePositionOnPageUpperRightY=120 signaturePage=-1
  'layer2Text=Firmado por $$SUBJECTCN$$ el $$SIGNDATE=dd/MM/yyyy$$' layer2FontFamily=1 selloBorde=1)

# medir ORDEN…: "seconds peak_KiB" of the best run (a failed run stops the script).
medir() {
  local mejor="" pico=0 t m
  for _ in $(seq "$vueltas"); do
    /usr/bin/time -f "%e %M" -o "$tmp/medida" "$@" >/dev/null
    read -r t m <"$tmp/medida"
    if [ -z "$mejor" ] || awk "BEGIN{exit !($t < $mejor)}"; then mejor=$t; pico=$m; fi
  done
  echo "$mejor $pico"
}

# The program's own footprint, with no file: what a small file's peak is made of.
read -r _ base < <(medir "$velarta" version)
echo "velarta version: $(awk -v b="$base" 'BEGIN { printf "%.1f MB", b / 1024 }') de pico"
printf "%-10s %-10s %9s %9s %7s %8s %8s %9s\n" archivo modo "qpdf(s)" "firma(s)" ratio "qpdf(MB)" "pico(MB)" pico/arch
for f in paginas imagenes; do
  pdf=$tmp/$f.pdf
  tam=$(stat -c %s "$pdf")
  read -r tq mq < <(medir qpdf --check "$pdf")
  for modo in invisible visible; do
    extra=()
    [ "$modo" = visible ] && extra=("${sello[@]}")
    read -r tf mf < <(medir "$velarta" firmar PAdES "$pdf" "$tmp/firmado.pdf" "${extra[@]}")
    qpdf --check "$tmp/firmado.pdf" >/dev/null
    awk -v f="$f" -v m="$modo" -v tq="$tq" -v tf="$tf" -v mq="$mq" -v mf="$mf" -v tam="$tam" 'BEGIN {
      r = (tq > 0) ? tf / tq : 0
      printf "%-10s %-10s %9.2f %9.2f %6.2fx %8.1f %8.1f %8.2fx\n", f, m, tq, tf, r, mq / 1024, mf / 1024, mf * 1024 / tam }'
  done
  echo "  $f.pdf: $(awk -v t="$tam" 'BEGIN { printf "%.1f MB", t / 1048576 }')"
done
