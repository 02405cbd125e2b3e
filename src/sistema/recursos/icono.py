#!/usr/bin/env python3
"""Draws Velarta's icon and writes velarta.ico (16 to 256 pixels, PNG images).

A blue rounded square with a white "V" traced like a pen stroke and a gold
line under it: the signature on the line. Run it again after changing the
drawing: python3 src/sistema/recursos/icono.py src/sistema/recursos/velarta.ico
"""
import math
import struct
import sys
import zlib

TAMANOS = (16, 20, 24, 32, 40, 48, 64, 128, 256)
AZUL_ARRIBA = (0x2B, 0x6C, 0xB8)
AZUL_ABAJO = (0x14, 0x3A, 0x6E)
BLANCO = (0xFF, 0xFF, 0xFF)
ORO = (0xF2, 0xB8, 0x2E)

# The strokes, in a unit square: (points, half width, colour).
TRAZOS = (
    (((0.23, 0.27), (0.45, 0.66), (0.77, 0.20)), 0.085, BLANCO),
    (((0.22, 0.79), (0.78, 0.79)), 0.045, ORO),
)


def distancia(px, py, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def dentroDelCuadro(x, y, radio=0.2, margen=0.03):
    # A rounded square filling the image but for a thin margin.
    lo, hi = margen + radio, 1 - margen - radio
    cx, cy = min(max(x, lo), hi), min(max(y, lo), hi)
    return math.hypot(x - cx, y - cy) <= radio


def pixel(x, y):
    """The colour (r, g, b, a) at the unit point (x, y)."""
    if not dentroDelCuadro(x, y):
        return (0, 0, 0, 0)
    color = tuple(round(a + (b - a) * y) for a, b in zip(AZUL_ARRIBA, AZUL_ABAJO))
    for puntos, ancho, tinta in TRAZOS:
        if any(distancia(x, y, puntos[i], puntos[i + 1]) <= ancho for i in range(len(puntos) - 1)):
            color = tinta
    return color + (255,)


def imagen(n):
    muestras = 4 if n <= 64 else 2
    filas = []
    for j in range(n):
        fila = bytearray()
        for i in range(n):
            suma = [0, 0, 0, 0]
            for sj in range(muestras):
                for si in range(muestras):
                    r, g, b, a = pixel((i + (si + 0.5) / muestras) / n, (j + (sj + 0.5) / muestras) / n)
                    suma[0] += r * a
                    suma[1] += g * a
                    suma[2] += b * a
                    suma[3] += a
            total = muestras * muestras
            alfa = suma[3] / total
            if suma[3] == 0:
                fila += bytes(4)
            else:
                fila += bytes((round(suma[0] / suma[3]), round(suma[1] / suma[3]), round(suma[2] / suma[3]),
                               round(alfa)))
        filas.append(bytes(fila))
    return filas


def png(n, filas):
    def trozo(tipo, datos):
        return struct.pack(">I", len(datos)) + tipo + datos + struct.pack(">I", zlib.crc32(tipo + datos))
    crudo = b"".join(b"\x00" + f for f in filas)
    return (b"\x89PNG\r\n\x1a\n" + trozo(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0)) +
            trozo(b"IDAT", zlib.compress(crudo, 9)) + trozo(b"IEND", b""))


def ico(imagenes):
    cabecera = struct.pack("<HHH", 0, 1, len(imagenes))
    desplazamiento = 6 + 16 * len(imagenes)
    entradas, datos = b"", b""
    for n, contenido in imagenes:
        lado = 0 if n >= 256 else n
        entradas += struct.pack("<BBBBHHII", lado, lado, 0, 0, 1, 32, len(contenido), desplazamiento + len(datos))
        datos += contenido
    return cabecera + entradas + datos


def main():
    salida = sys.argv[1] if len(sys.argv) > 1 else "velarta.ico"
    with open(salida, "wb") as f:
        f.write(ico([(n, png(n, imagen(n))) for n in TAMANOS]))


if __name__ == "__main__":
    main()
