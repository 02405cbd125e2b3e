#!/usr/bin/env python3
"""Every command the guide and the README show for trying runs as written.

ordenes_de_la_guia.py VELARTA FUENTES PKI

The marked code blocks of docs/guia.md and README.md, in the order they
appear: a fenced block whose info string holds the word `probar` (```sh
probar), or any fenced block right after the line `<!-- probar -->`. Each
non-empty line of it that is not a comment is one command, run with bash as
a user would type it, with `velarta` on PATH (the built program), expecting
exit status 0, or N when the line ends in `# sale con N`. A block whose info
string holds `archivo=RUTA` is not run: its text is written to RUTA (`~` is
the user's folder), as the reader is told to write it.

All of it runs in one scratch folder, the user's own (HOME), with the test
identity in VELARTA_P12 and VELARTA_CLAVE, its root trusted in confianza.pem,
no screen, and the documents the examples name: documento.pdf, documento.xml,
documento.txt and factura.xml. PKI is made with tests/pki.sh when missing.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

FACTURA = (
    '<?xml version="1.0" encoding="UTF-8"?>\n'
    '<fe:Facturae xmlns:fe="http://www.facturae.gob.es/formato/Versiones/Facturaev3_2_2.xml" '
    'xmlns:ds="http://www.w3.org/2000/09/xmldsig#"><FileHeader><SchemaVersion>3.2.2</SchemaVersion>'
    "<Modality>I</Modality><InvoiceIssuerType>EM</InvoiceIssuerType></FileHeader><Parties/><Invoices/>"
    "</fe:Facturae>\n"
)
DOCUMENTO_XML = (
    '<?xml version="1.0" encoding="UTF-8"?>\n'
    '<solicitud xmlns="urn:ejemplo:solicitud"><nombre>Ciudadana de Pruebas</nombre></solicitud>\n'
)


def bloques(ruta):
    """(info string, first line number, lines) of each marked block."""
    lineas = ruta.read_text(encoding="utf-8").splitlines()
    salida, i, marcado = [], 0, False
    while i < len(lineas):
        linea = lineas[i]
        if linea.strip() == "<!-- probar -->":
            marcado = True
        m = re.match(r"^(```+|~~~+)\s*(.*)$", linea)
        if m:
            valla, info = m.group(1), m.group(2).split()
            fin = i + 1
            while fin < len(lineas) and not lineas[fin].startswith(valla):
                fin += 1
            if marcado or "probar" in info or any(p.startswith("archivo=") for p in info):
                salida.append((info if not marcado else info + ["probar"], i + 2, lineas[i + 1 : fin]))
            marcado = False
            i = fin + 1
            continue
        if linea.strip() and linea.strip() != "<!-- probar -->":
            marcado = False
        i += 1
    return salida


def preparar(t, velarta, fuentes, pki):
    casa = t / "casa"
    datos = casa / ".config" / "velarta"
    datos.mkdir(parents=True, mode=0o700)
    os.chmod(casa / ".config", 0o700)
    shutil.copy(pki / "raiz.pem", datos / "confianza.pem")
    os.chmod(datos / "confianza.pem", 0o600)
    binarios = t / "bin"
    binarios.mkdir()
    (binarios / "velarta").symlink_to(velarta)
    trabajo = casa / "documentos"
    trabajo.mkdir()
    subprocess.run([sys.executable, fuentes / "scripts" / "pdf.py", trabajo / "documento.pdf", "Solicitud"], check=True)
    (trabajo / "documento.xml").write_text(DOCUMENTO_XML, encoding="utf-8")
    (trabajo / "factura.xml").write_text(FACTURA, encoding="utf-8")
    (trabajo / "documento.txt").write_text("Solicitud de ayuda para la vivienda.\n", encoding="utf-8")
    entorno = {k: v for k, v in os.environ.items() if not k.startswith(("VELARTA_", "XDG_"))}
    for v in ("DISPLAY", "WAYLAND_DISPLAY"):
        entorno.pop(v, None)
    entorno.update(
        HOME=str(casa),
        PATH=f"{binarios}:{os.environ.get('PATH', '/usr/bin:/bin')}",
        VELARTA_P12=str(pki / "firma.p12"),
        VELARTA_CLAVE="secreto",
        LC_ALL="C.UTF-8",
    )
    return casa, trabajo, entorno


def main():
    velarta, fuentes, pki = (pathlib.Path(a).resolve() for a in sys.argv[1:4])
    if not (pki / "firma.p12").exists():
        aparte = pathlib.Path(f"{pki}.tmp{os.getpid()}")
        subprocess.run(["bash", fuentes / "tests" / "pki.sh", aparte], check=True, capture_output=True)
        try:
            aparte.rename(pki)
        except OSError:
            shutil.rmtree(aparte)
    fallos = ordenes = 0
    with tempfile.TemporaryDirectory() as carpeta:
        casa, trabajo, entorno = preparar(pathlib.Path(carpeta), velarta, fuentes, pki)
        for documento in ("README.md", "docs/guia.md"):
            for info, primera, lineas in bloques(fuentes / documento):
                archivo = next((p[len("archivo=") :] for p in info if p.startswith("archivo=")), None)
                if archivo is not None:
                    destino = pathlib.Path(str(casa) + archivo[1:] if archivo.startswith("~") else trabajo / archivo)
                    destino.write_text("\n".join(lineas) + "\n", encoding="utf-8")
                    os.chmod(destino, 0o600)
                    continue
                if not [l for l in lineas if l.strip() and not l.lstrip().startswith("#")]:
                    print(f"{documento}:{primera}: un bloque para probar sin órdenes")
                    fallos += 1
                for n, linea in enumerate(lineas, primera):
                    if not linea.strip() or linea.lstrip().startswith("#"):
                        continue
                    m = re.search(r"#\s*sale con (\d+)\s*$", linea)
                    esperado = int(m.group(1)) if m else 0
                    ordenes += 1
                    try:
                        r = subprocess.run(["bash", "-c", linea], cwd=trabajo, env=entorno, capture_output=True,
                                           text=True, timeout=120, stdin=subprocess.DEVNULL)
                        codigo, err = r.returncode, r.stderr
                    except subprocess.TimeoutExpired:
                        codigo, err = "sin terminar en 120 s", ""
                    if codigo != esperado:
                        print(f"{documento}:{n}: «{linea.strip()}» sale con {codigo}, no {esperado}\n{err}")
                        fallos += 1
    if ordenes < 20:
        print(f"solo {ordenes} órdenes en los bloques para probar: la lectura de los documentos ha fallado")
        fallos += 1
    print(f"{ordenes} órdenes de los documentos, {fallos} fallos")
    return 1 if fallos else 0


if __name__ == "__main__":
    sys.exit(main())
