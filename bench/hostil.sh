#!/usr/bin/env bash
# The cost of refusing hostile inputs, through the built program, against an
# independent reader of the same file in the same run:
#   a 6 MB PDF whose page tree lists one page 1,000,000 times (qpdf --check);
#   a ~120 MB XML document with 10,000,000 attributes (xmllint --noout).
# Prints the best of a few runs of each, the time ratio and the peak memory
# against the file's size. Target: refused in time linear in the input with a
# small constant, peak memory <= 4x the input plus a fixed amount.
set -euo pipefail
source "$(dirname "$0")/comun.sh"
vueltas=${VELARTA_BENCH_VUELTAS:-3}
compilacion=$raiz/build/bench-hostil

compilar "$compilacion" velarta
velarta=$compilacion/velarta

trabajo hostil

/usr/bin/python3 - "$tmp" <<'PY'
import sys
d = sys.argv[1]
# The PDF: one page, listed a million times in its page tree.
objs = {
    1: b"<< /Type /Catalog /Pages 2 0 R >>",
    2: b"<< /Type /Pages /Kids [" + b"5 0 R " * 1_000_000 + b"] /Count 1000000 >>",
    3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    4: b"<< /Producer (bench) >>",
    5: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R >>",
    6: b"<< /Length 0 >>\nstream\n\nendstream",
}
out = bytearray(b"%PDF-1.7\n")
pos = {}
for n, body in objs.items():
    pos[n] = len(out)
    out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 7\n0000000000 65535 f\r\n" + b"".join(b"%010d 00000 n\r\n" % pos[n] for n in range(1, 7))
out += b"trailer\n<< /Size 7 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % xref
open(d + "/paginas.pdf", "wb").write(out)
# The XML: 1,000,000 elements with ten attributes each.
with open(d + "/atributos.xml", "w") as f:
    f.write("<r>")
    fila = "<e " + " ".join('a%d="v%d"' % (i, i) for i in range(10)) + "/>\n"
    for _ in range(1_000_000):
        f.write(fila)
    f.write("</r>")
PY

# medir NOMBRE ORDEN… : best wall time (s) and peak resident set (KB) into $resultado.
medir() {
  local nombre=$1 mejor="" pico=0 t m
  shift
  for _ in $(seq "$vueltas"); do
    /usr/bin/time -f "%e %M" -o "$tmp/tiempo" "$@" >/dev/null 2>&1 || true
    read -r t m < <(tail -n 1 "$tmp/tiempo")
    if [ -z "$mejor" ] || awk "BEGIN{exit !($t < $mejor)}"; then mejor=$t; fi
    [ "$m" -gt "$pico" ] && pico=$m
  done
  printf '%-28s %7.2f s %9d KB pico\n' "$nombre" "$mejor" "$pico"
  resultado="$mejor $pico"
}

informar() {  # archivo t_nuestro m_nuestro t_par m_par par
  local bytes
  bytes=$(stat -c %s "$1")
  awk -v b="$bytes" -v tv="$2" -v mv="$3" -v tx="$4" -v mx="$5" -v par="$6" 'BEGIN{
    printf "  entrada %.1f MB; tiempo %.2f x %s; memoria %.2f x la entrada (%s: %.2f x)\n",
      b/1e6, (tx>0 ? tv/tx : 0), par, mv*1024/b, par, mx*1024/b }'
}

echo "PDF que repite una página (rechazo):"
medir "velarta firmar PAdES" "$velarta" firmar PAdES "$tmp/paginas.pdf" "$tmp/f.pdf"
read -r t_v m_v <<<"$resultado"
medir "qpdf --check" qpdf --check "$tmp/paginas.pdf"
read -r t_q m_q <<<"$resultado"
informar "$tmp/paginas.pdf" "$t_v" "$m_v" "$t_q" "$m_q" qpdf

echo "XML con 10 millones de atributos (rechazo):"
medir "velarta firmar XAdES" "$velarta" firmar "XAdES Enveloped" "$tmp/atributos.xml" "$tmp/f.xml"
read -r t_v m_v <<<"$resultado"
medir "xmllint --noout" xmllint --noout "$tmp/atributos.xml"
read -r t_x m_x <<<"$resultado"
informar "$tmp/atributos.xml" "$t_v" "$m_v" "$t_x" "$m_x" xmllint
