#include "general/lote.hpp"

#include <optional>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/leerjson.hpp"
#include "base/texto.hpp"
#include "general/describir.hpp"
#include "general/general.hpp"
#include "general/orden.hpp"
#include "general/peticion.hpp"

namespace velarta {

namespace {

// Only this many descriptions go into the one question; the rest are counted.
constexpr std::size_t kDescritos = 8;
// Documents of one batch at most: the one question must mean something, and
// the reply (every signature at once) must stay within reason.
constexpr std::size_t kDocumentosPorLote = 1000;

// Carries an order from the describing pass to the signing pass, so what is signed is what the
// question described, with its hash computed once.
struct elemento {
  std::string id;
  orden o;
  std::string sha256;  // of o.datos
};

// One entry of the report, its members in this order.
struct firmaLote {
  std::string ID;
  std::string Result = "SKIPPED";
  std::string Description;  // the error, for ERROR_PRE
  std::string Signature;    // standard Base64, for DONE_AND_SAVED
};

json::valor aJSON(const firmaLote& e) {
  json::valor v = json::valor::registro().con("id", e.ID).con("result", e.Result);
  if (!e.Description.empty()) v.con("description", e.Description);
  if (!e.Signature.empty()) v.con("signature", e.Signature);
  return v;
}

// Precedence is the order of the arguments: callers put the item's value first, then the batch's,
// then a fixed default if there is one.
std::string primeroNoVacio(std::initializer_list<std::string> textos) {
  for (const std::string& t : textos) {
    if (!t.empty()) return t;
  }
  return "";
}

// The search resumes after each match in the source, so text inserted from `por` is not searched
// again. `que` must not be empty: it would match at the same position forever.
std::string reemplazar(std::string_view texto, std::string_view que, std::string_view por) {
  std::string r;
  std::size_t i = 0;
  for (std::size_t j; (j = texto.find(que, i)) != std::string_view::npos; i = j + que.size()) {
    r.append(texto.substr(i, j - i)).append(por);
  }
  return r.append(texto.substr(i));
}

// The batch document read for its members: the batch's own, then each
// item's. Any other shape, or no item, is "el lote es ilegible". The readers
// point into `raiz`.
struct loteLeido {
  lectorJSON lote;
  std::vector<lectorJSON> items;
};

resultado_o<loteLeido> leerLote(const valorJSON& raiz) {
  const error ilegible("el lote es ilegible");
  auto lote = lectorJSON::leer(raiz, {{"StopOnError", tipoJSON::booleano},
                                      {"Format", tipoJSON::texto},
                                      {"Algorithm", tipoJSON::texto},
                                      {"Suboperation", tipoJSON::texto},
                                      {"Extraparams", tipoJSON::texto},
                                      {"Singlesigns", tipoJSON::lista}});
  if (!lote) return falla(ilegible);
  const std::vector<const valorJSON*> lista = lote->lista("Singlesigns");
  if (lista.size() > kDocumentosPorLote) {
    return falla(
        formato("un lote puede traer como mucho %zu documentos y este trae %zu", kDocumentosPorLote, lista.size()));
  }
  std::vector<lectorJSON> items;
  for (const valorJSON* v : lista) {
    auto item = lectorJSON::leer(*v, {{"ID", tipoJSON::texto},
                                      {"Datareference", tipoJSON::texto},
                                      {"Format", tipoJSON::texto},
                                      {"Suboperation", tipoJSON::texto},
                                      {"Extraparams", tipoJSON::texto}});
    if (!item) return falla(ilegible);
    items.push_back(std::move(*item));
  }
  if (items.empty()) return falla(ilegible);
  return loteLeido{std::move(*lote), std::move(items)};
}

// The normalised order of one item, with the batch's defaults.
resultado_o<orden> ordenDe(const lectorJSON& lote, const lectorJSON& item) {
  auto datos = deB64(item.texto("Datareference"));
  // An item's own Extraparams replace the batch's entirely; the two sets are not merged.
  auto texto = deB64(primeroNoVacio({item.texto("Extraparams"), lote.texto("Extraparams")}));
  if (!datos || !texto) return falla("el lote trae datos ilegibles");
  // Lower-casing makes "CoSign" the "cosign" that `firmarDesde` compares with. The algorithm comes
  // from the batch alone. A backslash followed by "n" in the parameters becomes a real line break
  // before they are parsed.
  orden o{minusculas(primeroNoVacio({item.texto("Suboperation"), lote.texto("Suboperation"), "sign"})),
          primeroNoVacio({item.texto("Format"), lote.texto("Format")}), lote.texto("Algorithm"),
          propiedades(reemplazar(*texto, "\\n", "\n")), std::move(*datos)};
  // Must come after the data are in place, because the format "AUTO" is resolved from their
  // content.
  o.normalizar();
  return o;
}

}  // namespace

resultado_o<loteFirmado> lote(const firmante& f, std::string_view origen, const opciones& parametros,
                              std::string_view documento, std::string_view lineaCertificado,
                              const std::function<bool(std::string_view)>& pregunta, instante ahora,
                              const reloj& despues, const medioDeSellos& sellos) {
  if (valorDe(parametros, "jsonbatch") != "true" || valorDe(parametros, "localBatchProcess") != "true") {
    return falla("los lotes que se firman en dos fases con el servidor todavía no se admiten");
  }
  auto raiz = leerJSON(documento);
  if (!raiz) return falla("el lote es ilegible");
  auto leido = leerLote(*raiz);
  if (!leido) return std::unexpected(leido.error());
  const bool pararAlFallar = leido->lote.booleano("StopOnError");

  // Every order is built and described before the one question.
  std::vector<elemento> elementos;
  std::string resumen;
  for (const lectorJSON& item : leido->items) {
    auto o = ordenDe(leido->lote, item);
    if (!o) return std::unexpected(o.error());
    if (auto n = prepararNivel(*o, sellos, ahora); !n) return std::unexpected(n.error());
    std::string sha256 = resumenDeDatos(*o);  // for the question, the signature and the log
    auto descripcion = describirTodo(f.cadena.front(), ahora, *o, sha256);
    if (!descripcion) return std::unexpected(descripcion.error());
    if (elementos.size() < kDescritos) resumen += "\n" + reemplazar(*descripcion, "\n", ". ");
    elementos.push_back({item.texto("ID"), std::move(*o), std::move(sha256)});
  }
  if (elementos.size() > kDescritos) resumen += formato("\n… y %zu más", elementos.size() - kDescritos);
  const std::string texto = std::string(origen) + "\n\nSolicita la firma de " + std::to_string(elementos.size()) +
                            " documentos a la vez:" + resumen + std::string(lineaCertificado) + "\n\n¿Firmarlos todos?";
  if (!pregunta || !pregunta(texto)) return falla(cancelado());
  // Signed when the user said yes, which may be long after the request came.
  const instante firmaEn = despues ? despues() : ahora;

  std::vector<firmaLote> entradas;
  entradas.reserve(elementos.size());
  loteFirmado hecho;
  bool fallado = false;
  for (const elemento& e : elementos) {
    firmaLote& entrada = entradas.emplace_back(firmaLote{e.id, "SKIPPED", "", ""});
    if (fallado && pararAlFallar) continue;
    auto firmado = firmar(f, firmaEn, e.o, e.sha256);
    if (!firmado) {
      fallado = true;
      entrada.Result = "ERROR_PRE";
      entrada.Description = firmado.error().texto();
      if (pararAlFallar) {
        // Nothing of a stopped batch counts: earlier signatures are withheld
        // and not logged.
        for (firmaLote& antes : entradas) {
          if (&antes != &entrada) antes = firmaLote{antes.ID, "SKIPPED", "", ""};
        }
        hecho.firmas.clear();
      }
      continue;
    }
    entrada.Result = "DONE_AND_SAVED";
    entrada.Signature = aBase64(*firmado);
    hecho.firmas.push_back(anota(*firmado, e.o, e.sha256));
  }

  json::valor lista = json::valor::lista();
  for (const firmaLote& e : entradas) lista.anadir(aJSON(e));
  const std::string informe = json::valor::mapa().con("signs", std::move(lista)).compacto();
  hecho.respuesta = respuesta({informe, f.cadena.front().der()});  // the report first: not a single signature's order
  return hecho;
}

}  // namespace velarta
