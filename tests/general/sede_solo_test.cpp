// Single-origin mode through the real signers, checked with pdfsig and xmlsec1.
#include "general/sede.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "base/base64.hpp"
#include "base/texto.hpp"
#include "der/resumen.hpp"
#include "general/apoyo_sede.hpp"
#include "pades/apoyo_pades.hpp"

namespace {

using namespace velarta;
using prueba::partesDe;

const std::string kXML = "<?xml version=\"1.0\"?>\n<escrito><parte>Demandante</parte></escrito>\n";

instante ahora() { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); }

// Takes the key and chain from a test identity, so the valid and the expired signer are built the
// same way.
firmante firmanteDe(const prueba::identidadPrueba& id) { return firmante{id.clave, id.cadena, {}}; }

const firmante& laFirma() {
  // Built once, on the first call, and shared by the tests; being const, no case can alter it for
  // the next.
  static const firmante f = firmanteDe(prueba::identidadDePruebas());
  return f;
}

std::string sha256(std::string_view s) { return enHex(resumir(funcionHash::sha256, s)); }

std::string peticion(const std::string& parametros, std::string_view datos, const std::string& propiedades = "") {
  std::string m = "afirma://sign?op=sign" + parametros + "&dat=" + aBase64(datos, alfabeto::url);
  if (!propiedades.empty()) m += "&properties=" + aBase64(propiedades);
  return m;
}

TEST(AtenderSolo, FirmaUnPDFEnPAdES) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  const std::string pdf = prueba::generarPDF({});
  // The spellings vary in case and in encoding (%20 for the space), and AUTO is settled by the PDF
  // content. All the cases must end in the same ETSI.CAdES.detached signature, whether or not the
  // request names that subfilter.
  const struct {
    const char* nombre;
    std::string parametros;
    std::string propiedades;
  } casos[] = {
      {"AUTO con un PDF", "&format=AUTO&algorithm=SHA256withRSA", ""},
      {"PAdES y sha256 en minúsculas", "&format=pades&algorithm=sha256", "signatureSubFilter=ETSI.CAdES.detached"},
      {"Adobe PDF con sello", "&format=Adobe%20PDF&algorithm=SHA256WITHRSA",
       "signaturePositionOnPageLowerLeftX=50\nsignaturePositionOnPageLowerLeftY=50\n"
       "signaturePositionOnPageUpperRightX=250\nsignaturePositionOnPageUpperRightY=120\nlayer2Text=Firmado"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Unlike atenderSede, this call receives no windows and no origin, so the answer depends on
    // the signer, the message and the time alone.
    const respuestaDeSede r = atenderSolo(laFirma(), peticion(c.parametros, pdf, c.propiedades), ahora());
    ASSERT_FALSE(r.fallo) << r.fallo->texto();
    const auto partes = partesDe(r.respuesta);
    ASSERT_EQ(partes.size(), 2u);
    // The first part of the answer is the signer's own certificate in DER, which is the front of
    // the chain.
    EXPECT_EQ(partes[0], laFirma().cadena.front().der());
    EXPECT_TRUE(partes[1].starts_with(pdf));
    const auto s = prueba::pdfsig(partes[1]);
    EXPECT_NE(s.out.find("Signature is Valid"), std::string::npos) << s.out << s.err;
    EXPECT_NE(s.out.find("ETSI.CAdES.detached"), std::string::npos) << s.out;
    ASSERT_EQ(r.firmas.size(), 1u);
    EXPECT_EQ(r.firmas[0].Formato, "PAdES");
    // Documento and Bytes describe the data that came in, while Firmado is the digest of the whole
    // file that goes out.
    EXPECT_EQ(r.firmas[0].Documento, sha256(pdf));
    EXPECT_EQ(r.firmas[0].Firmado, sha256(partes[1]));
    EXPECT_EQ(r.firmas[0].Bytes, static_cast<std::int64_t>(pdf.size()));
  }
}

TEST(AtenderSolo, FirmaUnXMLEnXAdESEnvuelta) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  // The enveloped form can be asked for in the format parameter or, with a plain xades, in the
  // properties. The references use SHA-512 unless referencesDigestMethod says otherwise, even
  // though the signature algorithm is SHA-256 with RSA in every case.
  const struct {
    const char* nombre;
    std::string parametros;
    std::string propiedades;
    std::string resumen;  // the references' digest method
  } casos[] = {
      {"XAdES Enveloped", "&format=XAdES%20Enveloped&algorithm=SHA256withRSA", "",
       "http://www.w3.org/2001/04/xmlenc#sha512"},
      {"XAdES con la opción format", "&format=xades&algorithm=SHA256", "format=xades enveloped",
       "http://www.w3.org/2001/04/xmlenc#sha512"},
      {"con referencesDigestMethod", "&format=XADES%20ENVELOPED&algorithm=SHA256withRSA",
       "referencesDigestMethod=http://www.w3.org/2001/04/xmlenc#sha256", "http://www.w3.org/2001/04/xmlenc#sha256"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const respuestaDeSede r = atenderSolo(laFirma(), peticion(c.parametros, kXML, c.propiedades), ahora());
    ASSERT_FALSE(r.fallo) << r.fallo->texto();
    const auto partes = partesDe(r.respuesta);
    ASSERT_EQ(partes.size(), 2u);
    // Enveloped: the document itself, the signature last in its root.
    EXPECT_TRUE(partes[1].starts_with("<?xml version=\"1.0\"?>\n<escrito><parte>Demandante</parte><ds:Signature"))
        << partes[1].substr(0, 200);
    EXPECT_NE(partes[1].find("<ds:DigestMethod Algorithm=\"" + c.resumen + "\""), std::string::npos);
    // The signature method stays the same across the cases, independent of the references' digest
    // checked just above.
    EXPECT_NE(partes[1].find("http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"), std::string::npos);
    const auto v = prueba::verificarXML(partes[1]);
    EXPECT_EQ(v.codigo, 0) << v.out << v.err;
    ASSERT_EQ(r.firmas.size(), 1u);
    EXPECT_EQ(r.firmas[0].Formato, "XAdES");
    EXPECT_EQ(r.firmas[0].Documento, sha256(kXML));
    EXPECT_EQ(r.firmas[0].Firmado, sha256(partes[1]));
  }
}

TEST(AtenderSolo, LoQueNoAdmite) {
  const std::string pdf = prueba::generarPDF({});
  const auto caducado = firmanteDe(prueba::identidadDePruebas("caducado"));
  // The operation is checked in both places: a link to save is refused even with op=sign, and a
  // link to sign is refused when op is missing or different. A missing value leaves the message
  // ending in an empty name, as in "algoritmo no admitido: ". AUTO, accepted elsewhere for a PDF,
  // is refused for XML and does not fall back to XAdES.
  const struct {
    const char* nombre;
    std::string mensaje;
    std::string error;
    // The default lets the cases list just three values; the one that sets it is signed with the
    // expired certificate.
    bool caducada = false;
  } casos[] = {
      {"otra operación en el enlace", "afirma://save?op=sign&dat=eHl6", "operación no admitida"},
      {"op ausente", "afirma://sign?format=PAdES&algorithm=SHA256withRSA&dat=eHl6", "operación no admitida: "},
      {"op cosign", "afirma://sign/?op=cosign&format=PAdES&algorithm=SHA256withRSA&dat=eHl6",
       "operación no admitida: cosign"},
      {"SHA-512", peticion("&format=PAdES&algorithm=SHA512withRSA", pdf), "algoritmo no admitido: SHA512withRSA"},
      {"sin algoritmo", peticion("&format=PAdES", pdf), "algoritmo no admitido: "},
      {"caducado", peticion("&format=PAdES&algorithm=SHA256", pdf), "el certificado está caducado", true},
      {"sin datos", "afirma://sign?op=sign&format=PAdES&algorithm=SHA256", "no llegan los datos que hay que firmar"},
      {"datos ilegibles", "afirma://sign?op=sign&format=PAdES&algorithm=SHA256&dat=*",
       "no llegan los datos que hay que firmar"},
      {"opciones ilegibles", peticion("&format=PAdES&algorithm=SHA256", pdf) + "&properties=*", "opciones ilegibles"},
      {"AUTO con un XML", peticion("&format=AUTO&algorithm=SHA256", kXML), "formato de firma no admitido: AUTO"},
      {"CAdES", peticion("&format=CAdES&algorithm=SHA256", kXML), "formato de firma no admitido: CAdES"},
      {"XAdES envolvente", peticion("&format=XAdES&algorithm=SHA256", kXML, "format=XAdES Enveloping"),
       "formato de firma no admitido: XAdES"},
      {"una opción de PAdES que aquí no se admite",
       peticion("&format=PAdES&algorithm=SHA256", pdf, "layer2FontSize=12"),
       "opciones de firma desconocidas: layer2FontSize"},
      {"otro subfiltro", peticion("&format=PAdES&algorithm=SHA256", pdf, "signatureSubFilter=adbe.pkcs7.detached"),
       "tipo de firma de PDF no admitido: adbe.pkcs7.detached"},
      {"una opción de XAdES que aquí no se admite",
       peticion("&format=XAdES%20Enveloped&algorithm=SHA256", kXML, "signerClaimedRoles=juez"),
       "opciones de firma desconocidas: signerClaimedRoles"},
      {"un PDF que no lo es", peticion("&format=PAdES&algorithm=SHA256", kXML), "no es un PDF"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Both operands are const firmante lvalues, so the choice binds a reference and copies no
    // signer.
    const respuestaDeSede r = atenderSolo(c.caducada ? caducado : laFirma(), c.mensaje, ahora());
    // Stops the test before fallo is dereferenced, should a request be accepted by mistake.
    ASSERT_TRUE(r.fallo);
    EXPECT_EQ(r.fallo->texto(), c.error);
    // A refusal must leave nothing behind: no partial answer for the page and no record of a
    // signature that was not made.
    EXPECT_TRUE(r.respuesta.empty());
    EXPECT_TRUE(r.firmas.empty());
  }
}

}  // namespace
