/*
 * Checks CMS/CAdES signing in two ways: the output is taken apart and compared byte by byte, and
 * whole signatures are given to OpenSSL to verify. The usual path is to build options with
 * opcionesCon, adjust the policy or the flags, sign the same short document with the shared test
 * identity through firmarOFallar, and read the pieces back with desmontar. Other tests call the
 * inner layers directly (firmanteCMS, cmsCon, montarCMS, firmarBytes and the policy encoder cms)
 * to reach errors or layouts. Expected bytes are partly built with der::elementoDER, so a fault in
 * that encoder would show up here as well as in its own tests.
 */
#include "cades/cades.hpp"

#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <chrono>

#include "cades/apoyo_cades.hpp"
#include "base/base64.hpp"
#include "der/politica.hpp"

namespace {

using namespace velarta;
using prueba::bytes;
using prueba::desmontar;
using prueba::hex;
using prueba::laIdentidad;
using prueba::momentoDePrueba;
using prueba::verificarCMS;
using namespace prueba::oidCMS;

const std::string kDocumento = "Velarta firma este documento de prueba.\n";

// Leaves the policy, enPDF and soloCert at their defaults; a test that needs them sets them on the
// returned object before signing.
opcionesCMS opcionesCon(funcionHash h, bool dentro) {
  opcionesCMS o;
  o.hash = h;
  o.dentro = dentro;
  return o;
}

// Throws instead of asserting because gtest's ASSERT macros need a function that returns void. The
// key is the shared identity's whatever chain is passed, so a caller that gives its own chain must
// put first a certificate holding that same public key, or the signature will not verify.
std::string firmarOFallar(std::string_view contenido, const opcionesCMS& o,
                          const std::vector<certificado>& cadena = laIdentidad().cadena) {
  auto r = firmarCAdES(contenido, *laIdentidad().clave, cadena, o, momentoDePrueba());
  if (!r) throw std::runtime_error("firmarCAdES: " + r.error().texto());
  return *r;
}

// The issuer Name and the serial INTEGER as OpenSSL keeps them from the parse.
std::string emisorSegunOpenSSL(X509* x) {
  // With a null pointer on entry, i2d allocates the buffer itself and leaves p at its start. The
  // bytes are copied to the string first, and the buffer then has to go back through OPENSSL_free.
  unsigned char* p = nullptr;
  const int n = i2d_X509_NAME(X509_get_issuer_name(x), &p);
  std::string s(reinterpret_cast<char*>(p), static_cast<std::size_t>(n));
  OPENSSL_free(p);
  return s;
}
// Returns the whole INTEGER with its tag and length, so the result can be appended straight after
// an encoded name to form an issuer-and-serial pair.
std::string serieSegunOpenSSL(X509* x) {
  unsigned char* p = nullptr;
  const int n = i2d_ASN1_INTEGER(X509_get_serialNumber(x), &p);
  std::string s(reinterpret_cast<char*>(p), static_cast<std::size_t>(n));
  OPENSSL_free(p);
  return s;
}

// ---- The signed attributes -------------------------------------------------

TEST(FirmanteCMS, LosAtributosVanOrdenadosComoUnSetOfDer) {
  // DER orders a SET OF by comparing the encoded elements as bytes. The elements here share the
  // tag 30, so the length byte decides: 18, 1C, 24, 2F, and last the certificate attribute, whose
  // long-form length starts with 81. A change that makes an attribute longer can therefore move
  // it.
  const std::string firma = firmarOFallar(kDocumento, opcionesCon(funcionHash::sha256, false));
  const auto cms = desmontar(firma);
  ASSERT_EQ(cms.firmantes.size(), 1u);
  const auto& a = cms.firmantes[0].listaAtributos;
  ASSERT_EQ(a.size(), 5u);
  // The headers can be checked by hand: an OID of 11 bytes, the SET header of 2 and its 11 bytes
  // of content add up to 24, which is 0x18.
  EXPECT_EQ(hex(a[0]), hex(bytes({0x30, 0x18}) + kTipoContenido + bytes({0x31, 0x0B}) + kIdData));
  // The SET holds a UTCTime (tag 17) of 13 characters, 0x0D. The literal is the moment
  // momentoDePrueba gives, so changing that moment means changing this line too.
  EXPECT_EQ(hex(a[1]), hex(bytes({0x30, 0x1C}) + kHoraFirma + bytes({0x31, 0x0F, 0x17, 0x0D}) + "250115103000Z"));
  EXPECT_EQ(hex(a[2]),
            hex(bytes({0x30, 0x24}) + kPista + bytes({0x31, 0x15, 0x30, 0x13, 0x0C, 0x06}) + "binary" + kIdData));
  EXPECT_EQ(hex(a[3]), hex(bytes({0x30, 0x2F}) + kResumenMensaje + bytes({0x31, 0x22, 0x04, 0x20}) +
                           resumir(funcionHash::sha256, kDocumento)));
  // The fifth attribute is checked just for its type here, since its value depends on the test
  // certificate; the signing-certificate-v2 test below compares it whole.
  der::lector l(a[4]);
  auto ultimo = prueba::entrarDer(l, 0x30);
  EXPECT_EQ(hex(prueba::leerDer(ultimo, 0x06).completo), hex(kCertV2));
}

// The attributes' types in the order they stand in the SignerInfo.
std::vector<std::string> tiposDe(const prueba::firmanteLeido& f) {
  // Each type is kept with its 06 tag and length, which is the form of the OID constants it is
  // compared with. Nothing is sorted here, because the order found is what the tests look at.
  std::vector<std::string> tipos;
  for (const auto& a : f.listaAtributos) {
    der::lector l(a);
    auto s = prueba::entrarDer(l, 0x30);
    tipos.push_back(hex(prueba::leerDer(s, 0x06).completo));
  }
  return tipos;
}

TEST(FirmanteCMS, ElOrdenEsElDeLosBytesYNoElDeConstruccion) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  // With the test leaf (an issuer of 83 bytes) signing-certificate-v2 is
  // 30 81 97. The policy with the short address (30 81 95) sorts before it;
  // with a long one (30 82 …) after it, against the order they are built in.
  // openssl re-encodes the SET OF sorted when it checks the signature, so an
  // unsorted SET would not verify either.
  const politica corta{
      "urn:oid:2.16.724.1.3.1.1.2.1.9", "http://www.w3.org/2000/09/xmldsig#sha1",
      "G7roucf600+f03r/o0bAOQ6WAs0=", "https://sede.administracion.gob.es/politica_de_firma_anexo_1.pdf", ""};
  politica larga = corta;
  // The address grows from 64 to 204 characters. That takes the attribute's content from 149 bytes
  // (0x95) past 255, so its length needs two bytes and the header becomes 30 82, which sorts after
  // the certificate's 30 81.
  larga.url = "https://sede.administracion.gob.es/" + std::string(165, 'p') + ".pdf";
  struct caso {
    const char* nombre;
    politica pol;
    bool enPDF;
    std::vector<std::string> tipos;
  };
  // The PDF case drops the signing time and the content hint, yet the other attributes keep the
  // same relative order, so sorting has to take place after the choice of attributes.
  const caso casos[] = {
      {"dirección corta", corta, false, {kTipoContenido, kHoraFirma, kPista, kResumenMensaje, kPolitica, kCertV2}},
      {"dirección larga", larga, false, {kTipoContenido, kHoraFirma, kPista, kResumenMensaje, kCertV2, kPolitica}},
      {"dirección larga, en PDF", larga, true, {kTipoContenido, kResumenMensaje, kCertV2, kPolitica}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    opcionesCMS o = opcionesCon(funcionHash::sha256, true);
    o.pol = c.pol;
    o.enPDF = c.enPDF;
    const std::string firma = firmarOFallar(kDocumento, o);
    std::vector<std::string> esperados;
    for (const auto& t : c.tipos) esperados.push_back(hex(t));
    EXPECT_EQ(tiposDe(desmontar(firma).firmantes[0]), esperados);
    // The comparison above shows the order wanted; this shows that OpenSSL agrees with it, as the
    // signature covers the attributes in the order they were written.
    const auto v = verificarCMS(firma);
    EXPECT_TRUE(v.correcta()) << v.s.err;
  }
}

TEST(FirmanteCMS, ElCertificadoFirmanteV2LlevaElResumenYElEmisorTalCual) {
  const auto& hoja = laIdentidad().cadena[0];
  struct caso {
    funcionHash h;
    std::string algoritmo;  // the ESSCertIDv2 AlgorithmIdentifier, absent for the DEFAULT
  };
  // SHA-256 is the DEFAULT of the hash algorithm in ESSCertIDv2, and DER forbids writing a default
  // value, so that case expects no AlgorithmIdentifier. The other two expect the OID of 11 bytes
  // plus a NULL of 2, hence the length 0x0D.
  const caso casos[] = {
      {funcionHash::sha256, ""},
      {funcionHash::sha384, bytes({0x30, 0x0D}) + kSha384 + kNulo},
      {funcionHash::sha512, bytes({0x30, 0x0D}) + kSha512 + kNulo},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(nombreOpenSSL(c.h));
    const auto cms = desmontar(firmarOFallar(kDocumento, opcionesCon(c.h, false)));
    const auto valor = prueba::valorAtributo(cms.firmantes[0], kCertV2);
    ASSERT_TRUE(valor);
    // GeneralNames is a SEQUENCE, and the issuer goes in it as a directoryName, the explicit tag
    // A4 around the complete Name. The name comes from OpenSSL's parse of the leaf, not from the
    // signer's own reader.
    const std::string nombres = der::elementoDER(0x30, der::elementoDER(0xA4, emisorSegunOpenSSL(hoja.x509())));
    const std::string emisorSerie = der::elementoDER(0x30, nombres + serieSegunOpenSSL(hoja.x509()));
    const std::string id = c.algoritmo + der::elementoDER(0x04, resumir(c.h, hoja.der())) + emisorSerie;
    // The three SEQUENCEs are, from the outside in, SigningCertificateV2, its list of certificates
    // and the single ESSCertIDv2. The optional policies of the outer one are not written, so
    // nothing follows the list.
    EXPECT_EQ(hex(*valor), hex(der::elementoDER(0x30, der::elementoDER(0x30, der::elementoDER(0x30, id)))));
  }
}

TEST(FirmanteCMS, EnPDFSoloLlevaTipoResumenCertificadoYPolitica) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  opcionesCMS o = opcionesCon(funcionHash::sha256, false);
  o.enPDF = true;
  struct caso {
    const char* nombre;
    std::optional<politica> pol;
    std::vector<std::string> tipos;  // in the order they come
  };
  const politica age{"urn:oid:2.16.724.1.3.1.1.2.1.9", "http://www.w3.org/2000/09/xmldsig#sha1",
                     "G7roucf600+f03r/o0bAOQ6WAs0=", "", ""};
  // With no address the policy attribute is short: 13 bytes of OID and 51 of SET make 64, so it
  // starts 30 40. It falls between the message digest (30 2F) and the certificate (30 81), which
  // gives the order expected in the second case.
  const caso casos[] = {
      {"sin política", std::nullopt, {kTipoContenido, kResumenMensaje, kCertV2}},
      {"con política", age, {kTipoContenido, kResumenMensaje, kPolitica, kCertV2}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    o.pol = c.pol;
    // With no content passed, cmsCon depends on the digest the caller computed. The digest must
    // use the same hash as o.hash, and the document is needed again when the detached signature is
    // verified below.
    auto r = cmsCon(std::nullopt, resumir(funcionHash::sha256, kDocumento), *laIdentidad().clave, laIdentidad().cadena,
                    o, momentoDePrueba());
    ASSERT_TRUE(r) << r.error().texto();
    const auto cms = desmontar(*r);
    const auto& lista = cms.firmantes[0].listaAtributos;
    ASSERT_EQ(lista.size(), c.tipos.size());
    for (std::size_t i = 0; i < lista.size(); ++i) {
      der::lector l(lista[i]);
      auto s = prueba::entrarDer(l, 0x30);
      EXPECT_EQ(hex(prueba::leerDer(s, 0x06).completo), hex(c.tipos[i])) << i;
    }
    EXPECT_TRUE(verificarCMS(*r, kDocumento).correcta());
  }
}

TEST(FirmanteCMS, LaFirmaVerificaConLaClaveDelCertificadoSobreElSetDeAtributos) {
  for (const auto h : {funcionHash::sha256, funcionHash::sha384, funcionHash::sha512}) {
    SCOPED_TRACE(nombreOpenSSL(h));
    const auto cms = desmontar(firmarOFallar(kDocumento, opcionesCon(h, true)));
    const auto& f = cms.firmantes[0];
    // Inside the SignerInfo the attributes carry the tag [0], but CMS signs them encoded as a SET
    // OF. The test puts tag 31 in front of the same content, and verifying over the bytes with the
    // tag they are stored under would fail.
    const std::string firmados = der::elementoDER(0x31, f.atributos);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // The get0 call lends the certificate's key, so it must not be freed here; the context is the
    // one object this loop owns.
    EVP_PKEY* publica = X509_get0_pubkey(laIdentidad().cadena[0].x509());
    ASSERT_EQ(EVP_DigestVerifyInit(ctx, nullptr, EVP_get_digestbyname(nombreOpenSSL(h)), nullptr, publica), 1);
    EXPECT_EQ(EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(f.firma.data()), f.firma.size(),
                               reinterpret_cast<const unsigned char*>(firmados.data()), firmados.size()),
              1);
    EVP_MD_CTX_free(ctx);
    // The signature algorithm is rsaEncryption with a NULL for the three hashes. The hash is named
    // in the separate digest algorithm, so this value must not vary with h.
    EXPECT_EQ(hex(f.algoritmoFirma),
              hex(bytes({0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00})));
  }
}

// A self-signed certificate whose name uses a T61String and a BMPString:
// re-encoding the name (as UTF8String) would change its bytes.
std::string certificadoConCadenasAntiguas(EVP_PKEY* clave) {
  X509* x = X509_new();
  // Version numbers are stored minus one, so 2 means an X.509 v3 certificate.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 0x7A11);
  X509_NAME* n = X509_NAME_new();
  const unsigned char t61[] = "Autoridad T61";
  const unsigned char bmp[] = {0x00, 'V', 0x00, 'e', 0x00, 'l', 0x00, 0xE1};  // "Velá" in UCS-2
  X509_NAME_add_entry_by_txt(n, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("ES"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(n, "O", V_ASN1_BMPSTRING, bmp, sizeof bmp, -1, 0);
  // The minus one leaves the terminating zero out of the string, so the entry has 13 bytes and
  // starts 14 0D, as the test below looks for. The BMPString above has no terminator and uses its
  // full size.
  X509_NAME_add_entry_by_txt(n, "CN", V_ASN1_T61STRING, t61, sizeof t61 - 1, -1, 0);
  X509_set_subject_name(x, n);
  // Issuer and subject get the same name, which OpenSSL copies, so n can be freed straight after.
  // An equal issuer and subject lets the certificate act as its own trust anchor.
  X509_set_issuer_name(x, n);
  X509_NAME_free(n);
  X509_gmtime_adj(X509_getm_notBefore(x), -86400);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400L * 365);
  X509_set_pubkey(x, clave);
  // Signing comes after the other fields are set, because the signature covers them; a field
  // changed later would leave it invalid.
  X509_sign(x, clave, EVP_sha256());
  std::string der = prueba::derDe(x);
  X509_free(x);
  return der;
}

TEST(FirmanteCMS, ElEmisorConT61StringYBMPStringSeCopiaSinCambios) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  const std::string der = certificadoConCadenasAntiguas(laIdentidad().evp.get());
  const certificado cert = prueba::certificadoDe(der);
  const std::string emisor = emisorSegunOpenSSL(cert.x509());
  // These three checks guard the test itself. If OpenSSL had turned the strings into another type,
  // or re-encoded the name on parsing, the comparisons that follow would no longer show that the
  // signer copies the bytes untouched.
  ASSERT_NE(emisor.find(bytes({0x14, 0x0D}) + "Autoridad T61"), std::string::npos);
  ASSERT_NE(emisor.find(bytes({0x1E, 0x08, 0x00, 'V'})), std::string::npos);
  ASSERT_NE(der.find(emisor), std::string::npos);

  // The one-certificate chain replaces the default one and works with the shared key because the
  // certificate was made from laIdentidad().evp.
  const std::string firma = firmarOFallar(kDocumento, opcionesCon(funcionHash::sha256, true), {cert});
  const auto cms = desmontar(firma);
  // 0x7A11 has its top bit clear, so the INTEGER needs no leading zero and takes two bytes. The
  // same serial is expected in the SignerInfo's sid and after the issuer in the certificate
  // attribute.
  const std::string serie = bytes({0x02, 0x02, 0x7A, 0x11});
  EXPECT_EQ(hex(cms.firmantes[0].sid), hex(der::elementoDER(0x30, emisor + serie)));
  const auto ess = prueba::valorAtributo(cms.firmantes[0], kCertV2);
  ASSERT_TRUE(ess);
  EXPECT_NE(ess->find(der::elementoDER(0xA4, emisor) + serie), std::string::npos);

  const prueba::carpetaTemporal t;
  prueba::escribir(t / "firma.der", firma);
  prueba::escribir(t / "ancla.der", der);
  // The certificate is converted because -CAfile reads PEM. The verification then uses it as the
  // only anchor, and -purpose any lifts the S/MIME purpose check that openssl cms applies by
  // default.
  const auto pem = prueba::ejecutarPrograma(
      "openssl", {"x509", "-inform", "DER", "-in", (t / "ancla.der").string(), "-out", (t / "ancla.pem").string()});
  ASSERT_EQ(pem.codigo, 0) << pem.err;
  const auto s = prueba::ejecutarPrograma(
      "openssl", {"cms", "-verify", "-binary", "-inform", "DER", "-in", (t / "firma.der").string(), "-CAfile",
                  (t / "ancla.pem").string(), "-purpose", "any", "-out", "/dev/null"});
  EXPECT_EQ(s.codigo, 0) << s.err;
  EXPECT_NE(s.err.find("Verification successful"), std::string::npos) << s.err;
}

TEST(FirmanteCMS, LaHoraDeFirmaSoloCabeEntre1950Y2049) {
  using namespace std::chrono;
  struct caso {
    const char* nombre;
    instante cuando;
    std::string utc;  // empty: refused
    std::string error;
  };
  // UTCTime has a two-digit year, read as 19xx from 50 to 99 and as 20xx from 00 to 49. The cases
  // stand on both sides of each limit. Without the range check, 2050 would be written as 50 and
  // read back as 1950. The 1999 ms case gives second 01, where rounding would give 02.
  const caso casos[] = {
      {"primer segundo de 1950", sys_days{year{1950} / January / 1}, "500101000000Z", ""},
      {"último segundo de 2049", sys_days{year{2049} / December / 31} + hours{23} + minutes{59} + seconds{59},
       "491231235959Z", ""},
      {"fracciones de segundo se truncan", sys_days{year{2000} / February / 29} + milliseconds{1999}, "000229000001Z",
       ""},
      {"último segundo de 1949", sys_days{year{1950} / January / 1} - seconds{1}, "",
       "la fecha 1949 no se puede escribir como UTCTime (de 1950 a 2049)"},
      {"primer segundo de 2050", sys_days{year{2050} / January / 1}, "",
       "la fecha 2050 no se puede escribir como UTCTime (de 1950 a 2049)"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = firmarCAdES(kDocumento, *laIdentidad().clave, laIdentidad().cadena,
                         opcionesCon(funcionHash::sha256, false), c.cuando);
    if (c.utc.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().texto(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error().texto();
    const auto hora = prueba::valorAtributo(desmontar(*r).firmantes[0], kHoraFirma);
    ASSERT_TRUE(hora);
    // The value is tag 17, length 13 and the text YYMMDDHHMMSSZ, without the SET that surrounds it
    // in the attribute.
    EXPECT_EQ(*hora, bytes({0x17, 0x0D}) + c.utc);
  }
}

TEST(FirmanteCMS, ElErrorDeLaPoliticaGanaAlDeLaHora) {
  opcionesCMS o = opcionesCon(funcionHash::sha256, false);
  // Both inputs are bad on purpose, the policy identifier and the year 2060, so the text returned
  // tells which check comes first.
  o.pol = politica{"2.16.x", "sha1", "AAAA", "", ""};
  using namespace std::chrono;
  auto r = firmarCAdES(kDocumento, *laIdentidad().clave, laIdentidad().cadena, o, sys_days{year{2060} / 1 / 1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto(), "identificador de política no válido");
}

TEST(FirmanteCMS, UnCertificadoQueNoEsDerFallaDespuesDeLaPoliticaYLaHora) {
  // The leaf with its outer length in a non-minimal long form: OpenSSL
  // parses it, the strict reader cannot copy its issuer from it.
  const std::string& buena = laIdentidad().cadena[0].der();
  ASSERT_EQ(hex(buena.substr(0, 2)), "30 82");
  // The leaf starts 30 82 and two length bytes; the new header is 30 83 00 followed by those same
  // two bytes. The length keeps its value but now has a needless zero in front, which DER forbids
  // and OpenSSL's parser tolerates.
  const certificado ber = prueba::certificadoDe(bytes({0x30, 0x83, 0x00}) + buena.substr(2));
  using namespace std::chrono;
  const politica mala{"2.16.x", "sha1", "AAAA", "", ""};
  struct caso {
    const char* nombre;
    std::optional<politica> pol;
    instante cuando;
    std::string error;
  };
  // Each case adds a fault that must hide the previous one: the certificate alone, then the year
  // too, then the policy as well. Reordering the checks in firmanteCMS would change the error a
  // caller sees.
  const caso casos[] = {
      {"solo el certificado", std::nullopt, momentoDePrueba(),
       "el certificado del firmante no está en DER: DER no válido: longitud no mínima"},
      {"la hora va antes", std::nullopt, sys_days{year{2060} / 1 / 1},
       "la fecha 2060 no se puede escribir como UTCTime (de 1950 a 2049)"},
      {"la política va antes de todo", mala, sys_days{year{2060} / 1 / 1}, "identificador de política no válido"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    opcionesCMS o = opcionesCon(funcionHash::sha256, false);
    o.pol = c.pol;
    // Calls firmanteCMS directly, with a ready digest and one certificate instead of a chain, so
    // the error comes from building the SignerInfo.
    auto r = firmanteCMS(resumir(funcionHash::sha256, kDocumento), *laIdentidad().clave, ber, c.cuando, o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texto(), c.error);
  }
}

// A signer that counts what it is asked to sign and may refuse.
class firmadorEspia final : public firmador {
 public:
  firmadorEspia(std::shared_ptr<const firmador> real, std::optional<std::string> rechazo)
      : real_(std::move(real)), rechazo_(std::move(rechazo)) {}
  // Passes the real key through without counting, so the code under test sees the true key type
  // and llamadas measures signing requests alone.
  std::string clavePublica() const override { return real_->clavePublica(); }
  resultado_o<std::string> firmarResumen(funcionHash h, std::string_view resumen) const override {
    // Counts before refusing, so a refused request still counts as one. The counter is mutable
    // because the firmador interface declares this method const.
    ++llamadas;
    if (rechazo_) return falla(*rechazo_);
    return real_->firmarResumen(h, resumen);
  }
  mutable int llamadas = 0;

 private:
  std::shared_ptr<const firmador> real_;
  std::optional<std::string> rechazo_;
};

TEST(FirmarBytes, SoloFirmaConRSAYDevuelveElErrorDelFirmante) {
  const auto ecdsa = prueba::identidadDe("ecdsa");
  struct caso {
    const char* nombre;
    std::shared_ptr<const firmador> clave;
    std::optional<std::string> rechazo;
    std::string error;
    int llamadas;
  };
  // An ECDSA key must be turned away before it is asked to sign, hence 0 calls. A refusal from the
  // signer itself comes after 1 call, and its text has to reach the caller unchanged, with no
  // prefix and no second attempt.
  const caso casos[] = {
      {"clave ECDSA", ecdsa.clave, std::nullopt, "solo se admiten certificados RSA", 0},
      {"el firmante se niega", laIdentidad().clave, "la tarjeta se ha retirado", "la tarjeta se ha retirado", 1},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const firmadorEspia espia(c.clave, c.rechazo);
    // The chain is the RSA identity's in both cases, so the ECDSA refusal can come only from the
    // key and not from the certificate.
    auto r =
        firmarCAdES(kDocumento, espia, laIdentidad().cadena, opcionesCon(funcionHash::sha256, true), momentoDePrueba());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texto(), c.error);
    EXPECT_EQ(espia.llamadas, c.llamadas);
  }
}

TEST(FirmarBytes, FirmaElResumenConPKCS1) {
  const std::string datos = "abc";
  auto r = firmarBytes(*laIdentidad().clave, funcionHash::sha384, datos);
  ASSERT_TRUE(r) << r.error().texto();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestVerifyInit(ctx, nullptr, EVP_sha384(), nullptr, laIdentidad().evp.get()), 1);
  // OpenSSL gets the plain data and hashes it itself. The check passes only if firmarBytes hashed
  // the data exactly once and wrapped the digest in PKCS#1 v1.5 padding, the default for an RSA
  // key here.
  EXPECT_EQ(EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(r->data()), r->size(),
                             reinterpret_cast<const unsigned char*>(datos.data()), datos.size()),
            1);
  EVP_MD_CTX_free(ctx);
}

// ---- The SignedData around it ----------------------------------------------

TEST(CmsCon, ElContenidoSeparadoDejaSoloElTipo) {
  const auto cms = desmontar(firmarOFallar(kDocumento, opcionesCon(funcionHash::sha256, false)));
  // A detached signature keeps the content type and leaves out the [0] wrapper altogether: the 11
  // bytes (0B) are just the id-data OID.
  EXPECT_EQ(hex(cms.encapsulado), "30 0B 06 09 2A 86 48 86 F7 0D 01 07 01");
  EXPECT_EQ(hex(cms.version), "02 01 01");
  EXPECT_EQ(hex(cms.algoritmos), hex(bytes({0x30, 0x0D}) + kSha256 + kNulo));
}

TEST(CmsCon, ElContenidoDentroVaEnUnOctetStringConLongitudesMinimas) {
  struct caso {
    std::size_t largo;
    std::string cabeceras;  // SEQUENCE, id-data, [0], OCTET STRING
  };
  // The sizes are chosen around changes of length form. With 125 bytes the OCTET STRING makes 127,
  // so [0] still fits the short form (7F), but the SEQUENCE reaches 11 + 129 = 140 and needs 81
  // 8C. With 300 the three lengths take two bytes each. Size 0 still writes an empty OCTET STRING,
  // unlike a detached signature, so empty content and absent content must stay distinct.
  const caso casos[] = {
      {0, bytes({0x30, 0x0F}) + kIdData + bytes({0xA0, 0x02, 0x04, 0x00})},
      {40, bytes({0x30, 0x37}) + kIdData + bytes({0xA0, 0x2A, 0x04, 0x28})},
      {125, bytes({0x30, 0x81, 0x8C}) + kIdData + bytes({0xA0, 0x7F, 0x04, 0x7D})},
      {300, bytes({0x30, 0x82, 0x01, 0x3F}) + kIdData + bytes({0xA0, 0x82, 0x01, 0x30, 0x04, 0x82, 0x01, 0x2C})},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.largo);
    const std::string contenido(c.largo, 'v');
    auto r = cmsCon(std::string_view(contenido), resumir(funcionHash::sha256, contenido), *laIdentidad().clave,
                    laIdentidad().cadena, opcionesCon(funcionHash::sha256, true), momentoDePrueba());
    ASSERT_TRUE(r) << r.error().texto();
    const auto cms = desmontar(*r);
    EXPECT_EQ(hex(cms.encapsulado), hex(c.cabeceras + contenido));
    const auto resumen = prueba::valorAtributo(cms.firmantes[0], kResumenMensaje);
    EXPECT_EQ(*resumen, der::elementoDER(0x04, resumir(funcionHash::sha256, contenido)));
  }
}

TEST(CmsCon, LosCertificadosVanEnElOrdenDeLaCadenaOSoloElDelFirmante) {
  const auto& cadena = laIdentidad().cadena;
  for (const bool solo : {false, true}) {
    SCOPED_TRACE(solo ? "solo el del firmante" : "toda la cadena");
    opcionesCMS o = opcionesCon(funcionHash::sha256, true);
    o.soloCert = solo;
    const auto cms = desmontar(firmarOFallar(kDocumento, o));
    // The certificates are expected in chain order with the signer's first, not sorted by bytes as
    // the signed attributes are. With soloCert the rest of the chain is left out, and a verifier
    // must get it elsewhere.
    const std::string esperado = solo ? cadena[0].der() : cadena[0].der() + cadena[1].der() + cadena[2].der();
    EXPECT_EQ(cms.certificados, esperado);
  }
}

TEST(CmsCon, ConSHA384TodosLosIdentificadoresDeResumenLoNombran) {
  const auto cms = desmontar(firmarOFallar(kDocumento, opcionesCon(funcionHash::sha384, true)));
  const std::string algoritmo = bytes({0x30, 0x0D}) + kSha384 + kNulo;
  EXPECT_EQ(hex(cms.algoritmos), hex(algoritmo));
  EXPECT_EQ(hex(cms.firmantes[0].algoritmoResumen), hex(algoritmo));
  const auto ess = prueba::valorAtributo(cms.firmantes[0], kCertV2);
  // Going in through three SEQUENCEs reaches the ESSCertIDv2. Its first element is the algorithm
  // because SHA-384 is not the default; with SHA-256 the certificate hash would come first.
  der::lector l(*ess);
  auto certificados = prueba::entrarDer(l, 0x30);
  auto lista = prueba::entrarDer(certificados, 0x30);
  auto id = prueba::entrarDer(lista, 0x30);
  EXPECT_EQ(hex(prueba::leerDer(id, 0x30).completo), hex(algoritmo));
  const auto resumen = prueba::valorAtributo(cms.firmantes[0], kResumenMensaje);
  EXPECT_EQ(*resumen, der::elementoDER(0x04, resumir(funcionHash::sha384, kDocumento)));
}

TEST(MontarCMS, EscribeLaEstructuraByteAByte) {
  // The arguments are placeholders, not DER, which shows that montarCMS adds wrappers without
  // parsing what it is given. The first and last go inside a SET and the third inside [0], but the
  // second is written as it is, so a caller must pass it already encoded.
  const std::string r = montarCMS("AB", "C", "", "DEF");
  // The content adds up to 15 (0F): version 3, digest SET 4, content 1, certificates 2 and signers
  // 5. An empty certificate argument still gives A0 00. The outer layer has 11 bytes of OID, 2 of
  // [0] header and these 17, in total 30 (1E).
  const std::string sd =
      bytes({0x30, 0x0F, 0x02, 0x01, 0x01, 0x31, 0x02}) + "AB" + "C" + bytes({0xA0, 0x00, 0x31, 0x03}) + "DEF";
  EXPECT_EQ(
      hex(r),
      hex(bytes({0x30, 0x1E, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02, 0xA0, 0x11}) + sd));
}

// ---- The signature policy --------------------------------------------------

TEST(PoliticaCMS, LosTresModosDeEscribirElIdentificadorDanElMismoOID) {
  const std::string oidAGE = bytes({0x06, 0x0A, 0x60, 0x85, 0x54, 0x01, 0x03, 0x01, 0x01, 0x02, 0x01, 0x09});
  // The prefix is optional and its case does not matter. It is removed before the OID is encoded,
  // so the three spellings must give the same bytes.
  for (const char* id :
       {"urn:oid:2.16.724.1.3.1.1.2.1.9", "URN:OID:2.16.724.1.3.1.1.2.1.9", "2.16.724.1.3.1.1.2.1.9"}) {
    SCOPED_TRACE(id);
    auto r = cms(politica{id, "http://www.w3.org/2000/09/xmldsig#sha1", "G7roucf600+f03r/o0bAOQ6WAs0=",
                          "https://sede.administracion.gob.es/politica_de_firma_anexo_1.pdf", ""});
    ASSERT_TRUE(r) << r.error().texto();
    const std::string url = "https://sede.administracion.gob.es/politica_de_firma_anexo_1.pdf";
    const std::string hash = *deBase64("G7roucf600+f03r/o0bAOQ6WAs0=");
    const std::string uri = bytes({0x06, 0x0B, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x05, 0x01});
    // The total of 130 (0x82) is 12 bytes of OID, 35 of hash and 83 of qualifiers. The hash goes
    // in decoded from base64, as 20 raw bytes (14), and the address as an IA5String of 64
    // characters (16 40).
    const std::string esperado = bytes({0x30, 0x81, 0x82}) + oidAGE + bytes({0x30, 0x21, 0x30, 0x09}) + kSha1 + kNulo +
                                 bytes({0x04, 0x14}) + hash + bytes({0x30, 0x51, 0x30, 0x4F}) + uri +
                                 bytes({0x16, 0x40}) + url;
    EXPECT_EQ(hex(*r), hex(esperado));
  }
}

TEST(PoliticaCMS, SinDireccionNoHayCalificadoresYLaDescripcionNoSeEscribe) {
  auto r = cms(politica{"1.2.3", "SHA-256", aBase64(std::string(32, 'x')), "", "una descripción"});
  ASSERT_TRUE(r) << r.error().texto();
  // The length 0x37 is 4 bytes of OID plus 51 of algorithm and hash, which leaves no room for a
  // qualifiers SEQUENCE or for the description.
  EXPECT_EQ(hex(*r), hex(bytes({0x30, 0x37, 0x06, 0x02, 0x2A, 0x03, 0x30, 0x31, 0x30, 0x0D}) + kSha256 + kNulo +
                         bytes({0x04, 0x20}) + std::string(32, 'x')));
}

TEST(PoliticaCMS, RechazaLoQueNoSePuedeEscribir) {
  const std::string b64 = "G7roucf600+f03r/o0bAOQ6WAs0=";
  struct caso {
    const char* id;
    const char* alg;
    std::string hash;
    std::string error;  // empty: accepted
  };
  // The errors show three stages in order. First the identifier is parsed, and a bad character or
  // an arc that is too large stops there. Then the number of arcs, the hash method and the hash
  // are checked. Last, the OID is written, and that step rejects arcs X.660 does not allow. So
  // 2.16.724.a with a bad hash reports the identifier, and 3.1 reports its first arc only when the
  // method is known.
  const caso casos[] = {
      {"2.16.724.a", "sha1", b64, "identificador de política no válido"},
      {"2.16. 724", "sha1", b64, "identificador de política no válido"},
      {"urn:oid:2.16.-1", "sha1", b64, "identificador de política no válido"},
      {"oid:2.16", "sha1", b64, "identificador de política no válido"},
      {"2.16.724.a", "sha384", "no es base64", "identificador de política no válido"},
      {"2", "sha1", b64, "política de firma no válida"},
      {"", "sha1", b64, "política de firma no válida"},
      {"urn:oid:", "sha1", b64, "política de firma no válida"},
      {"2.16.724", "sha384", b64, "política de firma no válida"},
      {"2.16.724", "md5", b64, "política de firma no válida"},
      {"2.16.724", "sha1", "G7roucf600+f03r/o0bAOQ6WAs0", "política de firma no válida"},
      {"2.16.724", "sha1", "¿base64?", "política de firma no válida"},
      {"3.1", "sha1", b64, "identificador de objeto con el primer arco mayor que 2"},
      {"1.40", "sha1", b64, "identificador de objeto con el segundo arco fuera de rango"},
      {"2.16.167772169", "sha1", b64, ""},
      {"2.16.1677721690", "sha1", b64, "identificador de política no válido"},
      {"2.16.167772170", "sha1", b64, "identificador de política no válido"},  // 16 777 217 before the last digit
      {"2.16.16777216", "sha1", b64, ""},
      {"3.1", "md5", b64, "política de firma no válida"},  // checked before the OID is written
      {"2..5", "SHA1", b64, ""},
      {"1.39", "HTTP://WWW.W3.ORG/2000/09/XMLDSIG#SHA1", b64, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.id) + " / " + c.alg);
    auto r = cms(politica{c.id, c.alg, c.hash, "", ""});
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().texto();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().texto(), c.error);
    }
  }
  // An empty piece is arc 0, and the arcs come out as written.
  auto r = cms(politica{"2..5", "sha1", b64, "", ""});
  // Skips the two-byte SEQUENCE header. Arcs 2 and 0 share one byte, 2 × 40 + 0 = 80 = 0x50, and
  // 05 follows. This tolerance belongs to the policy encoder: der::oid itself refuses an empty
  // piece.
  EXPECT_EQ(hex(r->substr(2, 4)), "06 02 50 05");
  auto g = cms(politica{"2.16.167772169", "sha1", b64, "", ""});
  EXPECT_EQ(hex(g->substr(2, 7)), "06 05 60 D0 80 80 09");  // 167772169 = 0x0A000009: 7-bit groups 50 00 00 09
}

TEST(PoliticaCMS, TablaDeMetodosDeResumen) {
  struct caso {
    const char* texto;
    std::optional<funcionHash> h;
  };
  // Names match without regard to case, but a URI has to match as a whole: sha256 under the
  // xmldsig prefix is refused because its URI is the xmlenc one. SHA-384 is refused here as a
  // policy hash even though it is accepted for signing.
  const caso casos[] = {
      {"http://www.w3.org/2000/09/xmldsig#sha1", funcionHash::sha1},
      {"SHA1", funcionHash::sha1},
      {"sha-1", funcionHash::sha1},
      {"http://www.w3.org/2001/04/xmlenc#sha256", funcionHash::sha256},
      {"Sha-256", funcionHash::sha256},
      {"sha256", funcionHash::sha256},
      {"http://www.w3.org/2001/04/xmlenc#SHA512", funcionHash::sha512},
      {"sha-512", funcionHash::sha512},
      {"SHA512", funcionHash::sha512},
      {"sha384", std::nullopt},
      {"http://www.w3.org/2001/04/xmldsig-more#sha384", std::nullopt},
      {"http://www.w3.org/2000/09/xmldsig#sha256", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(hashDeURI(c.texto), c.h);
  }
}

// ---- openssl cms -verify accepts every variant ----------------------------

TEST(FirmarCAdES, OpensslVerificaCadaVariante) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  const politica age{"urn:oid:2.16.724.1.3.1.1.2.1.9", "http://www.w3.org/2000/09/xmldsig#sha1",
                     "G7roucf600+f03r/o0bAOQ6WAs0=", "https://sede.administracion.gob.es/politica_de_firma_anexo_1.pdf",
                     ""};
  // A policy without an address, signed detached with SHA-512 further down: the hash of the policy
  // (SHA-1) and that of the signature are independent.
  const politica age18{"urn:oid:2.16.724.1.3.1.1.2.1.8", "http://www.w3.org/2000/09/xmldsig#sha1",
                       "7SxX3erFuH31TvAw9LZ70N7p1vA=", "", ""};
  // The hash is 64 bytes long because the method is SHA-512.
  const politica explicita{"1.3.6.1.4.1.99999.1", "sha-512", aBase64(std::string(64, 'p')),
                           "https://ejemplo.invalid/politica.pdf", "la de pruebas"};
  struct caso {
    const char* nombre;
    funcionHash h;
    bool dentro;
    std::optional<politica> pol;
    bool soloCert;
  };
  const caso casos[] = {
      {"SHA-256 dentro", funcionHash::sha256, true, std::nullopt, false},
      {"SHA-256 separada", funcionHash::sha256, false, std::nullopt, false},
      {"SHA-384 dentro", funcionHash::sha384, true, std::nullopt, false},
      {"SHA-384 separada", funcionHash::sha384, false, std::nullopt, false},
      {"SHA-512 dentro", funcionHash::sha512, true, std::nullopt, false},
      {"SHA-512 separada", funcionHash::sha512, false, std::nullopt, false},
      {"FirmaAGE", funcionHash::sha256, true, age, false},
      {"FirmaAGE18", funcionHash::sha512, false, age18, false},
      {"política explícita", funcionHash::sha384, true, explicita, false},
      {"solo el certificado del firmante, dentro", funcionHash::sha256, true, std::nullopt, true},
      {"solo el certificado del firmante, separada", funcionHash::sha512, false, age, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    opcionesCMS o = opcionesCon(c.h, c.dentro);
    o.pol = c.pol;
    o.soloCert = c.soloCert;
    const std::string firma = firmarOFallar(kDocumento, o);
    // A detached signature needs the document handed to OpenSSL, while an enclosed one carries it.
    // When soloCert is set, the last argument makes up for the intermediate that the signature
    // does not include.
    const auto v = verificarCMS(firma, c.dentro ? std::nullopt : std::optional<std::string>(kDocumento), c.soloCert);
    EXPECT_TRUE(v.correcta()) << v.s.err;
    // Compares what OpenSSL gives back with the original, so altered content inside the signature
    // would be noticed here.
    EXPECT_EQ(v.contenido, kDocumento);
    if (c.soloCert) {
      // Without the intermediate openssl cannot build the chain.
      const auto sin = verificarCMS(firma, c.dentro ? std::nullopt : std::optional<std::string>(kDocumento), false);
      EXPECT_FALSE(sin.correcta());
    }
  }
}

TEST(FirmarCAdES, OpensslRechazaUnContenidoCambiado) {
  const std::string firma = firmarOFallar(kDocumento, opcionesCon(funcionHash::sha256, false));
  // The signature is intact, but the digest in its signed attributes is that of kDocumento, so it
  // cannot match the one computed from the other text.
  EXPECT_FALSE(verificarCMS(firma, std::string("otro documento")).correcta());
}

}  // namespace
