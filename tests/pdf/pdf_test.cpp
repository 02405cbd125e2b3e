#include "pdf/pdf.hpp"

#include <gtest/gtest.h>

#include "pdf/apoyo_pdf.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using velarta::pdf::clase;
using velarta::pdf::documento;

// A PDF with one more object (7) holding values of every kind.
std::string conValores() {
  const auto pdf = prueba::generarPDF({});
  return prueba::anadirActualizacion(
      pdf,
      {{7,
        "<< /Entero -12 /Real 1.50 /Cadena (a\\(b\\)) /Hex <612862 29> /Nombre /Un#20nombre /Nulo null /Verdad true "
        "/Lista [1 2 0 R (x) [/A]] /Ref 4 0 R /InfoDirecto << /Producer (pruebas de Velarta) /Title (Documento \\(de "
        "prueba\\)) >> /Dic << /Z 1 /A 2 >> >>"},
       {1, "<< /Type /Catalog /Pages 2 0 R /Extra 7 0 R >>"}},
      8);
}

TEST(LectorPDF, LeeClasesNumerosYListas) {
  const auto pdf = conValores();
  auto d = velarta::pdf::abrir(pdf);
  ASSERT_TRUE(d) << d.error().texto();
  const auto v = d->catalogo().clave("Extra");
  EXPECT_TRUE(v.esReferencia());
  EXPECT_EQ(v.numero(), 7);
  EXPECT_EQ(v.generacion(), 0);
  EXPECT_EQ(v.tipo(), clase::diccionario);
  struct caso {
    const char* clave;
    clase tipo;
  };
  for (const auto& c : std::vector<caso>{{"Entero", clase::entero},
                                         {"Real", clase::real},
                                         {"Cadena", clase::cadena},
                                         {"Hex", clase::cadena},
                                         {"Nombre", clase::nombre},
                                         {"Nulo", clase::nulo},
                                         {"Verdad", clase::booleano},
                                         {"Lista", clase::arreglo},
                                         {"Ref", clase::diccionario},
                                         {"Dic", clase::diccionario},
                                         {"InfoDirecto", clase::diccionario},
                                         {"NoEsta", clase::nulo}}) {
    SCOPED_TRACE(c.clave);
    EXPECT_EQ(v.clave(c.clave).tipo(), c.tipo);
  }
  EXPECT_EQ(v.clave("Entero").entero(), -12);
  EXPECT_DOUBLE_EQ(v.clave("Real").numeroReal(), 1.5);
  EXPECT_DOUBLE_EQ(v.clave("Entero").numeroReal(), -12);
  EXPECT_EQ(v.clave("Nombre").nombre(), "Un nombre");
  EXPECT_EQ(v.clave("Cadena").entero(), 0);
  const auto lista = v.clave("Lista");
  ASSERT_EQ(lista.largo(), 4u);
  EXPECT_TRUE(lista.elemento(1).esReferencia());
  EXPECT_EQ(lista.elemento(1).numero(), 2);
  EXPECT_FALSE(lista.elemento(0).esReferencia());
  EXPECT_TRUE(lista.elemento(9).esNulo());
  EXPECT_EQ(v.clave("Entero").largo(), 0u);
  // Nulls count as absent (ISO 32000-1, 7.3.7); keys come sorted by byte.
  EXPECT_FALSE(v.tiene("Nulo"));
  EXPECT_TRUE(v.tiene("Ref"));
  const std::vector<std::string> claves = {"Cadena", "Dic",    "Entero", "Hex", "InfoDirecto",
                                           "Lista",  "Nombre", "Real",   "Ref", "Verdad"};
  EXPECT_EQ(v.claves(), claves);
  EXPECT_TRUE(v.clave("Entero").claves().empty());
  EXPECT_TRUE(velarta::pdf::estado(*d));
}

TEST(LectorPDF, ElTextoCanonicoIgualaValoresIgualesYDistingueReferencias) {
  const auto pdf = conValores();
  auto d = velarta::pdf::abrir(pdf);
  ASSERT_TRUE(d);
  const auto v = d->catalogo().clave("Extra");
  EXPECT_EQ(v.clave("Cadena").texto(), v.clave("Hex").texto()) << "las cadenas se comparan por su contenido";
  EXPECT_EQ(v.clave("Ref").texto(), "4 0 R");
  EXPECT_EQ(v.clave("Dic").texto(), "<< /A 2 /Z 1 >>");
  EXPECT_EQ(v.clave("Lista").texto(), "[ 1 2 0 R (x) [ /A ] ]");
  EXPECT_EQ(v.clave("Nombre").texto(), "/Un#20nombre");
  EXPECT_TRUE(velarta::pdf::mismaEntrada(v.clave("Cadena"), v.clave("Hex")));
  EXPECT_FALSE(velarta::pdf::mismaEntrada(v.clave("Ref"), d->trailer().clave("Info").clave("Title")));
  // A reference and the direct value it names are not the same entry.
  EXPECT_EQ(v.clave("Ref").clave("Title").texto(), v.clave("InfoDirecto").clave("Title").texto());
  EXPECT_FALSE(velarta::pdf::mismaEntrada(v.clave("Ref"), v.clave("InfoDirecto")));
  EXPECT_TRUE(velarta::pdf::mismaEntrada(d->catalogo().clave("Extra"), d->catalogo().clave("Extra")));
  EXPECT_EQ(velarta::pdf::nombrePDF("a b#(c)"), "/a#20b#23#28c#29");
}

TEST(LectorPDF, PaginasConSuNumeroDeObjetoYElMayorNumero) {
  const auto pdf = prueba::generarPDF({.paginas = 3, .formulario = true});
  auto d = velarta::pdf::abrir(pdf);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->paginas(), 3u);
  for (std::size_t n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(d->pagina(n).numero(), static_cast<int>(3 + 2 * n));
    EXPECT_EQ(d->pagina(n).clave("Type").nombre(), "Page");
  }
  EXPECT_TRUE(d->pagina(0).esNulo());
  EXPECT_TRUE(d->pagina(4).esNulo());
  EXPECT_EQ(d->mayorObjeto(), 12);
  // A trailer Size above the highest object counts too.
  auto grande = velarta::pdf::abrir(prueba::anadirActualizacion(pdf, {{4, "<< >>"}}, 40));
  ASSERT_TRUE(grande);
  EXPECT_EQ(grande->mayorObjeto(), 39);
}

TEST(LectorPDF, LoQueNoSeAbreDaElErrorDelLector) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  const auto pdf = prueba::generarPDF({});
  struct caso {
    const char* nombre;
    std::string datos;
    std::string error;
  };
  const std::vector<caso> casos = {
      {"basura", "%PDF-1.4 nada más",
       "PDF ilegible: el archivo está incompleto o dañado: no se encuentra su tabla de referencias"},
      {"cortado", pdf.substr(0, pdf.size() - 40),
       "PDF ilegible: el archivo está incompleto o dañado: no se encuentra su tabla de referencias"},
      {"con contraseña", prueba::conQpdf(pdf, {"--encrypt", "u", "d", "256", "--"}),
       "el PDF está protegido con contraseña"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto d = velarta::pdf::abrir(c.datos);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().texto(), c.error);
  }
}

TEST(LectorPDF, UnFalloAlLeerUnObjetoQuedaAnotado) {
  auto pdf = prueba::generarPDF({});
  // Object 4 (Info) points at bytes that are no object: read only when touched.
  const auto cuatro = pdf.find("4 0 obj");
  pdf.replace(cuatro, 7, "4 0 xyz");
  auto d = velarta::pdf::abrir(pdf);
  ASSERT_TRUE(d) << d.error().texto();
  EXPECT_TRUE(velarta::pdf::estado(*d));
  const auto info = d->trailer().clave("Info");
  EXPECT_TRUE(info.claves().empty());
  const auto e = velarta::pdf::estado(*d);
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().texto().starts_with("PDF ilegible: ")) << e.error().texto();
}

}  // namespace
