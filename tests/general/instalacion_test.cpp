// The self-install dialog's flow, with a desktop table of the test's own.
#include "general/instalacion.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using namespace velarta;

// Records what the dialog asks and tells, in order, and answers each question with `acepta`. The
// functions of the table capture `this`, so the object must outlive the table and must not be
// moved or copied in between; the tests keep it as a local for the whole call.
struct escritorioFalso {
  bool acepta = false;
  std::vector<std::string> preguntas, avisos;
  ventanas tabla() {
    ventanas v;
    v.pregunta = [this](std::string_view t) {
      preguntas.emplace_back(t);
      return acepta;
    };
    v.avisar = [this](std::string_view t) { avisos.emplace_back(t); };
    return v;
  }
};

const textosDeInstalacion kTextos{"¿Instalar?", "Instalado."};

TEST(Instalacion, LaPreguntaTieneSusParrafos) {
  EXPECT_EQ(preguntaDeInstalacion("Hará esto.", "¿Sí?"),
            "Velarta 0.9.5\n\nFirma con su certificado digital los documentos que le pidan las sedes electrónicas."
            "\n\nHará esto.\n\n¿Sí?");
}

// A no is a success with nothing installed and nothing told. A failed installation is told to the
// user behind "No se ha podido instalar: " and is also returned, so the caller gets the bare cause
// without that prefix.
TEST(Instalacion, ElDialogo) {
  const struct {
    const char* nombre;
    bool acepta;
    std::optional<std::string> falla;  // what installing answers
    int instalaciones;
    std::vector<std::string> avisos;
    std::optional<std::string> error;
  } casos[] = {
      {"no acepta: nada cambia", false, std::nullopt, 0, {}, std::nullopt},
      {"acepta e instala", true, std::nullopt, 1, {"Instalado."}, std::nullopt},
      {"acepta y falla",
       true,
       "el certificado local no se ha añadido a Windows: Cancelado",
       1,
       {"No se ha podido instalar: el certificado local no se ha añadido a Windows: Cancelado"},
       "el certificado local no se ha añadido a Windows: Cancelado"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    escritorioFalso e;
    e.acepta = c.acepta;
    int instalaciones = 0;
    // The lambda names its return type because `falla(...)` and `{}` cannot be deduced to one
    // type.
    const auto r = instalarSiAcepta(e.tabla(), kTextos, [&]() -> resultado_o<void> {
      ++instalaciones;
      if (c.falla) return falla(*c.falla);
      return {};
    });
    // The question is asked once in each case, also when the answer is no or when installing then
    // fails.
    EXPECT_EQ(e.preguntas, std::vector<std::string>{"¿Instalar?"});
    EXPECT_EQ(instalaciones, c.instalaciones);
    EXPECT_EQ(e.avisos, c.avisos);
    // This has to stop the test on a mismatch, because r.error() below may be read only when there
    // is no value.
    ASSERT_EQ(r.has_value(), !c.error);
    if (c.error) {
      EXPECT_EQ(r.error().texto(), *c.error);
    }
  }
}

// Started from the installed copy it only tells where that is; otherwise it
// asks with the system's words and ends with its way to remove Velarta.
TEST(Instalacion, AbrirSoloConLasPalabrasDelSistema) {
  const palabrasDeInstalacion p{"Hará esto.", "Quítelo así."};
  const struct {
    const char* nombre;
    std::optional<std::string> instalada;
    std::vector<std::string> preguntas;
    int instalaciones;
    std::vector<std::string> avisos;
  } casos[] = {
      {"ya instalado",
       "/casa/bin/velarta",
       {},
       0,
       {"Velarta ya está instalado en /casa/bin/velarta.\n\nSe abrirá cuando una web le pida firmar.\n\nQuítelo así."}},
      {"por instalar",
       std::nullopt,
       {"Velarta 0.9.5\n\nFirma con su certificado digital los documentos que le pidan las sedes electrónicas.\n\n"
        "Hará esto.\n\n¿Desea instalar Velarta?"},
       1,
       {"Velarta está instalado.\n\nSe abrirá cuando una web le pida firmar. La primera vez, el navegador puede "
        "pedirle permiso y hay que concederlo.\n\nQuítelo así."}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    escritorioFalso e;
    // The desktop would say yes, so the empty question list of the installed case shows that
    // nothing was asked, not that the answer was no.
    e.acepta = true;
    int instalaciones = 0;
    const auto r = abrirSoloCon(e.tabla(), c.instalada, p, [&]() -> resultado_o<void> {
      ++instalaciones;
      return {};
    });
    EXPECT_TRUE(r);
    EXPECT_EQ(e.preguntas, c.preguntas);
    EXPECT_EQ(instalaciones, c.instalaciones);
    EXPECT_EQ(e.avisos, c.avisos);
  }
}

// A table that cannot ask reads as a no.
TEST(Instalacion, SinPreguntaEsUnNo) {
  int instalaciones = 0;
  // An empty table has no `pregunta` to call, so the result is that of a declined question: a
  // success, with the installer not run.
  const auto r = instalarSiAcepta(ventanas{}, kTextos, [&]() -> resultado_o<void> {
    ++instalaciones;
    return {};
  });
  EXPECT_TRUE(r);
  EXPECT_EQ(instalaciones, 0);
}

}  // namespace
