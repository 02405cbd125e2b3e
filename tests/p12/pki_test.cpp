/*
 * Runs openssl verify on the leaves of the test PKI: four must chain to the root through the
 * intermediate, and the expired one must be refused.
 */
#include "p12/apoyo_pki.hpp"

#include <gtest/gtest.h>

namespace {

// The fixture itself: every certificate chains to the root as its name says.
TEST(PkiDePruebas, LasHojasVerificanContraLaRaizYLaCaducadaNo) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  const auto& d = prueba::pki();
  for (const char* hoja : {"firma", "cifrado", "sinuso", "ecdsa"}) {
    SCOPED_TRACE(hoja);
    const auto s = prueba::ejecutarPrograma(
        "openssl", {"verify", "-CAfile", (d / "raiz.pem").string(), "-untrusted", (d / "intermedia.pem").string(),
                    (d / (std::string(hoja) + ".pem")).string()});
    EXPECT_EQ(s.codigo, 0) << s.out << s.err;
  }
  const auto caducado =
      prueba::ejecutarPrograma("openssl", {"verify", "-CAfile", (d / "raiz.pem").string(), "-untrusted",
                                           (d / "intermedia.pem").string(), (d / "caducado.pem").string()});
  EXPECT_NE(caducado.codigo, 0);
  // A failing exit code could also mean a missing file or a broken chain, so the stated reason is
  // looked for in both output streams.
  EXPECT_NE((caducado.out + caducado.err).find("certificate has expired"), std::string::npos)
      << caducado.out << caducado.err;
}

}  // namespace
