#!/usr/bin/env python3
"""The built program keeps the real 10-second header timeout, and admits a protocol 3 page
of the same user through the system's connection table.

plazo_real.py VELARTA

`velarta preparar`, then the program is started with a page's link as a
browser would start it. A client that finishes TLS and sends no request is
closed after 10 s (not before, and well before 30); a page that then echoes
and closes its connection ends the program with status 0; the log holds
nothing, since nothing was signed or refused.
"""
import asyncio
import os
import random
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time

import websockets


def fallar(texto):
    print(texto)
    sys.exit(1)


def principal(velarta, datos):
    entorno = dict(os.environ, VELARTA_DIR=datos)
    entorno.pop("VELARTA_SOLO", None)
    ca = subprocess.run([velarta, "preparar"], env=entorno, capture_output=True, text=True, check=True).stdout.strip()
    puerto = random.randrange(20000, 60000)
    sesion = "plazo-real-%d" % random.randrange(10**9)
    servicio = subprocess.Popen([velarta, f"afirma://websocket?v=4&ports={puerto}&idsession={sesion}"], env=entorno,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    contexto = ssl.create_default_context(cafile=ca)
    for _ in range(200):
        try:
            crudo = socket.create_connection(("127.0.0.1", puerto), timeout=60)
            break
        except ConnectionRefusedError:
            time.sleep(0.05)
    else:
        fallar("el programa no escucha")
    inicio = time.monotonic()
    mudo = contexto.wrap_socket(crudo, server_hostname="127.0.0.1")
    try:
        resto = mudo.recv(1)
    except (ssl.SSLError, ConnectionError):
        resto = b""
    segundos = time.monotonic() - inicio
    if resto != b"" or not 9.5 <= segundos <= 15:
        fallar(f"la conexión sin cabeceras se cerró a los {segundos:.1f} s con {resto!r}")

    async def pagina():
        async with websockets.connect(f"wss://127.0.0.1:{puerto}/", ssl=contexto, origin="https://sede.example") as ws:
            await ws.send(f"echo=-idsession={sesion}")
            if await ws.recv() != "OK":
                fallar("el eco no dice OK")
    asyncio.run(pagina())
    try:
        codigo = servicio.wait(20)
    except subprocess.TimeoutExpired:
        servicio.kill()
        fallar("el programa no terminó al cerrarse la página")
    if codigo != 0:
        fallar(f"el programa terminó con {codigo}: {servicio.stderr.read().decode()}")
    registro = open(os.path.join(datos, "registro.jsonl")).read()
    if registro:
        fallar(f"registro.jsonl: {registro!r}")
    print(f"cerrada sin cabeceras a los {segundos:.1f} s")

    # Protocol 3 through the program: no session, the peer check of the
    # system's own table lets this user's client in.
    puerto = random.randrange(20000, 60000)
    antiguo = subprocess.Popen([velarta, f"afirma://websocket?v=3&ports={puerto}"], env=entorno,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    async def paginaAntigua():
        for _ in range(200):
            try:
                ws = await websockets.connect(f"wss://127.0.0.1:{puerto}/", ssl=contexto, origin="https://sede.example")
                break
            except OSError:
                await asyncio.sleep(0.05)
        else:
            fallar("el programa en modo antiguo no escucha")
        await ws.send("echo=")
        if await ws.recv() != "OK":
            fallar("el eco sin sesión no dice OK")
        await ws.close()
    asyncio.run(paginaAntigua())
    if antiguo.wait(20) != 0:
        fallar(f"modo antiguo: {antiguo.stderr.read().decode()}")


if __name__ == "__main__":
    carpeta = tempfile.mkdtemp()
    try:
        principal(sys.argv[1], carpeta)
    finally:
        shutil.rmtree(carpeta, ignore_errors=True)
