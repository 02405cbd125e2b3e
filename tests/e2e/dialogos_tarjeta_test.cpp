// The PIN box and the certificate list of this system against a scripted
// zenity: the arguments each is started with, word for word, and what its
// answers turn into.
#include "sistema/preguntar_posix.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "general/apoyo_preguntar.hpp"

namespace {

using prueba::zenityFalso;
using argumentos = std::vector<std::string>;

argumentos cajaDePin(const std::string& texto) {
  return {"--entry",         "--hide-text",        "--title=Velarta: PIN",
          "--text=" + texto, "--ok-label=Aceptar", "--cancel-label=Cancelar"};
}

TEST(DialogoDePin, LaCajaOcultaLoQueSeEscribe) {
  zenityFalso z;
  z.responder(1, 0, "0", {"12 34_ü"});
  auto pin = velarta::pedirSecreto("Introduzca el PIN de la tarjeta «DNI_3».");
  ASSERT_TRUE(pin.has_value()) << pin.error().texto();
  EXPECT_EQ(*pin, "12 34_ü");
  // zenity reads "_" in this text as a mnemonic: doubled, it shows as one.
  EXPECT_EQ(z.llamadas(), std::vector<argumentos>({cajaDePin("Introduzca el PIN de la tarjeta «DNI__3».")}));
}

TEST(DialogoDePin, CerrarLaCajaEsCancelarYSinPantallaNiTerminalNoSePide) {
  {
    zenityFalso z;
    z.responder(1, 1, "0", {"no se usa"});
    auto pin = velarta::pedirSecreto("PIN");
    ASSERT_FALSE(pin.has_value());
    EXPECT_TRUE(pin.error().es(velarta::cancelado()));
  }
  {
    // An empty PIN typed and accepted is the user's answer.
    zenityFalso z;
    z.responder(1, 0, "0", {""});
    auto pin = velarta::pedirSecreto("PIN");
    ASSERT_TRUE(pin.has_value()) << pin.error().texto();
    EXPECT_EQ(*pin, "");
  }
  // Without a screen the terminal is asked, when standard input is one (not under ctest).
  if (isatty(0)) GTEST_SKIP() << "la entrada de esta prueba es un terminal";
  zenityFalso z;
  unsetenv("DISPLAY");
  auto pin = velarta::pedirSecreto("PIN");
  ASSERT_FALSE(pin.has_value());
  EXPECT_EQ(pin.error().texto(), "no hay pantalla ni terminal en los que pedir el PIN");
  EXPECT_TRUE(z.llamadas().empty());
}

TEST(DialogoDeCertificado, LaListaYLaFilaElegida) {
  const std::vector<velarta::filaDeEleccion> filas = {
      {"Ciudadana de Pruebas", "Autoridad intermedia", "31-12-2037", "tarjeta «DNI electrónico (PIN1)»"},
      {"-raro", "AC <b>&", "01-02-2030", "base de datos de certificados del usuario (/home/ana/.pki/nssdb)"},
  };
  struct caso {
    const char* nombre;
    int codigo;
    std::vector<std::string> salida;
    std::optional<std::size_t> elegida;
  };
  const caso casos[] = {
      {"la segunda", 0, {"1"}, 1},
      {"la primera", 0, {"0"}, 0},
      {"cancelado", 1, {}, std::nullopt},
      {"aceptar sin elegir", 0, {""}, std::nullopt},
      {"una fila que no hay", 0, {"2"}, std::nullopt},
      {"una respuesta que no es un número", 0, {"1|0"}, std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    zenityFalso z;
    z.responder(1, c.codigo, "0", c.salida);
    EXPECT_EQ(velarta::elegirCertificado(filas), c.elegida);
    const argumentos esperados = {
        "--list", "--title=Velarta: elegir certificado", "--text=Elija el certificado con el que desea firmar.",
        "--width=720", "--height=320", "--column=n", "--column=Titular", "--column=Emisor", "--column=Caduca",
        "--column=Origen", "--hide-column=1", "--print-column=1", "--ok-label=Aceptar", "--cancel-label=Cancelar", "0",
        "Ciudadana de Pruebas", "Autoridad intermedia", "31-12-2037", "tarjeta «DNI electrónico (PIN1)»",
        // A cell that starts with "-" would be taken for an option.
        "1", " -raro", "AC <b>&", "01-02-2030", "base de datos de certificados del usuario (/home/ana/.pki/nssdb)"};
    EXPECT_EQ(z.llamadas(), std::vector<argumentos>({esperados}));
  }
}

}  // namespace
