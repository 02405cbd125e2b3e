/*
 * Checks how a signing order's names and options are turned into what the signer uses: the format
 * name, the hash, the signature policy and the file extensions. Most tests are tables of cases run
 * through one function, each case traced by its input or name. Normalising changes an order in
 * place, so it is run twice to show that the second pass leaves the result alone. Functions that
 * can refuse return either a value or an error whose exact text is compared.
 */
#include "general/orden.hpp"

#include <gtest/gtest.h>

namespace {

using velarta::funcionHash;
using velarta::opciones;
using velarta::orden;
using velarta::politica;

// Only the fields that matter to normalising vary; the operation and the algorithm are fixed to
// valid values.
orden ordenCon(std::string formato, std::string datos = "datos", opciones p = {}) {
  orden o;
  o.op = "sign";
  o.formato = std::move(formato);
  o.algoritmo = "SHA256withRSA";
  o.p = std::move(p);
  o.datos = std::move(datos);
  return o;
}

// A name is recognised in any case, and an unknown one is just upper-cased. After "xades " the
// rest goes, upper-cased, into the `format` option, unless that option already has text: an empty
// one is replaced. "Adobe PDF" means PAdES but "PDF" alone does not.
TEST(Normalizar, DaElNombreCanonicoDelFormato) {
  struct caso {
    const char* formato;
    std::string datos;
    opciones p;
    const char* esperado;
    opciones pEsperadas;
  };
  // The bytes that decide are "%PDF-", in capitals and with the hyphen.
  const std::string pdf = "%PDF-1.7\n%…";
  // AUTO looks at the data. "%PDF-" gives PAdES, well-formed XML gives FacturaE when its root is
  // named Facturae, with or without a prefix, and XAdES otherwise. The remaining cases fall to
  // CAdES: plain or empty data, a broken "<a><b></a>" and XML with a DOCTYPE.
  const caso casos[] = {
      {"cades", "x", {}, "CAdES", {}},
      {"CAdES", "x", {}, "CAdES", {}},
      {"pades", "x", {}, "PAdES", {}},
      {"Adobe PDF", "x", {}, "PAdES", {}},
      {"PDF", "x", {}, "PDF", {}},
      {"xades", "x", {}, "XAdES", {}},
      {"facturae", "x", {}, "FacturaE", {}},
      {"CAdES-BES", "x", {}, "CADES-BES", {}},
      {"cádes", "x", {}, "CÁDES", {}},
      // Full upper-casing: "ß" and the ligatures take their multi-letter forms.
      {"straße", "x", {}, "STRASSE", {}},
      {"xades ﬁrmada", "x", {}, "XAdES", {{"format", "XAdES FIRMADA"}}},
      {"a\xFF", "x", {}, "A\xFF", {}},
      {"", "x", {}, "", {}},
      {"xades detached", "x", {}, "XAdES", {{"format", "XAdES DETACHED"}}},
      {"XAdES Enveloped", "x", {}, "XAdES", {{"format", "XAdES ENVELOPED"}}},
      {"xades detached", "x", {{"format", "XAdES Enveloped"}}, "XAdES", {{"format", "XAdES Enveloped"}}},
      {"xades detached", "x", {{"format", ""}}, "XAdES", {{"format", "XAdES DETACHED"}}},
      {"xades foo", "x", {}, "XAdES", {{"format", "XAdES FOO"}}},
      {"xades ", "x", {}, "XAdES", {{"format", "XAdES "}}},
      {"xadesdetached", "x", {}, "XADESDETACHED", {}},
      {"auto", pdf, {}, "PAdES", {}},
      {"Auto", pdf, {}, "PAdES", {}},
      {"AUTO", "%PDF-", {}, "PAdES", {}},
      {"AUTO", "%PDF", {}, "CAdES", {}},
      {"AUTO", "%pdf-1.4", {}, "CAdES", {}},
      {"AUTO", "un texto cualquiera", {}, "CAdES", {}},
      {"AUTO", "", {}, "CAdES", {}},
      {"AUTO", "<fe:Facturae xmlns:fe=\"http://www.facturae.es/Facturae/2014/v3.2.1/Facturae\"/>", {}, "FacturaE", {}},
      {"AUTO", "<Facturae/>", {}, "FacturaE", {}},
      {"AUTO", "<facturae/>", {}, "XAdES", {}},
      {"AUTO", "<?xml version=\"1.0\"?>\n<documento><a>1</a></documento>", {}, "XAdES", {}},
      {"AUTO", "<!DOCTYPE a><a/>", {}, "CAdES", {}},
      {"AUTO", "<a><b></a>", {}, "CAdES", {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.formato) + " / " + c.datos.substr(0, 30));
    orden o = ordenCon(c.formato, c.datos, c.p);
    o.normalizar();
    EXPECT_EQ(o.formato, c.esperado);
    EXPECT_EQ(o.p, c.pEsperadas);
    // Detection only reads the data; the bytes to be signed must stay as they came.
    EXPECT_EQ(o.datos, c.datos);
    // A second pass changes nothing.
    orden otra = o;
    otra.normalizar();
    EXPECT_EQ(otra.formato, o.formato);
    EXPECT_EQ(otra.p, o.p);
  }
}

TEST(MayusculasCompletas, LasFormasDeVariasLetrasSoloParaLoQueNoEsMayuscula) {
  struct caso {
    const char* texto;
    const char* esperado;
  };
  const caso casos[] = {
      {"auto", "AUTO"}, {"sí", "SÍ"},     {"straße", "STRASSE"}, {"ẞ", "ẞ"},  // already upper case: stays
      {"İ", "İ"},                                       // its case folding has two characters, but it is upper case
      {"ǅ", "Ǆ"},                                       // title case with a one-letter mapping
      {"ŉ", "ʼN"},      {"ﬃ", "FFI"},     {"ᾳ", "ΑΙ"},  // Greek with iota subscript
      {"ᾈ", "ἈΙ"},                                      // the same in title case
      {"ǰ", "J̌"},       {"\xC3", "\xC3"},               // a cut sequence stays as its byte
      {"", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    // The expected texts can be longer than the input, as "ß" becomes "SS", so the result cannot
    // be written over the original letter by letter.
    EXPECT_EQ(velarta::mayusculasCompletas(c.texto), c.esperado);
  }
}

// Hyphens and case are ignored and one "withRSA" at the end is optional, so "S-H-A-5-1-2" is
// SHA-512. A second "withRSA", a space, another key type or SHA-1 is refused.
TEST(HashDe, ReconoceLosNombresDeAlgoritmo) {
  struct caso {
    const char* nombre;
    // Empty when the name must be refused.
    std::optional<funcionHash> h;
  };
  const caso casos[] = {
      {"SHA256withRSA", funcionHash::sha256},
      {"sha-256", funcionHash::sha256},
      {"SHA-512withRSA", funcionHash::sha512},
      {"SHA384", funcionHash::sha384},
      {"sha384WITHrsa", funcionHash::sha384},
      {"S-H-A-5-1-2", funcionHash::sha512},
      {"SHA1withRSA", std::nullopt},
      {"SHA256withECDSA", std::nullopt},
      {"WITHRSA", std::nullopt},
      {"", std::nullopt},
      {"SHA256withRSAwithRSA", std::nullopt},
      {"SHA256 withRSA", std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = velarta::hashDe(c.nombre);
    if (c.h) {
      ASSERT_TRUE(r) << r.error().texto();
      EXPECT_EQ(*r, *c.h);
    } else {
      ASSERT_FALSE(r);
      // The error quotes the name as it was given, not a cleaned form of it.
      EXPECT_EQ(r.error().texto(), std::string("algoritmo no admitido: ") + c.nombre);
    }
  }
}

// A built-in policy named by `expPolicy` wins over an explicit one. An explicit policy needs
// identifier, hash and algorithm: with an identifier but either of the others absent or empty it
// is an error, while a hash without an identifier means no policy.
TEST(PoliticaDe, DaLaPoliticaQuePidenLasOpciones) {
  const std::string sha1 = "http://www.w3.org/2000/09/xmldsig#sha1";
  const politica age{"urn:oid:2.16.724.1.3.1.1.2.1.9", sha1,
                     "G7roucf600+f03r/o0bAOQ6WAs0=", "https://sede.administracion.gob.es/politica_de_firma_anexo_1.pdf",
                     ""};
  const std::string url18 = "http://administracionelectronica.gob.es/es/ctt/politicafirma/politica_firma_AGE_v1_8.pdf";
  // The two forms of version 1.8 differ only in the hash. This one is expected for XAdES and the
  // next for CAdES, PAdES and also FacturaE.
  const politica age18xml{"urn:oid:2.16.724.1.3.1.1.2.1.8", sha1, "V8lVVNGDCPen6VELRD1Ja8HARFk=", url18, ""};
  const politica age18{"urn:oid:2.16.724.1.3.1.1.2.1.8", sha1, "7SxX3erFuH31TvAw9LZ70N7p1vA=", url18, ""};
  const opciones explicita = {
      {"policyIdentifier", "1.2.3"}, {"policyIdentifierHash", "aGFzaA=="}, {"policyIdentifierHashAlgorithm", "sha256"}};
  opciones conTodo = explicita;
  conTodo["policyQualifier"] = "https://x.invalid/p.pdf";
  conTodo["policyDescription"] = "la mía";
  // Holds both kinds of policy at once, to show which is used.
  opciones ageYExplicita = explicita;
  ageYExplicita["expPolicy"] = "FirmaAGE";

  struct caso {
    const char* nombre;
    opciones p;
    const char* formato;
    // Empty together with an empty `error` means that the call succeeds and finds no policy.
    std::optional<politica> pol;
    std::string error;
  };
  const caso casos[] = {
      {"sin opciones", {}, "CAdES", std::nullopt, ""},
      {"FirmaAGE", {{"expPolicy", "FirmaAGE"}}, "CAdES", age, ""},
      {"FirmaAGE en XAdES", {{"expPolicy", "FirmaAGE"}}, "XAdES", age, ""},
      {"FirmaAGE18 en XAdES", {{"expPolicy", "FirmaAGE18"}}, "XAdES", age18xml, ""},
      {"FirmaAGE18 en CAdES", {{"expPolicy", "FirmaAGE18"}}, "CAdES", age18, ""},
      {"FirmaAGE18 en PAdES", {{"expPolicy", "FirmaAGE18"}}, "PAdES", age18, ""},
      {"FirmaAGE18 en FacturaE", {{"expPolicy", "FirmaAGE18"}}, "FacturaE", age18, ""},
      {"la integrada gana a la explícita", ageYExplicita, "CAdES", age, ""},
      {"firmaage en minúsculas",
       {{"expPolicy", "firmaage"}},
       "CAdES",
       std::nullopt,
       "política de firma desconocida: firmaage"},
      {"expPolicy vacía no cuenta", {{"expPolicy", ""}}, "CAdES", std::nullopt, ""},
      {"explícita", explicita, "CAdES", politica{"1.2.3", "sha256", "aGFzaA==", "", ""}, ""},
      {"explícita con dirección y descripción", conTodo, "CAdES",
       politica{"1.2.3", "sha256", "aGFzaA==", "https://x.invalid/p.pdf", "la mía"}, ""},
      {"hash sin identificador", {{"policyIdentifierHash", "aGFzaA=="}}, "CAdES", std::nullopt, ""},
      {"identificador sin hash",
       {{"policyIdentifier", "1.2.3"}, {"policyIdentifierHashAlgorithm", "sha256"}},
       "CAdES",
       std::nullopt,
       "la política de firma llega incompleta"},
      {"identificador sin algoritmo",
       {{"policyIdentifier", "1.2.3"}, {"policyIdentifierHash", "aGFzaA=="}, {"policyIdentifierHashAlgorithm", ""}},
       "CAdES",
       std::nullopt,
       "la política de firma llega incompleta"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = velarta::politicaDe(c.p, c.formato);
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().texto(), c.error);
      // There is no policy to look at after a refusal.
      continue;
    }
    ASSERT_TRUE(r) << r.error().texto();
    // `r` is a result that holds an optional, so success and the presence of a policy are checked
    // apart; the fields below need both.
    ASSERT_EQ(r->has_value(), c.pol.has_value());
    // Both sides are known to be empty here, and the double dereference below would have nothing
    // to read.
    if (!c.pol) continue;
    EXPECT_EQ((*r)->id, c.pol->id);
    EXPECT_EQ((*r)->alg, c.pol->alg);
    EXPECT_EQ((*r)->hash, c.pol->hash);
    EXPECT_EQ((*r)->url, c.pol->url);
    EXPECT_EQ((*r)->desc, c.pol->desc);
  }
}

// The first extension of a list is the default, so the order within it matters and the vectors are
// compared whole. The size check rules out formats beyond the four named.
TEST(Extensiones, CadaFormatoConSuExtensionPorDefectoPrimero) {
  const auto& t = velarta::extensiones();
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t.at("PAdES"), (std::vector<std::string>{".pdf"}));
  EXPECT_EQ(t.at("XAdES"), (std::vector<std::string>{".xsig", ".xml"}));
  EXPECT_EQ(t.at("FacturaE"), (std::vector<std::string>{".xsig", ".xml"}));
  EXPECT_EQ(t.at("CAdES"), (std::vector<std::string>{".csig", ".p7s", ".p7m"}));
}

}  // namespace
