#!/usr/bin/env python3
"""The guide's table of messages holds every message the program can show.

The rule, for every .cpp and .hpp under src/ (comments left out):

1. A *message call* is a call of `falla(`, `fallaCon(`, `error(` (the
   constructor, not a member `.error()`, and only with a literal,
   `formato(` or `std::string(` first: otherwise it copies an error), `error::envolver(`, or of the
   window operations `pregunta(`, `avisar(`, `informar(` (with or without an
   object before them).
2. Its first argument is read as a sum of pieces joined by `+`. A piece that
   is a string literal (adjacent literals join) is text; `formato("...", …)`
   and `std::string("...")` count as their literal; a name `kAlgo` or
   `kAlgo.campo` defined in src/ as a string constant counts as its text
   (a `constexpr`/`const` `char*`/`std::string_view`/`std::string` with a
   literal value, a `{ "...", ... }` member of a table does not count), and
   so does `formato(kAlgo, …)`, with the constant's directives; any
   other piece (a variable, a call) is a value and reads "…". For the window
   operations the first argument that holds text is taken (`pregunta(v,
   texto)` is the page's question).
3. A first argument with no text at all (a variable, another error, a
   cause of the system's), or whose text is only values and punctuation
   ("%s: %w"), is not a message of its own: whatever it carries was a
   message where it was made. Neither is a call whose line says
   `// no es un mensaje` (a marker a caller takes back, never shown).
4. What is marked is a message too: a string constant whose line, or the
   line before it, holds the comment `// mensaje`; and, for a text put
   together before it reaches a message call, every run of adjacent
   literals of the statement that begins on a line holding `// mensaje`, or
   on the line after one that holds only that comment (a run beside a `+`
   gets a "…" on that side; a run of only blanks and punctuation is none).
   The marker is for texts no rule reaches: the install question and
   notices, the confirmation windows of the assistants, the PIN prompt.
5. What velarta verificar says of a signature: in a call with an argument
   `veredicto::…` (`fallar(f, veredicto::noValida, causa, queHacer)`, or a
   helper taking the verdict first), each of the two arguments after it (the
   cause and what to do); the first argument of `avisos.push_back(` (a
   warning); and the value of an assignment `.causa = …` or `.queHacer = …`
   (after `+=`, the text follows a "…"). Each is read as in 2, and a
   `c ? a : b` at its top level gives each branch as a text of its own.
6. The error a connected assistant gets: the second argument of
   `errorMCP(` (after the JSON-RPC code), read as in 2. The text of a
   zenity window given whole in a literal `"--text=…"`: what follows the
   `=`.
7. The text is normalised so that it reads as the user sees it: the
   directives of a format (`formato`'s printf ones, `%s`, `%zu`, `%d`, and
   those of `fallaCon`/`envolver`, `%s`, `%w`; a plain literal has none) become "…", "%%" becomes "%", line breaks and runs of blanks become one space, and runs of
   "…" (with the blanks and punctuation a value sits in) fold into one.

The guide: every row of the tables under the heading "Mensajes" whose first
cell holds code spans (`…`) names messages, one a span (a "|" written "\|",
as Markdown tables want); the test fails on
each message no row names and on each span that is no message. Run with the
repository's root as its argument; `--lista` prints the messages.
"""

import pathlib
import re
import sys

LLAMADAS = re.compile(
    r"(?<![\w.>])(?:(falla|fallaCon|error::envolver)|(?:[\w.\->]*[.>])?(pregunta|avisar|informar)|(error))\s*\("
)
CONSTANTE = re.compile(
    r"(?:constexpr|const)\s+(?:const\s+)?(?:char\s*\*|std::string_view|std::string|char)\s*(?:const\s+)?"
    r"(k\w+)(?:\[\])?\s*=\s*((?:\"(?:[^\"\\]|\\.)*\"\s*)+);"
)
DIRECTIVA = re.compile(r"%(?:%|[-+ #0]*\d*(?:\.\d+)?(?:hh|h|ll|l|z|j|t)?[sdiuxXqwvfgcp])")


def sin_comentarios(fuente):
    """The source with comments blanked (string and char literals kept)."""
    salida, i, n = [], 0, len(fuente)
    while i < n:
        c = fuente[i]
        if fuente.startswith("//", i):
            fin = fuente.find("\n", i)
            fin = n if fin < 0 else fin
            salida.append(" " * (fin - i))
            i = fin
        elif fuente.startswith("/*", i):
            fin = fuente.find("*/", i + 2)
            fin = n if fin < 0 else fin + 2
            salida.append(re.sub(r"[^\n]", " ", fuente[i:fin]))
            i = fin
        elif c in "\"'":
            j = i + 1
            while j < n and fuente[j] != c:
                j += 2 if fuente[j] == "\\" else 1
            salida.append(fuente[i : j + 1])
            i = j + 1
        else:
            salida.append(c)
            i += 1
    return "".join(salida)


def literal(texto):
    """The value of a C++ string literal's body (the escapes Velarta uses)."""
    escapes = {"n": "\n", "t": "\t", '"': '"', "\\": "\\", "'": "'", "r": "\r", "0": "\0"}
    salida, i = [], 0
    while i < len(texto):
        if texto[i] == "\\" and i + 1 < len(texto):
            d = texto[i + 1]
            if d == "x":
                m = re.match(r"[0-9a-fA-F]+", texto[i + 2 :])
                salida.append(bytes([int(m.group(), 16) & 0xFF]).decode("latin-1"))
                i += 2 + len(m.group())
                continue
            salida.append(escapes.get(d, d))
            i += 2
        else:
            salida.append(texto[i])
            i += 1
    return "".join(salida)


def literales(fragmento):
    return "".join(literal(m) for m in re.findall(r"\"((?:[^\"\\]|\\.)*)\"", fragmento))


def argumento(fuente, inicio):
    """The first argument of the call whose '(' ends at `inicio`."""
    nivel, i = 0, inicio
    while i < len(fuente):
        c = fuente[i]
        if c in "\"'":
            j = i + 1
            while j < len(fuente) and fuente[j] != c:
                j += 2 if fuente[j] == "\\" else 1
            i = j + 1
            continue
        if c in "([{":
            nivel += 1
        elif c in ")]}":
            if nivel == 0:
                return fuente[inicio:i]
            nivel -= 1
        elif c == "," and nivel == 0:
            return fuente[inicio:i]
        i += 1
    return fuente[inicio:]


def hasta_el_punto_y_coma(fuente, inicio):
    """The statement from `inicio` to its ";" (none inside a literal)."""
    i = inicio
    while i < len(fuente) and fuente[i] != ";":
        if fuente[i] in "\"'":
            j = i + 1
            while j < len(fuente) and fuente[j] != fuente[i]:
                j += 2 if fuente[j] == "\\" else 1
            i = j
        i += 1
    return fuente[inicio:i]


def piezas(expresion):
    """The top-level pieces of a sum `a + "b" + c`."""
    trozos, nivel, actual, i = [], 0, [], 0
    while i < len(expresion):
        c = expresion[i]
        if c in "\"'":
            j = i + 1
            while j < len(expresion) and expresion[j] != c:
                j += 2 if expresion[j] == "\\" else 1
            actual.append(expresion[i : j + 1])
            i = j + 1
            continue
        if c in "([{":
            nivel += 1
        elif c in ")]}":
            nivel -= 1
        if c == "+" and nivel == 0:
            trozos.append("".join(actual).strip())
            actual = []
        else:
            actual.append(c)
        i += 1
    trozos.append("".join(actual).strip())
    return trozos


def directivas(texto):
    """A format's directives as the marker NUL, "%%" as "%"."""
    return DIRECTIVA.sub(lambda m: "%" if m.group() == "%%" else "\x00", texto)


def texto_de(expresion, constantes, plantilla):
    """The message a first argument makes, or None when it holds no text.
    `plantilla`: the argument is a format (fallaCon, envolver)."""
    salida, algun_texto = [], False
    for p in piezas(expresion):
        p = re.sub(r"^(?:std::)?(?:string|string_view)\s*\(\s*(.*)\)$", r"\1", p, flags=re.S)
        m = re.match(r"^(?:formato|velarta::formato)\s*\(\s*((?:\"(?:[^\"\\]|\\.)*\"\s*)+)", p, re.S)
        if m:
            salida.append(directivas(literales(m.group(1))))
            algun_texto = True
        elif re.fullmatch(r"(?:\"(?:[^\"\\]|\\.)*\"\s*)+", p, re.S):
            salida.append(directivas(literales(p)) if plantilla else literales(p))
            algun_texto = True
        elif (k := re.match(r"^(?:velarta::)?formato\s*\(\s*(k\w+)\s*[,)]", p)) and k.group(1) in constantes:
            salida.append(directivas(constantes[k.group(1)]))
            algun_texto = True
        elif re.fullmatch(r"k\w+(?:\.c_str\(\))?", p) and p.split(".")[0] in constantes:
            valor = constantes[p.split(".")[0]]
            salida.append(directivas(valor) if plantilla else valor)
            algun_texto = True
        else:
            salida.append("\x00")
    texto = "".join(salida)
    if not algun_texto or not re.sub(r"[\x00\s,:;.]", "", texto):
        return None
    return texto


def ramas(expresion):
    """The branches of a top-level `c ? a : b` (each one a text of its own), or the expression."""
    nivel, i, pregunta = 0, 0, None
    while i < len(expresion):
        c = expresion[i]
        if c in "\"'":
            j = i + 1
            while j < len(expresion) and expresion[j] != c:
                j += 2 if expresion[j] == "\\" else 1
            i = j + 1
            continue
        if c in "([{":
            nivel += 1
        elif c in ")]}":
            nivel -= 1
        elif nivel == 0 and c == "?" and pregunta is None:
            pregunta = i
        elif nivel == 0 and c == ":" and pregunta is not None and expresion[i - 1 : i + 2].count(":") == 1:
            return [expresion[pregunta + 1 : i]] + ramas(expresion[i + 1 :])
        i += 1
    return [expresion]


def argumentos(fuente, inicio):
    """The arguments of the call whose '(' ends at `inicio`, up to its ')'."""
    salida = []
    while True:
        arg = argumento(fuente, inicio)
        salida.append(arg)
        inicio += len(arg) + 1
        if fuente[inicio - 1 : inicio] != ",":
            return salida


def normalizar(texto):
    texto = texto.replace("…", "\x00")
    texto = re.sub(r"\s+", " ", texto).strip()
    # A value with the blanks and the light punctuation around it: one "…".
    texto = re.sub(r"\x00(?:[\s,:;]*\x00)+", "\x00", texto)
    texto = texto.replace("\x00", "…")
    return texto


def fuentes(raiz):
    for ruta in sorted((raiz / "src").rglob("*")):
        if ruta.suffix in (".cpp", ".hpp"):
            yield ruta, ruta.read_text(encoding="utf-8")


def mensajes(raiz):
    """{normalised message: [where, …]} for the whole of src/."""
    constantes, marcadas = {}, {}
    for ruta, texto in fuentes(raiz):
        limpio = sin_comentarios(texto)
        for m in CONSTANTE.finditer(limpio):
            constantes[m.group(1)] = literales(m.group(2))
        lineas = texto.splitlines()
        for m in CONSTANTE.finditer(texto):
            n = texto.count("\n", 0, m.start())
            cerca = lineas[n] + (lineas[n - 1] if n else "")
            if re.search(r"//\s*mensaje\b", cerca):
                marcadas[m.group(1)] = (ruta, n + 1)
    hallados = {}

    def anotar(t, ruta, linea):
        hallados.setdefault(normalizar(t), []).append(f"{ruta.relative_to(raiz)}:{linea}")

    for nombre, (ruta, linea) in marcadas.items():
        anotar(constantes[nombre], ruta, linea)
    for ruta, texto in fuentes(raiz):
        limpio = sin_comentarios(texto)
        inicio = 0
        for numero, linea in enumerate(texto.splitlines(keepends=True), 1):
            if re.search(r"//\s*mensaje\b", linea) and not CONSTANTE.search(limpio[inicio : inicio + len(linea)]):
                frase = hasta_el_punto_y_coma(limpio, inicio)
                for r in re.finditer(r"(\+\s*)?((?:\"(?:[^\"\\]|\\.)*\"\s*)+)(\+)?", frase):
                    t = directivas(literales(r.group(2)))
                    if re.sub(r"[\x00\s,:;.]", "", t):
                        anotar(("\x00" if r.group(1) else "") + t + ("\x00" if r.group(3) else ""), ruta, numero)
            inicio += len(linea)
    for ruta, texto in fuentes(raiz):
        limpio = sin_comentarios(texto)
        lineas = texto.splitlines()
        for m in LLAMADAS.finditer(limpio):
            if m.group(3) and not re.match(r"\s*(?:\"|formato\s*\(|std::string\s*\()", limpio[m.end() :]):
                continue  # error(x): a declaration or a copy, not a new text
            linea = limpio.count("\n", 0, m.start()) + 1
            if re.search(r"//\s*no es un mensaje", lineas[linea - 1]):
                continue
            plantilla = m.group(1) in ("fallaCon", "error::envolver")
            inicio, t = m.end(), None
            for _ in range(3 if m.group(2) else 1):
                arg = argumento(limpio, inicio)
                t = texto_de(arg, constantes, plantilla)
                inicio += len(arg) + 1
                if t is not None or limpio[inicio - 1 : inicio] != ",":
                    break
            if t is not None:
                anotar(t, ruta, linea)
        # The errors a connected assistant gets, and the text of a zenity window.
        for m in re.finditer(r"(?<![\w.>])errorMCP\s*\(", limpio):
            linea = limpio.count("\n", 0, m.start()) + 1
            args = argumentos(limpio, m.end())
            if len(args) > 1 and (t := texto_de(args[1].strip(), constantes, False)) is not None:
                anotar(t, ruta, linea)
        for m in re.finditer(r"\"--text=((?:[^\"\\]|\\.)+)\"", limpio):
            anotar(literal(m.group(1)), ruta, limpio.count("\n", 0, m.start()) + 1)
        # What velarta verificar says of each signature.
        for m in re.finditer(r"[(,]\s*veredicto::\w+\s*,", limpio):
            linea = limpio.count("\n", 0, m.start()) + 1
            for arg in argumentos(limpio, m.end())[:2]:
                for rama in ramas(arg):
                    if (t := texto_de(rama.strip(), constantes, False)) is not None:
                        anotar(t, ruta, linea)
        for m in re.finditer(r"(?<![\w])avisos\.push_back\s*\(", limpio):
            linea = limpio.count("\n", 0, m.start()) + 1
            for rama in ramas(argumento(limpio, m.end())):
                if (t := texto_de(rama.strip(), constantes, False)) is not None:
                    anotar(t, ruta, linea)
        for m in re.finditer(r"\.(?:causa|queHacer)\s*(\+?)=(?!=)", limpio):
            linea = limpio.count("\n", 0, m.start()) + 1
            frase = hasta_el_punto_y_coma(limpio, m.end())
            for rama in ramas(frase):
                if (t := texto_de(rama.strip(), constantes, False)) is not None:
                    anotar(("\x00" if m.group(1) else "") + t, ruta, linea)
    return hallados


def filas(guia):
    """The code spans of the first cells of the rows under "Mensajes"."""
    nombrados, nivel = [], 0  # nivel: the level of the heading "Mensajes" while inside it
    for numero, linea in enumerate(guia.read_text(encoding="utf-8").splitlines(), 1):
        if m := re.match(r"(#+)\s", linea):
            if re.match(r"#+\s*Mensajes\b", linea):
                nivel = len(m.group(1))
            elif len(m.group(1)) <= nivel:
                nivel = 0
            continue
        dentro = nivel > 0
        if not dentro or not linea.startswith("|"):
            continue
        primera = re.split(r"(?<!\\)\|", linea)[1]  # a "|" of a message is written "\|"
        for span in re.findall(r"`([^`]+)`", primera):
            nombrados.append((normalizar(span.replace("\\|", "|")), numero))
    return nombrados


def main():
    raiz = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 and not sys.argv[1].startswith("-") else ".")
    hallados = mensajes(raiz)
    if "--lista" in sys.argv:
        for t in sorted(hallados):
            print(f"{t}\t{hallados[t][0]}")
        return 0
    guia = raiz / "docs" / "guia.md"
    nombrados = filas(guia)
    en_guia = {t for t, _ in nombrados}
    fallos = 0
    for t in sorted(hallados):
        if t not in en_guia:
            print(f"sin fila en docs/guia.md: «{t}» ({', '.join(hallados[t])})")
            fallos += 1
    for t, numero in nombrados:
        if t not in hallados:
            print(f"docs/guia.md:{numero}: la fila nombra un mensaje que el programa no tiene: «{t}»")
            fallos += 1
    if len(hallados) < 100:
        print(f"solo {len(hallados)} mensajes en src/: la lectura del código ha fallado")
        fallos += 1
    print(f"{len(hallados)} mensajes, {len(nombrados)} nombrados en la guía, {fallos} fallos")
    return 1 if fallos else 0


if __name__ == "__main__":
    sys.exit(main())
