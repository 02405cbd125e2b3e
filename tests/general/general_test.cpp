/*
 * Exercises firmar as a dispatcher, together with the helpers that turn an order into signer
 * options and a proposed name into a file name. Tables of orders pin down which check speaks first
 * and with what exact text, and orders that pass the dispatch are recognised by the error of the
 * PDF or XML reader behind it. CAdES results are taken apart with desmontar to see where the
 * document and the certificates went, and some are also verified with external tools. The option
 * builders are then called directly, because some of their fields are hard to see in a finished
 * signature.
 */
#include "general/general.hpp"

#include <gtest/gtest.h>

#include "cades/apoyo_cades.hpp"
#include "general/general_interno.hpp"

namespace {

using namespace velarta;
using prueba::desmontar;
using prueba::laIdentidad;
using prueba::momentoDePrueba;
using prueba::verificarCMS;

// "%PDF-1.7\n" alone passes every check of the dispatch and reaches the PDF reader.
const std::string kLlegaAlLectorPDF =
    "PDF ilegible: el archivo está incompleto o dañado: no se encuentra su tabla de referencias";
// What desmontar must return as the encapsulated part when the document is left out of the
// signature. It is compared whole, so a single extra byte of content makes the check fail.
const std::string kEncapSeparado =
    prueba::bytes({0x30, 0x0B, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01});

// The algorithm comes last here, unlike in orden, so that it and the data can be left to their
// defaults in most cases.
orden ordenDe(std::string op, std::string formato, opciones p, std::string datos = "documento",
              std::string algoritmo = "SHA256withRSA") {
  return orden{std::move(op), std::move(formato), std::move(algoritmo), std::move(p), std::move(datos)};
}

// Many cases carry two or more faults at once, and the expected message shows which check runs
// first. For example, the first order has an unknown operation, the algorithm MD5 and no data, and
// only the operation may be reported. Moving a check in the dispatch changes these messages even
// if each check still works.
TEST(Firmar, LasComprobacionesVanEnOrdenConSusMensajes) {
  const std::string pdf = "%PDF-1.7\n";
  struct caso {
    const char* nombre;
    orden o;
    std::string error;
  };
  // For CAdES the order is operation, algorithm, empty data, profile, policy and then unknown
  // options. PAdES looks at certification, hidden data and manual placement before unknown
  // options, and at the subfilter after them. FacturaE rejects a bad placement or an unknown
  // option before it refuses the co-signature. Unknown options are listed sorted, so zeta and alfa
  // come out as «alfa, zeta».
  const caso casos[] = {
      {"operación desconocida antes que el algoritmo", ordenDe("verify", "CAdES", {}, "", "MD5"),
       "operación no admitida: verify"},
      {"operación vacía", ordenDe("", "CAdES", {}), "operación no admitida: "},
      {"algoritmo antes que los datos", ordenDe("sign", "CAdES", {}, "", "SHA1withRSA"),
       "algoritmo no admitido: SHA1withRSA"},
      {"datos vacíos antes que el perfil", ordenDe("sign", "CAdES", {{"profile", "baseline"}}, ""),
       "no llegan los datos que hay que firmar"},
      {"perfil baseline antes que la política", ordenDe("sign", "CAdES", {{"profile", "BaseLine"}, {"expPolicy", "x"}}),
       "el perfil «baseline» todavía no se admite"},
      {"política desconocida antes que las opciones", ordenDe("sign", "CAdES", {{"expPolicy", "x"}, {"zeta", "1"}}),
       "política de firma desconocida: x"},
      {"política incompleta", ordenDe("sign", "XAdES", {{"policyIdentifier", "1.2.3"}}),
       "la política de firma llega incompleta"},
      {"opciones desconocidas en orden", ordenDe("sign", "CAdES", {{"zeta", "1"}, {"alfa", "2"}}),
       "opciones de firma desconocidas: alfa, zeta"},
      {"opción de PAdES en CAdES", ordenDe("sign", "cades", {{"signReason", "x"}}),
       "opciones de firma desconocidas: signReason"},
      {"formato desconocido", ordenDe("sign", "PDF", {}), "formato de firma no admitido: PDF"},
      {"formato desconocido en mayúsculas", ordenDe("cosign", "CAdES-BES", {}),
       "formato de firma no admitido: CADES-BES"},
      {"PAdES: la certificación gana a la opción desconocida",
       ordenDe("sign", "PAdES", {{"certificationLevel", "1"}, {"zeta", "1"}}, pdf),
       "la firma que certifica (bloquea) el PDF todavía no se admite"},
      {"PAdES: la certificación antes que los datos ocultos",
       ordenDe("sign", "PAdES", {{"certificationLevel", "2"}, {"obfuscateCertText", "true"}}, pdf),
       "la firma que certifica (bloquea) el PDF todavía no se admite"},
      {"PAdES: datos ocultos",
       ordenDe("sign", "PAdES", {{"obfuscateCertText", "true"}, {"visibleSignature", "want"}}, pdf),
       "el sello con los datos ocultos todavía no se admite"},
      {"PAdES: colocación manual", ordenDe("sign", "PAdES", {{"visibleSignature", "want"}, {"zeta", "1"}}, pdf),
       "la colocación manual del sello todavía no se admite"},
      {"PAdES: opción desconocida antes que el subfiltro",
       ordenDe("sign", "PAdES", {{"certificationLevel", "0"}, {"zeta", "1"}, {"signatureSubFilter", "x"}}, pdf),
       "opciones de firma desconocidas: zeta"},
      {"PAdES: opción de XAdES", ordenDe("sign", "PAdES", {{"signerClaimedRoles", "x"}}, pdf),
       "opciones de firma desconocidas: signerClaimedRoles"},
      {"PAdES: subfiltro", ordenDe("sign", "PAdES", {{"signatureSubFilter", "adbe.pkcs7.detached"}}, pdf),
       "tipo de firma de PDF no admitido: adbe.pkcs7.detached"},
      {"PAdES con todo en regla",
       ordenDe("sign", "Adobe PDF",
               {{"certificationLevel", "0"},
                {"obfuscateCertText", "false"},
                {"visibleSignature", "optional"},
                {"signatureSubFilter", "ETSI.CAdES.detached"},
                {"signReason", "r"},
                {"headless", "true"}},
               pdf),
       kLlegaAlLectorPDF},
      {"PAdES: cofirmar es firmar", ordenDe("cosign", "PAdES", {}, pdf), kLlegaAlLectorPDF},
      {"PAdES: signatureField se admite", ordenDe("sign", "PAdES", {{"signatureField", "Firma"}}, pdf),
       kLlegaAlLectorPDF},
      {"XAdES: signatureField es de PAdES", ordenDe("sign", "XAdES", {{"signatureField", "Firma"}}),
       "opciones de firma desconocidas: signatureField"},
      {"AUTO sobre un PDF", ordenDe("sign", "auto", {}, pdf), kLlegaAlLectorPDF},
      {"XAdES: opción desconocida antes que el modo explícito",
       ordenDe("sign", "XAdES", {{"mode", "explicit"}, {"zeta", "1"}}), "opciones de firma desconocidas: zeta"},
      {"XAdES: modo explícito", ordenDe("sign", "XAdES", {{"mode", "Explicit"}}),
       "la firma XML explícita está en desuso y no se admite"},
      {"XAdES: opción de PAdES", ordenDe("sign", "XAdES", {{"signReason", "x"}}),
       "opciones de firma desconocidas: signReason"},
      {"XAdES: colocación desconocida", ordenDe("sign", "XAdES", {{"format", "foo"}}),
       "tipo de firma XML no admitido: foo"},
      {"XAdES: colocación desde el nombre del formato", ordenDe("sign", "XAdES Foo", {}),
       "tipo de firma XML no admitido: XAdES FOO"},
      // Past every check of the dispatch, the XML builder reads the data.
      {"XAdES con todo en regla", ordenDe("cosign", "xades enveloped", {{"signerClaimedRoles", "x"}}), "no es un XML"},
      {"FacturaE: colocación desconocida antes que la cofirma", ordenDe("cosign", "FacturaE", {{"format", "foo"}}),
       "tipo de firma XML no admitido: foo"},
      {"FacturaE: opción desconocida antes que la cofirma", ordenDe("cosign", "FacturaE", {{"zeta", "1"}}),
       "opciones de firma desconocidas: zeta"},
      {"FacturaE: cofirma", ordenDe("cosign", "FacturaE", {{"format", "XAdES Enveloped"}}),
       "una factura electrónica solo admite una firma"},
      {"FacturaE con todo en regla", ordenDe("sign", "FacturaE", {{"format", "XAdES Enveloped"}}), "no es un XML"},
      {"CAdES: cofirmar algo que no es una firma", ordenDe("cosign", "CAdES", {}, "no es una firma", "sha-512"),
       "no es una firma CAdES que se pueda ampliar"},
  };
  // One complete identity serves all the cases, so a missing certificate cannot be the cause of a
  // failure.
  const firmante f = laIdentidad().comoFirmante();
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = firmar(f, momentoDePrueba(), c.o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texto(), c.error);
  }
}

// Some keys are accepted although they do not affect the signature. Numbered filters are matched
// by the prefix «filters.» with its dot: «filters.1» passes, while «filtersx» is still unknown.
TEST(Firmar, LasClavesToleradasNoSonDesconocidas) {
  const opciones toleradas = {{"headless", "true"}, {"filter", "x"}, {"filters", "y"}, {"filters.1", "z"}};
  auto r = firmar(laIdentidad().comoFirmante(), momentoDePrueba(), ordenDe("sign", "CAdES", toleradas));
  ASSERT_TRUE(r) << r.error().texto();
  // The data is a bare PDF header, which is enough because unknown options are reported before the
  // PDF is read.
  auto x =
      firmar(laIdentidad().comoFirmante(), momentoDePrueba(), ordenDe("sign", "PAdES", {{"filtersx", "1"}}, "%PDF-"));
  ASSERT_FALSE(x);
  EXPECT_EQ(x.error().texto(), "opciones de firma desconocidas: filtersx");
}

// The order itself is valid, so the empty signer is the one thing that can fail. It must give an
// error and not a signature without a certificate.
TEST(Firmar, SinIdentidadCargadaNoFirma) {
  auto r = firmar(firmante{}, momentoDePrueba(), ordenDe("sign", "CAdES", {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto(), "no hay ningún certificado con el que firmar");
}

// An implicit mode, in any case, puts the document inside whatever its size. With the mode absent
// or empty, it goes inside only under a policy named by expPolicy and below 1 MiB: 1,048,575 bytes
// go in and 1,048,576 stay out. Any other mode leaves it out, even for ten bytes, and so does a
// policy given by its identifier and hash when no mode comes with it.
TEST(Firmar, ElDocumentoVaDentroSegunModoYPolitica) {
  const std::size_t mib = 1'048'576;
  struct caso {
    const char* nombre;
    opciones p;
    std::size_t largo;
    bool dentro;
  };
  const caso casos[] = {
      {"política, sin modo, 1 MiB menos un byte", {{"expPolicy", "FirmaAGE"}}, mib - 1, true},
      {"política, sin modo, 1 MiB", {{"expPolicy", "FirmaAGE"}}, mib, false},
      {"política, modo vacío, pequeño", {{"expPolicy", "FirmaAGE18"}, {"mode", ""}}, 10, true},
      {"modo IMPLICIT", {{"mode", "IMPLICIT"}}, 10, true},
      {"modo implicit y documento grande", {{"mode", "implicit"}, {"expPolicy", "FirmaAGE"}}, mib, true},
      {"modo explicit", {{"mode", "explicit"}, {"expPolicy", "FirmaAGE"}}, 10, false},
      {"otro modo", {{"mode", "attached"}, {"expPolicy", "FirmaAGE"}}, 10, false},
      {"sin modo ni política", {}, 10, false},
      {"política explícita sin modo",
       {{"policyIdentifier", "1.2.3"}, {"policyIdentifierHash", "aGFzaA=="}, {"policyIdentifierHashAlgorithm", "sha1"}},
       10,
       false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const std::string datos(c.largo, 'd');
    auto r = firmar(laIdentidad().comoFirmante(), momentoDePrueba(), ordenDe("sign", "CAdES", c.p, datos));
    ASSERT_TRUE(r) << r.error().texto();
    const auto cms = desmontar(*r);
    if (c.dentro) {
      // The encapsulated part starts with its own type and length bytes, so the document is looked
      // for at its end.
      EXPECT_TRUE(cms.encapsulado.ends_with(datos));
      EXPECT_NE(cms.encapsulado, kEncapSeparado);
    } else {
      EXPECT_EQ(cms.encapsulado, kEncapSeparado);
    }
  }
}

// The data's SHA-256 computed by the caller (for the question and the log)
// gives the very bytes firmar makes without it; a SHA-256 CAdES signature
// puts that digest in its message-digest attribute, other hash functions do
// not use it.
TEST(Firmar, ConElResumenDeLosDatosYaHecho) {
  const std::string datos = "un documento de la sede";
  const std::string sha256 = resumenDeDatos(ordenDe("sign", "CAdES", {}, datos));
  struct caso {
    const char* nombre;
    orden o;
  };
  const caso casos[] = {
      {"separada", ordenDe("sign", "CAdES", {{"mode", "explicit"}}, datos)},
      {"implícita", ordenDe("sign", "CAdES", {{"mode", "implicit"}}, datos)},
      {"con política", ordenDe("sign", "CAdES", {{"expPolicy", "FirmaAGE"}}, datos)},
      {"SHA-512", ordenDe("sign", "CAdES", {{"mode", "implicit"}}, datos, "SHA512withRSA")},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Both calls need the same moment, since a different signing time would change the bytes.
    // Comparing the whole output also relies on the RSA signature being deterministic.
    const auto sin = firmar(laIdentidad().comoFirmante(), momentoDePrueba(), c.o);
    const auto con = firmar(laIdentidad().comoFirmante(), momentoDePrueba(), c.o, resumenDeDatos(c.o));
    ASSERT_TRUE(sin) << sin.error().texto();
    ASSERT_TRUE(con) << con.error().texto();
    EXPECT_EQ(*con, *sin);
  }
  // A digest that is not the data's shows where it goes: the attribute holds
  // it, and only a SHA-256 signature takes it.
  const std::string ajeno(32, '\x5a');
  // The cases are used by position: the first must stay a detached SHA-256 signature and the
  // fourth a SHA-512 one. The foreign digest has 32 bytes, the length of a SHA-256, and must
  // replace the real one in the output, not sit beside it.
  const auto tomado = firmar(laIdentidad().comoFirmante(), momentoDePrueba(), casos[0].o, ajeno);
  ASSERT_TRUE(tomado) << tomado.error().texto();
  EXPECT_NE(tomado->find(ajeno), std::string::npos);
  EXPECT_EQ(tomado->find(sha256), std::string::npos);
  const auto sha512 = firmar(laIdentidad().comoFirmante(), momentoDePrueba(), casos[3].o, ajeno);
  ASSERT_TRUE(sha512) << sha512.error().texto();
  EXPECT_EQ(sha512->find(ajeno), std::string::npos);
}

TEST(Firmar, OpensslVerificaLoQueFirmaCAdES) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  const std::string doc = "Acta de la reunión del 3 de marzo.\n";
  struct caso {
    const char* nombre;
    std::string algoritmo;
    opciones p;
    bool dentro;
    // How many certificates of the chain the signature must carry, counted from the signer's own.
    std::size_t certificados;
  };
  // The last two rows fix that only the exact text «true» restricts the certificates: «TRUE» and
  // «1» are not errors, but the three certificates still go in.
  const caso casos[] = {
      {"por defecto", "SHA256withRSA", {}, false, 3},
      {"FirmaAGE, dentro", "SHA-512", {{"expPolicy", "FirmaAGE"}}, true, 3},
      {"FirmaAGE18, separada", "sha384", {{"expPolicy", "FirmaAGE18"}, {"mode", "explicit"}}, false, 3},
      {"política explícita",
       "SHA256",
       {{"policyIdentifier", "urn:oid:1.3.6.1.4.1.99999.7"},
        {"policyIdentifierHash", "G7roucf600+f03r/o0bAOQ6WAs0="},
        {"policyIdentifierHashAlgorithm", "http://www.w3.org/2000/09/xmldsig#sha1"},
        {"policyQualifier", "https://ejemplo.invalid/p.pdf"},
        {"mode", "implicit"}},
       true,
       3},
      {"solo el certificado del firmante", "SHA256withRSA", {{"includeOnlySignningCertificate", "true"}}, false, 1},
      {"TRUE no es true", "SHA256withRSA", {{"includeOnlySignningCertificate", "TRUE"}}, false, 3},
      {"1 no es true", "SHA256withRSA", {{"includeOnlySignningCertificate", "1"}}, false, 3},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = firmar(laIdentidad().comoFirmante(), momentoDePrueba(), ordenDe("sign", "CAdES", c.p, doc, c.algoritmo));
    ASSERT_TRUE(r) << r.error().texto();
    const auto cms = desmontar(*r);
    std::string certificados;
    // Joins the DER of the first certificates in chain order. The comparison therefore checks
    // their order and that nothing else was added, not just their number.
    for (std::size_t i = 0; i < c.certificados; ++i) certificados += laIdentidad().cadena[i].der();
    EXPECT_EQ(cms.certificados, certificados);
    // A detached signature needs the document handed to the verifier, while an enclosed one must
    // supply it by itself. The last argument marks the signatures that carry a single certificate
    // and so lack the rest of the chain.
    const auto v = verificarCMS(*r, c.dentro ? std::nullopt : std::optional<std::string>(doc), c.certificados == 1);
    EXPECT_TRUE(v.correcta()) << v.s.err;
    EXPECT_EQ(v.contenido, doc);
  }
}

TEST(Firmar, CofirmarCAdESAnadeUnFirmante) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  const std::string doc = "Presupuesto aprobado.\n";
  auto una =
      firmar(laIdentidad().comoFirmante(), momentoDePrueba(), ordenDe("sign", "CAdES", {{"mode", "implicit"}}, doc));
  ASSERT_TRUE(una) << una.error().texto();
  // dentro does not apply to a co-signature: the document stays inside.
  auto dos =
      firmar(laIdentidad().comoFirmante(), momentoDePrueba(),
             ordenDe("cosign", "cades", {{"mode", "explicit"}, {"expPolicy", "FirmaAGE"}}, *una, "SHA512withRSA"));
  ASSERT_TRUE(dos) << dos.error().texto();
  EXPECT_EQ(desmontar(*dos).firmantes.size(), 2u);
  // No document is passed, so the content compared below can come only from inside the co-signed
  // result. That shows both signers share the original content.
  const auto v = verificarCMS(*dos);
  EXPECT_TRUE(v.correcta()) << v.s.err;
  EXPECT_EQ(v.contenido, doc);
}

// The same order is translated twice, and the last argument says whether the signature is for a
// PDF. For a PDF, the reason, place and contact are filled in, while soloCert and dentro stay
// false although the order asks for implicit mode and the fourth argument is true. For CAdES it is
// the other way round: both flags are taken and the three texts stay empty.
TEST(OpcionesCMSDe, RellenaCadaCampoSegunElFormato) {
  const orden o = ordenDe("sign", "PAdES",
                          {{"signReason", "motivo"},
                           {"signatureProductionCity", "Soria"},
                           {"signerContact", "yo@x"},
                           {"mode", "implicit"}});
  const opcionesCMS pdf = opcionesCMSDe(o, funcionHash::sha384, politica{"1.2", "sha1", "", "", ""}, true, true);
  EXPECT_EQ(pdf.hash, funcionHash::sha384);
  ASSERT_TRUE(pdf.pol);
  EXPECT_EQ(pdf.pol->id, "1.2");
  EXPECT_FALSE(pdf.soloCert);
  EXPECT_FALSE(pdf.dentro);
  // enPDF stays false even for a PDF, so this function does not set it.
  EXPECT_FALSE(pdf.enPDF);
  EXPECT_EQ(pdf.razon, "motivo");
  EXPECT_EQ(pdf.lugar, "Soria");
  EXPECT_EQ(pdf.contacto, "yo@x");

  const opcionesCMS cades = opcionesCMSDe(o, funcionHash::sha512, std::nullopt, true, false);
  EXPECT_EQ(cades.hash, funcionHash::sha512);
  EXPECT_FALSE(cades.pol);
  EXPECT_TRUE(cades.soloCert);
  EXPECT_TRUE(cades.dentro);
  EXPECT_FALSE(cades.enPDF);
  EXPECT_EQ(cades.razon, "");
  EXPECT_EQ(cades.lugar, "");
  EXPECT_EQ(cades.contacto, "");
}

// FacturaE has its own placement whatever the format option says. In XAdES an enveloped or
// detached request is obeyed, but with a policy an enveloping or absent one becomes detached;
// without a policy it is enveloping. The digest method of the references is SHA-512 unless the
// order names another. FacturaE adds its own policy and the role «emisor» just where the order
// brings none.
TEST(OpcionesXMLDe, ColocacionMetodoRolYLosValoresDeFacturaE) {
  const std::string facturae =
      "http://www.facturae.es/politica_de_firma_formato_facturae/politica_de_firma_formato_facturae_v3_1.pdf";
  const politica age{"urn:oid:2.16.724.1.3.1.1.2.1.9", "x", "y", "", ""};
  struct caso {
    const char* nombre;
    orden o;
    std::optional<politica> pol;
    colocacion donde;
    std::string metodo;
    std::string rol;
    std::string idPolitica;  // empty: none
  };
  const std::string sha512 = "http://www.w3.org/2001/04/xmlenc#sha512";
  const caso casos[] = {
      {"sin formato ni política", ordenDe("sign", "XAdES", {}), std::nullopt, colocacion::envolvente, sha512, "", ""},
      {"envolvente explícita", ordenDe("sign", "XAdES", {{"format", "xades enveloping"}}), std::nullopt,
       colocacion::envolvente, sha512, "", ""},
      {"con política es separada aunque diga envolvente",
       ordenDe("sign", "XAdES", {{"format", "XAdES Enveloping"}, {"expPolicy", "FirmaAGE"}}), age, colocacion::separada,
       sha512, "", age.id},
      {"con política y sin formato", ordenDe("sign", "XAdES", {{"expPolicy", "FirmaAGE"}}), age, colocacion::separada,
       sha512, "", age.id},
      {"envuelta con política", ordenDe("sign", "XAdES", {{"format", "XAdES Enveloped"}, {"expPolicy", "FirmaAGE"}}),
       age, colocacion::envuelta, sha512, "", age.id},
      {"separada", ordenDe("sign", "XAdES", {{"format", "XADES DETACHED"}}), std::nullopt, colocacion::separada, sha512,
       "", ""},
      {"método y rol dados",
       ordenDe(
           "sign", "XAdES",
           {{"referencesDigestMethod", "http://www.w3.org/2001/04/xmlenc#sha256"}, {"signerClaimedRoles", "tesorera"}}),
       std::nullopt, colocacion::envolvente, "http://www.w3.org/2001/04/xmlenc#sha256", "tesorera", ""},
      {"FacturaE toma su política y el rol emisor", ordenDe("sign", "FacturaE", {{"format", "XAdES Enveloped"}}),
       std::nullopt, colocacion::facturae, sha512, "emisor", facturae},
      {"FacturaE con política y rol propios", ordenDe("sign", "FacturaE", {{"signerClaimedRoles", "receptor"}}), age,
       colocacion::facturae, sha512, "receptor", age.id},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Passing SHA-384 while the expected reference method is SHA-512 or SHA-256 shows that the
    // signature's hash and the references' digest are chosen independently.
    const auto r = opcionesXMLDe(c.o, funcionHash::sha384, c.pol, true);
    ASSERT_TRUE(r) << r.error().texto();
    EXPECT_EQ(r->donde, c.donde);
    EXPECT_EQ(r->resumen, c.metodo);
    EXPECT_EQ(r->rol, c.rol);
    EXPECT_EQ(r->hash, funcionHash::sha384);
    EXPECT_TRUE(r->soloHoja);
    EXPECT_FALSE(r->cofirmar);
    EXPECT_EQ(r->pol ? r->pol->id : "", c.idPolitica);
    // Applies to the FacturaE case without a policy of its own, where the values must come from
    // the builder and not from the order.
    if (c.idPolitica == facturae) {
      EXPECT_EQ(r->pol->alg, "http://www.w3.org/2000/09/xmldsig#sha1");
      EXPECT_EQ(r->pol->hash, "Ohixl6upD6av8N7pEvDABhEL6hM=");
      EXPECT_EQ(r->pol->url, "");
      EXPECT_EQ(r->pol->desc, "");
    }
  }
  // cofirmar comes from the operation: the cases above all say «sign» and get false, and this one
  // says «cosign».
  const auto cofirma = opcionesXMLDe(ordenDe("cosign", "XAdES", {}), funcionHash::sha256, std::nullopt, false);
  ASSERT_TRUE(cofirma);
  EXPECT_TRUE(cofirma->cofirmar);
}

// The name is trimmed, unsuitable characters become underscores, and a name with nothing left
// becomes «firma». A name that already has an inner dot keeps its ending. Otherwise the first
// entry of the list gives the extension, in lower case and with xml turned into xsig. When that
// entry is unusable, as «.pdf» is, the data decides: pdf for a PDF, xsig for text that starts with
// «<» after blanks, and csig for the rest.
TEST(NombreDe, DaUnNombreDeArchivoSeguro) {
  const std::string pdf = "%PDF-1.4";
  struct caso {
    const char* nombre;
    std::string propuesto;
    std::string lista;
    std::string datos;
    std::string esperado;
  };
  const std::string doscientos(200, 'n');
  // Replacement goes by character and not by byte: the three bytes of a zero-width space give one
  // underscore. The control-character literal is split because a hex escape takes in any hex
  // digits after it, so «\x01b» would be read as one escape. The length limit is 150 characters
  // with the extension, and the start is what gets cut: 147 letters plus «.txt» make 151, so one
  // leading letter goes.
  const caso casos[] = {
      {"vacío con PDF", "", "", pdf, "firma.pdf"},
      {"espacios alrededor", "  informe.final  ", "", "x", "informe.final"},
      {"dos puntos con lista", "a:b", "xml,pdf", "x", "a_b.xml"},
      {"lista en mayúsculas", "a", "XML", "<raiz/>", "a.xsig"},
      {"XML tras blancos", "a", "", " \t\r\n<raiz/>", "a.xsig"},
      {"otro contenido", "a", "", "\xEF\xBB\xBF<raiz/>", "a.csig"},
      {"lista con primera vacía", "a", ",pdf", pdf, "a.pdf"},
      {"lista con punto", "a", ".pdf", "x", "a.csig"},
      {"lista con dígitos", "a", "p7s", pdf, "a.p7s"},
      {"los nueve prohibidos", "\\/:*?\"<>|x", "", "x", "_________x.csig"},
      {"controles y formato",
       std::string("a\x01"
                   "b\xE2\x80\x8B"
                   "c\xE2\x80\xA8"
                   "d\xE2\x80\xA9"
                   "e\x7F"),
       "", "x", "a_b_c_d_e_.csig"},
      {"uso privado", "a\xEE\x80\x80", "", "x", "a_.csig"},
      {"bytes que no son UTF-8", "a\xFF", "", "x", "a\xEF\xBF\xBD.csig"},
      {"solo puntos y espacios", " .. . ", "", "x", "firma.csig"},
      {"punto al final se quita", "informe.", "", pdf, "informe.pdf"},
      {"con extensión se queda", "carta.txt", "pdf", pdf, "carta.txt"},
      {"acentos se conservan", "año señal", "", "x", "año señal.csig"},
      {"largo sin punto", doscientos, "", "x", std::string(145, 'n') + ".csig"},
      {"150 caracteres con punto", std::string(146, 'b') + ".txt", "", "x", std::string(146, 'b') + ".txt"},
      {"151 caracteres con punto", std::string(147, 'b') + ".txt", "", "x", std::string(146, 'b') + ".txt"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(nombreDe(c.propuesto, c.lista, c.datos), c.esperado);
  }
  // 160 two-byte characters: the last 150 characters, not the last 150 bytes.
  std::string ennes;
  for (int i = 0; i < 160; ++i) ennes += "ñ";
  std::string esperado;
  for (int i = 0; i < 145; ++i) esperado += "ñ";
  // With «.csig» added there are 165 characters, so the first 15 go and 145 remain before the
  // extension. Counting bytes would keep about half as many.
  EXPECT_EQ(nombreDe(ennes, "", "x"), esperado + ".csig");
  // The name has exactly 150 characters, but the extension takes it to 155. The five dropped from
  // the start are the «ñ» and four letters, which leaves 145.
  EXPECT_EQ(nombreDe("ñ" + std::string(149, 'a'), "", "x"), std::string(145, 'a') + ".csig");
}

}  // namespace
