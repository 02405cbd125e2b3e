#!/usr/bin/env bash
# The web road's service against the command line, in the same run:
#   echo:  1,000 round trips from a Node `ws` client, median and 95th percentile;
#   sign:  a CAdES `sign` request of 1 MiB and of 50 MiB (the confirmation answered at once
#          by the benchmark's own desktop), the reply awaited, against `velarta firmar CAdES`
#          of the same file, and the time deB64 takes to decode the request's Base64.
# The transport alone, an echo message of the same size, is also timed against a WebSocket
# server on Node's `ws` over TLS (bench/web_par.js) with the same client.
# Peak memory of the service process per size, against the message size. The client masks
# its frames in native code (`bufferutil`, which `ws` takes when present), as a browser does.
# Targets: echo ≤ 1 ms median; sign overhead (web − command line) ≤ 5 ms + 1.2 × Base64
# decoding; peak ≤ 4 × the message. Never fails: it prints its figures.
set -euo pipefail
source "$(dirname "$0")/comun.sh"
compilacion=$raiz/build/bench-web
compilar "$compilacion" -DVELARTA_BENCH=ON velarta bench_web
velarta=$compilacion/velarta
bench=$compilacion/bench_web

trabajo web
mkdir -p "$tmp/datos"
cp "$tmp/pki/cadena.pem" "$tmp/datos/"

# cliente MODO [MIB]: one service process, one client; prints the client's figures, then the
# service's peak memory.
cliente() {
  "$bench" servir "$tmp/datos" "$tmp/pki/firma.p12" secreto >"$tmp/servicio" 2>"$tmp/sede" &
  local pid=$!
  until grep -q '^puerto' "$tmp/servicio" 2>/dev/null; do sleep 0.05; done
  NODE_PATH=$raiz/tests/e2e/web/node_modules node "$raiz/bench/web_cliente.js" \
    "$(awk '/^puerto/{print $2}' "$tmp/servicio")" "$@"
  wait "$pid"
  awk '/^pico_kib/{print $2}' "$tmp/servicio"
  # The page handler's own time for the large requests, best of them.
  awk '$2 > 1000 {if (m == "" || $3 < m) m = $3} END {print (m == "" ? 0 : m)}' "$tmp/sede"
}

# parEco MIB: the same client's echo of MIB MiB against the Node peer, in ms.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$tmp/par-clave.pem" \
  -out "$tmp/par-cert.pem" -subj /CN=127.0.0.1 -days 1 2>/dev/null
parEco() {
  NODE_PATH=$raiz/tests/e2e/web/node_modules node "$raiz/bench/web_par.js" "$tmp/par-clave.pem" \
    "$tmp/par-cert.pem" >"$tmp/par" &
  local pid=$!
  until grep -q '^puerto' "$tmp/par" 2>/dev/null; do sleep 0.05; done
  NODE_PATH=$raiz/tests/e2e/web/node_modules node "$raiz/bench/web_cliente.js" \
    "$(awk '/^puerto/{print $2}' "$tmp/par")" eco "$1"
  wait "$pid"
}

salida=$(cliente eco)
read -r mediana p95 <<<"$(echo "$salida" | head -1)"
echo "eco: mediana $mediana ms, p95 $p95 ms (objetivo: mediana ≤ 1 ms); pico del servicio $(echo "$salida" | sed -n 2p) KiB"
echo
printf '%-8s %8s %8s %8s %8s %8s %8s %8s %8s %9s %9s\n' "tamaño" "web" "eco" "eco-ws" "sede" "servicio" "orden" "base64" "web-orden" "objetivo" "pico/msj"
for mib in 1 50; do
  salida=$(cliente firma "$mib" "$tmp/doc.bin")
  read -r web eco largo <<<"$(echo "$salida" | head -1)"
  pico=$(echo "$salida" | sed -n 2p)
  sede=$(echo "$salida" | sed -n 3p)
  mejor=""
  for _ in 1 2 3; do
    # The shell's clock in microseconds (its decimal sign, "." or ",", taken
    # out): time's %e has 10 ms steps, as large as the whole target for 1 MiB.
    inicio=${EPOCHREALTIME/[.,]/}
    "$velarta" firmar CAdES "$tmp/doc.bin" "$tmp/doc.csig" >/dev/null
    fin=${EPOCHREALTIME/[.,]/}
    t=$(awk -v a="$inicio" -v b="$fin" 'BEGIN{print (b - a) / 1000}')
    if [ -z "$mejor" ] || awk "BEGIN{exit !($t < $mejor)}"; then mejor=$t; fi
  done
  b64=$("$bench" base64 $((mib * 1024 * 1024)))
  par=$(parEco "$mib")
  awk -v m="$mib" -v w="$web" -v e="$eco" -v x="$par" -v s="$sede" -v o="$mejor" -v b="$b64" -v p="$pico" \
      -v l="$largo" 'BEGIN{
    printf "%-8s %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %9.1f %9.2f\n", m " MiB", w, e, x, s, w - e - s, o, b,
           w - o, 5 + 1.2 * b, p * 1024 / l }'
done
cat <<'TXT'
(ms. web: the sign request's round trip from the client; eco: an echo message of the same size,
the transport alone; eco-ws: that echo against a Node `ws` server (bench/web_par.js), the same
client; sede: the page handler's own time (atenderSede: decoding, description, signature);
servicio = web − eco − sede, what the service adds; orden: `velarta firmar CAdES` of the same
file, the whole process; web-orden against objetivo = 5 ms + 1.2 × base64; pico/msj: the
service process's peak memory over the message's size, objective ≤ 4)
TXT
