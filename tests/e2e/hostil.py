#!/usr/bin/env python3
"""A client nobody in Velarta wrote, against the loopback service.

hostil.py CASO PUERTO CA SESION

Speaks raw HTTP over Python's ssl for the requests the service must refuse
before any WebSocket exists, and the `websockets` library for the rest. It
trusts only the local authority CA. Each case checks what the service answers
and exits 0, or prints what went wrong and exits 1. The caller checks the
service's side (its log, the questions it asked, how its run ended).
"""
import asyncio
import socket
import ssl
import sys
import time

import websockets

ORIGEN = "https://sede.example"


def fallar(texto):
    print(texto)
    sys.exit(1)


def igual(visto, esperado, que):
    if visto != esperado:
        fallar(f"{que}: {visto!r} en lugar de {esperado!r}")


def contexto(ca, **version):
    c = ssl.create_default_context(cafile=ca)
    for clave, valor in version.items():
        setattr(c, clave, valor)
    return c


def tls(puerto, ca):
    s = socket.create_connection(("127.0.0.1", puerto), timeout=20)
    return contexto(ca).wrap_socket(s, server_hostname="127.0.0.1")


def peticion(puerto, ca, host, origen):
    """An upgrade request with this Host and Origin; the whole answer."""
    t = tls(puerto, ca)
    cabeceras = [
        "GET / HTTP/1.1",
        f"Host: {host}",
        "Upgrade: websocket",
        "Connection: Upgrade",
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
        "Sec-WebSocket-Version: 13",
    ]
    if origen is not None:
        cabeceras.append(f"Origin: {origen}")
    t.sendall(("\r\n".join(cabeceras) + "\r\n\r\n").encode())
    datos = b""
    while True:
        try:
            trozo = t.recv(65536)
        except (ssl.SSLError, ConnectionError):
            break
        if not trozo:
            break
        datos += trozo
    t.close()
    cabeza, _, cuerpo = datos.partition(b"\r\n\r\n")
    estado = cabeza.split(b"\r\n")[0].decode()
    return estado, cuerpo.decode()


def rechazada(puerto, ca, host, origen, cuerpo):
    estado, texto = peticion(puerto, ca, host, origen)
    igual(estado, "HTTP/1.1 403 Forbidden", f"estado para Host {host!r} y Origin {origen!r}")
    igual(texto, cuerpo, "cuerpo")


def url(puerto):
    return f"wss://127.0.0.1:{puerto}/"


async def conectar(puerto, ca, origen=ORIGEN):
    return await websockets.connect(url(puerto), ssl=contexto(ca), origin=origen, max_size=None, compression=None)


async def sinRespuesta(ws, que):
    """The connection ends and no message came first."""
    try:
        m = await asyncio.wait_for(ws.recv(), 10)
        fallar(f"{que}: llegó {m[:60]!r}")
    except websockets.ConnectionClosed:
        pass


async def eco(ws, sesion):
    await ws.send(f"echo=-idsession={sesion}@EOF")
    igual(await asyncio.wait_for(ws.recv(), 10), "OK", "eco")


def casoCabeceras(puerto, ca, sesion):
    host = f"127.0.0.1:{puerto}"
    rechazada(puerto, ca, f"localhost:{puerto}", ORIGEN, "origen no admitido")
    rechazada(puerto, ca, "127.0.0.1", ORIGEN, "origen no admitido")
    for origen in [ORIGEN + "/ruta", ORIGEN + "/", "https://ana@sede.example", "http://sede.example",
                   "https://sede example", None]:
        rechazada(puerto, ca, host, origen, "origen no admitido")
    # After every refusal a page that keeps the rules is still served.
    async def pagina():
        ws = await conectar(puerto, ca)
        await eco(ws, sesion)
        await ws.close()
    asyncio.run(pagina())


def casoTamano(puerto, ca, sesion):
    async def pagina():
        grande = "echo=" + "x" * 70000 + f"&idsession={sesion}"
        ws = await conectar(puerto, ca)
        await ws.send(grande)
        await sinRespuesta(ws, "mensaje de 70.000 bytes antes de la sesión")
        ws = await conectar(puerto, ca)
        await eco(ws, sesion)
        await ws.send(grande)
        igual(await ws.recv(), "OK", "70.000 bytes tras un eco válido")
        await ws.close()
    asyncio.run(pagina())


def casoSesion(puerto, ca, sesion):
    async def pagina():
        ws = await conectar(puerto, ca)
        await ws.send("echo=-idsession=otra-sesion@EOF")
        igual(await ws.recv(), "err-00:=sesión incorrecta", "respuesta")
        try:
            await asyncio.wait_for(ws.recv(), 10)
            fallar("siguió abierta")
        except websockets.ConnectionClosed as c:
            igual((c.rcvd.code, c.rcvd.reason), (1008, "sesión incorrecta"), "cierre")
        # A wrong session never made it the served page: the run goes on.
        ws = await conectar(puerto, ca)
        await eco(ws, sesion)
        await ws.close()
    asyncio.run(pagina())


def casoOtraPagina(puerto, ca, sesion):
    async def pagina():
        primera = await conectar(puerto, ca)
        await eco(primera, sesion)
        otra = await conectar(puerto, ca, "https://otra.example")
        await otra.send(f"echo=-idsession={sesion}")
        await sinRespuesta(otra, "segunda página de otro origen")
        misma = await conectar(puerto, ca)
        await eco(misma, sesion)
        await eco(primera, sesion)
        await misma.close()
        # The run is over once an accepted connection ended: the first one
        # is cut too.
        await sinRespuesta(primera, "la primera tras cerrar la otra")
    asyncio.run(pagina())


def casoNegativas(puerto, ca, sesion):
    async def pagina():
        ws = await conectar(puerto, ca)
        for i in range(4):
            await ws.send(f"afirma://sign?op=sign&format=CAdES&algorithm=SHA256withRSA&dat=SG9sYQ==&idsession={sesion}")
            igual(await asyncio.wait_for(ws.recv(), 20), "CANCEL", f"petición {i + 1}")
        await ws.close()
    asyncio.run(pagina())


def casoSinCabeceras(puerto, ca, sesion):
    """TLS done, no request: closed after the header timeout (the caller's)."""
    inicio = time.monotonic()
    t = tls(puerto, ca)
    t.settimeout(60)
    try:
        fin = t.recv(1)
    except (ssl.SSLError, ConnectionError):
        fin = b""
    igual(fin, b"", "datos sin pedir nada")
    print(f"{time.monotonic() - inicio:.3f}")
    # A TCP connection that never starts TLS goes the same way.
    inicio = time.monotonic()
    s = socket.create_connection(("127.0.0.1", puerto), timeout=60)
    igual(s.recv(1), b"", "datos sin TLS")
    print(f"{time.monotonic() - inicio:.3f}")
    s.close()

    async def pagina():
        ws = await conectar(puerto, ca)
        await eco(ws, sesion)
        await ws.close()
    asyncio.run(pagina())


def casoTLS11(puerto, ca, sesion):
    c = contexto(ca, minimum_version=ssl.TLSVersion.TLSv1, maximum_version=ssl.TLSVersion.TLSv1_1)
    c.set_ciphers("DEFAULT@SECLEVEL=0")
    s = socket.create_connection(("127.0.0.1", puerto), timeout=20)
    try:
        c.wrap_socket(s, server_hostname="127.0.0.1")
        fallar("TLS 1.1 aceptado")
    except ssl.SSLError as e:
        # The service's own alert: it refused the version, the client did not give up by itself.
        if "PROTOCOL_VERSION" not in str(e).upper():
            fallar(f"otro fallo de TLS: {e}")

    async def pagina():
        ws = await conectar(puerto, ca)
        await eco(ws, sesion)
        await ws.close()
    asyncio.run(pagina())


def casoAntiguo(puerto, ca, sesion):
    """Legacy mode: no session needed; run by the caller as another user or not."""
    quien = sys.argv[5] if len(sys.argv) > 5 else "mismo"
    if quien == "otro":
        rechazada(puerto, ca, f"127.0.0.1:{puerto}", ORIGEN, "usuario no admitido")
        return

    async def pagina():
        ws = await conectar(puerto, ca)
        await ws.send("echo=")
        igual(await ws.recv(), "OK", "eco sin sesión")
        await ws.close()
    asyncio.run(pagina())


def casoDialogoAbierto(puerto, ca, sesion):
    """While a question waits for the user (the caller's desktop takes 1.5 s), the
    service still answers: a refused connection gets its 403 at once."""
    async def pagina():
        ws = await conectar(puerto, ca)
        await eco(ws, sesion)
        await ws.send(f"afirma://sign?op=sign&format=CAdES&algorithm=SHA256withRSA&dat=SG9sYQ==&idsession={sesion}")
        await asyncio.sleep(0.3)
        inicio = time.monotonic()
        await asyncio.to_thread(rechazada, puerto, ca, f"localhost:{puerto}", ORIGEN, "origen no admitido")
        segundos = time.monotonic() - inicio
        if segundos > 0.8:
            fallar(f"el 403 tardó {segundos:.2f} s con la pregunta abierta")
        respuesta = await asyncio.wait_for(ws.recv(), 20)
        if respuesta.count("|") != 1:
            fallar(f"la firma: {respuesta[:60]!r}")
        await ws.close()
    asyncio.run(pagina())


def casoUnSoloOrigen(puerto, ca, sesion):
    """VELARTA_SOLO: only its origin connects; its requests go to the restricted handler."""
    rechazada(puerto, ca, f"127.0.0.1:{puerto}", ORIGEN, "origen no admitido")

    async def pagina():
        ws = await conectar(puerto, ca, "https://lexnet.justicia.es")
        await eco(ws, sesion)
        await ws.send(f"afirma://sign?op=cosign&algorithm=SHA256&format=PAdES&dat=QQ==&idsession={sesion}")
        igual(await ws.recv(), "err-00:=operación no admitida: cosign", "op que no es sign")
        await ws.close()
    asyncio.run(pagina())


def marco(cabeza, mascara=b"\x01\x02\x03\x04"):
    """The header of a masked client text frame of `cabeza` payload bytes, and its mask."""
    if cabeza < 126:
        return bytes([0x81, 0x80 | cabeza]) + mascara
    if cabeza < 65536:
        return bytes([0x81, 0x80 | 126]) + cabeza.to_bytes(2, "big") + mascara
    return bytes([0x81, 0x80 | 127]) + cabeza.to_bytes(8, "big") + mascara


def casoConexiones(puerto, ca, sesion):
    """Four WebSocket connections of one Origin at once; the fifth and sixth get 403
    "demasiadas conexiones"; when one of the four closes, a new one is admitted."""
    async def pagina():
        abiertas = [await conectar(puerto, ca) for _ in range(4)]
        for _ in range(2):
            estado, texto = await asyncio.to_thread(peticion, puerto, ca, f"127.0.0.1:{puerto}", ORIGEN)
            igual((estado, texto), ("HTTP/1.1 403 Forbidden", "demasiadas conexiones"), "la quinta")
        # Another Origin has places of its own (and is refused at its first message).
        otra = await conectar(puerto, ca, "https://otra.example")
        await otra.close()
        await abiertas.pop().close()
        await asyncio.sleep(0.2)
        abiertas.append(await conectar(puerto, ca))
        await eco(abiertas[0], sesion)
        await abiertas[0].close()
    asyncio.run(pagina())


def casoLento(puerto, ca, sesion):
    """A frame header, then one byte at a time: cut off once the message's time (the
    caller's, 0.6 s) is over, before or after the page was served; seconds printed."""
    async def cortada(ws, cuantos):
        inicio = time.monotonic()
        ws.transport.write(marco(cuantos))
        try:
            for _ in range(cuantos):
                await asyncio.sleep(0.1)
                ws.transport.write(b"x")
                if ws.transport.is_closing():
                    break
            await asyncio.wait_for(ws.recv(), 10)
            fallar("el mensaje lento no se cortó")
        except websockets.ConnectionClosed:
            pass
        print(f"{time.monotonic() - inicio:.3f}")

    async def pagina():
        await cortada(await conectar(puerto, ca), 1000)
        servida = await conectar(puerto, ca)
        await eco(servida, sesion)
        # Pings between messages, for twice the message's time, are no message begun.
        for _ in range(12):
            await asyncio.wait_for(await servida.ping(), 5)
            await asyncio.sleep(0.1)
        await eco(servida, sesion)
        otra = await conectar(puerto, ca)
        await eco(otra, sesion)
        # A header alone, its payload never sent, is cut off the same way.
        inicio = time.monotonic()
        otra.transport.write(marco(100_000_000))
        try:
            await asyncio.wait_for(otra.recv(), 10)
            fallar("la cabecera sola no se cortó")
        except websockets.ConnectionClosed:
            pass
        print(f"{time.monotonic() - inicio:.3f}")
    asyncio.run(pagina())


def casoSuites(puerto, ca, sesion):
    """TLS 1.2 only with ECDHE and an AEAD; TLS 1.3 as it is."""
    def con(cifrado, maxima=ssl.TLSVersion.TLSv1_2):
        c = contexto(ca, maximum_version=maxima)
        if cifrado:
            c.set_ciphers(cifrado)
        s = socket.create_connection(("127.0.0.1", puerto), timeout=20)
        try:
            t = c.wrap_socket(s, server_hostname="127.0.0.1")
            elegida = t.cipher()[0]
            t.close()
            return elegida
        except ssl.SSLError:
            return None
    for cifrado in ["ECDHE-ECDSA-AES128-SHA", "ECDHE-ECDSA-AES256-SHA384", "ECDHE-ECDSA-AES128-SHA256",
                    "AES128-GCM-SHA256", "ECDHE-ECDSA-AES128-CCM"]:
        igual(con(cifrado), None, f"TLS 1.2 con {cifrado}")
    for cifrado in ["ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-AES256-GCM-SHA384", "ECDHE-ECDSA-CHACHA20-POLY1305"]:
        igual(con(cifrado), cifrado, f"TLS 1.2 con {cifrado}")
    igual(con(None, ssl.TLSVersion.TLSv1_3) in ("TLS_AES_256_GCM_SHA384", "TLS_AES_128_GCM_SHA256",
                                                "TLS_CHACHA20_POLY1305_SHA256"), True, "TLS 1.3")

    async def pagina():
        ws = await conectar(puerto, ca)
        await eco(ws, sesion)
        await ws.close()
    asyncio.run(pagina())


def casoRecursos(puerto, ca, sesion):
    """The request that ran out of memory or threads (the caller's handler throws) gets
    its error; the service goes on answering."""
    texto = sys.argv[5]

    async def pagina():
        ws = await conectar(puerto, ca)
        await eco(ws, sesion)
        await ws.send(f"afirma://sign?op=sign&format=CAdES&algorithm=SHA256withRSA&dat=SG9sYQ==&idsession={sesion}")
        igual(await asyncio.wait_for(ws.recv(), 20), "err-00:=" + texto, "la petición sin recursos")
        await eco(ws, sesion)
        await ws.close()
    asyncio.run(pagina())


def casoSoloRechazos(puerto, ca, sesion):
    """Connections that never become the served page: an origin refused, then
    (unless "solo-origen") a page of another link; or ("certificado") only a
    browser that does not trust the local authority, whose TLS alert ends the
    handshake. The caller sees the run end for want of a page, saying why."""
    if len(sys.argv) > 5 and sys.argv[5] == "certificado":
        s = socket.create_connection(("127.0.0.1", puerto), timeout=20)
        try:
            ssl.create_default_context().wrap_socket(s, server_hostname="127.0.0.1")
            fallar("el cliente aceptó un certificado en el que no confía")
        except ssl.SSLCertVerificationError:
            pass
        finally:
            s.close()
        return
    rechazada(puerto, ca, f"127.0.0.1:{puerto}", "http://otra.example", "origen no admitido")
    if len(sys.argv) > 5 and sys.argv[5] == "solo-origen":
        return

    async def pagina():
        ws = await conectar(puerto, ca)
        await ws.send("echo=-idsession=sesion-de-otro-enlace@EOF")
        igual(await ws.recv(), "err-00:=sesión incorrecta", "respuesta")
    asyncio.run(pagina())


def casoDosVecesLaMismaSesionMalaEnUnaConexion(puerto, ca, sesion):
    """A page probing with a wrong session: the connection closes after the
    first answer, so the log gets one record for it."""
    async def pagina():
        ws = await conectar(puerto, ca)
        await ws.send("echo=-idsession=sesion-de-otro-enlace@EOF")
        await ws.send("echo=-idsession=sesion-de-otro-enlace@EOF")
        igual(await ws.recv(), "err-00:=sesión incorrecta", "respuesta")
        await sinRespuesta(ws, "segundo sondeo")
        ws = await conectar(puerto, ca)
        await eco(ws, sesion)
        await ws.close()
    asyncio.run(pagina())


CASOS = {
    "rechazos": casoSoloRechazos,
    "sondeos": casoDosVecesLaMismaSesionMalaEnUnaConexion,
    "recursos": casoRecursos,
    "conexiones": casoConexiones,
    "lento": casoLento,
    "suites": casoSuites,
    "solo": casoUnSoloOrigen,
    "dialogo": casoDialogoAbierto,
    "cabeceras": casoCabeceras,
    "tamano": casoTamano,
    "sesion": casoSesion,
    "otra-pagina": casoOtraPagina,
    "negativas": casoNegativas,
    "sin-cabeceras": casoSinCabeceras,
    "tls11": casoTLS11,
    "antiguo": casoAntiguo,
}

if __name__ == "__main__":
    CASOS[sys.argv[1]](int(sys.argv[2]), sys.argv[3], sys.argv[4])
