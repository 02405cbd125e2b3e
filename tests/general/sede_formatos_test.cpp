// A page's XAdES and PAdES requests through atenderSede: the question shows
// what the signature will add, and the signatures verify with xmlsec1 and pdfsig.
#include "general/sede.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "base/base64.hpp"
#include "general/apoyo_sede.hpp"
#include "pades/apoyo_pades.hpp"

namespace {

using namespace velarta;
using prueba::escritorioFalso;
using prueba::partesDe;

const std::string kOrigen = "https://sede.example.es";

instante ahora() { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); }

// Returned by value, so each case signs with an object of its own.
firmante laFirma() {
  const auto id = prueba::identidadDePruebas();
  return firmante{id.clave, id.cadena, {}};
}

TEST(AtenderSedeFormatos, XAdESConRolVerificaConXmlsec) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  const std::string xml = "<?xml version=\"1.0\"?>\n<solicitud><nombre>Ana</nombre></solicitud>\n";
  // The properties decide the layout. With "format=XAdES Enveloped" the signature goes inside the
  // root, so the original text up to the closing tag is kept as the beginning; without it the
  // signature wraps the document and the output starts with a new XML declaration.
  const struct {
    const char* nombre;
    std::string formato;
    std::string propiedades;
    std::string comienzo;  // how the signed document begins
  } casos[] = {
      {"envuelta", "XAdES", "format=XAdES Enveloped\nsignerClaimedRoles=solicitante",
       "<?xml version=\"1.0\"?>\n<solicitud><nombre>Ana</nombre><ds:Signature"},
      {"envolvente", "XAdES", "signerClaimedRoles=solicitante", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    firmante f = laFirma();
    escritorioFalso e;
    // One accepting answer is prepared, matching the single question expected below.
    e.responder({true});
    // The data uses the URL alphabet of base64, which has no + or / to be misread inside a query.
    const std::string mensaje = "afirma://sign?format=" + c.formato +
                                "&algorithm=SHA256withRSA&dat=" + aBase64(xml, alfabeto::url) +
                                "&properties=" + aBase64(c.propiedades);
    const respuestaDeSede r = atenderSede(f, kOrigen, mensaje, ahora(), e.comoVentanas());
    ASSERT_FALSE(r.fallo) << r.fallo->texto();
    ASSERT_EQ(e->preguntas.size(), 1u);
    // The question opens with the origin, so the user sees who is asking. The 66 bytes of this
    // document are shown as 1 KB, not 0.
    EXPECT_TRUE(
        e->preguntas[0].starts_with(kOrigen + "\n\nSolicita la firma de:\nUn documento XML de 1 KB (firma XAdES)\n"))
        << e->preguntas[0];
    // The claimed role becomes part of what is signed, so it has to be shown before the user
    // agrees; further down the same word is looked for in the signed document.
    EXPECT_NE(e->preguntas[0].find("\nSe añadirá al documento:\nFirmas como: «solicitante»"), std::string::npos);
    const auto partes = partesDe(r.respuesta);
    // Must hold before partes[1], the signed document, is read.
    ASSERT_EQ(partes.size(), 2u);
    EXPECT_TRUE(partes[1].starts_with(c.comienzo)) << partes[1].substr(0, 120);
    EXPECT_NE(partes[1].find("solicitante"), std::string::npos);
    const auto v = prueba::verificarXML(partes[1]);
    EXPECT_EQ(v.codigo, 0) << v.out << v.err;
    ASSERT_EQ(r.firmas.size(), 1u);
    EXPECT_EQ(r.firmas[0].Formato, "XAdES");
  }
}

TEST(AtenderSedeFormatos, PAdESConSelloYMotivoVerificaConPdfsig) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  const std::string pdf = prueba::generarPDF({});
  // The corners give a stamp 200 units wide and 70 high, from (50, 50) to (250, 120). The
  // $$SUBJECTCN$$ mark stands for the common name in the signer's certificate.
  const std::string propiedades =
      "signReason=Conforme\nsignaturePositionOnPageLowerLeftX=50\nsignaturePositionOnPageLowerLeftY=50\n"
      "signaturePositionOnPageUpperRightX=250\nsignaturePositionOnPageUpperRightY=120\nlayer2Text=Firmado por "
      "$$SUBJECTCN$$";
  firmante f = laFirma();
  escritorioFalso e;
  e.responder({true});
  const std::string mensaje = "afirma://sign?format=PAdES&algorithm=SHA256withRSA&dat=" + aBase64(pdf, alfabeto::url) +
                              "&properties=" + aBase64(propiedades);
  const respuestaDeSede r = atenderSede(f, kOrigen, mensaje, ahora(), e.comoVentanas());
  ASSERT_FALSE(r.fallo) << r.fallo->texto();
  ASSERT_EQ(e->preguntas.size(), 1u);
  EXPECT_NE(e->preguntas[0].find("Un PDF de 1 KB (firma PAdES)"), std::string::npos) << e->preguntas[0];
  // The stamp text is shown with the name already filled in, so the user reads what will be
  // printed and not the mark.
  EXPECT_NE(e->preguntas[0].find("\nSello: «Firmado por Ciudadana de Pruebas»\nMotivo: «Conforme»"), std::string::npos)
      << e->preguntas[0];
  const auto partes = partesDe(r.respuesta);
  ASSERT_EQ(partes.size(), 2u);
  // The signature is added after the original bytes, which must stay unchanged at the start of the
  // file.
  EXPECT_TRUE(partes[1].starts_with(pdf));
  const auto s = prueba::pdfsig(partes[1]);
  EXPECT_NE(s.out.find("Signature is Valid"), std::string::npos) << s.out << s.err;
  // The reason goes into the signature dictionary (pdfsig does not print it).
  EXPECT_NE(partes[1].find("/Reason (Conforme)"), std::string::npos);
  ASSERT_EQ(r.firmas.size(), 1u);
  EXPECT_EQ(r.firmas[0].Formato, "PAdES");
}

}  // namespace
