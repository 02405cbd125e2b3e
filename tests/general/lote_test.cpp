/*
 * Builds batch documents as JSON text, has them signed after a single question to the user, and
 * checks both the question and the reply. A test joins items into a document, passes it through a
 * helper that records the texts asked, and then takes the reply apart into the report and the
 * signer's certificate. Signatures from the report are verified against the data they came from.
 * Refused batches must fail before the question is asked, while an item that cannot be signed is
 * reported inside a successful reply. Tests that need outside tools to read a signature start with
 * a macro for them.
 */
#include "general/lote.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/texto.hpp"
#include "cades/apoyo_cades.hpp"
#include "der/resumen.hpp"
#include "general/apoyo_sede.hpp"
#include "general/describir.hpp"
#include "general/general.hpp"
#include "general/sede.hpp"

namespace {

using namespace velarta;
using prueba::partesDe;

const std::string kOrigen = "https://sede.example.es";
// Both options must be exactly "true" for a batch to be signed here; the first test goes through
// the combinations that are refused.
const opciones kLocal = {{"jsonbatch", "true"}, {"localBatchProcess", "true"}};

// Whole seconds, the precision to which the signing time is compared later.
instante ahora() { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); }
firmante laFirma() { return prueba::laIdentidad().comoFirmante(); }
std::string b64(std::string_view s) { return aBase64(s); }
std::string sha256(std::string_view s) { return enHex(resumir(funcionHash::sha256, s)); }

// An item of a batch document.
std::string item(const std::string& id, const std::string& datos, const std::string& extra = "") {
  // `extra` is pasted in unchanged, so it must begin with a comma, and `id` is not escaped.
  // item("1", "uno") gives {"ID":"1","Datareference":"dW5v"}.
  return "{\"ID\":\"" + id + "\",\"Datareference\":\"" + b64(datos) + "\"" + extra + "}";
}

// `extra` lands at batch level, before the list, and must also begin with a comma. With no items
// the list is written as [], which is one of the refused documents.
std::string documento(const std::vector<std::string>& items, const std::string& extra = "") {
  std::string lista;
  for (const auto& i : items) lista += (lista.empty() ? "" : ",") + i;
  return "{\"Format\":\"CAdES\",\"Algorithm\":\"SHA256withRSA\"" + extra + ",\"Singlesigns\":[" + lista + "]}";
}

// lote with a question that answers `si` and records its texts.
struct llamada {
  resultado_o<loteFirmado> r;
  std::vector<std::string> preguntas;
};

// Signs with the test identity and, unless told otherwise, a yes and the local options. The
// questions are returned beside the result so that a test can tell a refusal before asking from
// one after it.
llamada firmarLote(const std::string& doc, bool si = true, const opciones& parametros = kLocal) {
  std::vector<std::string> preguntas;
  const firmante f = laFirma();
  auto r = lote(
      f, kOrigen, parametros, doc, lineaDelCertificado(f),
      [&](std::string_view t) {
        preguntas.emplace_back(t);
        return si;
      },
      ahora());
  return {std::move(r), std::move(preguntas)};
}

// The report's entries, as parsed JSON, and the reply's certificate.
nlohmann::json informeDe(const loteFirmado& l) {
  const auto partes = partesDe(l.respuesta);
  // Throwing ends the test as a failure before partes[1] is read out of range.
  if (partes.size() != 2) throw std::runtime_error("la respuesta no tiene dos partes");
  // The second part must be the DER of the first certificate in the chain, the signer's own.
  if (partes[1] != laFirma().cadena.front().der()) throw std::runtime_error("la segunda parte no es el certificado");
  return nlohmann::json::parse(partes[0]);
}

// Each of the two options alone is not enough, and the values are compared exactly: "TRUE" and "1"
// do not count. The batch itself is valid, so the error can come only from the options.
TEST(Lote, SoloLosLotesLocales) {
  const opciones casos[] = {{},
                            {{"jsonbatch", "true"}},
                            {{"localBatchProcess", "true"}},
                            {{"jsonbatch", "TRUE"}, {"localBatchProcess", "true"}},
                            {{"jsonbatch", "true"}, {"localBatchProcess", "1"}}};
  for (const auto& p : casos) {
    SCOPED_TRACE(p.size());
    const auto l = firmarLote(documento({item("1", "uno")}), true, p);
    ASSERT_FALSE(l.r);
    EXPECT_EQ(l.r.error().texto(), "los lotes que se firman en dos fases con el servidor todavía no se admiten");
    EXPECT_TRUE(l.preguntas.empty());
  }
}

// One bad element spoils the whole batch: a sound first item followed by 7, or by data that is not
// Base64, still signs nothing. Wrong structure and undecodable contents have separate errors. The
// last case is well formed but carries a role of 601 characters, which is too long to show, so it
// is refused instead of being asked about in part.
TEST(Lote, DocumentosQueNoSonUnLote) {
  const struct {
    const char* nombre;
    std::string doc;
    std::string error;
  } casos[] = {
      {"no es JSON", "{", "el lote es ilegible"},
      {"una lista", "[]", "el lote es ilegible"},
      {"sin elementos", "{\"Format\":\"CAdES\"}", "el lote es ilegible"},
      {"lista vacía", documento({}), "el lote es ilegible"},
      {"Singlesigns no es una lista", "{\"Singlesigns\":{}}", "el lote es ilegible"},
      {"un elemento que no es un objeto", documento({item("1", "uno"), "7"}), "el lote es ilegible"},
      {"un ID numérico", documento({"{\"ID\":1,\"Datareference\":\"eHl6\"}"}), "el lote es ilegible"},
      {"StopOnError como texto", documento({item("1", "uno")}, ",\"StopOnError\":\"true\""), "el lote es ilegible"},
      {"Datareference que no es Base64", documento({item("1", "uno"), "{\"ID\":\"2\",\"Datareference\":\"*\"}"}),
       "el lote trae datos ilegibles"},
      {"opciones del elemento que no son Base64", documento({item("1", "uno", ",\"Extraparams\":\"*\"")}),
       "el lote trae datos ilegibles"},
      {"opciones del lote que no son Base64", documento({item("1", "uno")}, ",\"Extraparams\":\"*\""),
       "el lote trae datos ilegibles"},
      {"una descripción que no se puede enseñar",
       documento({item(
           "1", "uno",
           ",\"Format\":\"XAdES\",\"Extraparams\":\"" + b64("signerClaimedRoles=" + std::string(601, 'r')) + "\"")}),
       "el texto que hay que añadir al documento es demasiado largo para enseñarlo"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto l = firmarLote(c.doc);
    ASSERT_FALSE(l.r);
    EXPECT_EQ(l.r.error().texto(), c.error);
    // The refusal must come before the user is bothered with a question.
    EXPECT_TRUE(l.preguntas.empty());
  }
}

TEST(Lote, MilDocumentosComoMucho) {
  // 1,000 is signed (one question); 1,001, even of empty items that would each
  // fail, is refused before anything is asked or signed.
  for (const std::size_t n : {1000u, 1001u}) {
    SCOPED_TRACE(n);
    std::vector<std::string> items;
    for (std::size_t i = 0; i < n; ++i) items.push_back(item(std::to_string(i), "d" + std::to_string(i)));
    const auto l = firmarLote(documento(items));
    if (n == 1000) {
      ASSERT_TRUE(l.r) << l.r.error().texto();
      EXPECT_EQ(l.r->firmas.size(), n);
      EXPECT_EQ(l.preguntas.size(), 1u);
      // The rest of the loop body is for the refused size.
      continue;
    }
    ASSERT_FALSE(l.r);
    EXPECT_EQ(l.r.error().texto(), "un lote puede traer como mucho 1000 documentos y este trae 1001");
    EXPECT_TRUE(l.preguntas.empty());
  }
}

// The summary line of one item, as the question shows it.
std::string lineaDe(const std::string& datos) {
  // The same order that an item inherits from the batch defaults of `documento`, so its
  // description should match the one in the question.
  orden o{"sign", "CAdES", "SHA256withRSA", {}, datos};
  o.normalizar();
  auto d = describirTodo(laFirma().cadena.front(), ahora(), o);
  std::string linea;
  // An item takes one line in the question, so a line break within its description becomes ". ".
  for (char c : *d) linea += c == '\n' ? std::string(". ") : std::string(1, c);
  return "\n" + linea;
}

TEST(Lote, UnaSolaPreguntaConOchoDescripcionesComoMucho) {
  // One item, exactly the limit and two above it. With 10 items the question shows the first eight
  // and then "… y 2 más"; with 8 there is no such line.
  for (const std::size_t n : {1u, 8u, 10u}) {
    SCOPED_TRACE(n);
    std::vector<std::string> items;
    std::string resumen;
    for (std::size_t i = 0; i < n; ++i) {
      const std::string datos = "documento " + std::to_string(i);
      items.push_back(item(std::to_string(i), datos));
      if (i < 8) resumen += lineaDe(datos);
    }
    if (n > 8) resumen += "\n… y " + std::to_string(n - 8) + " más";
    const auto l = firmarLote(documento(items));
    ASSERT_TRUE(l.r) << l.r.error().texto();
    // The whole text is compared, and as the only element, so a second question would fail too.
    // The count is always followed by "documentos", even for one.
    EXPECT_EQ(l.preguntas, std::vector<std::string>{kOrigen + "\n\nSolicita la firma de " + std::to_string(n) +
                                                    " documentos a la vez:" + resumen +
                                                    "\n\nCertificado: Ciudadana de Pruebas\n\n¿Firmarlos todos?"});
    EXPECT_EQ(l.r->firmas.size(), n);
    EXPECT_EQ(informeDe(*l.r)["signs"].size(), n);
  }
}

// Every item of a batch is signed at the moment of the one yes.
TEST(Lote, LaHoraDeLasFirmasEsLaDelSi) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();  // the signing time is read back with openssl
  const instante llegada = ahora();
  // Three minutes after the arrival, so a signature stamped with the arrival time cannot pass.
  const instante si = llegada + std::chrono::minutes(3);
  const firmante f = laFirma();
  bool preguntado = false;
  // Gets one entry for each reading of the clock, saying whether the question had been answered by
  // then.
  std::vector<bool> preguntadoAlLeerLaHora;
  const std::string extra = ",\"Extraparams\":\"" + b64("mode=implicit") + "\"";
  auto r = lote(
      f, kOrigen, kLocal, documento({item("1", "uno"), item("2", "dos")}, extra), lineaDelCertificado(f),
      [&](std::string_view) { return preguntado = true; }, llegada,
      [&] {
        preguntadoAlLeerLaHora.push_back(preguntado);
        return si;
      });
  ASSERT_TRUE(r) << r.error().texto();
  // A single true means the clock was read once for both items, and after the yes.
  EXPECT_EQ(preguntadoAlLeerLaHora, std::vector<bool>{true});
  const auto informe = informeDe(*r);
  ASSERT_EQ(informe["signs"].size(), 2u);
  for (const auto& firma : informe["signs"]) {
    EXPECT_EQ(prueba::horaDeFirmaCMS(*deBase64(firma["signature"].get<std::string>())), prueba::comoOpenSSL(si));
  }
}

TEST(Lote, UnNoEsCanceladoYNoFirmaNada) {
  const auto l = firmarLote(documento({item("1", "uno")}), false);
  ASSERT_FALSE(l.r);
  // A no fails the whole batch with the cancellation error; no report is returned with items
  // marked as skipped.
  EXPECT_TRUE(l.r.error().es(cancelado()));
  EXPECT_EQ(l.preguntas.size(), 1u);
}

TEST(Lote, SinStopOnErrorUnFalloNoDetieneElResto) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  // Item b has empty data, which makes it fail while a and c can be signed.
  const auto l = firmarLote(documento({item("a", "uno"), item("b", ""), item("c", "tres")}, ",\"StopOnError\":false"));
  ASSERT_TRUE(l.r) << l.r.error().texto();
  const auto informe = informeDe(*l.r);
  ASSERT_EQ(informe["signs"].size(), 3u);
  // The report's exact text, with the signatures it carries.
  std::vector<std::string> firmas;
  // The signatures are taken from the parsed report and put back into the expected text. That
  // comparison therefore fixes the order of the fields and the separators, and the signatures
  // themselves are verified further down.
  for (const char* id : {"a", "c"}) {
    for (const auto& e : informe["signs"]) {
      if (e["id"] == id) firmas.push_back(e["signature"].get<std::string>());
    }
  }
  ASSERT_EQ(firmas.size(), 2u);
  EXPECT_EQ(partesDe(l.r->respuesta)[0],
            "{\"signs\":[{\"id\":\"a\",\"result\":\"DONE_AND_SAVED\",\"signature\":\"" + firmas[0] +
                "\"},{\"id\":\"b\",\"result\":\"ERROR_PRE\",\"description\":\"no llegan los datos que hay que "
                "firmar\"},{\"id\":\"c\",\"result\":\"DONE_AND_SAVED\",\"signature\":\"" +
                firmas[1] + "\"}]}");
  const std::string datos[] = {"uno", "tres"};
  // The failed item leaves no entry, so index 1 belongs to item c and not to b.
  ASSERT_EQ(l.r->firmas.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(datos[i]);
    const std::string firma = *deBase64(firmas[i]);
    EXPECT_TRUE(prueba::verificarCMS(firma, datos[i]).correcta());
    EXPECT_EQ(l.r->firmas[i].Formato, "CAdES");
    // `Documento` is the hash of the data as decoded from the item, and `Firmado` the hash of the
    // signature bytes, not of their Base64.
    EXPECT_EQ(l.r->firmas[i].Documento, sha256(datos[i]));
    EXPECT_EQ(l.r->firmas[i].Firmado, sha256(firma));
  }
}

// The same items as above with the opposite setting. Item a comes before the failure and c after
// it, yet both end as SKIPPED and carry no signature. The call is still a success, because the
// report has to reach the caller.
TEST(Lote, ConStopOnErrorNadaCuenta) {
  const auto l = firmarLote(documento({item("a", "uno"), item("b", ""), item("c", "tres")}, ",\"StopOnError\":true"));
  ASSERT_TRUE(l.r) << l.r.error().texto();
  EXPECT_EQ(partesDe(l.r->respuesta)[0],
            "{\"signs\":[{\"id\":\"a\",\"result\":\"SKIPPED\"},{\"id\":\"b\",\"result\":\"ERROR_PRE\",\"description\":"
            "\"no llegan los datos que hay que firmar\"},{\"id\":\"c\",\"result\":\"SKIPPED\"}]}");
  EXPECT_TRUE(l.r->firmas.empty());
}

TEST(Lote, NombresEnMinusculasYOperaciones) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  // A signature with its document inside, so the cosigned result can be checked without supplying
  // "acta" separately.
  auto previa = firmar(laFirma(), ahora(), orden{"sign", "CAdES", "SHA256withRSA", {{"mode", "implicit"}}, "acta"});
  ASSERT_TRUE(previa);
  const std::string doc =
      "{\"format\":\"CAdES\",\"algorithm\":\"SHA256withRSA\",\"stoponerror\":true,"
      "\"singlesigns\":[{\"id\":\"firma\",\"datareference\":\"" +
      b64("hola") +
      "\"},"
      "{\"id\":\"cofirma\",\"datareference\":\"" +
      b64(*previa) + "\",\"suboperation\":\"COSIGN\"}]}";
  // The document sets stoponerror, so had either item failed the other would be SKIPPED instead of
  // done.
  const auto l = firmarLote(doc);
  ASSERT_TRUE(l.r) << l.r.error().texto();
  const auto informe = informeDe(*l.r)["signs"];
  ASSERT_EQ(informe.size(), 2u);
  EXPECT_EQ(informe[0]["result"], "DONE_AND_SAVED");
  EXPECT_EQ(informe[1]["result"], "DONE_AND_SAVED");
  // The item without operation is a signature of its data; the one that says
  // COSIGN adds a signer to the signature it carries.
  EXPECT_TRUE(
      prueba::verificarCMS(*deBase64(informe[0]["signature"].get<std::string>()), std::string("hola")).correcta());
  const std::string cofirma = *deBase64(informe[1]["signature"].get<std::string>());
  const auto v = prueba::verificarCMS(cofirma);
  EXPECT_TRUE(v.correcta()) << v.s.err;
  EXPECT_EQ(v.contenido, "acta");
  ASSERT_EQ(l.r->firmas.size(), 2u);
  // For a cosignature the recorded document is the signature that came in, not the "acta" within
  // it.
  EXPECT_EQ(l.r->firmas[1].Documento, sha256(*previa));
}

TEST(Lote, LasOpcionesDelElementoMandanYUnaBarraNPartelaLinea) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  // The batch says detached (no mode); the item's options, one text whose
  // "\n" becomes a line break, put the document inside with only the
  // signer's certificate.
  const std::string extra = ",\"Extraparams\":\"" + b64("mode=implicit\\nincludeOnlySignningCertificate=true") + "\"";
  // The second item has no options of its own, so it keeps the batch's explicit mode and its data
  // must be supplied to verify it.
  const auto l = firmarLote(
      documento({item("1", "dentro", extra), item("2", "fuera")}, ",\"Extraparams\":\"" + b64("mode=explicit") + "\""));
  ASSERT_TRUE(l.r) << l.r.error().texto();
  const auto informe = informeDe(*l.r)["signs"];
  const std::string primera = *deBase64(informe[0]["signature"].get<std::string>());
  // The last argument makes the intermediate certificate available, which this signature does not
  // carry.
  const auto dentro = prueba::verificarCMS(primera, std::nullopt, true);
  EXPECT_TRUE(dentro.correcta()) << dentro.s.err;
  EXPECT_EQ(dentro.contenido, "dentro");
  // Without the intermediate at hand its one certificate is not enough.
  EXPECT_FALSE(prueba::verificarCMS(primera).correcta());
  const auto fuera = prueba::verificarCMS(*deBase64(informe[1]["signature"].get<std::string>()), std::string("fuera"));
  EXPECT_TRUE(fuera.correcta()) << fuera.s.err;
}

}  // namespace
