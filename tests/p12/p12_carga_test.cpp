// Loading identities from PKCS#12 files: every protection scheme, files
// written by the openssl command, the leaf found by its key, and the errors.
#include "p12/p12.hpp"

#include <gtest/gtest.h>

#include "p12/apoyo_p12.hpp"
#include "p12/clave_memoria.hpp"
#include "der/der.hpp"
#include "der/resumen.hpp"

namespace {

namespace d = velarta::der;
using prueba::pkiDePrueba;

// The start of the errors found inside a file that could be read as DER. The expectations below
// that lack it are for data not recognised at all, for BER files with a wrong password and for a
// key that cannot sign.
const std::string kNoAbre = "no se puede abrir el certificado: ";

// Gives the chain as common names, leaf first.
std::vector<std::string> nombres(const velarta::firmante& f) {
  std::vector<std::string> n;
  for (const auto& c : f.cadena) n.push_back(c.nombreComunSujeto());
  return n;
}

const std::vector<std::string> kCadenaCompleta = {"Ciudadana de Pruebas", "Autoridad intermedia de pruebas",
                                                  "Raíz de pruebas"};

// The key signs, and the signature verifies with the leaf's public key.
void compruebaLaClave(const velarta::firmante& f) {
  // A failed ASSERT here leaves only this function, not the test that called it, so callers use it
  // as their last check.
  ASSERT_TRUE(f.clave);
  ASSERT_FALSE(f.cadena.empty());
  EXPECT_EQ(f.clave->clavePublica(), f.cadena[0].clavePublicaDER());
  const std::string resumen = velarta::resumir(velarta::funcionHash::sha256, "hola");
  // The signer takes the digest and not the message, so the digest is computed outside and the
  // same bytes are used again for the verification.
  const auto firma = f.clave->firmarResumen(velarta::funcionHash::sha256, resumen);
  ASSERT_TRUE(firma.has_value()) << firma.error().texto();
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(X509_get0_pubkey(f.cadena[0].x509()), nullptr);
  ASSERT_EQ(EVP_PKEY_verify_init(ctx), 1);
  // PKCS#1 v1.5 padding together with the digest's name makes OpenSSL check the algorithm
  // identifier inside the signature as well as the digest. This ties the helper to RSA keys.
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
  EXPECT_EQ(EVP_PKEY_verify(ctx, reinterpret_cast<const unsigned char*>(firma->data()), firma->size(),
                            reinterpret_cast<const unsigned char*>(resumen.data()), resumen.size()),
            1);
  EVP_PKEY_CTX_free(ctx);
}

// The common starting point: the RSA leaf's key and its full chain, leaf first. Each test changes
// just the part it is about, and those that set no password use the request's own p.clave to open
// the file.
prueba::pedidoP12 pedidoDeFirma() {
  const auto& pki = pkiDePrueba();
  prueba::pedidoP12 p;
  p.llave = pki.firma.clave.get();
  p.certificados = {pki.firma.cert.get(), pki.intermedia.cert.get(), pki.raiz.cert.get()};
  return p;
}

TEST(CargarP12, AbreCadaEsquemaDeProteccion) {
  // The PKCS#12 schemes fix cipher and digest in their identifier, so the other two fields stay
  // empty; PBES2 is only a frame and needs the cipher and the HMAC of its key derivation named.
  const prueba::proteccion tdes{NID_pbe_WithSHA1And3_Key_TripleDES_CBC, nullptr, 0};
  const prueba::proteccion rc2_128{NID_pbe_WithSHA1And128BitRC2_CBC, nullptr, 0};
  const prueba::proteccion rc2_40{NID_pbe_WithSHA1And40BitRC2_CBC, nullptr, 0};
  const prueba::proteccion aes128{NID_pbes2, "AES-128-CBC", NID_hmacWithSHA1};
  const prueba::proteccion aes192{NID_pbes2, "AES-192-CBC", NID_hmacWithSHA256};
  const prueba::proteccion aes256{NID_pbes2, "AES-256-CBC", NID_hmacWithSHA512};
  struct caso {
    const char* nombre;
    prueba::proteccion llave, certificados;
    prueba::mac integridad;
    bool envuelta = true, cifrados = true, anidados = false;
    const char* hashPBMAC1 = "SHA256";
  };
  // Key and certificates are protected separately, so the cases mix schemes, leave either part in
  // the clear, nest the certificates in another bag and change or drop the integrity code. The
  // result must be the same chain in all of them.
  const caso casos[] = {
      {"3DES y MAC SHA-1", tdes, tdes, prueba::mac::sha1},
      {"RC2 de 128 bits", tdes, rc2_128, prueba::mac::sha1},
      {"RC2 de 40 bits", rc2_40, rc2_40, prueba::mac::sha1},
      {"PBES2 AES-128 con HMAC-SHA-1", aes128, aes128, prueba::mac::sha256},
      {"PBES2 AES-192 con HMAC-SHA-256", aes192, aes192, prueba::mac::sha256},
      {"PBES2 AES-256 con HMAC-SHA-512 y MAC SHA-512", aes256, aes256, prueba::mac::sha512},
      {"PBMAC1 con SHA-256", aes256, aes256, prueba::mac::pbmac1},
      {"PBMAC1 con SHA-512", aes256, aes256, prueba::mac::pbmac1, true, true, false, "SHA512"},
      {"keyBag y certificados sin cifrar", aes256, aes256, prueba::mac::sha256, false, false},
      {"certificados en un safeContentsBag", aes256, aes256, prueba::mac::sha256, true, false, true},
      {"sin MAC", aes256, aes256, prueba::mac::ninguno},
      {"MAC MD5 en un archivo DER", tdes, tdes, prueba::mac::md5},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto p = pedidoDeFirma();
    // The last character, U+1D11E, lies outside the basic plane: four bytes in UTF-8, but the pair
    // D834 DD1E in the UTF-16 that the PKCS#12 key derivation uses. An error in either conversion
    // would give another key and fail to open the file.
    p.clave = "contraseña\U0001D11E";
    p.cifradoLlave = c.llave;
    p.cifradoCertificados = c.certificados;
    p.integridad = c.integridad;
    p.llaveEnvuelta = c.envuelta;
    p.certificadosCifrados = c.cifrados;
    p.certificadosAnidados = c.anidados;
    p.hashPBMAC1 = c.hashPBMAC1;
    const auto f = velarta::cargarP12(prueba::armarP12(p), p.clave, {});
    ASSERT_TRUE(f.has_value()) << f.error().texto();
    EXPECT_EQ(nombres(*f), kCadenaCompleta);
    // A file is loaded at once, so no loader is left for later.
    EXPECT_FALSE(f->cargar);
    compruebaLaClave(*f);
  }
}

TEST(CargarP12, AbreLoQueEscribeOpenssl) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  const auto& pki = pkiDePrueba();
  const std::vector<X509*> autoridades = {pki.intermedia.cert.get(), pki.raiz.cert.get()};
  struct caso {
    const char* nombre;
    std::string archivo;
    std::string clave;
    std::vector<std::string> cadena;
  };
  const std::string astral = "ñ\U0001F511";
  // Made once and used twice, as openssl wrote it and converted to BER, so that the two cases
  // differ only in the encoding.
  const std::string legado = prueba::p12ConOpenssl(pki.firma, autoridades, "secreto", {"-legacy"});
  prueba::pedidoBER ber;
  ber.mac = EVP_sha1();
  const caso casos[] = {
      {"valores por defecto de OpenSSL 3", prueba::p12ConOpenssl(pki.firma, autoridades, "secreto"), "secreto",
       kCadenaCompleta},
      {"-legacy (RC2-40 y 3DES)", legado, "secreto", kCadenaCompleta},
      {"BER de un archivo -legacy", prueba::pfxEnBER(legado, ber), "secreto", kCadenaCompleta},
      {"sin la cadena", prueba::p12ConOpenssl(pki.firma, {}, "secreto"), "secreto", {"Ciudadana de Pruebas"}},
      {"contraseña vacía", prueba::p12ConOpenssl(pki.firma, autoridades, ""), "", kCadenaCompleta},
      {"contraseña no ASCII", prueba::p12ConOpenssl(pki.firma, autoridades, astral), astral, kCadenaCompleta},
      {"ECDSA",
       prueba::p12ConOpenssl(pki.ecdsa, autoridades, "secreto"),
       "secreto",
       {"Clave ECDSA", "Autoridad intermedia de pruebas", "Raíz de pruebas"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto f = velarta::cargarP12(c.archivo, c.clave, {});
    ASSERT_TRUE(f.has_value()) << f.error().texto();
    EXPECT_EQ(nombres(*f), c.cadena);
    // Only the match between key and leaf is checked, because one of the files has an ECDSA key
    // and compruebaLaClave verifies with RSA padding.
    EXPECT_EQ(f->clave->clavePublica(), f->cadena[0].clavePublicaDER());
  }
}

TEST(CargarP12, LaHojaEsElCertificadoDeLaClaveAunqueLasAutoridadesVayanDelante) {
  const auto& pki = pkiDePrueba();
  auto p = pedidoDeFirma();
  p.certificados = {pki.raiz.cert.get(), pki.intermedia.cert.get(), pki.firma.cert.get()};  // as NSS writes it
  const auto f = velarta::cargarP12(prueba::armarP12(p), p.clave, {});
  ASSERT_TRUE(f.has_value()) << f.error().texto();
  // The chain comes out leaf first although the file has it the other way round: the leaf is the
  // certificate whose public key matches the private key, not the first one found.
  EXPECT_EQ(nombres(*f), kCadenaCompleta);
  compruebaLaClave(*f);
}

TEST(CargarP12, LaReservaEsElArchivoYLuegoLasExtras_GanaLaUltima) {
  const auto& pki = pkiDePrueba();
  // A second certificate of the same intermediate (same name and key).
  const auto otra = prueba::hacerPlantilla("Autoridad intermedia de pruebas", "critical,keyCertSign", 99, true);
  // Signed by the root over the intermediate's own key, so the leaf's signature verifies with this
  // certificate as well as with the original.
  const auto gemela = prueba::emitir(otra, pki.intermedia.clave.get(), pki.raiz.cert.get(), pki.raiz.clave.get());
  const auto gemelaDER = velarta::certificado::deDER(prueba::derDe(gemela.get()));
  const auto raiz = velarta::certificado::deDER(prueba::derDe(pki.raiz.cert.get()));
  ASSERT_TRUE(gemelaDER && raiz);

  auto p = pedidoDeFirma();
  // The root is left out of the file, so it can only come from the extra authorities.
  p.certificados = {pki.firma.cert.get(), pki.intermedia.cert.get()};
  const std::string archivo = prueba::armarP12(p);
  const auto conExtra = velarta::cargarP12(archivo, p.clave, {*gemelaDER, *raiz});
  ASSERT_TRUE(conExtra.has_value());
  ASSERT_EQ(conExtra->cadena.size(), 3u);
  // The file's intermediate and the extra one are both valid issuers. The extras are placed after
  // the file's certificates and the last valid candidate wins, so the extra one is chosen.
  EXPECT_EQ(conExtra->cadena[1].der(), gemelaDER->der());
  const auto sinExtra = velarta::cargarP12(archivo, p.clave, {});
  ASSERT_TRUE(sinExtra.has_value());
  ASSERT_EQ(sinExtra->cadena.size(), 2u);
  // Without extras the file's own intermediate is used and the chain ends there, at two
  // certificates, which is not an error at this level.
  EXPECT_EQ(sinExtra->cadena[1].der(), prueba::derDe(pki.intermedia.cert.get()));
}

// The DER PFX with its MacData replaced by one with `oid` and `iteraciones`.
std::string conOtroMac(const std::string& der, const std::string& oid, std::uint64_t iteraciones) {
  // The elements read below are views into der, copied only when the result is put together. None
  // of the reads is checked, so der has to be a well-formed PFX.
  d::lector l(der);
  auto todo = l.entrar(0x30);
  const auto version = todo->leerElemento();
  const auto auth = todo->leerElemento();
  // The algorithm's parameters are a DER NULL, the bytes 05 00. The length is given because the
  // second byte is zero and would end a plain C string.
  const std::string alg = d::elementoDER(0x30, oid + std::string("\x05\x00", 2));
  // MacData is the digest with its algorithm, then the salt and the iteration count. The 32
  // letters m are filler and match no real code, so the files made here are for errors that must
  // come up before the comparison.
  const std::string mac = d::elementoDER(0x30, d::elementoDER(0x30, alg + d::elementoDER(0x04, std::string(32, 'm'))) +
                                                   d::elementoDER(0x04, "salsalsa") + d::entero(iteraciones));
  return d::elementoDER(0x30, std::string(version->completo) + std::string(auth->completo) + mac);
}

// A DER PFX without MAC whose authenticated safe holds `contenidos`.
std::string pfxCon(const std::string& contenidos) {
  // The contents are wrapped as the format asks: a sequence of them, inside an OCTET STRING,
  // inside the [0] of a data ContentInfo. There is no MacData after it, so the reader goes
  // straight to the contents.
  const std::string segura = d::elementoDER(0x30, contenidos);
  const std::string auth =
      d::elementoDER(0x30, *d::oid("1.2.840.113549.1.7.1") + d::elementoDER(0xA0, d::elementoDER(0x04, segura)));
  return d::elementoDER(0x30, d::entero(3) + auth);
}

TEST(CargarP12, ContenidosSinSusDatosOpcionales) {
  // pbeWithSHAAnd3-KeyTripleDES-CBC { salt, 2048 }
  const std::string alg =
      d::elementoDER(0x30, *d::oid("1.2.840.113549.1.12.1.3") +
                               d::elementoDER(0x30, d::elementoDER(0x04, "salsalsa") + d::entero(2048)));
  // EncryptedData { version 0, EncryptedContentInfo { id-data, alg } }: no encryptedContent.
  const std::string cifrado = d::elementoDER(
      0x30,
      *d::oid("1.2.840.113549.1.7.6") +
          d::elementoDER(
              0xA0, d::elementoDER(0x30, d::entero(0) + d::elementoDER(0x30, *d::oid("1.2.840.113549.1.7.1") + alg))));
  // A ContentInfo with only its type; the [0] that would hold the data is optional in the ASN.1,
  // so the reader meets it as valid DER and has to notice the absence itself.
  const std::string datos = d::elementoDER(0x30, *d::oid("1.2.840.113549.1.7.1"));
  struct caso {
    const char* nombre;
    std::string archivo;
    std::string error;
  };
  // The first two contents lack something the reader needs and count as damaged. The third is a
  // correct but empty list, so what is reported is the missing private key.
  const caso casos[] = {
      {"encryptedData sin contenido cifrado", pfxCon(cifrado), kNoAbre + "el contenido cifrado está dañado"},
      {"data sin contenido", pfxCon(datos), kNoAbre + "el contenido del archivo está dañado"},
      {"ningún contenido", pfxCon(""), kNoAbre + "el archivo no trae ninguna clave privada"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto f = velarta::cargarP12(c.archivo, "secreto", {});
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error().texto(), c.error);
  }
}

TEST(CargarP12, Errores_ConSuTextoYSinLaContrasena) {
  const auto& pki = pkiDePrueba();
  const std::string clave = "ContraseñaSecreta\U0001D11E";
  const auto pedido = [&] {
    auto p = pedidoDeFirma();
    p.clave = clave;
    return p;
  };
  // Each request differs from a valid one in a single point, so that the error can only come from
  // that point.
  auto sinClave = pedido();
  sinClave.llave = nullptr;
  auto dosClaves = pedido();
  dosClaves.otraLlave = pki.ecdsa.clave.get();
  auto sinHoja = pedido();
  sinHoja.certificados = {pki.intermedia.cert.get(), pki.raiz.cert.get()};
  auto pbmac1 = pedido();
  pbmac1.integridad = prueba::mac::pbmac1;
  auto iteracionesDeClave = pedido();
  // Twenty million iterations, beyond the accepted limit. The count is read from the file, so it
  // has to be refused before deriving the key, or a small file could keep the program busy for a
  // long time.
  iteracionesDeClave.iteracionesDeclaradasLlave = 20'000'000;

  // A key that cannot sign, with its certificate.
  EVP_PKEY* x25519 = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
  ASSERT_NE(x25519, nullptr);
  // X25519 serves only for key agreement, so it cannot sign its own certificate; the intermediate
  // issues it.
  const auto t = prueba::hacerPlantilla("Clave X25519", "", 50);
  const auto certX = prueba::emitir(t, x25519, pki.intermedia.cert.get(), pki.intermedia.clave.get());
  auto noFirma = pedido();
  noFirma.llave = x25519;
  // The request keeps plain pointers, so certX and x25519 must stay alive until armarP12 has built
  // the file in the table below.
  noFirma.certificados = {certX.get()};

  prueba::pedidoBER ber;
  ber.clave = clave;
  const std::string der = prueba::armarP12(pedido());
  const std::string sha256 = *d::oid("2.16.840.1.101.3.4.2.1");

  struct caso {
    const char* nombre;
    std::string archivo;
    std::string clave;
    std::string error;
  };
  // The filler code of conOtroMac would never match, so seeing the iteration or type error instead
  // of the wrong-password one shows that those are checked first. The BER file reports a wrong
  // password with its own text, without the usual start.
  const caso casos[] = {
      {"DER con otra contraseña", der, clave + "x",
       kNoAbre + "el código de integridad no coincide: la contraseña no es correcta o el archivo está alterado"},
      {"PBMAC1 con otra contraseña", prueba::armarP12(pbmac1), "otra",
       kNoAbre + "el código de integridad no coincide: la contraseña no es correcta o el archivo está alterado"},
      {"BER con otra contraseña", prueba::pfxEnBER(der, ber), "otra", "la contraseña del certificado no es correcta"},
      {"sin clave privada", prueba::armarP12(sinClave), clave, kNoAbre + "el archivo no trae ninguna clave privada"},
      {"dos claves privadas", prueba::armarP12(dosClaves), clave, kNoAbre + "el archivo trae más de una clave privada"},
      {"ningún certificado de la clave", prueba::armarP12(sinHoja), clave,
       kNoAbre + "ningún certificado del archivo corresponde a su clave privada"},
      {"clave que no firma", prueba::armarP12(noFirma), clave, "el certificado no trae clave de firma"},
      {"un certificado en vez de un PKCS#12", prueba::derDe(pki.firma.cert.get()), clave,
       kNoAbre + "no tiene la forma de un archivo PKCS#12"},
      {"texto", "hola, esto no es un certificado", clave, "el archivo del certificado está dañado"},
      {"vacío", "", clave, "el archivo del certificado está dañado"},
      {"MAC con demasiadas iteraciones", conOtroMac(der, sha256, 20'000'000), clave,
       kNoAbre + "número de iteraciones fuera de los límites: 20000000"},
      // Beyond 2^63 a long cannot hold the count: it is shown as written, not as -1.
      {"MAC con 2^63 iteraciones", conOtroMac(der, sha256, 1ULL << 63), clave,
       kNoAbre + "número de iteraciones fuera de los límites: 9223372036854775808"},
      {"MAC con 2^64 - 1 iteraciones", conOtroMac(der, sha256, ~0ULL), clave,
       kNoAbre + "número de iteraciones fuera de los límites: 18446744073709551615"},
      {"clave con demasiadas iteraciones", prueba::armarP12(iteracionesDeClave), clave,
       kNoAbre + "número de iteraciones fuera de los límites: 20000000"},
      {"MAC de un tipo desconocido", conOtroMac(der, *d::oid("1.2.3.4"), 1), clave,
       kNoAbre + "código de integridad de un tipo no admitido: 1.2.3.4"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto f = velarta::cargarP12(c.archivo, c.clave, {});
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error().texto(), c.error);
    // No message may repeat the password. The search is for its second half, because the word
    // "contraseña" appears in some of the texts legitimately.
    EXPECT_EQ(f.error().texto().find("Secreta"), std::string::npos);
  }
  // Freed only here, since the table above used the key to build one of its files.
  EVP_PKEY_free(x25519);
}

// With no integrity code there is nothing to test the password against, so the mistake first
// appears when the certificates are decrypted and the message speaks of that step.
TEST(CargarP12, SinMACLaContrasenaEquivocadaFallaAlDescifrar) {
  auto p = pedidoDeFirma();
  p.integridad = prueba::mac::ninguno;
  const auto f = velarta::cargarP12(prueba::armarP12(p), "otra", {});
  ASSERT_FALSE(f.has_value());
  // Only the start is compared; the detail in parentheses is left open and is shown if the check
  // fails.
  EXPECT_TRUE(f.error().texto().starts_with(kNoAbre + "no se pueden descifrar los certificados ("))
      << f.error().texto();
}

}  // namespace
