#!/usr/bin/env python3
"""A dialog started by the web service gets none of the program's descriptors.

descriptores.py VELARTA PKI

The program serves a page's link with the scripted zenity of tests/datos_zenity
first on PATH; a client signs, the question lists the descriptors it was
handed and is cancelled. The list must hold the standard streams and no
socket (neither the listening one nor the page's) and no file of the data
folder (the log): a dialog that outlived the program would hold its port.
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


def principal(velarta, pki, t):
    fuentes = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    os.makedirs(f"{t}/bin")
    os.makedirs(f"{t}/guion")
    shutil.copy(f"{fuentes}/tests/datos_zenity/zenity", f"{t}/bin/zenity")
    os.chmod(f"{t}/bin/zenity", 0o700)
    open(f"{t}/guion/respuesta.1", "w").write("1\n0\n")
    datos = f"{t}/datos"
    entorno = dict(os.environ, VELARTA_DIR=datos, VELARTA_P12=f"{pki}/firma.p12", VELARTA_CLAVE="secreto",
                   PATH=f"{t}/bin:" + os.environ.get("PATH", "/usr/bin:/bin"), DISPLAY=":velarta-sin-pantalla",
                   ZENITY_GUION=f"{t}/guion")
    for v in ("VELARTA_SOLO", "WAYLAND_DISPLAY"):
        entorno.pop(v, None)
    ca = subprocess.run([velarta, "preparar"], env=entorno, capture_output=True, text=True, check=True).stdout.strip()
    puerto = random.randrange(20000, 60000)
    sesion = "descriptores-%d" % random.randrange(10**9)
    servicio = subprocess.Popen([velarta, f"afirma://websocket?v=4&ports={puerto}&idsession={sesion}"], env=entorno,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", puerto), timeout=10).close()
            break
        except ConnectionRefusedError:
            time.sleep(0.05)
    else:
        fallar("el programa no escucha")

    async def pagina():
        contexto = ssl.create_default_context(cafile=ca)
        async with websockets.connect(f"wss://127.0.0.1:{puerto}/", ssl=contexto, origin="https://sede.example") as ws:
            await ws.send(f"afirma://sign?op=sign&format=CAdES&algorithm=SHA256withRSA&dat=aG9sYQ&idsession={sesion}")
            respuesta = await asyncio.wait_for(ws.recv(), 30)
            if respuesta != "CANCEL":
                fallar(f"la pregunta cancelada da {respuesta!r}")
    asyncio.run(pagina())
    try:
        servicio.wait(20)
    except subprocess.TimeoutExpired:
        servicio.kill()
        fallar("el programa no terminó al cerrarse la página")

    lista = f"{t}/guion/descriptores.1"
    if not os.path.exists(lista):
        fallar("no hubo pregunta")
    descriptores = dict(linea.rstrip("\n").split(" ", 1) for linea in open(lista))
    print("descriptores de la pregunta:", descriptores)
    for fd in ("0", "1", "2"):
        if fd not in descriptores:
            fallar(f"a la pregunta le falta el descriptor {fd}")
    for fd, destino in descriptores.items():
        if destino.startswith("socket:"):
            fallar(f"la pregunta hereda el socket {fd} -> {destino}")
        if destino.startswith(datos):
            fallar(f"la pregunta hereda el archivo {fd} -> {destino}")
    print("ningún descriptor del programa llega a la pregunta")


if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as t:
        principal(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), t)
