// Reading an earlier revision of a PDF through the last one (see the header).
#include "verificar/verificar_revisiones.hpp"

#include <algorithm>

namespace velarta {

namespace {

// Page trees are shallow (a balanced tree of a million pages is a few
// levels); deeper nesting is no document's.
constexpr std::size_t kProfundidadDePaginas = 64;

}  // namespace

entradasPDF entradasDe(const pdf::documento& d) {
  entradasPDF r;
  for (const auto& e : d.objetos()) r[{e.numero, e.generacion}] = e;
  return r;
}

bool mismoLugar(const entradasPDF& a, const entradasPDF& b, int n, int g) {
  const auto x = a.find({n, g}), y = b.find({n, g});
  if (x == a.end() || y == b.end() || x->second.lugar != y->second.lugar) return false;
  return x->second.flujo == 0 || mismoLugar(a, b, x->second.flujo, 0);
}

pdf::valor vistaDeRevision::objeto(int n, int g) const {
  if (&propia_ != &ultima_ && mismoLugar(ep_, eu_, n, g)) return ultima_.objeto(n, g);
  if (!ep_.contains({n, g})) return pdf::valor();
  return propia_.objeto(n, g);
}

pdf::valor vistaDeRevision::seguir(const pdf::valor& v, std::vector<std::pair<int, int>>* leidos) const {
  if (!v.esReferencia()) return v;
  if (leidos) leidos->emplace_back(v.numero(), v.generacion());
  return objeto(v.numero(), v.generacion());
}

void aparienciasDe(const vistaDeRevision& v, const pdf::valor& w, std::vector<int>& salida,
                   std::vector<std::pair<int, int>>* leidos) {
  const auto ap = v.seguir(w.clave("AP"), leidos);
  for (const char* k : {"N", "D", "R"}) {
    const auto a = ap.clave(k);
    const auto estados = v.seguir(a, leidos);
    if (a.esReferencia()) salida.push_back(a.numero());
    // A dictionary of appearance states, each a stream.
    if (estados.tipo() != pdf::clase::diccionario) continue;
    for (const auto& e : estados.claves())
      if (estados.clave(e).esReferencia()) salida.push_back(estados.clave(e).numero());
  }
}

namespace {

paginaPDF leerPagina(const vistaDeRevision& v, std::pair<int, int> ref) {
  paginaPDF p{ref, {ref}, {}, {}, 0};
  const auto nodo = v.objeto(ref.first, ref.second);
  const auto entrada = nodo.clave("Annots");
  if (entrada.esReferencia()) p.lista = entrada.numero();
  const auto annots = v.seguir(entrada, &p.leidos);
  for (std::size_t i = 0; i < annots.largo(); ++i) {
    const auto x = annots.elemento(i);
    if (!x.esReferencia()) continue;
    p.anotaciones.push_back(x.numero());
    aparienciasDe(v, v.seguir(x, &p.leidos), p.apariencias, &p.leidos);
  }
  return p;
}

std::pair<int, int> raizDe(const vistaDeRevision& v) {
  const auto raiz = v.seguir(v.propia().catalogo()).clave("Pages");
  return {raiz.numero(), raiz.generacion()};
}

std::optional<paginasPDF> recorrer(const vistaDeRevision& v) {
  paginasPDF r;
  r.raiz = raizDe(v);
  if (r.raiz.first == 0) return r;
  std::set<std::pair<int, int>> vistos{r.raiz};
  // Depth first, the kids left to right: the order of the pages.
  std::vector<std::pair<std::pair<int, int>, std::size_t>> pendientes{{r.raiz, 0}};
  while (!pendientes.empty()) {
    const auto [ref, nivel] = pendientes.back();
    pendientes.pop_back();
    const auto nodo = v.objeto(ref.first, ref.second);
    // A kid that names no dictionary in this revision (an object not yet
    // written) is a broken tree: a later update could fill it with a page.
    if (!nodo.esDiccionario()) return std::nullopt;
    const auto kids = nodo.clave("Kids");
    std::vector<std::pair<int, int>> leidos;
    const auto hijos = v.seguir(kids, &leidos);
    if (!hijos.esArreglo()) {
      if (nivel > 0) r.paginas.push_back(leerPagina(v, ref));  // a root without kids has no pages
      continue;
    }
    if (nivel >= kProfundidadDePaginas) return std::nullopt;
    r.nodos.push_back(ref);
    r.nodos.insert(r.nodos.end(), leidos.begin(), leidos.end());
    for (std::size_t i = hijos.largo(); i-- > 0;) {
      const auto h = hijos.elemento(i);
      if (!h.esReferencia()) continue;
      if (!vistos.insert({h.numero(), h.generacion()}).second) return std::nullopt;
      pendientes.push_back({{h.numero(), h.generacion()}, nivel + 1});
    }
  }
  return r;
}

// The next revision's pages, where this update left the tree alone.
std::optional<paginasPDF> derivar(const vistaDeRevision& v, const paginasPDF& siguiente,
                                  const entradasPDF& entradasSiguiente) {
  const auto igual = [&](const std::pair<int, int>& o) {
    return mismoLugar(v.entradas(), entradasSiguiente, o.first, o.second);
  };
  if (raizDe(v) != siguiente.raiz || !igual(siguiente.raiz)) return std::nullopt;
  for (const auto& n : siguiente.nodos)
    if (!igual(n)) return std::nullopt;
  paginasPDF r;
  r.raiz = siguiente.raiz;
  r.nodos = siguiente.nodos;
  for (const auto& p : siguiente.paginas) {
    if (std::all_of(p.leidos.begin(), p.leidos.end(), igual)) {
      r.paginas.push_back(p);
      continue;
    }
    // A page this update wrote anew (or added) must be a page here too.
    const auto o = v.objeto(p.ref.first, p.ref.second);
    if (!o.esDiccionario() || v.seguir(o.clave("Kids")).esArreglo()) return std::nullopt;
    r.paginas.push_back(leerPagina(v, p.ref));
  }
  return r;
}

}  // namespace

std::optional<paginasPDF> paginasDe(const vistaDeRevision& v, const paginasPDF* siguiente,
                                    const entradasPDF* entradasSiguiente) {
  std::optional<paginasPDF> r;
  if (siguiente && entradasSiguiente) r = derivar(v, *siguiente, *entradasSiguiente);
  if (!r) r = recorrer(v);
  if (!r) return r;
  for (const auto& p : r->paginas) {
    if (p.lista) r->listasDeAnotaciones.insert(p.lista);
    r->anotaciones.insert(p.anotaciones.begin(), p.anotaciones.end());
    r->apariencias.insert(p.apariencias.begin(), p.apariencias.end());
  }
  return r;
}

}  // namespace velarta
