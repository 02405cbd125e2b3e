#!/usr/bin/env bash
# A real page in headless Chromium signs through the built program.
#
# navegador.sh VELARTA PKI SALIDA [nss]
#
# With "nss" no identity variable is set: the signer's certificate is in the
# user's NSS database, behind a password that the first dialog asks for; the
# password must then appear nowhere (output, log, dialogs, their environment).
#
# `velarta preparar` makes the local authority; `velarta instalar` in a
# scratch HOME trusts it in that HOME's NSS database (the test adds its
# origin's own authority), as for a Linux user's browser: no certificate-error
# switch. The program is started with the page's
# afirma:// link and a scripted zenity that says yes; the page asks for echo,
# selectcert, CAdES, XAdES and PAdES signatures, a co-signature, a batch, a
# save and a load (a browser that does not trust the local authority is
# refused first). What it received is then checked with openssl cms,
# xmlsec1 and pdfsig, the dialogs' texts and the log with plain comparisons.
# SALIDA keeps the replies, the signatures and the page's screenshot.
set -euo pipefail
velarta=$1 pki=$2 salida=$3 modo=${4:-p12}
web=$(cd "$(dirname "$0")" && pwd)
fuentes=$(cd "$web/../../.." && pwd)

fallar() { echo "navegador: $*" >&2; exit 1; }
[ -d "$web/node_modules/playwright-core" ] || fallar "falta playwright-core: scripts/deps.sh lo instala (npm ci en tests/e2e/web)"
[ -x /usr/bin/chromium ] || fallar "falta chromium: scripts/deps.sh lo instala"
if [ ! -e "$pki/firma.p12" ]; then
  aparte=$pki.tmp$$
  bash "$fuentes/tests/pki.sh" "$aparte" >/dev/null
  mv -T "$aparte" "$pki" 2>/dev/null || rm -rf "$aparte"
fi

t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
rm -rf "$salida" && mkdir -p "$salida"
export VELARTA_DIR=$t/datos VELARTA_P12=$pki/firma.p12 VELARTA_CLAVE=secreto
unset VELARTA_SOLO VELARTA_CERT VELARTA_PKCS11
# d: the dialogs before the page's first question (the database's password).
d=0
if [ "$modo" = nss ]; then
  unset VELARTA_P12 VELARTA_CLAVE
  # No token of this machine's p11-kit registry may stand beside the database.
  printf 'directories.tokendir = %s\n' "$t/fichas" >"$t/softhsm2.conf"
  mkdir -p "$t/fichas"
  export SOFTHSM2_CONF=$t/softhsm2.conf
  clave_nss="contraseña-nss-$RANDOM$RANDOM"
  d=1
fi

ca=$("$velarta" preparar)
[ "$ca" = "$VELARTA_DIR/local-ca.pem" ] || fallar "preparar dice $ca"

# The test origin: an authority of its own and a certificate for sede.prueba.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=Origen de pruebas" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" \
  -keyout "$t/origen-ca.key" -out "$t/origen-ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=sede.prueba" \
  -keyout "$t/sede.key" -out "$t/sede.csr" 2>/dev/null
printf 'subjectAltName=DNS:sede.prueba\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' >"$t/sede.ext"
openssl x509 -req -in "$t/sede.csr" -CA "$t/origen-ca.pem" -CAkey "$t/origen-ca.key" -CAcreateserial -days 2 \
  -extfile "$t/sede.ext" -out "$t/sede.pem" 2>/dev/null

# A user whose browser trusts the test origin but not the local authority:
# the negative control, so that the trust below is what lets the page in.
ajena=$t/ajena
mkdir -p "$ajena/.pki/nssdb"
certutil -N -d "sql:$ajena/.pki/nssdb" --empty-password
certutil -A -d "sql:$ajena/.pki/nssdb" -n "Origen de pruebas" -t "C,," -i "$t/origen-ca.pem"

# The user's own HOME: `velarta instalar` trusts the local authority in its
# NSS database (creating it), as it does for a Linux user; the test origin's
# authority is the test's own addition.
casa=$t/casa
mkdir -p "$casa"
env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME="$casa" "$velarta" instalar >/dev/null \
  || fallar "velarta instalar ha fallado"
certutil -L -d "sql:$casa/.pki/nssdb" | grep -q "Velarta, solo para este equipo" \
  || fallar "velarta instalar no ha puesto la autoridad local en la base NSS"
certutil -A -d "sql:$casa/.pki/nssdb" -n "Origen de pruebas" -t "C,," -i "$t/origen-ca.pem"
if [ "$modo" = nss ]; then
  # As Chromium's "Importar" leaves it, with a password on the database.
  printf '\n' >"$t/vacia"
  printf '%s\n' "$clave_nss" >"$t/clave-nss"
  certutil -W -d "sql:$casa/.pki/nssdb" -f "$t/vacia" -@ "$t/clave-nss" >/dev/null
  pk12util -i "$pki/firma.p12" -d "sql:$casa/.pki/nssdb" -W secreto -k "$t/clave-nss" >/dev/null
  rm -f "$t/vacia" "$t/clave-nss"
fi

# The documents, and the file the page will load.
printf 'Solicitud firmada desde una página.\n' >"$t/texto.txt"
printf '<?xml version="1.0" encoding="UTF-8"?>\n<solicitud xmlns="urn:ejemplo"><nombre>Ciudadana de Pruebas</nombre></solicitud>\n' >"$t/solicitud.xml"
python3 "$web/../../../scripts/pdf.py" "$t/documento.pdf"
printf 'acuse de recibo\n' >"$t/acuse.txt"
printf 'contenido que la página carga\n' >"$t/para-cargar.txt"
python3 - "$t" >"$t/datos.json" <<'PY'
import base64, json, sys
t = sys.argv[1]
b = lambda n: base64.b64encode(open(f"{t}/{n}", "rb").read()).decode()
print(json.dumps({"texto": b("texto.txt"), "xml": b("solicitud.xml"), "pdf": b("documento.pdf"), "acuse": b("acuse.txt"),
                  "cargar": {"nombre": "para-cargar.txt", "contenido": b("para-cargar.txt")}}))
PY

# The scripted desktop: every question is answered yes after 0.6 s (a yes
# counts only after 500 ms); the save and open choosers name files.
mkdir -p "$t/bin" "$t/guion"
cp "$fuentes/tests/datos_zenity/zenity" "$t/bin/zenity"
for n in 1 2 3 4 5 6 7 9; do printf '0\n0.6\n' >"$t/guion/respuesta.$((n + d))"; done
printf '0\n0\n%s\n' "$t/guardado.txt" >"$t/guion/respuesta.$((8 + d))"
printf '0\n0\n%s\n' "$t/para-cargar.txt" >"$t/guion/respuesta.$((10 + d))"
if [ "$modo" = nss ]; then
  printf '0\n0\n%s\n' "$clave_nss" >"$t/guion/respuesta.1"
  # Each dialog's environment kept, to look for the password in it.
  mv "$t/bin/zenity" "$t/bin/zenity-guion"
  printf '#!/bin/bash\nenv >"$ZENITY_GUION/entorno.$$"\nexec "$(dirname "$0")/zenity-guion" "$@"\n' >"$t/bin/zenity"
  chmod 700 "$t/bin/zenity"
fi

puerto=$((20000 + RANDOM % 40000))
sesion="sesion-$RANDOM$RANDOM"
# The browser starts the program in its user's session: that HOME.
casa_de_velarta=$HOME
[ "$modo" != nss ] || casa_de_velarta=$casa
HOME=$casa_de_velarta PATH=$t/bin:$PATH DISPLAY=:velarta-sin-pantalla ZENITY_GUION=$t/guion \
  "$velarta" "afirma://websocket?v=4&ports=$puerto,$((puerto + 1))&idsession=$sesion" \
  >"$salida/velarta.out" 2>"$salida/velarta.err" &
servicio=$!
if ! (cd "$web" && node navegador.js "$puerto" "$sesion" "$t/sede.pem" "$t/sede.key" "$ajena" "$t/datos.json" "$salida" sin-confianza); then
  kill "$servicio" 2>/dev/null || true
  fallar "sin la autoridad local en su base NSS el navegador no debía conectar"
fi
if ! (cd "$web" && node navegador.js "$puerto" "$sesion" "$t/sede.pem" "$t/sede.key" "$casa" "$t/datos.json" "$salida"); then
  kill "$servicio" 2>/dev/null || true
  fallar "la página no terminó"
fi
# The page closed its connection: the program ends by itself.
estado=0
wait "$servicio" || estado=$?
[ "$estado" -eq 0 ] || fallar "velarta terminó con estado $estado: $(cat "$salida/velarta.err")"

cat "$salida/filas.txt"
! grep -q incorrecta "$salida/filas.txt" || fallar "la página rechaza alguna respuesta"

# What the page received, decoded into files.
python3 - "$salida" <<'PY'
import base64, json, sys
s = sys.argv[1]
r = json.load(open(f"{s}/respuestas.json"))
d = lambda t: base64.urlsafe_b64decode(t)
open(f"{s}/certificado.der", "wb").write(d(r["selectcert"]))
for clave, nombre in [("cades", "cades.csig"), ("xades", "xades.xsig"), ("pades", "pades.pdf"), ("cofirma", "cofirma.csig")]:
    cert, firma = r[clave].split("|")
    assert d(cert) == d(r["selectcert"]), clave
    open(f"{s}/{nombre}", "wb").write(d(firma))
informe, cert = r["lote"].split("|")
for item in json.loads(d(informe))["signs"]:
    open(f"{s}/lote-{item['id']}.csig", "wb").write(base64.b64decode(item["signature"]))
PY

raiz=$pki/raiz.pem
cmp -s <(openssl x509 -inform DER -in "$salida/certificado.der" -outform DER) <(openssl x509 -in "$pki/firma.pem" -outform DER) \
  || fallar "selectcert no trae el certificado del firmante"
openssl cms -verify -binary -inform DER -in "$salida/cades.csig" -CAfile "$raiz" -out "$salida/cades.contenido" 2>/dev/null \
  || fallar "openssl no verifica la firma CAdES"
cmp -s "$salida/cades.contenido" "$t/texto.txt" || fallar "la firma CAdES no lleva el documento"
openssl cms -verify -binary -inform DER -in "$salida/cofirma.csig" -CAfile "$raiz" -out /dev/null 2>/dev/null \
  || fallar "openssl no verifica la cofirma"
firmantes=$(openssl cms -cmsout -print -inform DER -in "$salida/cofirma.csig" | sed -n '/signerInfos:/,$p' | grep -c '^        version:')
[ "$firmantes" -eq 2 ] || fallar "la cofirma tiene $firmantes firmantes"
for n in uno dos; do
  openssl cms -verify -binary -inform DER -in "$salida/lote-$n.csig" -CAfile "$raiz" -out "$salida/lote-$n.contenido" 2>/dev/null \
    || fallar "openssl no verifica la firma $n del lote"
done
[ "$(cat "$salida/lote-uno.contenido")" = "primer documento" ] || fallar "el lote firmó otra cosa"
ds="http://www.w3.org/2000/09/xmldsig#:"
xmlsec1 --verify --trusted-pem "$raiz" --untrusted-pem "$pki/intermedia.pem" \
  --id-attr:Id "${ds}Signature" --id-attr:Id "${ds}KeyInfo" --id-attr:Id "${ds}Object" \
  --id-attr:Id "http://uri.etsi.org/01903/v1.3.2#:SignedProperties" "$salida/xades.xsig" >/dev/null 2>&1 \
  || fallar "xmlsec1 no verifica la firma XAdES"
mkdir -p "$t/nss"
certutil -N --empty-password -d "$t/nss"
certutil -A -n raiz -t "CT,C,C" -i "$raiz" -d "$t/nss"
pdfsig -nssdir "$t/nss" "$salida/pades.pdf" >"$salida/pdfsig.txt" 2>&1 || true
grep -q "Signature Validation: Signature is Valid." "$salida/pdfsig.txt" || fallar "pdfsig no da por buena la firma PAdES"
cmp -s "$t/guardado.txt" "$t/acuse.txt" || fallar "el archivo guardado no es el que mandó la página"

# The questions began with the page's origin; the log holds one record per
# signature (four single ones and the batch's two) and nothing else.
origen=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["origen"])' "$salida/respuestas.json")
for n in 1 2 3 4 5 6 7 9; do
  tr '\0' '\n' <"$t/guion/llamada.$((n + d))" | grep -q "^--text=$origen" || fallar "la pregunta $n no empieza por el origen"
done
[ ! -e "$t/guion/llamada.$((11 + d))" ] || fallar "hubo más diálogos de los esperados"
if [ "$modo" = nss ]; then
  tr '\0' '\n' <"$t/guion/llamada.1" | grep -qx -- "--hide-text" || fallar "la contraseña no se pidió en una caja de contraseña"
  tr '\0' '\n' <"$t/guion/llamada.1" | grep -qx -- "--text=Introduzca la contraseña de la base de datos de certificados del usuario (~/.pki/nssdb)." \
    || fallar "la primera caja no pide la contraseña de la base de datos"
  ls "$t/guion"/entorno.* >/dev/null || fallar "no se guardó el entorno de los diálogos"
  for f in "$salida/velarta.out" "$salida/velarta.err" "$VELARTA_DIR"/* "$t/guion"/llamada.* "$t/guion"/entorno.*; do
    ! grep -qF -- "$clave_nss" "$f" || fallar "la contraseña aparece en $f"
  done
fi
[ "$(wc -l <"$VELARTA_DIR/registro.jsonl")" -eq 6 ] || fallar "registro.jsonl: $(cat "$VELARTA_DIR/registro.jsonl")"
! grep -q '"error"' "$VELARTA_DIR/registro.jsonl" || fallar "registro.jsonl anota un error"
cp "$VELARTA_DIR/registro.jsonl" "$salida/"
echo "navegador: todo correcto; captura en $salida/pagina.png"
