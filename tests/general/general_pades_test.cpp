// firmar's PAdES branch, through the PDF signer, checked with pdfsig.
#include "general/general.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "p12/apoyo_p12.hpp"
#include "pades/apoyo_pades.hpp"

namespace {

using namespace velarta;

// The signer gets the test identity's key and whole chain, and the third member stays empty.
velarta::firmante firmanteDe(const prueba::identidadPrueba& id) { return velarta::firmante{id.clave, id.cadena, {}}; }

instante ahora() { return std::chrono::system_clock::now(); }

// Counts the signatures pdfsig reports as valid by searching its printed text. Each search
// restarts one character past the last match, so no match is counted twice.
std::size_t firmasValidas(const prueba::salida& s) {
  std::size_t n = 0;
  for (auto p = s.out.find("Signature is Valid"); p != std::string::npos; p = s.out.find("Signature is Valid", p + 1))
    ++n;
  return n;
}

// A PDF holds its signature as hexadecimal text, so a certificate can be found by searching for
// the hex of its DER bytes. The copy of the file is put in lower case first, which makes the case
// of the signer's digits irrelevant but needs hexa to give lower-case ones.
bool llevaCertificado(std::string pdf, const certificado& c) {
  // Going through unsigned char matters because a PDF has bytes above 0x7F, and std::tolower is
  // undefined for negative values.
  std::transform(pdf.begin(), pdf.end(), pdf.begin(),
                 [](unsigned char x) { return static_cast<char>(std::tolower(x)); });
  return pdf.find(prueba::hexa(c.der())) != std::string::npos;
}

TEST(FirmarPAdES, FirmaElPDFConLasOpcionesDeLaOrden) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  const auto id = prueba::identidadDePruebas();
  const std::string pdf = prueba::generarPDF({});
  struct caso {
    const char* nombre;
    std::string op;
    std::string formato;
    opciones p;
    bool toda;  // the whole chain goes into the CMS
  };
  const caso casos[] = {
      {"PAdES con motivo y lugar",
       "sign",
       "PAdES",
       {{"signReason", "Conforme"}, {"signatureProductionCity", "Soria"}},
       true},
      {"Adobe PDF con las opciones que no cambian nada",
       "sign",
       "Adobe PDF",
       {{"certificationLevel", "0"},
        {"obfuscateCertText", "false"},
        {"visibleSignature", "optional"},
        {"signatureSubFilter", "ETSI.CAdES.detached"},
        {"mode", "implicit"},
        {"headless", "true"}},
       true},
      {"AUTO sobre un PDF", "sign", "auto", {}, true},
      {"cofirmar un PDF es firmarlo", "cosign", "PAdES", {}, true},
      {"solo el certificado del firmante", "sign", "PAdES", {{"includeOnlySignningCertificate", "true"}}, false},
      {"con política y sello visible",
       "sign",
       "PAdES",
       {{"expPolicy", "FirmaAGE"},
        {"signaturePositionOnPageLowerLeftX", "72"},
        {"signaturePositionOnPageLowerLeftY", "100"},
        {"signaturePositionOnPageUpperRightX", "300"},
        {"signaturePositionOnPageUpperRightY", "160"},
        {"layer2Text", "Firmado por $$SUBJECTCN$$"}},
       true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = firmar(firmanteDe(id), ahora(), orden{c.op, c.formato, "SHA256withRSA", c.p, pdf});
    ASSERT_TRUE(r) << r.error().texto();
    // Signing has to append to the file and leave the original bytes as an untouched prefix.
    EXPECT_TRUE(r->starts_with(pdf));
    const auto s = prueba::pdfsig(*r);
    EXPECT_EQ(firmasValidas(s), 1u) << s.out << s.err;
    EXPECT_TRUE(llevaCertificado(*r, id.cadena[0]));
    // cadena[1] is the next certificate after the signer's own, so finding it tells a whole chain
    // from a lone leaf.
    EXPECT_EQ(llevaCertificado(*r, id.cadena[1]), c.toda);
    if (c.p.contains("signReason")) {
      EXPECT_NE(r->find("/Reason (Conforme)"), std::string::npos);
    }
  }
}

TEST(FirmarPAdES, UnPDFFirmadoAdmiteOtraFirma) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  const auto id = prueba::identidadDePruebas();
  auto una = firmar(firmanteDe(id), ahora(), orden{"sign", "PAdES", "SHA-512", {}, prueba::generarPDF({})});
  ASSERT_TRUE(una) << una.error().texto();
  // The signed output of the first call is the input here. The two orders also use different hash
  // functions and both ways of spelling the algorithm.
  auto dos = firmar(firmanteDe(id), ahora(), orden{"cosign", "PAdES", "SHA384withRSA", {}, *una});
  ASSERT_TRUE(dos) << dos.error().texto();
  // The first signature covers bytes of this prefix, so changing any of them could make it
  // invalid.
  EXPECT_TRUE(dos->starts_with(*una));
  const auto s = prueba::pdfsig(*dos);
  EXPECT_EQ(firmasValidas(s), 2u) << s.out;
}

// These orders fail before there is anything to verify, so the test needs no external tools. The
// texts must come through firmar unchanged, with no prefix or rewording.
TEST(FirmarPAdES, LosErroresDelSelloYDelPDFPasanTalCual) {
  const auto id = prueba::identidadDePruebas();
  struct caso {
    const char* nombre;
    opciones p;
    std::string datos;
    std::string error;
  };
  const caso casos[] = {
      {"posición del sello",
       {{"signaturePositionOnPageLowerLeftX", "izquierda"}},
       prueba::generarPDF({}),
       "posición del sello no válida: LowerLeftX"},
      {"PDF roto",
       {},
       "%PDF-1.4 y nada más",
       "PDF ilegible: el archivo está incompleto o dañado: no se encuentra su tabla de referencias"},
      {"no es un PDF", {}, "hola", "no es un PDF"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = firmar(firmanteDe(id), ahora(), orden{"sign", "PAdES", "SHA256withRSA", c.p, c.datos});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texto(), c.error);
  }
}

}  // namespace
