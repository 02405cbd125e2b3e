#!/usr/bin/env python3
"""The revocation services of a PKI made by tests/pki_revocacion.sh, on 127.0.0.1 only.

  revocacion.py CARPETA PUERTO [--firmante NOMBRE] [--sin-ocsp]

POST /ocsp (application/ocsp-request) is answered by `openssl ocsp` in request/response mode
over the intermediate's database, signed by NOMBRE.pem/.key of CARPETA (ocsp, the delegated
responder, by default; intruso gives answers signed by someone not authorized). GET /NAME.crl
hands out CARPETA/NAME.crl. --sin-ocsp answers every POST with 503 (a responder that is down,
while the CRLs are still served). One request at a time. Prints "listo" once it listens, and
ends when its standard input closes or on SIGTERM.
"""
import http.server
import os
import subprocess
import sys
import tempfile
import threading


def main():
    carpeta, puerto = sys.argv[1], int(sys.argv[2])
    firmante = 'ocsp'
    if '--firmante' in sys.argv:
        firmante = sys.argv[sys.argv.index('--firmante') + 1]
    sin_ocsp = '--sin-ocsp' in sys.argv

    class Atender(http.server.BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def responder(self, codigo, cuerpo=b'', tipo='application/octet-stream'):
            self.send_response(codigo)
            self.send_header('Content-Type', tipo)
            self.send_header('Content-Length', str(len(cuerpo)))
            self.end_headers()
            self.wfile.write(cuerpo)

        def do_GET(self):
            nombre = self.path.lstrip('/')
            ruta = os.path.join(carpeta, nombre)
            if '/' in nombre or not nombre.endswith('.crl') or not os.path.isfile(ruta):
                return self.responder(404)
            with open(ruta, 'rb') as f:
                self.responder(200, f.read(), 'application/pkix-crl')

        def do_POST(self):
            largo = int(self.headers.get('Content-Length', '0'))
            peticion = self.rfile.read(largo)
            if sin_ocsp or self.path != '/ocsp':
                return self.responder(503)
            with tempfile.TemporaryDirectory() as t:
                q, r = os.path.join(t, 'q.der'), os.path.join(t, 'r.der')
                with open(q, 'wb') as f:
                    f.write(peticion)
                hecho = subprocess.run(
                    ['openssl', 'ocsp', '-index', os.path.join(carpeta, 'indice.txt'),
                     '-rsigner', os.path.join(carpeta, firmante + '.pem'),
                     '-rkey', os.path.join(carpeta, firmante + '.key'),
                     '-CA', os.path.join(carpeta, 'intermedia.pem'), '-ndays', '7',
                     '-reqin', q, '-respout', r],
                    capture_output=True)
                if hecho.returncode != 0 or not os.path.exists(r):
                    return self.responder(500)
                with open(r, 'rb') as f:
                    self.responder(200, f.read(), 'application/ocsp-response')

    servidor = http.server.HTTPServer(('127.0.0.1', puerto), Atender)
    print('listo', flush=True)
    threading.Thread(target=lambda: (sys.stdin.read(), servidor.shutdown()), daemon=True).start()
    servidor.serve_forever()


if __name__ == '__main__':
    main()
