// Reading an earlier revision of a PDF through the last one (see the header).
#include "verificar/verificar_revisiones.hpp"

#include <algorithm>

namespace velarta {

namespace {

// Page trees are shallow (a balanced tree of a million pages is a few
// levels); deeper nesting is no document's.
constexpr std::size_t kProfundidadDePaginas = 64;
// What is read of a page's bytes to tell it from a Pages node; a larger
// page object is left to the PDF reader.
constexpr std::size_t kMaximoDePagina = 4096;
// The window the file is read in.
constexpr std::uint64_t kVentana = 64 * 1024;

}  // namespace

entradasPDF::entradasPDF(std::vector<entrada> e) : e_(std::move(e)) {
  std::sort(e_.begin(), e_.end(), antes);
  // One entry per object (the reader gives each once; a guard all the same).
  e_.erase(std::unique(e_.begin(), e_.end(),
                       [](const entrada& a, const entrada& b) { return !antes(a, b) && !antes(b, a); }),
           e_.end());
}

const entradasPDF::entrada* entradasPDF::buscar(int n, int g) const {
  const entrada clave{n, g, 0, 0};
  const auto i = std::lower_bound(e_.begin(), e_.end(), clave, antes);
  return i != e_.end() && i->numero == n && i->generacion == g ? &*i : nullptr;
}

entradasPDF entradasDe(const pdf::documento& d) { return entradasPDF(d.objetos()); }

bool mismoLugar(const entradasPDF& a, const entradasPDF& b, int n, int g) {
  const auto *x = a.buscar(n, g), *y = b.buscar(n, g);
  if (!x || !y || x->lugar != y->lugar) return false;
  return x->flujo == 0 || mismoLugar(a, b, x->flujo, 0);
}

objetosDeLaActualizacion objetosDe(const entradasPDF& viejas, const entradasPDF& nuevas) {
  objetosDeLaActualizacion r;
  // Both sorted: one walk side by side.
  auto i = viejas.begin();
  for (const auto& e : nuevas) {
    while (i != viejas.end() && entradasPDF::antes(*i, e)) ++i;
    if (i == viejas.end() || entradasPDF::antes(e, *i)) {
      r.nuevos.emplace_back(e.numero, e.generacion);
    } else if (i->lugar != e.lugar || (e.flujo != 0 && !mismoLugar(viejas, nuevas, e.flujo, 0))) {
      r.reescritos.emplace_back(e.numero, e.generacion);
    }
  }
  return r;
}

pdf::valor vistaDeRevision::objeto(int n, int g) const {
  if (&propia_ != &ultima_ && mismoLugar(ep_, eu_, n, g)) return ultima_.objeto(n, g);
  if (!ep_.contiene(n, g)) return pdf::valor();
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

std::string_view ventanaDeBytes::leer(std::uint64_t desde, std::size_t n) {
  if (desde >= f_.largo()) return {};
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, f_.largo() - desde));
  if (const auto m = f_.enMemoria()) return m->substr(static_cast<std::size_t>(desde), n);
  if (desde < inicio_ || desde + n > inicio_ + bloque_.size()) {
    auto b = f_.leer(desde, std::max<std::uint64_t>(n, std::min<std::uint64_t>(kVentana, f_.largo() - desde)));
    if (!b) return {};
    bloque_ = std::move(*b);
    inicio_ = desde;
  }
  return std::string_view(bloque_).substr(static_cast<std::size_t>(desde - inicio_), n);
}

namespace {

paginaPDF leerPagina(const vistaDeRevision& v, std::pair<int, int> ref) {
  paginaPDF p{ref, {ref}, {}, {}, 0, true};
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

enum class nodoDeArbol { hoja, rama, roto };

// A page told from its bytes alone (ISO 32000-1, 7.3.10: "N G obj" then
// the dictionary, then "endobj"), when they hold nothing that could hide a
// Kids entry from a plain look: no literal string or comment (which could
// hold an "endobj" that is not the end), no "#" escape (which could write
// the name otherwise), no stream, no "/Kids" at all. A hexadecimal string
// holds only hexadecimal digits. Nothing otherwise: the PDF reader judges it.
std::optional<nodoDeArbol> porSusBytes(ventanaDeBytes& bytes, std::uint64_t lugar, std::pair<int, int> ref) {
  const std::string cabecera = std::to_string(ref.first) + " " + std::to_string(ref.second) + " obj";
  const std::string_view t = bytes.leer(lugar, kMaximoDePagina);
  if (!t.starts_with(cabecera)) return std::nullopt;
  const auto fin = t.find("endobj", cabecera.size());
  if (fin == std::string_view::npos) return std::nullopt;
  std::string_view cuerpo = t.substr(cabecera.size(), fin - cabecera.size());
  const auto blanco = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; };
  while (!cuerpo.empty() && blanco(cuerpo.front())) cuerpo.remove_prefix(1);
  while (!cuerpo.empty() && blanco(cuerpo.back())) cuerpo.remove_suffix(1);
  if (!cuerpo.starts_with("<<") || !cuerpo.ends_with(">>")) return std::nullopt;
  if (cuerpo.find_first_of("(%#") != std::string_view::npos) return std::nullopt;
  if (cuerpo.find("/Kids") != std::string_view::npos || cuerpo.find("stream") != std::string_view::npos)
    return std::nullopt;
  return nodoDeArbol::hoja;
}

// What kid `ref` is in this revision: a page, a Pages node, or nothing
// the revision holds.
nodoDeArbol tipoDeNodo(const vistaDeRevision& v, std::pair<int, int> ref) {
  const auto* e = v.entradas().buscar(ref.first, ref.second);
  if (!e || (e->lugar == 0 && e->flujo == 0)) return nodoDeArbol::roto;
  if (e->flujo == 0 && e->lugar > 0 && v.bytes())
    if (const auto r = porSusBytes(*v.bytes(), static_cast<std::uint64_t>(e->lugar), ref)) return *r;
  const auto o = v.objeto(ref.first, ref.second);
  if (!o.esDiccionario()) return nodoDeArbol::roto;
  return v.seguir(o.clave("Kids")).esArreglo() ? nodoDeArbol::rama : nodoDeArbol::hoja;
}

std::optional<paginasPDF> recorrer(const vistaDeRevision& v) {
  paginasPDF r;
  r.raiz = raizDe(v);
  if (r.raiz.first == 0) return r;
  std::set<std::pair<int, int>> vistos{r.raiz};
  // Depth first, the kids left to right: the order of the pages. Only the
  // Pages nodes are read; the root is one whatever its bytes say.
  std::vector<std::pair<std::pair<int, int>, std::size_t>> pendientes{{r.raiz, 0}};
  while (!pendientes.empty()) {
    const auto [ref, nivel] = pendientes.back();
    pendientes.pop_back();
    if (nivel > 0) {
      const auto tipo = tipoDeNodo(v, ref);
      if (tipo == nodoDeArbol::roto) return std::nullopt;
      if (tipo == nodoDeArbol::hoja) {
        r.paginas.push_back(paginaPDF{ref, {}, {}, {}, 0, false});
        continue;
      }
    }
    const auto nodo = v.objeto(ref.first, ref.second);
    if (!nodo.esDiccionario()) return std::nullopt;
    std::vector<std::pair<int, int>> leidos;
    const auto hijos = v.seguir(nodo.clave("Kids"), &leidos);
    if (!hijos.esArreglo()) continue;  // a root without kids has no pages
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
  r.paginas.reserve(siguiente.paginas.size());
  for (const auto& p : siguiente.paginas) {
    if (igual(p.ref)) {
      // What it holds is read again for this revision when asked for.
      r.paginas.push_back(paginaPDF{p.ref, {}, {}, {}, 0, false});
      continue;
    }
    // A page this update wrote anew (or added) must be a page here too.
    if (tipoDeNodo(v, p.ref) != nodoDeArbol::hoja) return std::nullopt;
    r.paginas.push_back(paginaPDF{p.ref, {}, {}, {}, 0, false});
  }
  return r;
}

}  // namespace

std::optional<paginasPDF> paginasDe(const vistaDeRevision& v, const paginasPDF* siguiente,
                                    const entradasPDF* entradasSiguiente) {
  std::optional<paginasPDF> r;
  if (siguiente && entradasSiguiente) r = derivar(v, *siguiente, *entradasSiguiente);
  if (!r) r = recorrer(v);
  return r;
}

void anotar(const vistaDeRevision& v, paginasPDF& p) {
  if (p.anotada) return;
  p.anotada = true;
  for (auto& pagina : p.paginas) {
    if (!pagina.leida) pagina = leerPagina(v, pagina.ref);
    if (pagina.lista) p.listasDeAnotaciones.insert(pagina.lista);
    p.anotaciones.insert(pagina.anotaciones.begin(), pagina.anotaciones.end());
    p.apariencias.insert(pagina.apariencias.begin(), pagina.apariencias.end());
  }
}

}  // namespace velarta
