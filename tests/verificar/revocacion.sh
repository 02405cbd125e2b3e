#!/usr/bin/env bash
# Revocation data for the test PKI's firma.pem, made offline with the
# openssl command line into the folder given (DER files):
#   ocsp.pem / .key       a responder the intermediate delegated to (id-kp-OCSPSigning)
#   bueno.ocsp            "good", signed by that responder (its certificate inside)
#   sincerts.ocsp         the same without the responder's certificate inside
#   autoridad.ocsp        "good", signed by the intermediate itself
#   nocheck.ocsp          "good", signed by a responder whose certificate carries id-pkix-ocsp-nocheck
#   revocado.ocsp         "revoked" since 2020-01-01, before any signature made now
#   tarde.ocsp            "revoked" from 2049-01-01, after a signature made now
#   intruso.ocsp          "good", signed by dni.pem, which may not answer for the intermediate
#   otro.ocsp             "good" for dni.pem, not for firma.pem
#   bueno.crl             the intermediate's CRL without firma.pem
#   revocado.crl          the intermediate's CRL listing firma.pem since 2020-01-01
#   usuarios.crl          bueno.crl limited to end-entity certificates, which covers firma.pem
#   respondedor.crl       the intermediate's CRL listing the responder of ocsp.pem since 2020-01-01
#   raiz.crl              the root's CRL, which lists nothing: the intermediate unrevoked
# Lists without firma.pem that still do not show it unrevoked:
#   delta.crl             a delta CRL (delta-revocado.crl: one that lists it)
#   autoridades.crl       limited to CA certificates
#   motivos.crl           limited to the reason keyCompromise
#   otropunto.crl         for a distribution point firma.pem does not name
#   desconocida.crl       with a critical extension nobody knows
# Usage: revocacion.sh CARPETA PKI
set -euo pipefail
dir=${1:?carpeta}
pki=${2:?pki}
mkdir -p "$dir"
cd "$dir"
export OPENSSL_CONF=/dev/null

serie() { openssl x509 -in "$pki/$1.pem" -noout -serial | cut -d= -f2; }
firma=$(serie firma)
dni=$(serie dni)

cat > ca.cnf <<'CNF'
[ ca ]
default_ca = c
[ c ]
database = indice.txt
crlnumber = numero.txt
default_md = sha256
default_crl_days = 30
[ delta ]
deltaCRL = critical, ASN1:INTEGER:1
[ usuarios ]
issuingDistributionPoint = critical, @idp_usuarios
[ idp_usuarios ]
onlyuser = TRUE
[ autoridades ]
issuingDistributionPoint = critical, @idp_autoridades
[ idp_autoridades ]
onlyCA = TRUE
[ motivos ]
issuingDistributionPoint = critical, @idp_motivos
[ idp_motivos ]
onlysomereasons = keyCompromise
[ otropunto ]
issuingDistributionPoint = critical, @idp_otropunto
[ idp_otropunto ]
fullname = URI:http://otro.invalid/lista.crl
[ desconocida ]
1.3.6.1.4.1.55555.1 = critical, ASN1:NULL
[ respondedor ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = OCSPSigning
[ nocheck ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = OCSPSigning
noCheck = ignored
CNF
echo 01 > numero.txt

openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out ocsp.key 2>/dev/null
openssl req -new -key ocsp.key -subj "/C=ES/O=Velarta Pruebas/CN=Respondedor OCSP de pruebas" -out ocsp.csr 2>/dev/null
openssl x509 -req -in ocsp.csr -CA "$pki/intermedia.pem" -CAkey "$pki/intermedia.key" -set_serial 0x5001 \
  -days 100 -extfile ca.cnf -extensions respondedor -out ocsp.pem 2>/dev/null
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out nocheck.key 2>/dev/null
openssl req -new -key nocheck.key -subj "/C=ES/O=Velarta Pruebas/CN=Respondedor OCSP con nocheck" \
  -out nocheck.csr 2>/dev/null
openssl x509 -req -in nocheck.csr -CA "$pki/intermedia.pem" -CAkey "$pki/intermedia.key" -set_serial 0x5002 \
  -days 100 -extfile ca.cnf -extensions nocheck -out nocheck.pem 2>/dev/null

# Index lines: status, expiry, revocation time, serial, file, subject.
valido() { printf 'V\t491231235959Z\t\t%s\tunknown\t/CN=%s\n' "$1" "$1"; }
revocado() { printf 'R\t491231235959Z\t%s\t%s\tunknown\t/CN=%s\n' "$2" "$1" "$1"; }

preguntar() {  # certificate, request file
  openssl ocsp -issuer "$pki/intermedia.pem" -cert "$pki/$1.pem" -no_nonce -reqout "$2" 2>/dev/null
}
responder() {  # index, request, signer certificate, signer key, output, extra options
  local indice=$1 peticion=$2 quien=$3 clave=$4 salida=$5
  shift 5
  cp "$indice" indice.txt
  openssl ocsp -index indice.txt -CA "$pki/intermedia.pem" -rsigner "$quien" -rkey "$clave" \
    -reqin "$peticion" -respout "$salida" -ndays 7 "$@" >/dev/null 2>&1
}

{ valido "$firma"; valido "$dni"; } > limpio.txt
{ revocado "$firma" 200101000000Z; valido "$dni"; } > sucio.txt
{ revocado "$firma" 490101000000Z; valido "$dni"; } > futuro.txt
preguntar firma firma.req
preguntar dni dni.req

responder limpio.txt firma.req ocsp.pem ocsp.key bueno.ocsp
responder limpio.txt firma.req ocsp.pem ocsp.key sincerts.ocsp -resp_no_certs
responder limpio.txt firma.req "$pki/intermedia.pem" "$pki/intermedia.key" autoridad.ocsp
responder limpio.txt firma.req nocheck.pem nocheck.key nocheck.ocsp
responder sucio.txt firma.req ocsp.pem ocsp.key revocado.ocsp
responder futuro.txt firma.req ocsp.pem ocsp.key tarde.ocsp
responder limpio.txt firma.req "$pki/dni.pem" "$pki/dni.key" intruso.ocsp
responder limpio.txt dni.req ocsp.pem ocsp.key otro.ocsp

lista() {  # index, output, extra options (another authority: -cert and -keyfile again)
  cp "$1" indice.txt
  openssl ca -gencrl -batch -config ca.cnf -cert "$pki/intermedia.pem" -keyfile "$pki/intermedia.key" \
    -out lista.pem "${@:3}" 2>/dev/null
  openssl crl -in lista.pem -outform DER -out "$2"
}
lista limpio.txt bueno.crl
lista sucio.txt revocado.crl
for x in usuarios delta autoridades motivos otropunto desconocida; do lista limpio.txt $x.crl -crlexts $x; done
lista sucio.txt delta-revocado.crl -crlexts delta
{ valido "$firma"; revocado 5001 200101000000Z; } > respondedor.txt
lista respondedor.txt respondedor.crl
: > nada.txt
lista nada.txt raiz.crl -cert "$pki/raiz.pem" -keyfile "$pki/raiz.key"
rm -f ocsp.csr nocheck.csr lista.pem indice.txt* numero.txt* ./*.req
