#!/usr/bin/env python3
"""Checks every include of src/, tests/, fuzz/ and bench/ against the order of the folders.

A file may include from its own folder or from a lower one:
  base < der, xml, pdf < p12 < cades < xades, pades < verificar < general < servidor, mcp < sistema < main
Folders on one step do not include each other; xades does not include cades (pades may, for the CMS).
src/principal.cpp, tests/e2e/, fuzz/ and bench/ sit above everything. An include is named from the
root of src/ or tests/ ("der/der.hpp", "p12/apoyo_p12.hpp"); a bare name ("der.hpp") is refused too,
since it would hide which folder it comes from. A unit's "<unit>_interno.hpp" holds what only its
own files, its own tests and fuzzers use: no other folder includes it. tests/apoyos_juntos.cpp, the compile
check of the test support headers, sits above everything too and must include every header of tests/.
The signing options are read by name only in general/opciones_firma: a key of its admitted lists
written as a string anywhere else in src/ is refused, but for the places below that write an option
or read a page's parameter of the same name.

Run from anywhere: capas.py [ROOT]. Prints each wrong include and exits 1 when there is one.
"""
import os
import re
import sys

PELDANOS = [['base'], ['der', 'xml', 'pdf'], ['p12'], ['cades'], ['xades', 'pades'], ['verificar'],
            ['general'], ['servidor', 'mcp'], ['sistema'], ['main']]
NIVEL = {carpeta: n for n, paso in enumerate(PELDANOS) for carpeta in paso}
ARRIBA = len(PELDANOS)
PROHIBIDOS = {('xades', 'cades')}
JUNTOS = 'tests/apoyos_juntos.cpp'
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def carpetaDe(relativa):
    """The folder whose rules a file follows, or None for the files above every folder."""
    partes = relativa.split('/')
    if partes[0] in ('fuzz', 'bench') or relativa in ('src/principal.cpp', JUNTOS):
        return None
    if partes[0] in ('src', 'tests') and len(partes) > 2:
        return None if partes[1] == 'e2e' else partes[1]
    return '?'


def problemas(raiz):
    for base in ('src', 'tests', 'fuzz', 'bench'):
        for dirpath, _, archivos in os.walk(os.path.join(raiz, base)):
            for nombre in sorted(archivos):
                if not nombre.endswith(('.cpp', '.hpp')):
                    continue
                ruta = os.path.join(dirpath, nombre)
                relativa = os.path.relpath(ruta, raiz).replace(os.sep, '/')
                propia = carpetaDe(relativa)
                if propia not in NIVEL and propia is not None:
                    yield f'{relativa}: la carpeta no está en el orden'
                    continue
                with open(ruta, encoding='utf-8') as f:
                    texto = f.read()
                for m in INCLUDE.finditer(texto):
                    incluido = m.group(1)
                    linea = texto.count('\n', 0, m.start()) + 1
                    otra = incluido.split('/')[0] if '/' in incluido else None
                    if otra not in NIVEL:
                        yield f'{relativa}:{linea}: "{incluido}" no dice de qué carpeta viene'
                        continue
                    # A fuzzer is a test of the unit it feeds, and may reach its insides.
                    if otra != propia and incluido.endswith('_interno.hpp') and not relativa.startswith('fuzz/'):
                        yield f'{relativa}:{linea}: "{incluido}" es interno de {otra}'
                        continue
                    if propia is None or otra == propia:
                        continue
                    if (propia, otra) in PROHIBIDOS:
                        yield f'{relativa}:{linea}: {propia} no incluye {otra} ("{incluido}")'
                    elif NIVEL[otra] >= NIVEL[propia]:
                        yield f'{relativa}:{linea}: {propia} no puede incluir "{incluido}", que está en su nivel o encima'


OPCIONES = 'src/general/opciones_firma'
# (file, key): an option written, not read, or a page's parameter that shares the name.
OTROS_USOS = {('src/general/orden.cpp', 'format'),       # normalizar sets the XAdES placement
              ('src/mcp/herramientas.cpp', 'mode'),      # the assistant's CAdES signature goes attached
              ('src/mcp/herramientas.cpp', 'signatureField'),  # the assistant's "campo" argument
              ('src/general/sede.cpp', 'format'),        # the page's signature format
              ('src/general/sede_solo.cpp', 'format'),   # the same in single-origin mode
              ('src/verificar/verificar_informe.cpp', 'nivel'),  # the report's member of the level found
              ('src/mcp/herramientas.cpp', 'nivel'),     # the assistant's "nivel" argument
              ('src/mcp/protocolo.cpp', 'nivel')}        # its schema


def opcionesLeidasFuera(raiz):
    """Option names written as strings in src/ outside the options' home."""
    with open(os.path.join(raiz, OPCIONES + '.hpp'), encoding='utf-8') as f:
        cabecera = f.read()
    claves = set()
    for lista in re.findall(r'kOpciones\w+ =\s*((?:"[^"]*"\s*)+);', cabecera):
        claves.update(''.join(re.findall(r'"([^"]*)"', lista)).split())
    for dirpath, _, archivos in os.walk(os.path.join(raiz, 'src')):
        for nombre in sorted(archivos):
            ruta = os.path.join(dirpath, nombre)
            relativa = os.path.relpath(ruta, raiz).replace(os.sep, '/')
            if not nombre.endswith(('.cpp', '.hpp')) or relativa.startswith(OPCIONES + '.'):
                continue
            with open(ruta, encoding='utf-8') as f:
                texto = f.read()
            for m in re.finditer(r'"([A-Za-z0-9]+)"', texto):
                if m.group(1) in claves and (relativa, m.group(1)) not in OTROS_USOS:
                    linea = texto.count('\n', 0, m.start()) + 1
                    yield f'{relativa}:{linea}: la opción "{m.group(1)}" solo se lee en {OPCIONES}'


# Support headers the compile check leaves out, each for a reason it states.
FUERA_DE_JUNTOS = {'sistema/apoyo_cng.hpp'}


def faltanEnJuntos(raiz):
    """The test support headers that the compile check does not include."""
    ruta = os.path.join(raiz, JUNTOS)
    incluidos = set()
    if os.path.exists(ruta):
        with open(ruta, encoding='utf-8') as f:
            incluidos = set(INCLUDE.findall(f.read()))
    pruebas = os.path.join(raiz, 'tests')
    for dirpath, _, archivos in os.walk(pruebas):
        for nombre in sorted(archivos):
            if nombre.endswith('.hpp') and 'node_modules' not in dirpath:
                relativa = os.path.relpath(os.path.join(dirpath, nombre), pruebas).replace(os.sep, '/')
                if relativa not in incluidos and relativa not in FUERA_DE_JUNTOS:
                    yield f'{JUNTOS}: no incluye "{relativa}"'


if __name__ == '__main__':
    raiz = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    hallados = list(problemas(raiz)) + list(faltanEnJuntos(raiz)) + list(opcionesLeidasFuera(raiz))
    for p in hallados:
        print(p)
    sys.exit(1 if hallados else 0)
