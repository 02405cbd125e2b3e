"""A one-page PDF to sign: pdf.py SALIDA [TEXTO] (Latin letters without accents)."""
import sys

objetos = [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
    b"/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>",
]
linea = sys.argv[2] if len(sys.argv) > 2 else "Documento firmado desde una pagina"
texto = b"BT /F1 18 Tf 72 770 Td (%s) Tj ET" % linea.encode("ascii")
objetos.append(b"<< /Length %d >>\nstream\n" % len(texto) + texto + b"\nendstream")
pdf = bytearray(b"%PDF-1.4\n")
posiciones = []
for i, o in enumerate(objetos, 1):
    posiciones.append(len(pdf))
    pdf += b"%d 0 obj\n" % i + o + b"\nendobj\n"
xref = len(pdf)
pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objetos) + 1)
for p in posiciones:
    pdf += b"%010d 00000 n \n" % p
pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objetos) + 1, xref)
open(sys.argv[1], "wb").write(pdf)
