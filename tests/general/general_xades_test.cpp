// firmar's XAdES and FacturaE branch, through the XML signer, checked with
// xmlsec1.
#include "general/general.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "xades/apoyo_xades.hpp"

namespace {

using namespace velarta;

// The root element with its Facturae namespace matters, because the AUTO case below must recognise
// this text as an invoice and not as plain XML.
const std::string kFactura =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<fe:Facturae xmlns:fe=\"http://www.facturae.es/Facturae/2014/"
    "v3.2.1/Facturae\"><FileHeader><SchemaVersion>3.2.1</SchemaVersion></FileHeader><Parties/>"
    "<Invoices><Invoice><Importe>12.50</Importe></Invoice></Invoices></fe:Facturae>";
const std::string kXML = "<?xml version=\"1.0\"?>\n<acta><punto n=\"1\">Aprobado</punto></acta>\n";
const std::string kPoliticaFacturaE =
    "http://www.facturae.es/politica_de_firma_formato_facturae/politica_de_firma_formato_facturae_v3_1.pdf";

// The identity is static, so it is made once and all calls share one key and chain. Both
// signatures of the co-signing test therefore come from the same signer.
firmante firmanteDePrueba() {
  static const prueba::identidadXAdES id = prueba::identidad("firma");
  return firmante{id.clave, id.cadena, {}};
}

// Every signature of `doc` verifies with xmlsec1.
void verificarTodas(const std::string& doc, std::size_t firmas) {
  const prueba::carpetaTemporal t;
  prueba::escribir(t / "firmado.xml", doc);
  const auto ids = prueba::idsDeFirmas(doc);
  // The count comes first because the loop would pass without checking anything if no signature
  // were found. A failed ASSERT leaves only this function, and the calling test goes on.
  ASSERT_EQ(ids.size(), firmas) << doc;
  for (const auto& id : ids) {
    const auto s = prueba::verificarConXmlsec(t / "firmado.xml", id);
    EXPECT_EQ(s.codigo, 0) << s.err << "\n" << doc;
  }
}

TEST(FirmarXAdES, CadaColocacionLlegaAlFirmanteYVerifica) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  struct caso {
    const char* nombre;
    std::string formato;
    opciones p;
    std::string datos;
    std::string raiz;  // how the signed document begins (after the declaration, if any)
    std::vector<std::string> contiene;
  };
  // Each case is recognised by the root of the result: an enveloping signature starts with
  // ds:Signature, an enveloped one keeps the document's own root, and a detached one gets a new
  // AFIRMA root. The digests and URIs in the last column show which policy and method reached the
  // signer.
  const caso casos[] = {
      {"envolvente por defecto", "XAdES", {}, kXML, "<ds:Signature", {"xmlenc#sha512"}},
      {"envuelta desde el nombre del formato", "xades enveloped", {}, kXML, "<acta>", {}},
      {"separada con FirmaAGE aunque pida envolvente",
       "XAdES",
       {{"expPolicy", "FirmaAGE"}, {"format", "XAdES Enveloping"}},
       kXML,
       "<AFIRMA",
       {"urn:oid:2.16.724.1.3.1.1.2.1.9", "G7roucf600+f03r/o0bAOQ6WAs0="}},
      {"método de las referencias y rol",
       "XAdES",
       {{"referencesDigestMethod", "http://www.w3.org/2001/04/xmlenc#sha256"}, {"signerClaimedRoles", "secretaria"}},
       kXML,
       "<ds:Signature",
       {"xmlenc#sha256", "secretaria"}},
      {"AUTO sobre una factura con su política y el rol emisor",
       "AUTO",
       {{"format", "XAdES Enveloped"}},
       kFactura,
       "<fe:Facturae",
       {kPoliticaFacturaE, "Ohixl6upD6av8N7pEvDABhEL6hM=", ">emisor<"}},
      {"FacturaE con FirmaAGE18 lleva la huella de los formatos que no son XAdES",
       "FacturaE",
       {{"expPolicy", "FirmaAGE18"}},
       kFactura,
       "<fe:Facturae",
       {"7SxX3erFuH31TvAw9LZ70N7p1vA="}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = firmar(firmanteDePrueba(), std::chrono::system_clock::now(),
                    orden{"sign", c.formato, "SHA256withRSA", c.p, c.datos});
    ASSERT_TRUE(r) << r.error().texto();
    // This is a view into the result and not a copy, so r must stay alive and unchanged while it
    // is used.
    std::string_view cuerpo = *r;
    // Drops the XML declaration, with 2 being the length of its «?>» ending, so that the root can
    // be compared whether or not the signer writes one.
    if (cuerpo.starts_with("<?xml")) cuerpo.remove_prefix(cuerpo.find("?>") + 2);
    while (!cuerpo.empty() && (cuerpo.front() == '\n' || cuerpo.front() == '\r')) cuerpo.remove_prefix(1);
    EXPECT_TRUE(cuerpo.starts_with(c.raiz)) << *r;
    for (const auto& pieza : c.contiene) EXPECT_NE(r->find(pieza), std::string::npos) << pieza;
    verificarTodas(*r, 1);
  }
}

TEST(FirmarXAdES, CofirmarAnadeOtraFirma) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  auto una = firmar(firmanteDePrueba(), std::chrono::system_clock::now(),
                    orden{"sign", "XAdES Enveloped", "SHA512withRSA", {}, kXML});
  ASSERT_TRUE(una) << una.error().texto();
  // The first order names the placement in the format itself and this one in the format option.
  // They also use different hash functions, so a signature is not tied to the algorithm of the one
  // before.
  auto dos = firmar(firmanteDePrueba(), std::chrono::system_clock::now(),
                    orden{"cosign", "XAdES", "SHA256withRSA", {{"format", "XAdES Enveloped"}}, *una});
  ASSERT_TRUE(dos) << dos.error().texto();
  // Both signatures are verified again on the final document, because adding the second must not
  // alter what the first one covers.
  verificarTodas(*dos, 2);
}

}  // namespace
