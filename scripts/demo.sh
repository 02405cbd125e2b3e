#!/usr/bin/env bash
# The demonstration: builds Velarta, makes a throwaway test identity, signs
# sample documents in every format and checks each signature with a tool
# nobody here wrote (openssl, xmlsec1, pdfsig, qpdf).
set -euo pipefail
cd "$(dirname "$0")/.."
raiz_del_proyecto=$PWD

etapa() { printf '· %s\n' "$*"; }
etapa "comprobando lo que hace falta (scripts/deps.sh)"
bash scripts/deps.sh >/dev/null
etapa "configurando la compilación (build/normal)"
cmake -S . -B build/normal -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
etapa "compilando Velarta (la primera vez tarda unos minutos)"
cmake --build build/normal -j "$(nproc)" >/dev/null
velarta=$raiz_del_proyecto/build/normal/velarta

# What the demonstration makes stays here, for a look afterwards.
demo=$raiz_del_proyecto/build/demo
rm -rf "$demo"
mkdir -p "$demo"
cd "$demo"
export VELARTA_DIR=$demo/datos

paso() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
# A command as it can be copied and typed again: each word quoted when it
# needs it.
citado() {
  local palabra linea=
  for palabra in "$@"; do
    if [[ $palabra =~ ^[A-Za-z0-9_./:=,+@%-]+$ ]]; then linea+=" $palabra"; else linea+=" '${palabra//\'/\'\\\'\'}'"; fi
  done
  printf '%s' "${linea# }"
}
muestra() { printf '$ %s\n' "$(citado "$@")"; "$@"; }

paso "Velarta"
muestra "$velarta" version
echo "\$ $(citado "$velarta" firmar CAdES documento.txt)   # faltan palabras"
"$velarta" firmar CAdES documento.txt || echo "(estado de salida $?)"

paso "Identidad de pruebas desechable (tests/pki.sh): raíz, intermedia y firmante"
bash "$raiz_del_proyecto/tests/pki.sh" "$demo/pki"
export VELARTA_P12=$demo/pki/firma.p12 VELARTA_CLAVE=secreto
muestra "$velarta" certificado
echo "\$ VELARTA_P12=$(citado "$demo/pki/caducado.p12") $(citado "$velarta") certificado"
VELARTA_P12=$demo/pki/caducado.p12 "$velarta" certificado || echo "(estado de salida $?)"

raizpem=$demo/pki/raiz.pem
cadenapem=$demo/pki/cadena.pem

paso "CAdES: firma con el documento dentro, firma separada y cofirma; verifica openssl cms"
printf 'Solicitud de ayuda para la rehabilitación de la vivienda.\n' > documento.txt
muestra "$velarta" firmar CAdES documento.txt dentro.csig mode=implicit
muestra openssl cms -verify -binary -inform DER -in dentro.csig -CAfile "$raizpem" -out /dev/null
muestra "$velarta" firmar CAdES documento.txt separada.csig algorithm=SHA512withRSA expPolicy=FirmaAGE18
muestra openssl cms -verify -binary -inform DER -in separada.csig -content documento.txt -CAfile "$raizpem" -out /dev/null
muestra "$velarta" cofirmar CAdES dentro.csig cofirmada.csig
muestra openssl cms -verify -binary -inform DER -in cofirmada.csig -CAfile "$raizpem" -out /dev/null
echo "firmantes en cofirmada.csig: $(openssl cms -cmsout -print -inform DER -in cofirmada.csig | sed -n '/signerInfos:/,$p' | grep -c '^        version:')"

paso "XAdES: envuelta, envolvente y separada de un XML, y una factura electrónica (FacturaE); verifica xmlsec1"
cat > solicitud.xml <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<solicitud xmlns="urn:ejemplo:solicitud" fecha="2026-12-22"><nombre>Ciudadana de Pruebas</nombre><importe moneda="EUR">1250.00</importe></solicitud>
XML
cat > factura.xml <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<fe:Facturae xmlns:fe="http://www.facturae.gob.es/formato/Versiones/Facturaev3_2_2.xml" xmlns:ds="http://www.w3.org/2000/09/xmldsig#"><FileHeader><SchemaVersion>3.2.2</SchemaVersion><Modality>I</Modality><InvoiceIssuerType>EM</InvoiceIssuerType><Batch><BatchIdentifier>B0001</BatchIdentifier><InvoicesCount>1</InvoicesCount><TotalInvoicesAmount><TotalAmount>121.00</TotalAmount></TotalInvoicesAmount><TotalOutstandingAmount><TotalAmount>121.00</TotalAmount></TotalOutstandingAmount><TotalExecutableAmount><TotalAmount>121.00</TotalAmount></TotalExecutableAmount><InvoiceCurrencyCode>EUR</InvoiceCurrencyCode></Batch></FileHeader><Parties/><Invoices/></fe:Facturae>
XML
muestra "$velarta" firmar "XAdES Enveloped" solicitud.xml envuelta.xsig
muestra "$velarta" firmar "XAdES Enveloping" solicitud.xml envolvente.xsig
muestra "$velarta" firmar XAdES solicitud.xml separada.xsig "format=XAdES Detached"
muestra "$velarta" firmar AUTO factura.xml factura-firmada.xsig
ds="http://www.w3.org/2000/09/xmldsig#:"
for f in envuelta.xsig envolvente.xsig separada.xsig factura-firmada.xsig; do
  muestra xmlsec1 --verify --trusted-pem "$raizpem" --untrusted-pem "$demo/pki/intermedia.pem" \
    --id-attr:Id "${ds}Signature" --id-attr:Id "${ds}KeyInfo" --id-attr:Id "${ds}Object" \
    --id-attr:Id "http://uri.etsi.org/01903/v1.3.2#:SignedProperties" --id-attr:Id CONTENT "$f"
done
grep -o 'SignerRole>.\{0,80\}' factura-firmada.xsig | head -1

paso "PAdES: un PDF con sello visible; verifica pdfsig y qpdf --check"
python3 "$raiz_del_proyecto/scripts/pdf.py" resolucion.pdf "Resolucion de la solicitud"
muestra "$velarta" firmar PAdES resolucion.pdf resolucion-firmada.pdf \
  signaturePositionOnPageLowerLeftX=72 signaturePositionOnPageLowerLeftY=600 \
  signaturePositionOnPageUpperRightX=320 signaturePositionOnPageUpperRightY=680 signaturePage=1 \
  'layer2Text=Firmado por $$SUBJECTCN$$ el $$SIGNDATE=dd/MM/yyyy$$' signReason=Conforme
mkdir nss
certutil -N --empty-password -d nss
certutil -A -n raiz -t "CT,C,C" -i "$raizpem" -d nss
muestra pdfsig -nssdir nss resolucion-firmada.pdf
muestra qpdf --check resolucion-firmada.pdf
cmp -n "$(stat -c %s resolucion.pdf)" resolucion.pdf resolucion-firmada.pdf && echo "el PDF original es el principio exacto del firmado"

paso "velarta verificar: el veredicto de Velarta sobre cada firma (confía en la raíz de pruebas por confianza.pem)"
cp "$raizpem" "$VELARTA_DIR/confianza.pem"
for f in dentro.csig cofirmada.csig envuelta.xsig factura-firmada.xsig resolucion-firmada.pdf; do
  muestra "$velarta" verificar "$f" || echo "(estado de salida $?)"
done
muestra "$velarta" verificar separada.csig documento.txt --json || echo "(estado de salida $?)"

paso "Un archivo que no se puede firmar no deja nada a medias"
printf 'esto no es una firma' > basura.csig
echo "\$ $(citado "$velarta" cofirmar CAdES basura.csig salida.csig)"
"$velarta" cofirmar CAdES basura.csig salida.csig || echo "(estado de salida $?)"
[ -e salida.csig ] && echo "¡salida.csig existe!" || echo "salida.csig no existe"

paso "Un asistente de IA (MCP): revisar y firmar con la firma automática de esta carpeta"
muestra "$velarta" automatico
# The confirmation window is answered by a stand-in zenity that says yes after 0.6 s.
mkdir -p bin guion
cp "$raiz_del_proyecto/tests/datos_zenity/zenity" bin/zenity
printf '0\n0.6\n' > guion/respuesta.1
mkdir asistente
cp resolucion.pdf asistente/
echo "\$ $(citado "$velarta" automatico "$demo/asistente")   # la ventana de confirmación responde «Aceptar»"
PATH=$demo/bin:$PATH DISPLAY=:99 ZENITY_GUION=$demo/guion "$velarta" automatico "$demo/asistente"
# The input stays open a moment: tool calls still running when it ends get no answer.
{
  printf '%s\n' '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}}'
  printf '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"revisar","arguments":{"documento":"%s"}}}\n' "$demo/asistente/resolucion.pdf"
  sleep 1
  printf '{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"firmar","arguments":{"documento":"%s"}}}\n' "$demo/asistente/resolucion.pdf"
  sleep 2
} | "$velarta" mcp | python3 -c 'import json,sys
for l in sys.stdin:
    r = json.loads(l)["result"]
    print(json.dumps(r.get("structuredContent", r.get("serverInfo")), ensure_ascii=False, indent=1))'
muestra pdfsig -nssdir nss asistente/resolucion-firmado.pdf
muestra tail -n 1 datos/registro.jsonl
muestra "$velarta" automatico no

paso "Desde una página web: velarta preparar, el enlace afirma:// y una firma confirmada en el escritorio"
muestra "$velarta" preparar
# The desktop of this demonstration: a scripted zenity that says yes to the question (after
# 0.6 s: a yes counts only after 500 ms) and keeps the text it was shown.
mkdir -p escritorio/bin escritorio/guion
cp "$raiz_del_proyecto/tests/datos_zenity/zenity" escritorio/bin/
printf '0\n0.6\n' > escritorio/guion/respuesta.1
puerto=$((20000 + RANDOM % 40000))
enlace="afirma://websocket?v=4&ports=$puerto,$((puerto + 1))&idsession=demo-sesion-1234"
echo "\$ $(citado "$velarta" "$enlace") &   # lo que arranca el navegador"
PATH=$demo/escritorio/bin:$PATH DISPLAY=:99 ZENITY_GUION=$demo/escritorio/guion "$velarta" "$enlace" &
servicio=$!
# The page: it trusts only the local authority, connects to wss://127.0.0.1, echoes, asks for a
# CAdES signature of its document and keeps what comes back.
/usr/bin/python3 - "$puerto" "$VELARTA_DIR/local-ca.pem" <<'PY'
import asyncio, base64, ssl, sys, time
import websockets
puerto, ca = sys.argv[1], sys.argv[2]
documento = "Solicitud presentada desde la sede electrónica.\n".encode()
async def pagina():
    for _ in range(100):
        try:
            ws = await websockets.connect(f"wss://127.0.0.1:{puerto}/", origin="https://sede.example",
                                          ssl=ssl.create_default_context(cafile=ca), max_size=None)
            break
        except OSError:
            await asyncio.sleep(0.05)
    try:
        await ws.send("echo=-idsession=demo-sesion-1234@EOF")
        print("página: echo →", await ws.recv())
        dat = base64.urlsafe_b64encode(documento).decode()
        props = base64.urlsafe_b64encode(b"mode=implicit").decode()
        await ws.send(f"afirma://sign?op=sign&format=CAdES&algorithm=SHA256withRSA&properties={props}"
                      f"&dat={dat}&idsession=demo-sesion-1234")
        certificado, firma = (await ws.recv()).split("|")
        open("desde-pagina.csig", "wb").write(base64.urlsafe_b64decode(firma))
        print(f"página: sign → certificado de {len(base64.urlsafe_b64decode(certificado))} bytes y firma de "
              f"{len(base64.urlsafe_b64decode(firma))} bytes")
    finally:
        await ws.close()
asyncio.run(pagina())
PY
wait "$servicio" && echo "velarta terminó al cerrar la página (estado 0)"
echo "lo que preguntó el escritorio:"
/usr/bin/python3 -c 'import sys; a = open(sys.argv[1], "rb").read().split(b"\0")
print(next(x for x in a if x.startswith(b"--text="))[7:].decode())' escritorio/guion/llamada.1 | sed 's/^/  /'
muestra openssl cms -verify -binary -inform DER -in desde-pagina.csig -CAfile "$raizpem" -out /dev/null
echo "registro.jsonl:"
sed 's/^/  /' "$VELARTA_DIR/registro.jsonl"

paso "Demostración terminada"
echo "Lo que ha hecho está en $demo (las firmas, la identidad de pruebas en pki/ y la carpeta de datos en datos/)."
