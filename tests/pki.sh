#!/usr/bin/env bash
# Makes a throwaway PKI for tests and the demonstration, in the folder given:
#   raiz.pem / raiz.key            root authority (self-signed)
#   intermedia.pem / .key          intermediate authority, issued by the root
#   firma.pem / .key               valid RSA signing leaf (digitalSignature, nonRepudiation)
#   caducado.pem / .key            RSA leaf whose validity ended in 2020
#   cifrado.pem / .key             RSA leaf limited to keyEncipherment
#   sinuso.pem / .key              RSA leaf without a key-usage extension
#   ecdsa.pem / .key               P-256 leaf
#   dni.pem / .key                 RSA signing leaf whose common name ends in an identity number
#   autofirmado.pem / .key         self-signed RSA signing certificate
#   sello.pem / .key               timestamp authority (critical timeStamping extended key usage)
#   sello-nocritico.pem / .key     timestamp authority whose timeStamping usage is not critical
#   sello-caducado.pem / .key      timestamp authority whose validity ended in 2020
#   cadena.pem                     intermediate + root
#   NOMBRE.p12                     each leaf with its key and chain, password "secreto"
#   firma-solo.p12                 the signing leaf and key without the authorities
# No key made here belongs to anybody; the folder is meant to be thrown away.
set -euo pipefail
dir=${1:?carpeta}
mkdir -p "$dir"
cd "$dir"
export OPENSSL_CONF=/dev/null
clave=secreto

rsa() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1.key" 2>/dev/null; }

cat > ca.cnf <<'CNF'
[ ca ]
default_ca = ca_prueba
[ ca_prueba ]
database = indice.txt
new_certs_dir = .
serial = serie.txt
default_md = sha256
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
[ firma ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ cifrado ]
basicConstraints = CA:FALSE
keyUsage = critical, keyEncipherment
[ sinuso ]
basicConstraints = CA:FALSE
[ sello ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ sello_nocritico ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = timeStamping
CNF
: > indice.txt
echo 1000 > serie.txt

emitir() {  # nombre, sujeto, sección, autoridad, [-startdate X -enddate Y | -days N]
  local nombre=$1 sujeto=$2 seccion=$3 autoridad=$4
  shift 4
  openssl req -new -key "$nombre.key" -subj "$sujeto" -out "$nombre.csr" 2>/dev/null
  openssl ca -batch -config ca.cnf -cert "$autoridad.pem" -keyfile "$autoridad.key" \
    -preserveDN -utf8 -extensions "$seccion" -in "$nombre.csr" -out "$nombre.pem" -notext "$@" 2>/dev/null
  rm -f "$nombre.csr"
}

rsa raiz
openssl req -x509 -new -key raiz.key -subj "/C=ES/O=Velarta Pruebas/CN=Raíz de pruebas de Velarta" \
  -utf8 -days 3650 -sha256 -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" -addext "subjectKeyIdentifier=hash" -out raiz.pem 2>/dev/null

rsa intermedia
emitir intermedia "/C=ES/O=Velarta Pruebas/CN=Autoridad intermedia de pruebas" autoridad raiz -days 3000

rsa firma
emitir firma "/C=ES/O=Velarta Pruebas/serialNumber=IDCES-00000000T/CN=Ciudadana de Pruebas" firma intermedia -days 1000
rsa caducado
emitir caducado "/C=ES/O=Velarta Pruebas/CN=Certificado caducado" firma intermedia \
  -startdate 20190101000000Z -enddate 20200101000000Z
rsa cifrado
emitir cifrado "/C=ES/O=Velarta Pruebas/CN=Solo cifrado" cifrado intermedia -days 1000
rsa sinuso
emitir sinuso "/C=ES/O=Velarta Pruebas/CN=Sin uso de clave" sinuso intermedia -days 1000
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ecdsa.key 2>/dev/null
emitir ecdsa "/C=ES/O=Velarta Pruebas/CN=Clave ECDSA" firma intermedia -days 1000
# A holder whose common name carries an identity number, as Spanish citizen certificates do.
rsa dni
emitir dni "/C=ES/O=Velarta Pruebas/serialNumber=IDCES-12345678Z/CN=PEREZ GARCIA, ANA - 12345678Z" firma intermedia -days 1000

rsa autofirmado
openssl req -x509 -new -key autofirmado.key -subj "/C=ES/CN=Firmante autofirmado" -days 1000 -sha256 \
  -addext "keyUsage=critical,digitalSignature,nonRepudiation" -out autofirmado.pem 2>/dev/null

# Timestamp authorities, issued by the intermediate like the signers.
rsa sello
emitir sello "/C=ES/O=Velarta Pruebas/CN=Sellos de tiempo de pruebas" sello intermedia -days 1000
rsa sello-nocritico
emitir sello-nocritico "/C=ES/O=Velarta Pruebas/CN=Sellos de uso no crítico" sello_nocritico intermedia -days 1000
rsa sello-caducado
emitir sello-caducado "/C=ES/O=Velarta Pruebas/CN=Sellos caducados" sello intermedia \
  -startdate 20190101000000Z -enddate 20200101000000Z

cat intermedia.pem raiz.pem > cadena.pem
for n in firma caducado cifrado sinuso ecdsa dni; do
  openssl pkcs12 -export -inkey "$n.key" -in "$n.pem" -certfile cadena.pem -passout "pass:$clave" -out "$n.p12"
done
openssl pkcs12 -export -inkey autofirmado.key -in autofirmado.pem -passout "pass:$clave" -out autofirmado.p12
openssl pkcs12 -export -inkey firma.key -in firma.pem -passout "pass:$clave" -out firma-solo.p12
rm -f ca.cnf indice.txt* serie.txt* ./*.csr 10*.pem
