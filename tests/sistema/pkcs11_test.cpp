// The Linux identity through PKCS#11, against SoftHSM2 tokens of their own
// (and the test wrapper in front of one, for what SoftHSM2 cannot be: a
// locked PIN, a PIN pad) and scratch NSS databases: the choice, the PIN, the
// errors the user reads, and signatures checked with OpenSSL.
#include "sistema/almacen_posix.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <deque>
#include <filesystem>

#include "base/base64.hpp"
#include "base/texto.hpp"
#include "general/lote.hpp"
#include "general/sede.hpp"
#include "der/resumen.hpp"
#include "p12/identidad.hpp"
#include "sistema/apoyo_pkcs11.hpp"

namespace {

namespace fs = std::filesystem;
using prueba::almacenSoftHSM;
using prueba::pki;

// The program shows this label in its PIN dialogs, errors and origin, so the expected texts below
// depend on it.
constexpr const char* kTarjeta = "Tarjeta de pruebas";
constexpr const char* kPin = "1234";

// The certificates `cargar` hands over as extras by default, from which a chain can be completed
// when the card does not hold the authorities.
std::vector<velarta::certificado> cadenaDePrueba() {
  std::vector<velarta::certificado> c;
  for (const auto& bloque : velarta::bloquesPEM(prueba::leer(pki() / "cadena.pem")))
    c.push_back(*velarta::certificado::deDER(bloque));
  return c;
}

// The name is read from the test certificate itself, so the expectations still hold if the test
// PKI is made again with other names.
std::string cnDe(const std::string& nombre) {
  return velarta::certificado::deDER(prueba::derDePem(pki() / (nombre + ".pem"), false))->nombreComunSujeto();
}

std::string huellaDe(const std::string& nombre) {
  return velarta::huella(*velarta::certificado::deDER(prueba::derDePem(pki() / (nombre + ".pem"), false)));
}

// The user at the PIN dialog: answers in order, and every text asked is kept.
struct usuario {
  // Taken from the front, one for each dialog. An entry can be an error, which plays a dialog that
  // is cancelled or cannot be shown.
  std::deque<velarta::resultado_o<std::string>> respuestas;
  std::vector<std::string> textos;
  std::vector<velarta::filaDeEleccion> filas;
  // An index into `filas`; left empty, it plays a user who closes the dialog.
  std::optional<std::size_t> eleccion;

  // The two callbacks keep a pointer to this object, and a loaded key can ask for the PIN again
  // when it signs. The user must therefore outlive the configuration and the signer, so the tests
  // declare it first.
  velarta::configuracionLinux configuracion(std::vector<std::string> modulos, fs::path base = {}) {
    velarta::configuracionLinux c;
    c.ahora = [] { return std::chrono::system_clock::now(); };
    c.modulos = std::move(modulos);
    c.baseDeDatos = std::move(base);
    c.pedirPin = [this](std::string_view texto) -> velarta::resultado_o<std::string> {
      // Noted before any answer is looked up, so `textos` counts the unanswered dialogs too.
      textos.emplace_back(texto);
      // A PIN request that a test did not foresee ends as a cancellation instead of blocking, and
      // `textos` shows it.
      if (respuestas.empty()) return velarta::falla(velarta::cancelado());
      auto r = respuestas.front();
      respuestas.pop_front();
      return r;
    };
    c.elegir = [this](const std::vector<velarta::filaDeEleccion>& f) {
      filas = f;
      return eleccion;
    };
    return c;
  }
};

velarta::resultado_o<velarta::firmante> cargar(const velarta::configuracionLinux& c, bool interactivo = false,
                                               const std::vector<velarta::certificado>& extra = cadenaDePrueba()) {
  // almacenDeLinux gives back a loader that is called at once. With `interactivo` false no choice
  // dialog is opened, so several equally good certificates end in an error that lists them.
  return velarta::almacenDeLinux(c)(extra, interactivo);
}

// Whether `firma` is RSASSA-PKCS1-v1_5 of `resumen` under the signer's certificate, checked by OpenSSL.
bool verificaConOpenSSL(const velarta::firmante& f, const EVP_MD* md, const std::string& resumen,
                        const std::string& firma) {
  // The key is borrowed from the certificate and must not be freed, unlike the context below. The
  // signer's own certificate is at the front of the chain.
  EVP_PKEY* clave = X509_get0_pubkey(f.cadena.front().x509());
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(clave, nullptr);
  // EVP_PKEY_verify takes the digest, not the document. Setting the hash makes OpenSSL also check
  // the algorithm identifier inside the padding, so a signature made for another hash fails.
  // Errors can be negative, hence each comparison with 1.
  const bool ok = EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                  EVP_PKEY_CTX_set_signature_md(ctx, md) == 1 &&
                  EVP_PKEY_verify(ctx, reinterpret_cast<const unsigned char*>(firma.data()), firma.size(),
                                  reinterpret_cast<const unsigned char*>(resumen.data()), resumen.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

std::string resumenDe(velarta::funcionHash h, const std::string& texto) { return velarta::resumir(h, texto); }

// Whether `texto` is `patron`, where one "*" of it stands for any text (a slot's number).
bool coincide(const std::string& texto, const std::string& patron) {
  const auto estrella = patron.find('*');
  if (estrella == std::string::npos) return texto == patron;
  // The length check keeps the two halves from sharing characters: without it "aba" would match
  // "ab*ba". The star may also stand for nothing.
  return texto.size() >= patron.size() - 1 && texto.starts_with(patron.substr(0, estrella)) &&
         texto.ends_with(patron.substr(estrella + 1));
}

std::size_t descriptoresAbiertos() {
  std::size_t n = 0;
  // The descriptor that lists the folder counts itself, but it does so in each call, so two counts
  // can still be compared.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(FichaPKCS11, FirmaConLaClaveDeLaTarjetaEnCadaResumen) {
  almacenSoftHSM hsm;
  hsm.crear(kTarjeta, kPin);
  hsm.par("firma", "01");
  usuario u;
  // A single answer for the whole test: if a later signature asked again, it would be cancelled
  // and fail.
  u.respuestas = {std::string(kPin)};
  auto f = cargar(u.configuracion({prueba::kSoftHSM}));
  ASSERT_TRUE(f.has_value()) << f.error().texto();
  EXPECT_EQ(u.textos, std::vector<std::string>{"Introduzca el PIN de la tarjeta «Tarjeta de pruebas»."});
  EXPECT_EQ(f->origen, "tarjeta «Tarjeta de pruebas»");
  EXPECT_EQ(f->cadena.front().nombreComunSujeto(), cnDe("firma"));
  // The signer's certificate, the intermediate authority and the root.
  EXPECT_EQ(f->cadena.size(), 3u);
  const struct {
    velarta::funcionHash h;
    const EVP_MD* md;
  } casos[] = {{velarta::funcionHash::sha256, EVP_sha256()},
               {velarta::funcionHash::sha384, EVP_sha384()},
               {velarta::funcionHash::sha512, EVP_sha512()}};
  for (const auto& c : casos) {
    const std::string resumen = resumenDe(c.h, "documento");
    auto firma = f->clave->firmarResumen(c.h, resumen);
    ASSERT_TRUE(firma.has_value()) << firma.error().texto();
    // 256 bytes is the modulus size of a 2048-bit RSA key; a PKCS#1 signature is as long as the
    // modulus, whatever the digest.
    EXPECT_EQ(firma->size(), 256u);
    EXPECT_TRUE(verificaConOpenSSL(*f, c.md, resumen, *firma));
  }
  // SHA-1 is refused with an error of its own, and the count of dialogs below shows that the
  // refusal asks for nothing.
  auto sha1 = f->clave->firmarResumen(velarta::funcionHash::sha1, resumenDe(velarta::funcionHash::sha1, "x"));
  ASSERT_FALSE(sha1.has_value());
  EXPECT_EQ(sha1.error().texto(), "tipo de firma no admitido");
  EXPECT_EQ(u.textos.size(), 1u);  // one PIN for the session's life
}

// As OpenSC shows a DNIe: labels of certificate and key that differ, paired
// by CKA_ID; the signing key asks for its PIN at every signature; the
// intermediate authority on the card, the root among the system's.
TEST(FichaPKCS11, ComoUnDNIeUnPinPorFirma) {
  almacenSoftHSM hsm;
  hsm.crear("DNI electrónico (PIN1)", kPin);
  hsm.certificado(pki() / "firma.pem", "f1", "CertFirmaDigital");
  // The final `true` marks the key as one that wants its PIN at every signature. The
  // authentication key below goes without it.
  hsm.clave(pki() / "firma.key", "f1", "KprivFirmaDigital", true);
  hsm.certificado(pki() / "sinuso.pem", "a2", "CertAutenticacion");
  hsm.clave(pki() / "sinuso.key", "a2", "KprivAutenticacion");
  hsm.certificado(pki() / "intermedia.pem", "c3", "CertCAIntermediaDGP");
  usuario u;
  // In order: the PIN that opens the card and serves the first signature, the one for the second,
  // the cancellation of the third, and the one for the fourth.
  u.respuestas = {std::string(kPin), std::string(kPin), velarta::falla(velarta::cancelado()), std::string(kPin)};
  auto c = u.configuracion({prueba::kSoftHSM});
  c.autoridades = pki() / "raiz.pem";
  // No extras are passed, so the chain of three has to be built from the intermediate on the card
  // and the root in `autoridades`.
  auto f = cargar(c, false, {});
  ASSERT_TRUE(f.has_value()) << f.error().texto();
  EXPECT_EQ(f->cadena.front().nombreComunSujeto(), cnDe("firma"));  // non-repudiation first
  EXPECT_EQ(f->cadena.size(), 3u);
  EXPECT_TRUE(f->cadena.back().autoemitido());
  // A batch of three: the first takes the PIN that opened the card.
  for (int i = 0; i < 2; ++i) {
    const std::string resumen = resumenDe(velarta::funcionHash::sha256, "documento " + std::to_string(i));
    auto firma = f->clave->firmarResumen(velarta::funcionHash::sha256, resumen);
    ASSERT_TRUE(firma.has_value()) << firma.error().texto();
    EXPECT_TRUE(verificaConOpenSSL(*f, EVP_sha256(), resumen, *firma));
  }
  // The third is cancelled at its PIN, and the one after it asks again and signs.
  auto cancelada = f->clave->firmarResumen(velarta::funcionHash::sha256, resumenDe(velarta::funcionHash::sha256, "3"));
  ASSERT_FALSE(cancelada.has_value());
  // The cancellation must arrive as such, not wrapped in a card error, so that callers can tell
  // the user's decision from a failure.
  EXPECT_TRUE(cancelada.error().es(velarta::cancelado()));
  const std::string resumen = resumenDe(velarta::funcionHash::sha256, "4");
  auto otra = f->clave->firmarResumen(velarta::funcionHash::sha256, resumen);
  ASSERT_TRUE(otra.has_value()) << otra.error().texto();
  EXPECT_TRUE(verificaConOpenSSL(*f, EVP_sha256(), resumen, *otra));
  // Only the dialog that opens the card uses the plain text; the later ones say that the PIN is
  // for this signature. Three signatures after the first make three of them, the cancelled one
  // included.
  const std::string porFirma = "Introduzca el PIN de la tarjeta «DNI electrónico (PIN1)» para esta firma.";
  EXPECT_EQ(u.textos, (std::vector<std::string>{"Introduzca el PIN de la tarjeta «DNI electrónico (PIN1)».", porFirma,
                                                porFirma, porFirma}));
}

TEST(FichaPKCS11, UnaClaveQueNoEsLaDelCertificadoNoDaFirma) {
  almacenSoftHSM hsm;
  hsm.crear(kTarjeta, kPin);
  hsm.certificado(pki() / "firma.pem", "01", "CertFirmaDigital");
  // The key of another certificate under the same CKA_ID, so the pairing by identifier succeeds
  // and the two do not belong together.
  hsm.clave(pki() / "dni.key", "01", "KprivFirmaDigital");
  usuario u;
  u.respuestas = {std::string(kPin)};
  auto f = cargar(u.configuracion({prueba::kSoftHSM}));
  // Loading does not notice the mismatch. It comes out when signing, where the result is checked
  // against the certificate before it is handed over.
  ASSERT_TRUE(f.has_value()) << f.error().texto();
  auto firma = f->clave->firmarResumen(velarta::funcionHash::sha256, resumenDe(velarta::funcionHash::sha256, "x"));
  ASSERT_FALSE(firma.has_value());
  EXPECT_EQ(firma.error().texto(), "la firma que ha devuelto la tarjeta «Tarjeta de pruebas» no es válida");
}

// Certificates with non-repudiation come first, and one without key usage is taken only when there
// are none of those. A fingerprint in VELARTA_CERT overrides the preference and also reaches an
// expired or self-signed certificate, but not an ECDSA one. With two equals and no dialog, the
// error lists the fingerprints to choose from.
TEST(FichaPKCS11, LasReglasDeEleccion) {
  struct caso {
    const char* nombre;
    std::vector<std::string> hojas;  // leaves of the test PKI, each with its key
    std::string huella;              // VELARTA_CERT
    std::string elegido;             // the chosen leaf; "" for an error
    std::string error;
  };
  const std::string ninguno = "no hay ningún certificado de firma en vigor en la tarjeta «Reglas»";
  const caso casos[] = {
      {"el de no repudio antes que el que no lo tiene", {"sinuso", "firma"}, "", "firma", ""},
      {"sin uso de clave, en la segunda lista", {"sinuso", "cifrado"}, "", "sinuso", ""},
      {"caducado, de cifrado, ECDSA y autofirmado: ninguno",
       {"caducado", "cifrado", "ecdsa", "autofirmado"},
       "",
       "",
       ninguno},
      {"la huella elige al caducado", {"firma", "caducado"}, huellaDe("caducado"), "caducado", ""},
      {"la huella en mayúsculas y con espacios elige al autofirmado",
       {"firma", "autofirmado"},
       [] {
         std::string h;
         // The comma puts both additions in the loop body, so "a1" turns into "A 1 ": the
         // comparison has to ignore case and blanks.
         for (char ch : huellaDe("autofirmado")) h += static_cast<char>(std::toupper(ch)), h += ' ';
         return h;
       }(),
       "autofirmado",
       ""},
      {"la huella de un ECDSA no elige nada", {"firma", "ecdsa"}, huellaDe("ecdsa"), "", ninguno},
      {"dos de no repudio sin diálogo: la lista con las huellas",
       {"firma", "dni"},
       "",
       "",
       "hay varios certificados de firma; indique en VELARTA_CERT la huella del que desee utilizar:\n" +
           huellaDe("firma") + "  " + cnDe("firma") + " (Autoridad intermedia de pruebas)\n" + huellaDe("dni") + "  " +
           cnDe("dni") + " (Autoridad intermedia de pruebas)"},
  };
  int n = 0;
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nombre);
    // A new token for each case, so that the certificates of one are not candidates in the next.
    almacenSoftHSM propio;
    propio.crear("Reglas", kPin);
    // `n` is never reset, so each pair gets its own CKA_ID, from 01 to 10 in hexadecimal for the
    // sixteen pairs of the table. Two pairs under one identifier could be matched the wrong way
    // round.
    for (const auto& h : k.hojas) propio.par(h, velarta::formato("%02x", ++n));
    usuario u;
    u.respuestas = {std::string(kPin)};
    auto c = u.configuracion({prueba::kSoftHSM});
    c.velartaCert = k.huella;
    auto f = cargar(c);
    if (k.elegido.empty()) {
      ASSERT_FALSE(f.has_value());
      EXPECT_EQ(f.error().texto(), k.error);
    } else {
      ASSERT_TRUE(f.has_value()) << f.error().texto();
      EXPECT_EQ(f->cadena.front().nombreComunSujeto(), cnDe(k.elegido));
    }
  }
}

TEST(FichaPKCS11, ConVariosElDialogoMuestraTitularEmisorCaducidadYOrigen) {
  almacenSoftHSM hsm;
  hsm.crear(kTarjeta, kPin);
  hsm.par("firma", "01");
  hsm.par("dni", "02");
  usuario u;
  // The second row. Taking the first by default would give "firma" and fail the check of the name.
  u.eleccion = 1;
  u.respuestas = {std::string(kPin)};
  auto f = cargar(u.configuracion({prueba::kSoftHSM}), true);
  ASSERT_TRUE(f.has_value()) << f.error().texto();
  EXPECT_EQ(f->cadena.front().nombreComunSujeto(), cnDe("dni"));
  ASSERT_EQ(u.filas.size(), 2u);
  EXPECT_EQ(u.filas[0].titular, cnDe("firma"));
  EXPECT_EQ(u.filas[1].titular, cnDe("dni"));
  EXPECT_EQ(u.filas[1].emisor, "Autoridad intermedia de pruebas");
  EXPECT_EQ(u.filas[1].origen, "tarjeta «Tarjeta de pruebas»");
  // The instant is cut down to its day in UTC, which is the date the row must show, day first: 5
  // March 2031 would read 05-03-2031.
  const auto hasta = std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(f->cadena.front().hasta())};
  EXPECT_EQ(u.filas[1].caduca, velarta::formato("%02u-%02u-%04d", static_cast<unsigned>(hasta.day()),
                                                static_cast<unsigned>(hasta.month()), static_cast<int>(hasta.year())));
  // Closing the dialog is the user's cancellation, and no PIN is asked.
  usuario cierra;
  auto cerrado = cargar(cierra.configuracion({prueba::kSoftHSM}), true);
  // This user has no PIN answers either, so the empty `textos` shows that the choice comes before
  // the card is opened.
  ASSERT_FALSE(cerrado.has_value());
  EXPECT_TRUE(cerrado.error().es(velarta::cancelado()));
  EXPECT_TRUE(cierra.textos.empty());
}

// What the user reads when the card cannot sign, and what the PIN dialog says.
TEST(FichaPKCS11, TarjetasQueNoFirman) {
  // The start of the errors that come after a certificate was chosen and its key could not be
  // used. `nada` is for when there is no certificate to choose at all.
  const std::string clave = "no se puede utilizar la clave de " + cnDe("firma") + ": ";
  const std::string nada =
      "no hay ningún certificado de firma: indique en VELARTA_P12 la ruta de un archivo PKCS#12 (.p12 o .pfx) con su "
      "certificado y su clave, y en VELARTA_CLAVE su contraseña";
  struct caso {
    const char* nombre;
    // What goes into the token: whole pairs under identifier 01, lone certificates under 02 and
    // lone keys under 03. With the three lists empty no token is created.
    std::vector<std::string> hojasConClave, soloCertificado, soloClave;
    std::map<std::string, std::string> envoltorio;  // the wrapper's variables; empty: SoftHSM2 alone
    std::deque<velarta::resultado_o<std::string>> respuestas;
    std::string error;                // "" when it loads
    std::vector<std::string> textos;  // what the PIN dialog was asked with
    std::string errorDeFirma = {};    // "" when it signs
  };
  const std::string pedir = "Introduzca el PIN de la tarjeta «Tarjeta de pruebas».";
  const caso casos[] = {
      {"PIN equivocado",
       {"firma"},
       {},
       {},
       {},
       {std::string("0000")},
       clave + "el PIN de la tarjeta «Tarjeta de pruebas» no es correcto; quedan pocos intentos antes de que el PIN se "
               "bloquee",
       {pedir}},
      {"diálogo cerrado",
       {"firma"},
       {},
       {},
       {},
       {velarta::falla(velarta::cancelado())},
       "cancelado por el usuario",
       {pedir}},
      {"nadie a quien pedirlo",
       {"firma"},
       {},
       {},
       {},
       {velarta::falla("no hay pantalla ni terminal en los que pedir el PIN")},
       clave + "no hay pantalla ni terminal en los que pedir el PIN",
       {pedir}},
      {"PIN bloqueado según la tarjeta: no se pide",
       {"firma"},
       {},
       {},
       {{"VELARTA_PRUEBA_BANDERAS", "262144"}},
       {},
       clave +
           "el PIN de la tarjeta «Tarjeta de pruebas» está bloqueado: hay que desbloquearlo antes de firmar con ella",
       {}},
      {"se bloquea al entrar",
       {"firma"},
       {},
       {},
       {{"VELARTA_PRUEBA_LOGIN", "164"}},
       {std::string(kPin)},
       clave +
           "el PIN de la tarjeta «Tarjeta de pruebas» está bloqueado: hay que desbloquearlo antes de firmar con ella",
       {pedir}},
      {"pocos intentos",
       {"firma"},
       {},
       {},
       {{"VELARTA_PRUEBA_BANDERAS", "65536"}},
       {std::string(kPin)},
       "",
       {pedir + "\n\nAtención: quedan pocos intentos antes de que el PIN se bloquee."}},
      {"último intento",
       {"firma"},
       {},
       {},
       {{"VELARTA_PRUEBA_BANDERAS", "131072"}},
       {std::string(kPin)},
       "",
       {pedir + "\n\nAtención: queda un solo intento: si el PIN no es correcto, se bloqueará."}},
      {"lector con teclado: sin diálogo",
       {"firma"},
       {},
       {},
       {{"VELARTA_PRUEBA_BANDERAS", "256"}, {"VELARTA_PRUEBA_TECLADO", kPin}},
       {},
       "",
       {}},
      {"sin tarjeta", {}, {}, {}, {}, {}, nada, {}},
      {"un lector vacío",
       {"firma"},
       {},
       {},
       {{"VELARTA_PRUEBA_VACIO", "1"}},
       {},
       "no hay ninguna tarjeta en el lector «SoftHSM slot ID 0x*»: insértela, o indique en VELARTA_P12 la ruta de un "
       "archivo PKCS#12 (.p12 o .pfx) con su certificado y su clave, y en VELARTA_CLAVE su contraseña",
       {}},
      {"retirada al firmar",
       {"firma"},
       {},
       {},
       {{"VELARTA_PRUEBA_FIRMA", "50"}},
       {std::string(kPin)},
       "",
       {pedir},
       "no se ha podido firmar con la clave instalada en la tarjeta «Tarjeta de pruebas»: se ha retirado la tarjeta "
       "«Tarjeta de pruebas»: vuelva a insertarla"},
      {"una clave sin su certificado",
       {},
       {},
       {"firma"},
       {},
       {},
       "no hay ningún certificado de firma en vigor en la tarjeta «Tarjeta de pruebas»",
       {}},
      {"un certificado sin su clave",
       {},
       {"firma"},
       {},
       {},
       {std::string(kPin)},
       clave + "la tarjeta «Tarjeta de pruebas» no tiene la clave privada de este certificado",
       {pedir}},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nombre);
    almacenSoftHSM hsm;
    if (!k.hojasConClave.empty() || !k.soloCertificado.empty() || !k.soloClave.empty()) hsm.crear(kTarjeta, kPin);
    for (const auto& h : k.hojasConClave) hsm.par(h, "01");
    for (const auto& h : k.soloCertificado) hsm.certificado(pki() / (h + ".pem"), "02", "Cert");
    for (const auto& h : k.soloClave) hsm.clave(pki() / (h + ".key"), "03", "Kpriv");
    // The wrapper reads its variables at each call, so they must be in place before loading and
    // stay until the signature is done. It parses numbers in base 10, which is why the table
    // writes them in decimal.
    for (const auto& [nombre, valor] : k.envoltorio) setenv(nombre.c_str(), valor.c_str(), 1);
    const std::string teclado = (hsm.carpeta() / "teclado").string();
    // The wrapper creates this file only when a login comes without a PIN and the pad supplies it,
    // so its existence proves which way the PIN travelled.
    setenv("VELARTA_PRUEBA_TECLADO_USADO", teclado.c_str(), 1);
    usuario u;
    u.respuestas = k.respuestas;
    // Cases without variables go straight to SoftHSM2; the wrapper is used only where the card has
    // to pretend something.
    auto f = cargar(u.configuracion({k.envoltorio.empty() ? prueba::kSoftHSM : prueba::kEnvoltorio}));
    if (k.error.empty()) {
      ASSERT_TRUE(f.has_value()) << f.error().texto();
      const std::string resumen = resumenDe(velarta::funcionHash::sha256, "x");
      auto firma = f->clave->firmarResumen(velarta::funcionHash::sha256, resumen);
      // A load that succeeds can still fail here: the withdrawn card answers normally until the
      // signature.
      if (k.errorDeFirma.empty()) {
        ASSERT_TRUE(firma.has_value()) << firma.error().texto();
        EXPECT_TRUE(verificaConOpenSSL(*f, EVP_sha256(), resumen, *firma));
      } else {
        ASSERT_FALSE(firma.has_value());
        EXPECT_EQ(firma.error().texto(), k.errorDeFirma);
      }
    } else {
      ASSERT_FALSE(f.has_value());
      // A pattern instead of an equality because the name of the empty reader carries a slot
      // number that changes from run to run.
      EXPECT_PRED2(coincide, f.error().texto(), k.error);
    }
    // The environment belongs to the whole process, so what is left set would change the card of
    // the next case.
    for (const auto& [nombre, valor] : k.envoltorio) unsetenv(nombre.c_str());
    EXPECT_EQ(u.textos, k.textos);
    // True for the PIN pad case and false for the rest, where the PIN came from the dialog or no
    // login was tried through the pad.
    EXPECT_EQ(fs::exists(teclado), k.envoltorio.contains("VELARTA_PRUEBA_TECLADO"));
    unsetenv("VELARTA_PRUEBA_TECLADO_USADO");
  }
}

TEST(FichaPKCS11, UnModuloQueNoSeCargaSeNombra) {
  usuario u;
  auto f = cargar(u.configuracion({"/no/existe/modulo.so"}));
  ASSERT_FALSE(f.has_value());
  // The module's failure is added on a line of its own after the general message. The text after
  // the colon comes from the system's loader, so it is not compared.
  EXPECT_TRUE(f.error().texto().find("\nno se puede cargar el módulo PKCS#11 /no/existe/modulo.so: ") !=
              std::string::npos)
      << f.error().texto();
  // p11-kit's proxy, when it is not installed, is passed over without a word.
  auto c = u.configuracion({"/no/existe/p11-kit-proxy.so"});
  c.modulosOpcionales = true;
  auto g = cargar(c);
  ASSERT_FALSE(g.has_value());
  // Module failures are added after a line feed, as above, so a message without one shows that
  // nothing was added.
  EXPECT_EQ(g.error().texto().find('\n'), std::string::npos) << g.error().texto();
}

// A database without a password opens without asking; one with a password
// asks for it, and a wrong one says so. A certificate both in the database
// and on a card is offered once, from the card.
TEST(BaseNSS, FirmaConLaBaseDelUsuario) {
  struct caso {
    const char* nombre;
    // An empty string creates the database without a password.
    std::string clave;
    std::deque<velarta::resultado_o<std::string>> respuestas;
    std::string error;
    // How many dialogs are expected. The wrong password also counts one: it is reported at once
    // and not asked for again.
    std::size_t pedidos;
  };
  const caso casos[] = {
      {"sin contraseña", "", {}, "", 0},
      {"con contraseña", "contraseña de NSS", {std::string("contraseña de NSS")}, "", 1},
      {"contraseña equivocada",
       "contraseña de NSS",
       {std::string("otra")},
       "no se puede utilizar la clave de " + cnDe("firma") +
           ": la contraseña de la base de datos de certificados del usuario no es correcta",
       1},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nombre);
    prueba::carpetaTemporal t;
    prueba::baseNSS(t / "nssdb", k.clave, {pki() / "firma.p12"});
    usuario u;
    u.respuestas = k.respuestas;
    // No PKCS#11 modules are given, so the identity can only come from the database.
    auto f = cargar(u.configuracion({}, t / "nssdb"));
    EXPECT_EQ(u.textos.size(), k.pedidos);
    if (k.pedidos > 0) {
      EXPECT_EQ(u.textos[0],
                "Introduzca la contraseña de la base de datos de certificados del usuario (~/.pki/nssdb).");
    }
    if (!k.error.empty()) {
      ASSERT_FALSE(f.has_value());
      EXPECT_EQ(f.error().texto(), k.error);
      continue;
    }
    ASSERT_TRUE(f.has_value()) << f.error().texto();
    // The origin names the folder really opened, while the text of the dialog is the same for any
    // folder.
    EXPECT_EQ(f->origen, "base de datos de certificados del usuario (" + (t / "nssdb").string() + ")");
    EXPECT_EQ(f->cadena.size(), 3u);  // the authorities pk12util put in the database
    const std::string resumen = resumenDe(velarta::funcionHash::sha256, "documento");
    auto firma = f->clave->firmarResumen(velarta::funcionHash::sha256, resumen);
    ASSERT_TRUE(firma.has_value()) << firma.error().texto();
    EXPECT_TRUE(verificaConOpenSSL(*f, EVP_sha256(), resumen, *firma));
  }

  prueba::carpetaTemporal t;
  prueba::baseNSS(t / "nssdb", "", {pki() / "firma.p12"});
  almacenSoftHSM hsm;
  hsm.crear(kTarjeta, kPin);
  hsm.par("firma", "01");
  usuario u;
  u.respuestas = {std::string(kPin)};
  // The same certificate is now in both places and no dialog is allowed. Counted twice, it would
  // end in the error for several certificates, so loading at all shows that the two were merged.
  auto f = cargar(u.configuracion({prueba::kSoftHSM}, t / "nssdb"));
  ASSERT_TRUE(f.has_value()) << f.error().texto();
  EXPECT_EQ(f->origen, "tarjeta «Tarjeta de pruebas»");
}

// 256 signatures in a row on one key, then 32 loads of the identity each
// with a signature: the descriptors and the sessions open afterwards are
// those open before.
TEST(FichaPKCS11, SinFugasDeDescriptoresNiDeSesiones) {
  almacenSoftHSM hsm;
  hsm.crear(kTarjeta, kPin);
  hsm.par("firma", "01");
  const std::string sesiones = (hsm.carpeta() / "sesiones").string();
  setenv("VELARTA_PRUEBA_SESIONES", sesiones.c_str(), 1);
  const auto abiertas = [&] { return std::stol(prueba::leer(sesiones)); };
  // Taken before this test loads a module, so the last comparison also covers the descriptors that
  // loading opens.
  const std::size_t antes = descriptoresAbiertos();
  {
    // The inner block ends the life of the signer, which must close its session: the count goes
    // from 1 to 0 right after it. The signer is declared after the user and so is destroyed first.
    usuario u;
    u.respuestas = {std::string(kPin)};
    auto f = cargar(u.configuracion({prueba::kEnvoltorio}));
    ASSERT_TRUE(f.has_value()) << f.error().texto();
    EXPECT_EQ(abiertas(), 1);  // the key's own
    // A second reference, with the key loaded, so that a descriptor lost while signing is told
    // apart from those the open card needs.
    const std::size_t conClave = descriptoresAbiertos();
    for (int i = 0; i < 256; ++i) {
      const std::string resumen = resumenDe(velarta::funcionHash::sha256, std::to_string(i));
      auto firma = f->clave->firmarResumen(velarta::funcionHash::sha256, resumen);
      ASSERT_TRUE(firma.has_value()) << i << ": " << firma.error().texto();
    }
    EXPECT_EQ(descriptoresAbiertos(), conClave);
    EXPECT_EQ(abiertas(), 1);
  }
  EXPECT_EQ(abiertas(), 0);
  // Repeated so that a loss of a single session or descriptor per load adds up to 32 and cannot be
  // missed.
  for (int i = 0; i < 32; ++i) {
    usuario u;
    u.respuestas = {std::string(kPin)};
    auto f = cargar(u.configuracion({prueba::kEnvoltorio}));
    ASSERT_TRUE(f.has_value()) << f.error().texto();
    ASSERT_TRUE(f->clave->firmarResumen(velarta::funcionHash::sha256, resumenDe(velarta::funcionHash::sha256, "x")));
  }
  EXPECT_EQ(abiertas(), 0);
  EXPECT_EQ(descriptoresAbiertos(), antes);
  unsetenv("VELARTA_PRUEBA_SESIONES");
}

}  // namespace

namespace {

// A page's batch of three on a card whose key asks for its PIN at every
// signature: three PIN dialogs (the first opens the card and serves the
// first signature), three signatures.
TEST(FichaPKCS11, UnLoteDeTresPideElPinTresVeces) {
  almacenSoftHSM hsm;
  hsm.crear("DNI electrónico (PIN1)", kPin);
  hsm.certificado(pki() / "firma.pem", "01", "CertFirmaDigital");
  hsm.clave(pki() / "firma.key", "01", "KprivFirmaDigital", true);
  usuario u;
  // Exactly three answers: a fourth request would be cancelled and would also show in the count of
  // `textos`.
  u.respuestas = {std::string(kPin), std::string(kPin), std::string(kPin)};
  auto f = cargar(u.configuracion({prueba::kSoftHSM}));
  ASSERT_TRUE(f.has_value()) << f.error().texto();
  std::string items;
  for (const char* id : {"uno", "dos", "tres"}) {
    if (!items.empty()) items += ",";
    // Each document travels inside the batch as Base64, so nothing has to be fetched from the
    // site.
    items += std::string("{\"ID\":\"") + id + "\",\"Datareference\":\"" +
             velarta::aBase64(std::string("documento ") + id) + "\"}";
  }
  const std::string doc = "{\"Format\":\"CAdES\",\"Algorithm\":\"SHA256withRSA\",\"Singlesigns\":[" + items + "]}";
  std::vector<std::string> preguntas;
  auto r = velarta::lote(
      *f, "https://sede.example", {{"jsonbatch", "true"}, {"localBatchProcess", "true"}}, doc,
      velarta::lineaDelCertificado(*f),
      [&](std::string_view t) {
        preguntas.emplace_back(t);
        return true;
      },
      std::chrono::system_clock::now());
  ASSERT_TRUE(r.has_value()) << r.error().texto();
  // The user confirms the batch once, however many documents it has; only the PIN is repeated for
  // each signature.
  EXPECT_EQ(preguntas.size(), 1u);
  ASSERT_EQ(r->firmas.size(), 3u);
  EXPECT_EQ(u.textos.size(), 3u);
  // The report is the part before the first bar, in the URL alphabet of Base64, and has to be
  // decoded before its results can be searched.
  const std::string respuesta = r->respuesta.substr(0, r->respuesta.find('|'));
  auto informe = velarta::deBase64(respuesta, velarta::alfabeto::url);
  ASSERT_TRUE(informe.has_value());
  // Each search starts one character past the last find, so the three results are counted
  // separately. It checks that the page is told of each signature, beyond the three held in
  // `firmas`.
  std::size_t hechas = 0;
  for (auto p = informe->find("\"DONE_AND_SAVED\""); p != std::string::npos;
       p = informe->find("\"DONE_AND_SAVED\"", p + 1))
    ++hechas;
  EXPECT_EQ(hechas, 3u) << *informe;
}

}  // namespace
