// A signature whose value came from the substitute store and key of
// tests/p12/apoyo_almacen.hpp, through the signing dispatch and openssl cms
// -verify.
#include "general/general.hpp"

#include <gtest/gtest.h>

#include "cades/apoyo_cades.hpp"
#include "p12/apoyo_almacen.hpp"

namespace {

using namespace velarta;
using namespace prueba::almacen;

// The whole road: a CAdES signature whose value came from the substitute
// system, checked by openssl against the test PKI's root.
TEST(ClaveWindows, UnaFirmaCAdESDelAlmacenSeVerificaConOpenssl) {
  const almacenFalso a = almacenCon({m().soloFirmaDigital, m().firma});
  const firmante f = delAlmacenDe(a);
  ASSERT_EQ(f.cadena.size(), 3u);
  orden o;
  o.op = "sign";
  o.formato = "CAdES";
  o.algoritmo = "SHA512withRSA";
  o.p = {{"mode", "implicit"}};
  o.datos = "Documento firmado con una clave del almacén";
  auto firmado = firmar(f, prueba::momentoDePrueba(), o);
  ASSERT_TRUE(firmado) << firmado.error().texto();
  const auto v = prueba::verificarCMS(*firmado);
  EXPECT_TRUE(v.correcta()) << v.s.err;
  EXPECT_EQ(v.contenido, o.datos);
}

}  // namespace
