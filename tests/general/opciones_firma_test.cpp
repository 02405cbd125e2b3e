#include "general/opciones_firma.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using velarta::opciones;

std::string_view listaDe(char formato) {
  switch (formato) {
    case 'C': return velarta::kOpcionesCAdES;
    case 'X': return velarta::kOpcionesXAdES;
    case 'P': return velarta::kOpcionesPAdES;
  }
  ADD_FAILURE() << "formato desconocido en la tabla: " << formato;
  return {};
}

// A key the decoder acts on but a format's list refuses would make that
// option fail with "opciones de firma desconocidas" before it is used.
TEST(OpcionesFirma, CadaClaveQueSeLeeEstaAdmitidaEnSusFormatos) {
  ASSERT_FALSE(velarta::camposDeOpciones().empty());
  for (const auto& c : velarta::camposDeOpciones()) {
    SCOPED_TRACE(std::string(c.clave));
    EXPECT_FALSE(c.formatos.empty());
    for (const char f : c.formatos) {
      SCOPED_TRACE(std::string(1, f));
      EXPECT_TRUE(velarta::soloConocidas(opciones{{std::string(c.clave), "x"}}, listaDe(f)).has_value());
    }
  }
}

// Each key lands in a field of its own: two rows that shared one would let
// one option overwrite another.
TEST(OpcionesFirma, CadaClaveVaASuCampo) {
  opciones p;
  std::set<std::string> vistas;
  for (const auto& c : velarta::camposDeOpciones()) {
    EXPECT_TRUE(vistas.insert(std::string(c.clave)).second) << "clave repetida: " << c.clave;
    p.emplace(std::string(c.clave), "valor de " + std::string(c.clave));
  }
  p.emplace("otraCualquiera", "no se lee");
  auto leidas = velarta::opcionesFirmaDe(p);
  for (const auto& c : velarta::camposDeOpciones()) {
    SCOPED_TRACE(std::string(c.clave));
    EXPECT_EQ(c.campo(leidas), "valor de " + std::string(c.clave));
  }
  const auto vacias = velarta::opcionesFirmaDe({});
  EXPECT_TRUE(vacias.sello.posicion[0].empty());
  EXPECT_FALSE(vacias.soloCert());
  EXPECT_TRUE(velarta::opcionesFirmaDe({{"includeOnlySignningCertificate", "true"}}).soloCert());
  EXPECT_FALSE(velarta::opcionesFirmaDe({{"includeOnlySignningCertificate", "TRUE"}}).soloCert());
}

}  // namespace
