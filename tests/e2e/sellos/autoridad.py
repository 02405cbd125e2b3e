#!/usr/bin/env python3
"""A local RFC 3161 timestamp authority for tests, on 127.0.0.1 only.

    python3 autoridad.py --pki DIR --puerto ARCHIVO
    python3 autoridad.py --pki DIR --una MODO < peticion.tsq > respuesta.tsr
    python3 autoridad.py --pki DIR --puerto ARCHIVO --tls CERT.pem CLAVE.key   (HTTPS)

DIR is the folder tests/pki.sh made (sello.pem/.key, sello-nocritico,
sello-caducado, intermedia.pem, raiz.pem); a PKI of tests/pki_revocacion.sh
serves the good modes, its sello.pem naming where to check its revocation. The server listens on a free port
of 127.0.0.1 and writes that port to ARCHIVO (written aside and renamed, so a
reader never sees half of it); it runs until killed. Each POST is answered by
`openssl ts -reply` (one at a time: the serial file is shared), and the first
path segment chooses how:

    /  or /bien    a good token (SigningCertificateV2, SHA-256)
    /v1            a good token with SigningCertificate v1 (SHA-1)
    /politica      a good token under policy 1.2.3.4.2 (when asked for it)
    /nonce         signed over the request with another nonce
    /huella        signed over the request with another imprint
    /rechazo       status rejection (2) with failInfo badAlg and a text
    /nocritico     signed with sello-nocritico (built here: openssl refuses
                   a non-critical timeStamping usage)
    /caducado      signed with sello-caducado (validity ended in 2020)
    /lento         answers after 12 s (past Velarta's 10 s)
    /mudo          closes the connection after 1 s without answering
    /error         HTTP 500
    /redirige      HTTP 302 to /bien (not to be followed)
    /grande        a 20 MiB body of 200 OK
    /torrente      the same without Content-Length, to the connection's end
    /eco           200 with the request body itself
With --una, one request read from standard input is answered on standard
output in the mode named (a token mode above), with no server at all.
GET /eco?x answers "GET" (for HTTP client tests). Every request is logged to
stderr as "METHOD PATH CONTENT-TYPE".
"""
import argparse
import hashlib
import http.server
import os
import subprocess
import sys
import tempfile
import threading
import time

CONFIG = """
[ tsa ]
default_tsa = tsa_prueba
[ tsa_prueba ]
dir = {dir}
serial = {dir}/serie.txt
signer_cert = {pki}/{cert}.pem
signer_key = {pki}/{cert}.key
certs = {pki}/intermedia.pem
signer_digest = sha256
default_policy = 1.2.3.4.1
other_policies = 1.2.3.4.2
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
clock_precision_digits = 3
ordering = no
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = {ess}
"""

# --- a little DER -------------------------------------------------------------


def leer(d, i=0):
    """(tag, header length, content length) of the element at d[i]."""
    tag = d[i]
    n = d[i + 1]
    if n < 0x80:
        return tag, 2, n
    k = n & 0x7F
    return tag, 2 + k, int.from_bytes(d[i + 2:i + 2 + k], "big")


def hijos(d):
    """The whole elements inside the content `d`."""
    i, r = 0, []
    while i < len(d):
        _, h, n = leer(d, i)
        r.append(d[i:i + h + n])
        i += h + n
    return r


def contenido(e):
    _, h, n = leer(e)
    return e[h:h + n]


def elem(tag, c):
    n = len(c)
    if n < 0x80:
        return bytes([tag, n]) + c
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(b)]) + b + c


def sec(*partes):
    return elem(0x30, b"".join(partes))


OID_DATOS_FIRMADOS = bytes.fromhex("06092a864886f70d010702")
OID_TSTINFO = bytes.fromhex("060b2a864886f70d0109100104")
OID_TIPO = bytes.fromhex("06092a864886f70d010903")
OID_RESUMEN = bytes.fromhex("06092a864886f70d010904")
OID_CERT_V2 = bytes.fromhex("060b2a864886f70d010910022f")
SHA256 = sec(bytes.fromhex("0609608648016503040201"), b"\x05\x00")
RSA_SHA256 = sec(bytes.fromhex("06092a864886f70d01010b"), b"\x05\x00")


def cambiar_peticion(q, que):
    """The request `q` with its nonce or imprint altered."""
    partes = hijos(contenido(q))
    for k, p in enumerate(partes):
        if que == "huella" and p[0] == 0x30:  # MessageImprint
            alg, huella = hijos(contenido(p))
            h = bytearray(contenido(huella))
            h[0] ^= 0xFF
            partes[k] = sec(alg, elem(0x04, bytes(h)))
            break
        if que == "nonce" and p[0] == 0x02 and k > 0:
            partes[k] = elem(0x02, b"\x01\x02\x03\x04\x05")
            break
    return sec(*partes)


def pem_a_der(ruta):
    r = subprocess.run(["openssl", "x509", "-in", ruta, "-outform", "DER"], capture_output=True, check=True)
    return r.stdout


def firmar_token(tstinfo, pki, nombre):
    """A TimeStampToken over `tstinfo` signed by pki/nombre, built by hand."""
    cert = pem_a_der(f"{pki}/{nombre}.pem")
    tbs = hijos(contenido(hijos(contenido(cert))[0]))
    if tbs[0][0] == 0xA0:
        tbs = tbs[1:]
    serie, emisor = tbs[0], tbs[2]
    ess = sec(sec(sec(elem(0x04, hashlib.sha256(cert).digest()))))
    atributos = sorted([
        sec(OID_TIPO, elem(0x31, OID_TSTINFO)),
        sec(OID_RESUMEN, elem(0x31, elem(0x04, hashlib.sha256(tstinfo).digest()))),
        sec(OID_CERT_V2, elem(0x31, ess)),
    ])
    conjunto = elem(0x31, b"".join(atributos))
    firma = subprocess.run(["openssl", "dgst", "-sha256", "-sign", f"{pki}/{nombre}.key"], input=conjunto,
                           capture_output=True, check=True).stdout
    firmante = sec(elem(0x02, b"\x01"), sec(emisor, serie), SHA256, elem(0xA0, b"".join(atributos)), RSA_SHA256,
                   elem(0x04, firma))
    sd = sec(elem(0x02, b"\x03"), elem(0x31, SHA256), sec(OID_TSTINFO, elem(0xA0, elem(0x04, tstinfo))),
             elem(0xA0, cert + pem_a_der(f"{pki}/intermedia.pem")), elem(0x31, firmante))
    return sec(OID_DATOS_FIRMADOS, elem(0xA0, sd))


def tstinfo_de(respuesta):
    token = hijos(contenido(respuesta))[1]
    sd = contenido(hijos(contenido(token))[1])
    encap = hijos(contenido(sd))[2]
    return contenido(contenido(hijos(contenido(encap))[1]))


# --- the server ----------------------------------------------------------------


class Autoridad:
    def __init__(self, pki):
        self.pki = os.path.abspath(pki)
        self.dir = tempfile.mkdtemp(prefix="autoridad-")
        with open(f"{self.dir}/serie.txt", "w") as f:
            f.write("01\n")
        self.cerrojo = threading.Lock()

    def responder(self, q, cert="sello", ess="sha256"):
        conf = f"{self.dir}/{cert}-{ess}.cnf"
        if not os.path.exists(conf):
            with open(conf, "w") as f:
                f.write(CONFIG.format(dir=self.dir, pki=self.pki, cert=cert, ess=ess))
        with self.cerrojo:
            with open(f"{self.dir}/q.tsq", "wb") as f:
                f.write(q)
            r = subprocess.run(["openssl", "ts", "-reply", "-config", conf, "-queryfile", f"{self.dir}/q.tsq",
                                "-out", f"{self.dir}/r.tsr"], capture_output=True, env={**os.environ, "OPENSSL_CONF": conf})
            if r.returncode != 0:
                sys.stderr.write(r.stderr.decode(errors="replace"))
                return None
            with open(f"{self.dir}/r.tsr", "rb") as f:
                return f.read()

    def modo(self, modo, q):
        if modo in ("", "bien", "politica"):
            return self.responder(q)
        if modo == "v1":
            return self.responder(q, ess="sha1")
        if modo in ("nonce", "huella"):
            return self.responder(cambiar_peticion(q, modo))
        if modo == "caducado":
            return self.responder(q, cert="sello-caducado")
        if modo == "nocritico":
            bueno = self.responder(q)
            return sec(sec(elem(0x02, b"\x00")), firmar_token(tstinfo_de(bueno), self.pki, "sello-nocritico"))
        if modo == "rechazo":
            texto = sec(elem(0x0C, "algoritmo no admitido".encode()))
            return sec(sec(elem(0x02, b"\x02"), texto, elem(0x03, b"\x07\x80")))
        return None


def principal():
    a = argparse.ArgumentParser()
    a.add_argument("--pki", required=True)
    a.add_argument("--puerto")
    a.add_argument("--una")
    a.add_argument("--tls", nargs=2)
    args = a.parse_args()
    autoridad = Autoridad(args.pki)
    if args.una is not None:
        r = autoridad.modo(args.una, sys.stdin.buffer.read())
        if r is None:
            sys.exit(1)
        sys.stdout.buffer.write(r)
        return

    class Manejador(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def enviar(self, codigo, cuerpo, tipo="application/timestamp-reply", extra=()):
            self.send_response(codigo)
            self.send_header("Content-Type", tipo)
            self.send_header("Content-Length", str(len(cuerpo)))
            for k, v in extra:
                self.send_header(k, v)
            self.end_headers()
            self.wfile.write(cuerpo)

        def do_GET(self):
            sys.stderr.write(f"GET {self.path} -\n")
            self.enviar(200, b"GET", "text/plain")

        def do_POST(self):
            n = int(self.headers.get("Content-Length", "0"))
            cuerpo = self.rfile.read(n)
            sys.stderr.write(f"POST {self.path} {self.headers.get('Content-Type')}\n")
            sys.stderr.flush()
            modo = self.path.strip("/").split("/")[0].split("?")[0]
            if modo == "lento":
                time.sleep(12)
                modo = "bien"
            if modo == "mudo":
                time.sleep(1)
                self.close_connection = True
                return
            if modo == "error":
                return self.enviar(500, b"fallo", "text/plain")
            if modo == "redirige":
                return self.enviar(302, b"", "text/plain", [("Location", "/bien")])
            if modo == "grande":
                return self.enviar(200, b"x" * (20 << 20))
            if modo == "torrente":
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Connection", "close")
                self.end_headers()
                self.close_connection = True
                for _ in range(20):
                    self.wfile.write(b"x" * (1 << 20))
                return
            if modo == "eco":
                return self.enviar(200, cuerpo, self.headers.get("Content-Type") or "")
            r = autoridad.modo(modo, cuerpo)
            if r is None:
                return self.enviar(500, b"la autoridad no ha podido firmar", "text/plain")
            self.enviar(200, r)

    servidor = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Manejador)
    servidor.daemon_threads = True
    if args.tls:
        import ssl
        contexto = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        contexto.load_cert_chain(args.tls[0], args.tls[1])
        servidor.socket = contexto.wrap_socket(servidor.socket, server_side=True)
    aparte = args.puerto + ".tmp"
    with open(aparte, "w") as f:
        f.write(str(servidor.server_address[1]))
    os.replace(aparte, args.puerto)
    servidor.serve_forever()


if __name__ == "__main__":
    principal()
