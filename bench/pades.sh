#!/usr/bin/env bash
# Signing PDFs against one full parse by qpdf --check of the same file, in
# the same run: a 1,000-page PDF and one of about 100 MB with images, each
# signed invisibly and with a visible stamp. Prints times, ratios and peak
# memory. The signing goes through bench_pades_firmar (firmarPDF called
# directly) while the command line does not sign PDFs yet.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELARTA_BENCH=ON >/dev/null
ninja -C "$build" -j8 bench_pades_firmar >/dev/null
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/k.pem" -out "$dir/c.pem" -subj "/CN=Banco de pruebas" \
  -days 2 2>/dev/null

/usr/bin/python3 - "$dir" <<'PY'
import os, sys, zlib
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

medir() {  # prints "seconds peak_kB" of the command
  /usr/bin/time -f "%e %M" -o "$dir/t" "$@" >/dev/null 2>&1 || { echo "falla: $*" >&2; cat "$dir/t" >&2; }
  cat "$dir/t"
}

printf "%-14s %-10s %10s %10s %8s %12s %10s\n" archivo modo "qpdf(s)" "firma(s)" ratio "pico(MB)" "pico/arch"
for f in paginas imagenes; do
  pdf="$dir/$f.pdf"
  tam=$(stat -c %s "$pdf")
  for modo in invisible visible; do
    read -r tq _ < <(medir qpdf --check "$pdf")
    extra=(); [ "$modo" = visible ] && extra=(visible)
    read -r tf mem < <(medir "$build/bench_pades_firmar" "$pdf" "$dir/firmado.pdf" "$dir/k.pem" "$dir/c.pem" "${extra[@]}")
    awk -v f="$f" -v m="$modo" -v tq="$tq" -v tf="$tf" -v mem="$mem" -v tam="$tam" 'BEGIN {
      r = (tq > 0) ? tf / tq : 0
      printf "%-14s %-10s %10.2f %10.2f %8.2f %12.1f %10.2f\n", f, m, tq, tf, r, mem / 1024, mem * 1024 / tam }'
  done
  echo "$f: $(( tam / 1024 / 1024 )) MB"
done
