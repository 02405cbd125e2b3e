#!/usr/bin/env bash
# The web road on a Linux desktop, as a person meets it: a virtual screen
# (Xvfb -displayfd) with openbox, Debian's Chromium headed, the real zenity, and
# xdotool as the user's hand, in a scratch HOME where `velarta instalar` ran.
#
# escritorio.sh VELARTA PKI SALIDA
#
# A click on the test origin's page opens the afirma:// link; Chromium asks
# whether to open it (allowed once, with the keyboard) and hands it to the
# generic xdg-open (no desktop named), which starts the installed copy. The
# question must be on screen, stay above Chromium after a click on it, ask
# again when accepted 300 ms after it appeared, and sign when accepted later;
# the CAdES and PAdES replies are verified with openssl and pdfsig. Going to
# another page while the third question is up takes it away, and the log
# holds no signature for it. Then a question of a Velarta started by hand is
# left up and Velarta is killed: the port is free at once and the question
# goes; a second Velarta asking meanwhile lays its question a step aside.
# Starts whose notices are checked by form and text answer a scripted zenity:
# the same link handed over again while it is served (nothing shown), or
# after it was served (no notice when no page comes back), a link no page
# takes (its --error), the installed copy alone (an --info). SALIDA keeps the
# screenshots (pregunta.png, encima.png, dos.png, aviso.png).
set -euo pipefail
velarta=$1 pki=$2 salida=$3
web=$(cd "$(dirname "$0")" && pwd)
fuentes=$(cd "$web/../../.." && pwd)
# On a failure the screen is kept too, to see what the user would have seen.
fallar() {
  echo "escritorio: $*" >&2
  if [ -n "${ESCRITORIO_PANTALLA:-}" ]; then import -window root "$salida/fallo.png" 2>/dev/null || true; fi
  exit 1
}

for programa in Xvfb openbox xdotool xprop xwininfo zenity import chromium node certutil pdfsig; do
  command -v "$programa" >/dev/null || fallar "falta $programa: scripts/deps.sh lo instala"
done
t=$(mktemp -d)
pids=()
limpiar() {
  # The last started first: the virtual screen goes after its clients.
  for ((k = ${#pids[@]} - 1; k >= 0; k--)); do kill "${pids[k]}" 2>/dev/null || true; done
  cp "$t"/*.log "$t"/*.err "$salida/" 2>/dev/null || true
  # Chromium's helpers write into its profile for a moment after it is told
  # to end: its folder goes once they have.
  for _ in $(seq 50); do
    rm -rf "$t" 2>/dev/null && break
    sleep 0.1
  done
  return 0
}
trap limpiar EXIT
rm -rf "$salida" && mkdir -p "$salida"

# A virtual screen of its own: Xvfb picks a free display number and writes
# it (-displayfd), so tests running at once never share one.
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$t/pantalla" 2>"$t/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do
  [ -s "$t/pantalla" ] && break
  sleep 0.1
done
[ -s "$t/pantalla" ] || fallar "Xvfb no arranca: $(cat "$t/xvfb.log")"
export DISPLAY=:$(tr -d '\n' <"$t/pantalla")
unset XAUTHORITY
ESCRITORIO_PANTALLA=1
if [ ! -e "$pki/firma.p12" ]; then
  aparte=$pki.tmp$$
  bash "$fuentes/tests/pki.sh" "$aparte" >/dev/null
  mv -T "$aparte" "$pki" 2>/dev/null || rm -rf "$aparte"
fi

# Waits up to $1 tenths of a second for the command that follows to succeed.
esperar() {
  local n=$1
  shift
  for ((i = 0; i < n; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}
hayGestor() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
# The visible windows titled Velarta (zenity's), one id a line.
preguntas() { xdotool search --onlyvisible --name '^Velarta$' 2>/dev/null || true; }
hayPregunta() { [ -n "$(preguntas)" ]; }
noHayPregunta() { [ -z "$(preguntas)" ]; }
# The process of window $1 (window ids come back for new windows).
proceso() { xdotool getwindowpid "$1" 2>/dev/null || true; }
# A question of another process than $1 on screen; it is printed.
otraPregunta() {
  local w
  for w in $(preguntas); do
    if [ "$(proceso "$w")" != "$1" ]; then
      echo "$w"
      return 0
    fi
  done
  return 1
}
# A click on the window's "Aceptar" button: the right one of the two at the
# bottom of zenity's question.
# xwininfo's absolute corner, not xdotool's (which counts the frame twice
# under openbox).
aceptar() {
  local info x y ancho alto
  info=$(xwininfo -id "$1")
  x=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")
  y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
  ancho=$(sed -n 's/.*Width: *//p' <<<"$info")
  alto=$(sed -n 's/.*Height: *//p' <<<"$info")
  xdotool mousemove $((x + ancho - 50)) $((y + alto - 25)) click 1
}
# Whether window $1 is above window $2 in the manager's stacking order.
encima() {
  local orden
  orden=$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/, /\n/g')
  local a b
  a=$(grep -n -i "^$(printf '0x%x' "$1")$" <<<"$orden" | cut -d: -f1)
  b=$(grep -n -i "^$(printf '0x%x' "$2")$" <<<"$orden" | cut -d: -f1)
  [ -n "$a" ] && [ -n "$b" ] && [ "$a" -gt "$b" ]
}
captura() { import -window root "$salida/$1"; }

openbox >"$t/openbox.log" 2>&1 &
pids+=($!)
esperar 100 hayGestor || fallar "openbox no arranca"

# The user: a scratch HOME where the program is installed, the browser
# trusting the test origin's authority too.
casa=$t/casa
mkdir -p "$casa"
export VELARTA_DIR=$t/datos VELARTA_P12=$pki/firma.p12 VELARTA_CLAVE=secreto
unset VELARTA_SOLO XDG_DATA_HOME XDG_CONFIG_HOME XDG_CURRENT_DESKTOP DESKTOP_SESSION GNOME_DESKTOP_SESSION_ID KDE_FULL_SESSION
HOME=$casa "$velarta" instalar >"$salida/instalar.txt" || fallar "velarta instalar ha fallado"
instalado=$casa/.local/bin/velarta
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=Origen de pruebas" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" \
  -keyout "$t/origen-ca.key" -out "$t/origen-ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=sede.prueba" \
  -keyout "$t/sede.key" -out "$t/sede.csr" 2>/dev/null
printf 'subjectAltName=DNS:sede.prueba\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' >"$t/sede.ext"
openssl x509 -req -in "$t/sede.csr" -CA "$t/origen-ca.pem" -CAkey "$t/origen-ca.key" -CAcreateserial -days 2 \
  -extfile "$t/sede.ext" -out "$t/sede.pem" 2>/dev/null
certutil -A -d "sql:$casa/.pki/nssdb" -n "Origen de pruebas" -t "C,," -i "$t/origen-ca.pem"

printf 'Solicitud firmada en el escritorio.\n' >"$t/texto.txt"
/usr/bin/python3 "$fuentes/scripts/pdf.py" "$t/documento.pdf"
/usr/bin/python3 - "$t" >"$t/datos.json" <<'PY'
import base64, json, sys
t = sys.argv[1]
b = lambda n: base64.b64encode(open(f"{t}/{n}", "rb").read()).decode()
print(json.dumps({"texto": b("texto.txt"), "pdf": b("documento.pdf")}))
PY

# A scripted zenity (tests/datos_zenity) for the starts whose notices are
# checked by their form and text: guionado FOLDER CMD… runs CMD with it first
# on PATH, recording in FOLDER, and the user's environment otherwise.
mkdir -p "$t/guionado"
cp "$fuentes/tests/datos_zenity/zenity" "$t/guionado/zenity"
guionado() {
  local guion=$1
  shift
  mkdir -p "$guion"
  env -i PATH="$t/guionado:/usr/bin:/bin" HOME="$casa" DISPLAY="$DISPLAY" LANGUAGE=es LANG=C.UTF-8 \
    ZENITY_GUION="$guion" VELARTA_DIR="$VELARTA_DIR" VELARTA_P12="$VELARTA_P12" VELARTA_CLAVE="$VELARTA_CLAVE" "$@"
}
# The calls of the scripted zenity in $1, each as its arguments on one line.
llamadas() { for f in "$1"/llamada.*; do [ -e "$f" ] && tr '\0' ' ' <"$f" && echo; done; return 0; }

mkdir -p "$t/recibido"
node "$web/sede.js" "$t/sede.pem" "$t/sede.key" "$t/datos.json" "$t/recibido" >"$t/sede.puerto" &
pids+=($!)
esperar 100 test -s "$t/sede.puerto" || fallar "la sede de pruebas no escucha"
sede=$(cat "$t/sede.puerto")
puerto=$((20000 + RANDOM % 40000))
sesion="sesion-$RANDOM$RANDOM"

# Chromium as the user starts it: nothing but the user's environment, no
# desktop named, so that xdg-open takes its generic branch.
env -i PATH=/usr/bin:/bin HOME="$casa" DISPLAY="$DISPLAY" LANGUAGE=es LANG=C.UTF-8 \
  VELARTA_DIR="$VELARTA_DIR" VELARTA_P12="$VELARTA_P12" VELARTA_CLAVE="$VELARTA_CLAVE" \
  chromium --no-sandbox --no-first-run --no-default-browser-check --password-store=basic \
  --window-position=0,0 --window-size=1280,900 --host-resolver-rules="MAP sede.prueba 127.0.0.1" \
  "https://sede.prueba:$sede/?puerto=$puerto&sesion=$sesion" >"$t/chromium.log" 2>&1 &
pids+=($!)
navegadorVisible() { xdotool search --onlyvisible --class chromium | head -1 | grep -q .; }
esperar 300 navegadorVisible || fallar "chromium no abre su ventana"
navegador=$(xdotool search --onlyvisible --class chromium | head -1)
# The page loaded: its button fills the window.
sleep 2
xdotool mousemove 640 500 click 1
# Chromium's prompt for the external protocol: allowed once, from the
# keyboard (its focus starts on "Cancel"; "Open Velarta" is next).
abierto() { pgrep -f "^$instalado afirma://" >/dev/null; }
sleep 1.5
xdotool key --clearmodifiers Tab Return
esperar 100 abierto || fallar "el enlace no ha arrancado la copia instalada: $(tail -5 "$t/chromium.log")"

# Looked for every 20 ms: the 300 ms below count from when it was seen.
for _ in $(seq 1500); do
  hayPregunta && break
  sleep 0.02
done
visto=$(date +%s%N)
hayPregunta || fallar "la pregunta no sale en pantalla"
primera=$(preguntas | head -1)
primerProceso=$(proceso "$primera")
# Accepted 300 ms after it appeared (the half second counts from then, not
# from zenity's start): asked again. The button's place is read first, so
# that the click itself is one quick command.
info=$(xwininfo -id "$primera")
boton_x=$(( $(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info") + $(sed -n 's/.*Width: *//p' <<<"$info") - 50 ))
boton_y=$(( $(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info") + $(sed -n 's/.*Height: *//p' <<<"$info") - 25 ))
resto=$(( 300000000 - ($(date +%s%N) - visto) ))
[ "$resto" -gt 0 ] && sleep "0.$(printf '%09d' "$resto")"
xdotool mousemove "$boton_x" "$boton_y" click 1
tarde=$(( ($(date +%s%N) - visto) / 1000000 ))
[ "$tarde" -lt 480 ] || fallar "la máquina va tan lenta que el clic salió a los $tarde ms: no prueba nada"
esperar 50 otraPregunta "$primerProceso" || fallar "una aceptación a los 300 ms no vuelve a preguntar"
segunda=$(otraPregunta "$primerProceso")
segundoProceso=$(proceso "$segunda")
captura pregunta.png
# A click on the browser does not hide it.
xdotool mousemove 640 750 click 1
sleep 0.3
encima "$segunda" "$navegador" || fallar "la pregunta queda debajo del navegador"
captura encima.png
# The browser hands the same link over again (a double click) while the
# first Velarta has the page: the second, started by the same xdg-open, ends
# at once and shows nothing.
enlace="afirma://websocket?v=4&ports=$puerto&idsession=$sesion"
guionado "$t/doble" timeout 20 xdg-open "$enlace" >"$t/doble.log" 2>&1 ||
  fallar "el segundo arranque para la misma sesión no acaba bien: $(cat "$t/doble.log") $(llamadas "$t/doble")"
[ -z "$(llamadas "$t/doble")" ] || fallar "el segundo arranque para la misma sesión muestra: $(llamadas "$t/doble")"
aceptar "$segunda"
esperar 150 test -s "$t/recibido/cades" || fallar "la página no recibe la firma CAdES"
esperar 300 otraPregunta "$segundoProceso" || fallar "no sale la pregunta de la firma PAdES"
tercera=$(otraPregunta "$segundoProceso")
tercerProceso=$(proceso "$tercera")
sleep 0.9
aceptar "$tercera"
esperar 150 test -s "$t/recibido/pades" || fallar "la página no recibe la firma PAdES"

# The third question is left up, and the user goes to another page.
esperar 300 otraPregunta "$tercerProceso" || fallar "no sale la tercera pregunta"
grep -q tercera "$t/recibido/nota" || fallar "la página no llegó a la tercera petición"
xdotool windowactivate --sync "$navegador" key --clearmodifiers ctrl+l
xdotool type --delay 20 "about:blank"
xdotool key Return
esperar 100 noHayPregunta || { ss -tnpo state all "( sport = :$puerto or dport = :$puerto )" >"$salida/ss.txt"; fallar "la pregunta sigue en pantalla después de irse la página"; }
esperar 100 bash -c "! pgrep -f '^$instalado afirma://'" || fallar "velarta sigue en marcha después de irse la página"
[ ! -e "$t/recibido/tercera" ] || fallar "la página ida recibió algo"
# A double click after the page had its signatures and Velarta ended: the
# link starts it again; no page comes, and it ends after its wait without a
# notice. Beside it, for contrast, a link of a session no one served: its
# notice says the page did not connect. Both wait their 30 s meanwhile.
(
  if guionado "$t/tarde" xdg-open "$enlace" >"$t/tarde.log" 2>&1; then echo 0; else echo $?; fi >"$t/tarde.rc"
) &
pids+=($!)
(
  if guionado "$t/nadie" xdg-open "afirma://websocket?v=4&ports=$((puerto + 2))&idsession=otra-$sesion" >"$t/nadie.log" 2>&1; then echo 0; else echo $?; fi >"$t/nadie.rc"
) &
pids+=($!)

# What the page received, checked by openssl and pdfsig.
/usr/bin/python3 - "$t/recibido" <<'PY'
import base64, sys
s = sys.argv[1]
for n in ("cades", "pades"):
    cert, firma = open(f"{s}/{n}").read().split("|")
    open(f"{s}/{n}.der", "wb").write(base64.urlsafe_b64decode(firma))
PY
# The page asked for no mode: a detached signature over the document.
openssl cms -verify -binary -inform DER -in "$t/recibido/cades.der" -content "$t/texto.txt" -CAfile "$pki/raiz.pem" \
  -out /dev/null 2>"$salida/cms.txt" || fallar "openssl no verifica la firma CAdES: $(cat "$salida/cms.txt")"
mkdir -p "$t/nss" && certutil -N --empty-password -d "$t/nss" && certutil -A -n raiz -t "CT,C,C" -i "$pki/raiz.pem" -d "$t/nss"
pdfsig -nssdir "$t/nss" "$t/recibido/pades.der" >"$salida/pdfsig.txt" 2>&1 || true
grep -q "Signature Validation: Signature is Valid." "$salida/pdfsig.txt" || fallar "pdfsig no da por buena la firma PAdES"
# The log: two signatures for the origin, the third a refusal, nothing more.
cp "$VELARTA_DIR/registro.jsonl" "$salida/"
/usr/bin/python3 - "$VELARTA_DIR/registro.jsonl" "https://sede.prueba:$sede" <<'PY' || fallar "registro.jsonl: $(cat "$VELARTA_DIR/registro.jsonl")"
import json, sys
l = [json.loads(x) for x in open(sys.argv[1])]
firmas = [x for x in l if x["firma"]]
assert [x["firma"]["Formato"] for x in firmas] == ["CAdES", "PAdES"], l
assert all(x.get("origen") == sys.argv[2] for x in l), l
assert all(x["error"].endswith("cancelado por el usuario") for x in l if not x["firma"]), l
PY

# Killed during a question: the port is free at once and the question goes.
puerto2=$((puerto + 1))
cat >"$t/cliente.py" <<'PY'
import asyncio, json, ssl, sys, websockets
puerto, sesion, datos = sys.argv[1], sys.argv[2], json.load(open(sys.argv[3]))
async def principal():
    ctx = ssl.create_default_context(); ctx.check_hostname = False; ctx.verify_mode = ssl.CERT_NONE
    async with websockets.connect(f"wss://127.0.0.1:{puerto}/", ssl=ctx, origin="https://sede.prueba") as ws:
        await ws.send(f"afirma://sign?op=sign&format=CAdES&algorithm=SHA256withRSA&dat={datos['texto']}&idsession={sesion}")
        await ws.recv()
asyncio.run(principal())
PY
# A Velarta on port $1 for session $2, and a page asking it for a signature.
conPregunta() {
  "$instalado" "afirma://websocket?v=4&ports=$1&idsession=$2" 2>"$t/velarta-$1.err" &
  pids+=($!)
  ultima=$!
  esperar 100 /usr/bin/python3 -c "import socket; socket.create_connection(('127.0.0.1', $1)).close()" || fallar "la velarta del puerto $1 no escucha"
  /usr/bin/python3 "$t/cliente.py" "$1" "$2" "$t/datos.json" >"$t/cliente-$1.log" 2>&1 &
  pids+=($!)
}
conPregunta "$puerto2" "matada-$sesion"
matado=$ultima
esperar 300 hayPregunta || fallar "no sale la pregunta de la velarta que se mata"
# A second Velarta asking at the same time (another page): its question is
# not laid exactly over the first.
conPregunta "$((puerto + 3))" "otra-mas-$sesion"
otroMatado=$ultima
dosPreguntas() { [ "$(preguntas | wc -l)" -ge 2 ]; }
esquina() { xwininfo -id "$1" | sed -n 's/.*Absolute upper-left [XY]: *//p' | tr '\n' ' '; }
esperar 300 dosPreguntas || fallar "no salen las preguntas de dos velartas a la vez"
sleep 0.5
read -r x1 y1 <<<"$(esquina "$(preguntas | sed -n 1p)")"
read -r x2 y2 <<<"$(esquina "$(preguntas | sed -n 2p)")"
captura dos.png
[ $(((x1 - x2) * (x1 - x2) + (y1 - y2) * (y1 - y2))) -ge 256 ] ||
  fallar "las preguntas de dos velartas salen una encima de otra ($x1,$y1 y $x2,$y2)"
kill -9 "$otroMatado"
wait "$otroMatado" 2>/dev/null || true
kill -9 "$matado"
# Dead once reaped: the kernel tears a large process down (the sanitizers'
# shadow memory) after the signal, and only then are its sockets gone.
wait "$matado" 2>/dev/null || true
/usr/bin/python3 -c "
import socket
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(('127.0.0.1', $puerto2)); s.listen()
" || fallar "el puerto sigue ocupado tras matar a velarta"
esperar 50 noHayPregunta || fallar "la pregunta sigue en pantalla tras matar a velarta"
# The killed one's session is not kept from the next start: what a process
# that died leaves holds nothing.
"$instalado" "afirma://websocket?v=4&ports=$puerto2&idsession=matada-$sesion" 2>"$t/revivida.err" &
revivida=$!
pids+=($revivida)
esperar 100 /usr/bin/python3 -c "import socket; socket.create_connection(('127.0.0.1', $puerto2)).close()" ||
  fallar "la sesión de una velarta muerta no vuelve a atenderse: $(cat "$t/revivida.err")"
kill "$revivida"

# The notice: an install from a start without arguments ends with one (the
# downloaded program's start, not the installed copy's, which only says where
# it is installed).
HOME=$casa "$velarta" &
pids+=($!)
esperar 300 hayPregunta || fallar "no sale la pregunta de instalación"
instalacion=$(preguntas | head -1)
procesoInstalacion=$(proceso "$instalacion")
sleep 0.9
aceptar "$instalacion"
esperar 300 otraPregunta "$procesoInstalacion" || fallar "no sale el aviso de instalado"
sleep 0.3
captura aviso.png

# The installed copy started without arguments: it says where it is, as an
# information notice.
guionado "$t/instalada" "$instalado" || fallar "la copia instalada sin argumentos acaba mal"
llamadas "$t/instalada" >"$salida/instalada.txt"
grep -q -- "^--info --title=Velarta --text=Velarta ya está instalado en $instalado\." "$salida/instalada.txt" ||
  fallar "la copia instalada no informa de que ya está instalada: $(cat "$salida/instalada.txt")"

# The two waits started above are over (30 s each, begun a while ago).
esperar 450 test -s "$t/tarde.rc" -a -s "$t/nadie.rc" || fallar "los arranques sin página no acaban"
[ "$(cat "$t/tarde.rc")" = 0 ] && [ -z "$(llamadas "$t/tarde")" ] ||
  fallar "un arranque para una sesión ya atendida avisa o acaba mal ($(cat "$t/tarde.rc")): $(llamadas "$t/tarde")"
llamadas "$t/nadie" >"$salida/nadie.txt"
grep -q -- "^--error --title=Velarta --text=No se ha podido firmar: la página no llegó a conectar --no-markup" "$salida/nadie.txt" ||
  fallar "sin página no se avisa de que no llegó: $(cat "$salida/nadie.txt")"
echo "escritorio: todo correcto; capturas en $salida"
