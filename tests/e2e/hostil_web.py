#!/usr/bin/env python3
"""One hostile page against the built program, as a browser would start it.

hostil_web.py VELARTA PKI ZENITY [sin-limite]

The program runs under a 3 GiB address-space limit (RLIMIT_AS; "sin-limite"
leaves it and the descriptor limit below out, for the sanitizer build, whose
shadow memory and runtime need more), with
the scripted zenity of tests/datos_zenity first on PATH answering yes and a
password in VELARTA_CLAVE. The page, one connection served:
- leaves a second connection sending a frame header and then one byte a
  second: it is cut after the message time (20 s), not before;
- opens 200 connections at once: a few are admitted (four per page, the two
  above included), the rest refused, and the service stays up;
- sends a batch of 1,001 documents: refused with its message, nothing asked,
  nothing signed, nothing logged but the failure;
- signs, renames registro.jsonl, signs again: the log that was open keeps
  every record and no new one appears;
- closes its connection: the program ends with status 0.
No child (zenity) was given the password. Then, with 32 descriptors at most
(RLIMIT_NOFILE), 60 connections that say nothing: the program waits between
failed accepts instead of spinning (under half a second of CPU in 2 s), and
once they close, a page is served. Exits 0, or prints what went wrong
and exits 1.
"""
import asyncio
import base64
import json
import os
import random
import resource
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time

import websockets

ORIGEN = "https://sede.example"
CLAVE = "secreto"


def fallar(texto):
    print(texto)
    sys.exit(1)


def igual(visto, esperado, que):
    if visto != esperado:
        fallar(f"{que}: {visto!r} en lugar de {esperado!r}")


def limitar():
    tres = 3 << 30
    resource.setrlimit(resource.RLIMIT_AS, (tres, tres))


def marco(cabeza):
    """The header of a masked client text frame of `cabeza` payload bytes (< 65536)."""
    return bytes([0x81, 0x80 | 126]) + cabeza.to_bytes(2, "big") + b"\x01\x02\x03\x04"


def lote(n):
    items = [{"ID": str(i), "Datareference": base64.b64encode(f"documento {i}".encode()).decode()} for i in range(n)]
    return base64.b64encode(json.dumps({"Format": "CAdES", "Algorithm": "SHA256withRSA",
                                        "Singlesigns": items}).encode()).decode()


def principal(velarta, pki, zenity, conLimite, t):
    datos = os.path.join(t, "datos")
    os.mkdir(datos, 0o700)
    shutil.copy(os.path.join(pki, "cadena.pem"), datos)
    guion = os.path.join(t, "guion")
    bin_ = os.path.join(t, "bin")
    os.mkdir(guion)
    os.mkdir(bin_)
    shutil.copy(zenity, os.path.join(bin_, "zenity"))
    os.chmod(os.path.join(bin_, "zenity"), 0o700)
    for n in range(1, 10):
        with open(os.path.join(guion, f"respuesta.{n}"), "w") as f:
            f.write("0\n0.6\n")
    entorno = dict(os.environ, VELARTA_DIR=datos, VELARTA_P12=os.path.join(pki, "firma.p12"), VELARTA_CLAVE=CLAVE,
                   PATH=bin_ + ":" + os.environ.get("PATH", ""), DISPLAY=":99", ZENITY_GUION=guion)
    for quitar in ("VELARTA_SOLO", "WAYLAND_DISPLAY"):
        entorno.pop(quitar, None)
    ca = subprocess.run([velarta, "preparar"], env=entorno, capture_output=True, text=True, check=True).stdout.strip()
    puerto = random.randrange(20000, 60000)
    sesion = "hostil-web-%d" % random.randrange(10**9)
    servicio = subprocess.Popen([velarta, f"afirma://websocket?v=4&ports={puerto}&idsession={sesion}"], env=entorno,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                preexec_fn=limitar if conLimite else None)
    contexto = ssl.create_default_context(cafile=ca)
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", puerto), timeout=5).close()
            break
        except ConnectionRefusedError:
            time.sleep(0.05)
    else:
        fallar("el programa no escucha")

    def llamadas():
        return len([n for n in os.listdir(guion) if n.startswith("llamada.")])

    async def conectar():
        return await websockets.connect(f"wss://127.0.0.1:{puerto}/", ssl=contexto, origin=ORIGEN, max_size=None,
                                        compression=None, open_timeout=30)

    async def pedir(ws, peticion):
        await ws.send(peticion + f"&idsession={sesion}")
        return await asyncio.wait_for(ws.recv(), 60)

    async def lento():
        ws = await conectar()
        inicio = time.monotonic()
        ws.transport.write(marco(60000))
        try:
            for _ in range(60000):
                ws.transport.write(b"x")
                await asyncio.sleep(1)
                if ws.transport.is_closing():
                    break
            await asyncio.wait_for(ws.recv(), 30)
        except websockets.ConnectionClosed:
            pass
        return time.monotonic() - inicio

    async def pagina():
        servida = await conectar()
        igual(await pedir(servida, "echo="), "OK", "eco")
        despacio = asyncio.create_task(lento())
        await asyncio.sleep(0.5)

        intentos = await asyncio.gather(*[conectar() for _ in range(200)], return_exceptions=True)
        abiertas = [c for c in intentos if not isinstance(c, BaseException)]
        negadas = [c for c in intentos if isinstance(c, websockets.InvalidStatusCode) and c.status_code == 403]
        if len(abiertas) != 2:
            fallar(f"de 200 conexiones se admitieron {len(abiertas)}, no 2 (cuatro por página)")
        if not negadas:
            fallar("ninguna de las 200 conexiones recibió 403")
        for c in abiertas:
            igual(await pedir(c, "echo="), "OK", "eco de una admitida")

        antes = llamadas()
        r = await pedir(servida, f"afirma://batch?jsonbatch=true&localBatchProcess=true&dat={lote(1001)}")
        igual(r, "err-00:=un lote puede traer como mucho 1000 documentos y este trae 1001", "lote de 1001")
        igual(llamadas(), antes, "preguntas del lote de 1001")

        firma = "afirma://sign?op=sign&format=CAdES&algorithm=SHA256withRSA&dat=" + base64.b64encode(b"acta").decode()
        r = await pedir(servida, firma)
        igual(r.count("|"), 1, f"la firma: {r[:60]!r}")
        os.rename(os.path.join(datos, "registro.jsonl"), os.path.join(datos, "registro-viejo.jsonl"))
        r = await pedir(servida, firma)
        igual(r.count("|"), 1, f"la segunda firma: {r[:60]!r}")

        segundos = await despacio
        if not 19.5 <= segundos <= 26:
            fallar(f"el mensaje lento se cortó a los {segundos:.1f} s")
        await servida.close()

    asyncio.run(pagina())
    try:
        salida, errores = servicio.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        servicio.kill()
        fallar("el programa no terminó al cerrarse la página")
    igual((servicio.returncode, errores.decode()), (0, ""), "cómo terminó el programa")

    if os.path.exists(os.path.join(datos, "registro.jsonl")):
        fallar("apareció otro registro.jsonl")
    with open(os.path.join(datos, "registro-viejo.jsonl")) as f:
        registros = [json.loads(l) for l in f]
    firmas = [r for r in registros if r["firma"] is not None]
    igual(len(firmas), 2, "firmas anotadas")
    errores = [r["error"] for r in registros if "error" in r]
    igual(errores.count(f"{ORIGEN}: un lote puede traer como mucho 1000 documentos y este trae 1001"), 1,
          "el fallo del lote anotado")

    igual(llamadas(), 2, "preguntas hechas")
    for n in (1, 2):
        for archivo in (f"entorno.{n}", f"padre.{n}"):
            with open(os.path.join(guion, archivo), "rb") as f:
                entorno = f.read()
            if b"VELARTA_DIR=" not in entorno:
                fallar(f"{archivo} no es un entorno")
            if b"VELARTA_CLAVE=" + CLAVE.encode() in entorno:
                fallar(f"{archivo} lleva la contraseña")


def cpu(pid):
    """The user and system time of process `pid`, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        campos = f.read().rsplit(")", 1)[1].split()
    return (int(campos[11]) + int(campos[12])) / os.sysconf("SC_CLK_TCK")


def descriptores(velarta, pki, t):
    datos = os.path.join(t, "datos-fd")
    os.mkdir(datos, 0o700)
    shutil.copy(os.path.join(pki, "cadena.pem"), datos)
    entorno = dict(os.environ, VELARTA_DIR=datos, VELARTA_P12=os.path.join(pki, "firma.p12"), VELARTA_CLAVE=CLAVE)
    entorno.pop("VELARTA_SOLO", None)
    ca = subprocess.run([velarta, "preparar"], env=entorno, capture_output=True, text=True, check=True).stdout.strip()
    puerto = random.randrange(20000, 60000)
    sesion = "hostil-fd-%d" % random.randrange(10**9)
    pocos = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (32, 32))
    servicio = subprocess.Popen([velarta, f"afirma://websocket?v=4&ports={puerto}&idsession={sesion}"], env=entorno,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=pocos)
    mudas = []
    for _ in range(200):
        try:
            mudas.append(socket.create_connection(("127.0.0.1", puerto), timeout=5))
            break
        except ConnectionRefusedError:
            time.sleep(0.05)
    else:
        fallar("el programa no escucha con 32 descriptores")
    mudas += [socket.create_connection(("127.0.0.1", puerto), timeout=5) for _ in range(59)]
    time.sleep(0.5)
    antes = cpu(servicio.pid)
    time.sleep(2)
    gastado = cpu(servicio.pid) - antes
    if gastado > 0.5:
        fallar(f"sin descriptores el programa gastó {gastado:.2f} s de CPU en 2 s")
    for m in mudas:
        m.close()
    time.sleep(0.5)

    async def pagina():
        async with websockets.connect(f"wss://127.0.0.1:{puerto}/", ssl=ssl.create_default_context(cafile=ca),
                                      origin=ORIGEN, open_timeout=30) as ws:
            await ws.send(f"echo=-idsession={sesion}")
            igual(await asyncio.wait_for(ws.recv(), 20), "OK", "eco tras quedarse sin descriptores")
    asyncio.run(pagina())
    try:
        servicio.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        servicio.kill()
        fallar("el programa no terminó tras quedarse sin descriptores")
    igual(servicio.returncode, 0, "estado tras quedarse sin descriptores")


if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as t:
        conLimites = len(sys.argv) < 5 or sys.argv[4] != "sin-limite"
        principal(sys.argv[1], sys.argv[2], sys.argv[3], conLimites, t)
        # The sanitizers' own runtime needs descriptors too (its checks read
        # /proc/self/maps): under them only the normal build is starved.
        if conLimites:
            descriptores(sys.argv[1], sys.argv[2], t)
        else:
            print("sin límite de descriptores: el programa lleva los sanitizers")
