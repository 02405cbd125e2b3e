#!/usr/bin/env python3
"""Adds a SignatureTimeStamp to a XAdES signature, for tests of the verifier.

    python3 sellar_xades.py PKI ENTRADA SALIDA [--ajeno]

The token comes from autoridad.py (--una bien) over the SHA-256 of the
canonical form (XML C14N 1.0) of the ds:SignatureValue element, written here
by hand for this one element: its start tag with the ds namespace in scope
and its attributes in order, its Base64 text, its end tag. With --ajeno the
token stamps other bytes. The unsigned properties go at the end of the
xades:QualifyingProperties, which no reference covers.
"""
import base64
import hashlib
import os
import re
import subprocess
import sys
import tempfile

DS = "http://www.w3.org/2000/09/xmldsig#"


def canonico(xml):
    m = re.search(r'<ds:SignatureValue((?:\s+[A-Za-z]+="[^"]*")*)\s*>([^<]*)</ds:SignatureValue>', xml)
    if not m:
        sys.exit("sin ds:SignatureValue")
    atributos = sorted(re.findall(r'([A-Za-z]+)="([^"]*)"', m.group(1)))
    texto = m.group(2).replace("\r", "&#xD;")
    inicio = f'<ds:SignatureValue xmlns:ds="{DS}"' + "".join(f' {k}="{v}"' for k, v in atributos) + ">"
    return (inicio + texto + "</ds:SignatureValue>").encode()


def principal():
    pki, entrada, salida = sys.argv[1:4]
    ajeno = "--ajeno" in sys.argv
    xml = open(entrada, encoding="utf-8").read()
    huella = hashlib.sha256(canonico(xml) + (b"x" if ajeno else b"")).hexdigest()
    aqui = os.path.dirname(os.path.abspath(__file__))
    with tempfile.TemporaryDirectory() as t:
        q, r, tok = (os.path.join(t, n) for n in ("q.tsq", "r.tsr", "t.der"))
        subprocess.run(["openssl", "ts", "-query", "-digest", huella, "-sha256", "-cert", "-out", q], check=True,
                       capture_output=True)
        with open(q, "rb") as fq, open(r, "wb") as fr:
            subprocess.run([sys.executable, os.path.join(aqui, "autoridad.py"), "--pki", pki, "--una", "bien"],
                           stdin=fq, stdout=fr, check=True)
        subprocess.run(["openssl", "ts", "-reply", "-in", r, "-token_out", "-out", tok], check=True,
                       capture_output=True)
        token = base64.b64encode(open(tok, "rb").read()).decode()
    sin = ("<xades:UnsignedProperties><xades:UnsignedSignatureProperties><xades:SignatureTimeStamp Id=\"sello\">"
           f"<xades:EncapsulatedTimeStamp>{token}</xades:EncapsulatedTimeStamp></xades:SignatureTimeStamp>"
           "</xades:UnsignedSignatureProperties></xades:UnsignedProperties>")
    if xml.count("</xades:QualifyingProperties>") != 1:
        sys.exit("sin xades:QualifyingProperties")
    open(salida, "w", encoding="utf-8").write(xml.replace("</xades:QualifyingProperties>",
                                                          sin + "</xades:QualifyingProperties>"))


if __name__ == "__main__":
    principal()
