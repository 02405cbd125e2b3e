/*
 * Tests the comparison that decides whether an updated PDF still shows what the old one did, by
 * feeding it updates written by hand. The fixture keeps one base PDF; a test gives a map from
 * object number to object text, comprobar appends it as an update whose catalog is object 15, and
 * mismoPDF answers with success or with a message naming the change. The list and key comparisons,
 * unoMas and mismasClaves, are also called directly on loose values.
 */
#include "pades/pades_interno.hpp"

#include <gtest/gtest.h>

#include "pades/apoyo_pades.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// The appearance check on hand-made updates of a PDF, without the signer.
class Apariencia : public ::testing::Test {
 protected:
  std::string base = prueba::generarPDF(
      {.paginas = 2, .anotaciones = 3, .formulario = true, .catalogoExtra = "/Names << /Dests 3 0 R /JS 4 0 R >>"});
  // Objects 1-4, pages 5-8, annotations 9-11, field 12, form 13.
  std::string widget = "<< /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /FT /Sig /T (Signature 1) >>";
  // The defaults make a catalog that passes: the Names of the base and its field 12 followed by
  // the new field 14. A case spoils one argument and leaves the others alone.
  std::string catalogo(const std::string& names = "<< /Dests 3 0 R /JS 4 0 R >>",
                       const std::string& campos = "[12 0 R 14 0 R]", const std::string& extra = "") {
    return "<< /Type /Catalog /Pages 2 0 R /Names " + names +
           " /AcroForm << /DA (/Helv 0 Tf 0 g) "
           "/NeedAppearances true /Fields " +
           campos + " /SigFlags 3 >> " + extra + ">>";
  }
  // Page 5 as a visible signature leaves it: the old annotations 9 to 11 first, then the new
  // widget 14.
  std::string pagina(const std::string& annots = "[9 0 R 10 0 R 11 0 R 14 0 R]") {
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
           "/Contents 6 0 R /Annots " +
           annots + " >>";
  }
  // Adds the widget as object 14, which emplace does only when the map has no 14 of its own.
  // `tamano` is one more than the highest object number: 16 while the catalog is the last object,
  // 17 when a case also writes object 16.
  velarta::resultado_o<void> comprobar(const std::map<int, std::string>& objetos, bool visible, int tamano = 16) {
    auto d = velarta::pdf::abrir(base);
    EXPECT_TRUE(d);
    auto todos = objetos;
    todos.emplace(14, widget);
    return velarta::mismoPDF(*d, prueba::anadirActualizacion(base, todos, tamano, "15 0 R"), visible, 1);
  }
};

TEST_F(Apariencia, LoQueAnadeUnaFirmaPasa) {
  EXPECT_TRUE(comprobar({{15, catalogo()}}, false));
  EXPECT_TRUE(comprobar({{15, catalogo()}, {5, pagina()}}, true));
  // The form written direct where it was an indirect object, and Version 1.5 added.
  EXPECT_TRUE(comprobar({{15, catalogo("<< /Dests 3 0 R /JS 4 0 R >>", "[12 0 R 14 0 R]", "/Version /1.5 ")}}, false));
}

TEST_F(Apariencia, CadaCambioDaSuMensaje) {
  // Five characters longer than the 40 that the message keeps.
  const std::string largo(45, 'K');
  struct caso {
    const char* nombre;
    std::map<int, std::string> objetos;
    bool visible;
    std::string error;
  };
  // insert(2, ...) puts the new key right after the opening "<<", so the rest of the catalog stays
  // as in the update that passes.
  const std::vector<caso> casos = {
      {"Names pierde una entrada", {{15, catalogo("<< /Dests 3 0 R >>")}}, false, "cambia \"Names\""},
      {"el catálogo gana una clave",
       {{15, catalogo().insert(2, "/OpenAction 5 0 R ")}},
       false,
       "cambia \"OpenAction\""},
      {"una clave larga se corta a 40",
       {{15, catalogo().insert(2, "/" + largo + " 1 ")}},
       false,
       "cambia \"" + largo.substr(0, 40) + "\""},
      {"el formulario cambia",
       {{15, catalogo().replace(catalogo().find("true"), 4, "false")}},
       false,
       "cambia \"NeedAppearances\""},
      {"dos campos más",
       {{15, catalogo("<< /Dests 3 0 R /JS 4 0 R >>", "[12 0 R 14 0 R 14 0 R]")}},
       false,
       "cambia la lista de campos o de anotaciones"},
      {"ningún campo más",
       {{15, catalogo("<< /Dests 3 0 R /JS 4 0 R >>", "[12 0 R]")}},
       false,
       "cambia la lista de campos o de anotaciones"},
      {"el campo nuevo delante",
       {{15, catalogo("<< /Dests 3 0 R /JS 4 0 R >>", "[14 0 R 12 0 R]")}},
       false,
       "cambia un campo o una anotación"},
      {"una página menos",
       {{15, catalogo()}, {2, "<< /Type /Pages /Kids [5 0 R] /Count 1 >>"}},
       false,
       "cambia el número de páginas"},
      {"el widget delante en la página",
       {{15, catalogo()}, {5, pagina("[14 0 R 9 0 R 10 0 R 11 0 R]")}},
       true,
       "cambia un campo o una anotación"},
      {"la página pierde una anotación",
       {{15, catalogo()}, {5, pagina("[9 0 R 10 0 R 14 0 R]")}},
       true,
       "cambia la lista de campos o de anotaciones"},
      {"la página cambia de objeto",
       {{15, catalogo()}, {2, "<< /Type /Pages /Kids [16 0 R 7 0 R] /Count 2 >>"}, {16, pagina()}},
       true,
       "cambia la página del sello"},
      {"la página cambia otra entrada",
       {{15, catalogo()}, {5, pagina().replace(pagina().find("612"), 3, "600")}},
       true,
       "cambia \"MediaBox\""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = comprobar(c.objetos, c.visible, 17);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texto(), c.error);
  }
}

TEST_F(Apariencia, LaVersionDelCatalogoViejoSeConserva) {
  // comprobar reads `base` when it is called, so replacing it here is enough. The new objects keep
  // the numbers 14 and 15 although this PDF ends at 8.
  base = prueba::generarPDF({.formulario = true, .catalogoExtra = "/Version /1.6"});
  // Objects 1-4, page 5-6, field 7, form 8.
  const auto con = [](const std::string& version) {
    return "<< /Type /Catalog /Pages 2 0 R " + version +
           "/AcroForm << /DA (/Helv 0 Tf 0 g) /NeedAppearances true "
           "/Fields [7 0 R 14 0 R] /SigFlags 3 >> >>";
  };
  EXPECT_TRUE(comprobar({{15, con("/Version /1.6 ")}}, false));
  // Neither a higher Version nor a missing one is accepted once the old catalog has its own.
  for (const auto& otra : {std::string("/Version /1.7 "), std::string("")}) {
    SCOPED_TRACE(otra);
    const auto r = comprobar({{15, con(otra)}}, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texto(), "cambia Version");
  }
}

TEST(ListasYClaves, UnoMasYMismasClavesSobreValoresSueltos) {
  const auto pdf =
      prueba::anadirActualizacion(prueba::generarPDF({}),
                                  {{7, "<< /A [1 2] /B [1 2 3] /C [1 5 3] /D 5 /E << /X 1 >> /F << /X 1 /Y 2 >> >>"},
                                   {1, "<< /Type /Catalog /Pages 2 0 R /P 7 0 R >>"}},
                                  8);
  auto d = velarta::pdf::abrir(pdf);
  ASSERT_TRUE(d);
  const auto v = d->catalogo().clave("P");
  EXPECT_TRUE(velarta::unoMas(v.clave("A"), v.clave("B")));
  // D is the number 5 and no list, which gives the same message as a list of the wrong length.
  EXPECT_TRUE(velarta::unoMas(v.clave("D"), velarta::pdf::valor()).error().texto() ==
              "cambia la lista de campos o de anotaciones");
  // C is one longer than A, as it should be, but has 5 where A has 2, so it is the element that
  // fails and not the length.
  EXPECT_EQ(velarta::unoMas(v.clave("A"), v.clave("C")).error().texto(), "cambia un campo o una anotación");
  EXPECT_EQ(velarta::unoMas(v.clave("B"), v.clave("A")).error().texto(), "cambia la lista de campos o de anotaciones");
  EXPECT_TRUE(velarta::mismasClaves({}, v.clave("E"), v.clave("E")));
  EXPECT_EQ(velarta::mismasClaves({}, v.clave("E"), v.clave("F")).error().texto(), "cambia \"Y\"");
  // The keys named in the first argument may differ; without "Y" there, the line above fails on
  // it.
  EXPECT_TRUE(velarta::mismasClaves({"Y"}, v.clave("E"), v.clave("F")));
  // A value without keys compares as an empty dictionary.
  EXPECT_TRUE(velarta::mismasClaves({}, v.clave("D"), v.clave("NoEsta")));
}

}  // namespace
