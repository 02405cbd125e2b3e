#!/usr/bin/env bash
# Makes a throwaway PKI whose certificates say where to ask for their
# revocation status: services on http://127.0.0.1:PUERTO, which the tests
# start with tests/servicios/revocacion.py over the same folder.
#   pki_revocacion.sh CARPETA PUERTO
# In CARPETA:
#   raiz.pem / .key          root authority (self-signed; no revocation address)
#   intermedia.pem / .key    issued by the root; CRL at /raiz.crl, no OCSP address
#   firma.pem / .key / .p12  signing leaf; OCSP at /ocsp, CRL at /intermedia.crl
#   revocado.pem / .key / .p12  the same, revoked (keyCompromise)
#   corto.pem / .key / .p12  the same, good, valid for 365 days only (expired
#                            before the intermediate and the timestamp authority)
#   sello.pem / .key         timestamp authority (critical timeStamping), addresses as firma
#   ocsp.pem / .key          delegated OCSP responder of the intermediate
#                            (id-kp-OCSPSigning, id-pkix-ocsp-nocheck)
#   ocsp-comprobado.pem / .key  another delegated responder, without
#                            id-pkix-ocsp-nocheck: its own CRL at /intermedia.crl
#   intruso.pem / .key       an OCSP signer issued by the root: not authorized
#                            to answer for what the intermediate issued
#   raiz.crl, intermedia.crl CRLs in DER, what the server hands out
#   indice.txt               the intermediate's database (for openssl ocsp -index)
#   cadena.pem               intermediate + root
# .p12 files carry the leaf, its key and the chain, password "secreto".
# No key made here belongs to anybody; the folder is meant to be thrown away.
set -euo pipefail
dir=${1:?carpeta}
puerto=${2:?puerto}
mkdir -p "$dir"
cd "$dir"
export OPENSSL_CONF=/dev/null
url="http://127.0.0.1:$puerto"

rsa() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1.key" 2>/dev/null; }

# One database per authority: the root's (raiz/) and the intermediate's (here).
mkdir -p raiz
: > raiz/indice.txt
echo 2000 > raiz/serie.txt
echo 2000 > raiz/crl.txt
: > indice.txt
echo 3000 > serie.txt
echo 3000 > crl.txt
cat > ca.cnf <<CNF
[ ca ]
default_ca = intermedia
[ intermedia ]
database = indice.txt
new_certs_dir = .
serial = serie.txt
crlnumber = crl.txt
default_md = sha256
default_crl_days = 30
policy = cualquiera
unique_subject = no
copy_extensions = none
[ raiz ]
database = raiz/indice.txt
new_certs_dir = raiz
serial = raiz/serie.txt
crlnumber = raiz/crl.txt
default_md = sha256
default_crl_days = 30
policy = cualquiera
unique_subject = no
copy_extensions = none
[ cualquiera ]
commonName = supplied
organizationName = optional
countryName = optional
serialNumber = optional
[ autoridad ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
crlDistributionPoints = URI:$url/raiz.crl
[ firma ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
authorityInfoAccess = OCSP;URI:$url/ocsp
crlDistributionPoints = URI:$url/intermedia.crl
[ sello ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
authorityInfoAccess = OCSP;URI:$url/ocsp
crlDistributionPoints = URI:$url/intermedia.crl
[ respondedor ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = OCSPSigning
noCheck = ignored
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ respondedor_comprobado ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = OCSPSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
crlDistributionPoints = URI:$url/intermedia.crl
CNF

emitir() {  # nombre, sujeto, sección, autoridad, base de datos[, días]
  openssl req -new -utf8 -key "$1.key" -subj "$2" -out "$1.csr" 2>/dev/null
  openssl ca -batch -config ca.cnf -name "$5" -cert "$4.pem" -keyfile "$4.key" -preserveDN -utf8 \
    -extensions "$3" -in "$1.csr" -out "$1.pem" -notext -days "${6:-1000}" 2>/dev/null
  rm -f "$1.csr"
}

rsa raiz
openssl req -x509 -new -key raiz.key -subj "/C=ES/O=Velarta Pruebas/CN=Raíz de revocación de pruebas" \
  -utf8 -days 3650 -sha256 -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" -addext "subjectKeyIdentifier=hash" -out raiz.pem 2>/dev/null
rsa intermedia
emitir intermedia "/C=ES/O=Velarta Pruebas/CN=Intermedia de revocación de pruebas" autoridad raiz raiz
rsa intruso
emitir intruso "/C=ES/O=Velarta Pruebas/CN=Respondedor intruso" respondedor raiz raiz

rsa firma
emitir firma "/C=ES/O=Velarta Pruebas/serialNumber=IDCES-00000001R/CN=Firmante con revocación" firma intermedia intermedia
rsa revocado
emitir revocado "/C=ES/O=Velarta Pruebas/CN=Firmante revocado" firma intermedia intermedia
rsa corto
emitir corto "/C=ES/O=Velarta Pruebas/CN=Firmante de un año" firma intermedia intermedia 365
rsa sello
emitir sello "/C=ES/O=Velarta Pruebas/CN=Sellos de tiempo con revocación" sello intermedia intermedia
rsa ocsp
emitir ocsp "/C=ES/O=Velarta Pruebas/CN=Respondedor OCSP de pruebas" respondedor intermedia intermedia
rsa ocsp-comprobado
emitir ocsp-comprobado "/C=ES/O=Velarta Pruebas/CN=Respondedor OCSP sin nocheck" respondedor_comprobado intermedia intermedia

openssl ca -config ca.cnf -name intermedia -cert intermedia.pem -keyfile intermedia.key \
  -revoke revocado.pem -crl_reason keyCompromise 2>/dev/null
openssl ca -config ca.cnf -name intermedia -cert intermedia.pem -keyfile intermedia.key -gencrl -out intermedia-crl.pem 2>/dev/null
openssl ca -config ca.cnf -name raiz -cert raiz.pem -keyfile raiz.key -gencrl -out raiz-crl.pem 2>/dev/null
openssl crl -in intermedia-crl.pem -outform DER -out intermedia.crl
openssl crl -in raiz-crl.pem -outform DER -out raiz.crl

cat intermedia.pem raiz.pem > cadena.pem
for n in firma revocado corto; do
  openssl pkcs12 -export -inkey "$n.key" -in "$n.pem" -certfile cadena.pem -passout pass:secreto -out "$n.p12"
done
rm -f ca.cnf ./*-crl.pem ./[0-9A-F][0-9A-F]*.pem raiz/[0-9A-F]*.pem
