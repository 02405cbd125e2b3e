// firmarDesde: the file roads' signing, reading the input in pieces and
// writing a temporary file beside the output. Whatever the road, the bytes
// are those firmar makes in memory; a file that changes on the way gives
// the clear error and no output.
#include "general/general.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "pades/apoyo_pades.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velarta;

const prueba::identidadPrueba& id() {
  static const auto i = prueba::identidadDePruebas();
  return i;
}

firmante elFirmante() { return firmante{id().clave, id().cadena, {}}; }

// 5 March 2024 09:07:01 UTC: a fixed time, so two signatures are the same bytes.
instante cuando() { return std::chrono::sys_seconds{std::chrono::seconds{1709629621}}; }

std::string patron(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return s;
}

orden ordenDe(std::string op, std::string formato, opciones p) {
  return orden{std::move(op), std::move(formato), "SHA256withRSA", std::move(p), ""};
}

std::vector<std::string> nombresEn(const fs::path& carpeta) {
  std::vector<std::string> r;
  for (const auto& e : fs::directory_iterator(carpeta)) r.push_back(e.path().filename().string());
  std::sort(r.begin(), r.end());
  return r;
}

// Signs the file `entrada` into `salida` as the command line does.
resultado_o<void> firmarArchivo(const orden& o, const fs::path& entrada, const fs::path& salida,
                                std::function<void(std::uint64_t)> trasLeer = {}) {
  auto f = fuente::abrir(entrada, std::move(trasLeer));
  if (!f) return std::unexpected(f.error());
  auto s = sumidero::haciaArchivo(prueba::disco(), salida);
  if (!s) return std::unexpected(s.error());
  if (auto r = firmarDesde(elFirmante(), cuando(), o, *f, *s); !r) return r;
  return s->terminar();
}

// An XML signature with its random identifiers, and the values that cover
// them, masked: what is left is what the file road decides.
std::string sinAzar(const std::string& firma) {
  static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  static const std::regex valor("<ds:(DigestValue|SignatureValue)([^>]*)>[^<]*<");
  return std::regex_replace(std::regex_replace(firma, uuid, "U"), valor, "<ds:$1$2>V<");
}

std::string sobre(const std::string& texto) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<solicitud><asunto>" + texto + "</asunto></solicitud>\n";
}

TEST(FirmarDesdeArchivo, LosBytesSonLosDeLaFirmaEnMemoria) {
  const prueba::carpetaTemporal t;
  const std::string pdf = prueba::generarPDF({.paginas = 3});
  const std::string grande = patron((3 << 20) + 17);  // more than three reading pieces
  // A signature to co-sign, attached and detached.
  auto adjunta = firmar(elFirmante(), cuando(), [&] {
    auto o = ordenDe("sign", "CAdES", {{"mode", "implicit"}});
    o.datos = grande;
    return o;
  }());
  auto separada = firmar(elFirmante(), cuando(), [&] {
    auto o = ordenDe("sign", "CAdES", {});
    o.datos = grande;
    return o;
  }());
  ASSERT_TRUE(adjunta && separada);
  const opciones sello = {{"signaturePage", "-1"},
                          {"signaturePositionOnPageLowerLeftX", "50"},
                          {"signaturePositionOnPageLowerLeftY", "50"},
                          {"signaturePositionOnPageUpperRightX", "250"},
                          {"signaturePositionOnPageUpperRightY", "100"},
                          {"layer2Text", "Firmado por $$SUBJECTCN$$"}};
  struct caso {
    const char* nombre;
    orden o;
    std::string datos;
    bool xml = false;  // random identifiers inside
  };
  const caso casos[] = {
      {"CAdES separada", ordenDe("sign", "CAdES", {}), grande},
      {"CAdES adjunta", ordenDe("sign", "CAdES", {{"mode", "implicit"}}), grande},
      {"CAdES adjunta con política y SHA-512",
       ordenDe("sign", "CAdES", {{"expPolicy", "FirmaAGE18"}, {"mode", "implicit"}}), "pocos datos"},
      {"CAdES adjunta de un byte", ordenDe("sign", "CAdES", {{"mode", "implicit"}}), "x"},
      {"cofirma de una adjunta", ordenDe("cosign", "CAdES", {}), *adjunta},
      {"cofirma de una separada", ordenDe("cosign", "CAdES", {}), *separada},
      {"PAdES invisible", ordenDe("sign", "PAdES", {}), pdf},
      {"PAdES con sello", ordenDe("sign", "PAdES", sello), pdf},
      {"XAdES envuelta", ordenDe("sign", "XAdES Enveloped", {}), sobre("beca"), true},
      {"AUTO de un PDF", ordenDe("sign", "AUTO", {}), pdf},
      {"AUTO de un XML con blancos delante", ordenDe("sign", "AUTO", {}), "\n \t" + sobre("ayuda"), true},
      {"AUTO de un binario", ordenDe("sign", "AUTO", {}), grande},
      {"AUTO de algo que empieza por < sin ser XML", ordenDe("sign", "AUTO", {}), "<no es xml"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    orden enMemoria = c.o;
    enMemoria.datos = c.datos;
    const auto esperado = firmar(elFirmante(), cuando(), enMemoria);
    ASSERT_TRUE(esperado) << esperado.error().texto();
    prueba::escribir(t / "entrada", c.datos);
    const auto r = firmarArchivo(c.o, t / "entrada", t / "salida");
    ASSERT_TRUE(r) << r.error().texto();
    const std::string escrito = prueba::leer(t / "salida");
    if (c.xml) {
      EXPECT_EQ(sinAzar(escrito), sinAzar(*esperado));
    } else {
      EXPECT_TRUE(escrito == *esperado) << "the file road wrote other bytes";
    }
    EXPECT_EQ(nombresEn(t.ruta()), (std::vector<std::string>{"entrada", "salida"}));
  }
}

TEST(FirmarDesdeArchivo, UnArchivoTruncadoMientrasSeFirmaNoDejaSalida) {
  const prueba::carpetaTemporal t;
  const std::string grande = patron(3 << 20);
  auto adjunta = firmar(elFirmante(), cuando(), [&] {
    auto o = ordenDe("sign", "CAdES", {{"mode", "implicit"}});
    o.datos = grande;
    return o;
  }());
  ASSERT_TRUE(adjunta);
  struct caso {
    const char* nombre;
    orden o;
    std::string datos;
  };
  const caso casos[] = {
      {"CAdES adjunta", ordenDe("sign", "CAdES", {{"mode", "implicit"}}), grande},
      {"CAdES separada", ordenDe("sign", "CAdES", {}), grande},
      {"cofirma", ordenDe("cosign", "CAdES", {}), *adjunta},
      {"AUTO de un binario", ordenDe("sign", "AUTO", {}), grande},
      {"XAdES leída entera", ordenDe("sign", "XAdES", {}), sobre(std::string(3 << 20, 'a'))},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    prueba::escribir(t / "entrada", c.datos);
    // Another process cuts the file to half once the first large piece is read.
    bool cortado = false;
    const auto r = firmarArchivo(c.o, t / "entrada", t / "salida", [&](std::uint64_t leido) {
      if (!cortado && leido >= 1 << 20) fs::resize_file(t / "entrada", c.datos.size() / 2);
      cortado = cortado || leido >= 1 << 20;
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texto(), "el archivo ha cambiado mientras se firmaba");
    EXPECT_EQ(nombresEn(t.ruta()), std::vector<std::string>{"entrada"});
  }
}

TEST(FirmarDesdeArchivo, UnPDFTruncadoMientrasSeCopiaNoDejaSalida) {
  const prueba::carpetaTemporal t;
  // A page whose content stream is larger than a reading piece.
  const std::string pdf = prueba::generarPDF({.catalogoExtra = "/Relleno (" + std::string(3 << 20, 'r') + ")"});
  prueba::escribir(t / "entrada", pdf);
  const auto r = firmarArchivo(ordenDe("sign", "PAdES", {}), t / "entrada", t / "salida", [&](std::uint64_t leido) {
    if (leido == 1 << 20) fs::resize_file(t / "entrada", pdf.size() - 1000);
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto(), "el archivo ha cambiado mientras se firmaba");
  EXPECT_EQ(nombresEn(t.ruta()), std::vector<std::string>{"entrada"});
}

TEST(FirmarDesdeArchivo, UnArchivoQueCreceAlFinalNoDejaSalida) {
  const prueba::carpetaTemporal t;
  const std::string datos = patron(5000);
  prueba::escribir(t / "entrada", datos);
  // Every byte is read as announced, and then the file grows: the
  // signature would be of a version that no longer exists.
  const auto r = firmarArchivo(ordenDe("sign", "CAdES", {}), t / "entrada", t / "salida",
                               [&](std::uint64_t) { fs::resize_file(t / "entrada", datos.size() + 10); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto(), "el archivo ha cambiado mientras se firmaba");
  EXPECT_EQ(nombresEn(t.ruta()), std::vector<std::string>{"entrada"});
}

}  // namespace
