#!/usr/bin/env bash
# The guide's pictures, taken from the real program: capturas.sh SALIDA [VELARTA [VELARTA_EXE]]
#
# Linux: the real zenity under a virtual screen of its own (Xvfb -displayfd,
# openbox), the windows Velarta opens on the install road, for a page's
# request, for an assistant and for automatic signing, and an error notice;
# each is taken with ImageMagick's `import` and Velarta is then ended (it is
# our child: its zenity dies with it). The test page in headless Chromium
# comes from tests/e2e/web/navegador.sh, when playwright-core is installed.
# Windows, only when VELARTA_EXE is given (scripts/test.sh windows passes
# build/windows/velarta.exe): the same roads under Wine, its message box and
# file dialog. VELARTA defaults to build/normal/velarta.
#
# Exit status 77, with the reason, when the screen tools are missing.
set -euo pipefail
salida=$(mkdir -p "$1" && cd "$1" && pwd)
fuentes=$(cd "$(dirname "$0")/.." && pwd)
velarta=$(realpath "${2:-$fuentes/build/normal/velarta}")
exe=${3:-}
python=/usr/bin/python3

for programa in Xvfb openbox zenity import xdotool xwininfo xprop; do
  command -v "$programa" >/dev/null || { echo "capturas: falta $programa (scripts/deps.sh lo instala)"; exit 77; }
done
"$python" -c 'import websockets' 2>/dev/null || { echo "capturas: falta python3-websockets"; exit 77; }
[ -x "$velarta" ] || { echo "capturas: no está $velarta"; exit 1; }

t=$(mktemp -d)
pids=()
terminar() {
  local p
  # Wine's processes go before the screen they draw on.
  if [ -n "$exe" ]; then wineserver -k 2>/dev/null || true; fi
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$t"
}
trap terminar EXIT

bash "$fuentes/tests/pki.sh" "$t/pki" >/dev/null
export HOME=$t/casa VELARTA_DIR=$t/casa/datos VELARTA_P12=$t/pki/firma.p12 VELARTA_CLAVE=secreto LANGUAGE=es LANG=C.UTF-8
unset VELARTA_SOLO VELARTA_CERT VELARTA_PKCS11 WAYLAND_DISPLAY XDG_CURRENT_DESKTOP
mkdir -p "$HOME/documentos"
"$python" "$fuentes/scripts/pdf.py" "$HOME/documentos/solicitud.pdf" "Solicitud de ayuda para la vivienda"
cd "$HOME/documentos"  # where the file dialogs open

# A virtual screen of our own.
exec 9<> <(:)
Xvfb -displayfd 9 -screen 0 1024x700x24 -nolisten tcp >"$t/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 10 pantalla <&9 || { echo "capturas: Xvfb no arranca"; exit 1; }
exec 9<&-
export DISPLAY=:$pantalla
openbox >"$t/openbox.log" 2>&1 &
pids+=($!)

esperar() {  # esperar DECIMAS ORDEN…: until the command succeeds
  local n=$1
  shift
  for ((i = 0; i < n; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}
ventana() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1; }
hayVentana() { [ -n "$(ventana "$1")" ]; }

# retratar NOMBRE TITULO PID: the window titled TITULO, once on screen, as
# NOMBRE.png (the window with its frame), then the process PID is ended.
retratar() {
  local nombre=$1 titulo=$2 pid=$3 w
  esperar 150 hayVentana "$titulo" || { echo "capturas: no aparece la ventana de $nombre"; exit 1; }
  sleep 0.4  # drawn whole
  w=$(ventana "$titulo")
  import -window root -crop "$(marco "$w")" +repage -strip "$salida/$nombre.png"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  esperar 50 bash -c "! xdotool search --onlyvisible --name '$titulo' | grep -q ." || true
  echo "capturas: $nombre.png"
}
# The window $1 with the frame openbox draws around it, as WxH+X+Y
# (xwininfo's absolute corner of the client; _NET_FRAME_EXTENTS the frame).
marco() {
  local info x y ancho alto izq der arr aba
  info=$(xwininfo -id "$1")
  x=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")
  y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
  ancho=$(sed -n 's/.*Width: *//p' <<<"$info")
  alto=$(sed -n 's/.*Height: *//p' <<<"$info")
  read -r izq der arr aba < <(xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ,) || true
  izq=${izq:-0} der=${der:-0} arr=${arr:-0} aba=${aba:-0}
  echo "$((ancho + izq + der))x$((alto + arr + aba))+$((x - izq))+$((y - arr))"
}

# pagina PUERTO SESION CA PETICION: a page of an administration, its
# WebSocket client sending one request (PETICION, "@" standing for the PDF's
# Base64) and waiting for the answer (the window answers, or Velarta ends).
pagina() {
  "$python" - "$@" "$HOME/documentos/solicitud.pdf" <<'PY' >/dev/null 2>&1 &
import asyncio, base64, ssl, sys, websockets
puerto, sesion, ca, peticion, pdf = sys.argv[1:6]
dat = base64.urlsafe_b64encode(open(pdf, "rb").read()).decode().rstrip("=")
async def pedir():
    c = ssl.create_default_context(cafile=ca)
    async with websockets.connect(f"wss://127.0.0.1:{puerto}/", ssl=c, origin="https://sede.ejemplo.gob.es") as ws:
        await ws.send(peticion.replace("@", dat) + f"&idsession={sesion}")
        await asyncio.wait_for(ws.recv(), 60)
asyncio.run(pedir())
PY
  pids+=($!)
}
escucha() { "$python" -c "import socket,sys; socket.create_connection(('127.0.0.1', int(sys.argv[1])), 1).close()" "$1"; }
puertoLibre() { "$python" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# servicio PETICION ORDEN…: ORDEN started for a page's link (in the background,
# its pid in $servicio) and the page's request sent once it listens.
servicio() {
  local peticion=$1 puerto
  shift
  puerto=$(puertoLibre)
  "$@" "afirma://websocket?v=4&ports=$puerto&idsession=capturas" >/dev/null 2>&1 &
  servicio=$!
  esperar 300 escucha "$puerto" || { echo "capturas: el servicio no escucha"; exit 1; }
  pagina "$puerto" capturas "$ca" "$peticion"
}
firmaPAdES="afirma://sign?op=sign&format=PAdES&algorithm=SHA256withRSA&dat=@"

ca=$("$velarta" preparar)

# 1. A start without arguments asks whether to install.
"$velarta" >/dev/null 2>&1 &
retratar instalar-pregunta '^Velarta$' $!

# 2. A page's request for a signature.
servicio "$firmaPAdES" "$velarta"
retratar web-pregunta '^Velarta$' "$servicio"

# 3. An assistant's request, and 4. turning automatic signing on.
mkfifo "$t/asistente"
"$velarta" mcp <"$t/asistente" >/dev/null 2>&1 &
asistente=$!
exec 8>"$t/asistente"
printf '%s\n' '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}}' >&8
printf '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"firmar","arguments":{"documento":"%s"}}}\n' \
  "$HOME/documentos/solicitud.pdf" >&8
retratar asistente-pregunta '^Velarta$' "$asistente"
exec 8>&-
"$velarta" automatico "$HOME/documentos" >/dev/null 2>&1 &
retratar automatico-pregunta '^Velarta$' $!

# 5. An error notice: a link whose port is no port.
"$velarta" "afirma://websocket?v=4&ports=puerto&idsession=capturas" >/dev/null 2>&1 &
retratar aviso-error '^Velarta$' $!

# 6. The test page in Chromium, after its signatures.
if [ -d "$fuentes/tests/e2e/web/node_modules/playwright-core" ] && [ -x /usr/bin/chromium ]; then
  (unset DISPLAY; bash "$fuentes/tests/e2e/web/navegador.sh" "$velarta" "$t/pki" "$t/navegador" >"$t/navegador.log" 2>&1) ||
    { cat "$t/navegador.log"; echo "capturas: navegador.sh falla"; exit 1; }
  cp "$t/navegador/pagina.png" "$salida/pagina.png"
  echo "capturas: pagina.png"
else
  echo "capturas: sin pagina.png (falta playwright-core o chromium: scripts/deps.sh)"
fi

# 7. Windows, under Wine (the prefix of the caller's, or one of our own):
# the question of a page as a message box, then, once it is accepted, the
# dialog where the file is saved.
if [ -n "$exe" ]; then
  export WINEPREFIX=${WINEPREFIX:-$t/wine} WINEDEBUG=-all LC_ALL=C.UTF-8
  [ -e "$WINEPREFIX/system.reg" ] || { wineboot -i >/dev/null 2>&1 && wineserver -w; }
  export VELARTA_DIR=$t/datos-windows
  ca=$(bash "$fuentes/tests/sistema/wine.sh" "$exe" preparar | tr -d '\r')
  ca=$(winepath -u "$ca" 2>/dev/null || echo "$ca")
  servicio "afirma://save?filename=justificante.pdf&dat=@" bash "$fuentes/tests/sistema/wine.sh" "$exe"
  esperar 300 hayVentana '^Velarta$' || { echo "capturas: no aparece la pregunta de Windows"; exit 1; }
  sleep 2.5  # Wine's first window of a process takes keys only a while after it shows
  w=$(ventana '^Velarta$')
  import -window root -crop "$(marco "$w")" +repage -strip "$salida/windows-pregunta.png"
  echo "capturas: windows-pregunta.png"
  xdotool windowfocus "$w" key --delay 50 shift+Tab key --delay 50 space
  retratar windows-guardar '^Velarta: guardar$' "$servicio"
fi
