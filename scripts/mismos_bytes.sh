#!/usr/bin/env bash
# Signs one sample per format with two builds of velarta at the same fixed
# clock and compares the outputs byte for byte: a change that should alter no
# output is checked against the build it started from.
#   bash scripts/mismos_bytes.sh ANTERIOR NUEVO PKI
# ANTERIOR and NUEVO are velarta binaries, PKI a folder made by tests/pki.sh.
# The clock is fixed with faketime (scripts/deps.sh installs it): the signing
# time goes into every signature, and RSA PKCS #1 v1.5 signatures are
# deterministic, so equal inputs at the same instant give equal bytes. The
# identifiers of a XAdES signature are random (RAND_bytes): a small library
# preloaded into both binaries gives the same fixed sequence to each run.
set -euo pipefail
anterior=${1:?binario anterior}
nuevo=${2:?binario nuevo}
pki=${3:?carpeta de la PKI de prueba}
command -v faketime >/dev/null || { echo "falta faketime (bash scripts/deps.sh)" >&2; exit 2; }

t=$(mktemp -d)
trap '[ -n "${GUARDAR:-}" ] || rm -rf "$t"' EXIT
export VELARTA_P12="$pki/firma.p12" VELARTA_CLAVE=secreto
cat > "$t/azar.c" <<'C'
/* The same bytes on every run: a fixed xorshift sequence. */
int RAND_bytes(unsigned char *b, int n) {
  static unsigned long long x = 88172645463325252ULL;
  for (int i = 0; i < n; i++) {
    x ^= x << 13; x ^= x >> 7; x ^= x << 17;
    b[i] = (unsigned char)(x >> 24);
  }
  return 1;
}
C
cc -shared -fPIC -O2 -o "$t/azar.so" "$t/azar.c"
# One instant for every signature of the run, within the test PKI's validity
# (made when the build was), and frozen: the clock does not move under faketime.
reloj=$(date -u -d '+1 hour' '+%Y-%m-%d %H:%M:%S')

printf 'Solicitud de subvención, expediente 2025/117.\n' > "$t/doc.txt"
printf '<?xml version="1.0" encoding="UTF-8"?>\n<expediente numero="117"><asunto>Subvención</asunto></expediente>\n' > "$t/doc.xml"
printf '<?xml version="1.0" encoding="UTF-8"?>\n<fe:Facturae xmlns:fe="http://www.facturae.es/Facturae/2014/v3.2.1/Facturae"><FileHeader><SchemaVersion>3.2.1</SchemaVersion></FileHeader><Invoices><Invoice><Importe>12.50</Importe></Invoice></Invoices></fe:Facturae>\n' > "$t/factura.xml"
python3 "$(dirname "$0")/pdf.py" "$t/doc.pdf"

# Each line: name | arguments after the binary ({E} the input folder, {S} the output file).
casos=(
  "cades-adjunta|firmar CAdES {E}/doc.txt {S} mode=implicit"
  "cades-separada|firmar CAdES {E}/doc.txt {S} mode=explicit expPolicy=FirmaAGE"
  "xades-envolvente|firmar XAdES {E}/doc.xml {S}"
  "xades-envuelta|firmar XAdES\ Enveloped {E}/doc.xml {S} signerClaimedRoles=emisor"
  "xades-separada|firmar XAdES\ Detached {E}/doc.xml {S} expPolicy=FirmaAGE18"
  "facturae|firmar FacturaE {E}/factura.xml {S}"
  "pades|firmar PAdES {E}/doc.pdf {S} signReason=Conforme signatureProductionCity=Madrid"
  "pades-sello|firmar PAdES {E}/doc.pdf {S} signaturePositionOnPageLowerLeftX=50 signaturePositionOnPageLowerLeftY=50 signaturePositionOnPageUpperRightX=250 signaturePositionOnPageUpperRightY=120 layer2Text=Firmado\ por\ \$\$SUBJECTCN\$\$\ el\ \$\$SIGNDATE=dd/MM/yyyy\$\$"
)

firmarCon() {  # binary, case name, arguments, output
  local bin=$1 nombre=$2 args=$3 salida=$4
  args=${args//\{E\}/$t}
  args=${args//\{S\}/$salida}
  eval "set -- $args"
  VELARTA_DIR="$t/datos-$nombre-$(basename "$salida")" TZ=UTC LD_PRELOAD="$t/azar.so" faketime -f "$reloj" "$bin" "$@" >/dev/null
}

iguales=0 distintos=0
for c in "${casos[@]}"; do
  nombre=${c%%|*}
  args=${c#*|}
  firmarCon "$anterior" "$nombre" "$args" "$t/$nombre.antes"
  firmarCon "$nuevo" "$nombre" "$args" "$t/$nombre.ahora"
  if cmp -s "$t/$nombre.antes" "$t/$nombre.ahora"; then
    echo "igual: $nombre ($(stat -c %s "$t/$nombre.ahora") bytes)"
    iguales=$((iguales + 1))
  else
    echo "DISTINTO: $nombre"
    distintos=$((distintos + 1))
  fi
done
for tipo in adjunta separada; do
  firmarCon "$anterior" "cofirma-$tipo" "cofirmar CAdES {E}/cades-$tipo.antes {S}" "$t/cofirma-$tipo.antes"
  firmarCon "$nuevo" "cofirma-$tipo" "cofirmar CAdES {E}/cades-$tipo.antes {S}" "$t/cofirma-$tipo.ahora"
  if cmp -s "$t/cofirma-$tipo.antes" "$t/cofirma-$tipo.ahora"; then
    echo "igual: cofirma-$tipo"
    iguales=$((iguales + 1))
  else
    echo "DISTINTO: cofirma-$tipo"
    distintos=$((distintos + 1))
  fi
done
echo "$iguales passed, $distintos failed"
[ "$distintos" -eq 0 ]
