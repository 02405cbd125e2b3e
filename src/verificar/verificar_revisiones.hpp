// One revision of a PDF read mostly through its last revision: an object
// whose cross-reference entry is the same in both stands on the same bytes
// of the file, so it is the same object and is parsed once, in the last
// revision's reader, for every earlier revision. Only what an update
// changed is read in the revision's own reader. A 1,000-page document with
// four updates is then walked once, not once per revision.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/fuente.hpp"
#include "pdf/pdf.hpp"

namespace velarta {

// Where each object of a revision stands (its cross-reference entries),
// sorted by object number and generation: a document of a thousand pages
// has thousands, looked up many times for every update.
class entradasPDF final {
 public:
  using entrada = pdf::documento::entrada;
  entradasPDF() = default;
  explicit entradasPDF(std::vector<entrada> e);
  // The entry of object `n` `g`, or null.
  const entrada* buscar(int n, int g) const;
  bool contiene(int n, int g) const { return buscar(n, g) != nullptr; }
  std::vector<entrada>::const_iterator begin() const { return e_.begin(); }
  std::vector<entrada>::const_iterator end() const { return e_.end(); }
  // The order they are kept in.
  static bool antes(const entrada& a, const entrada& b) {
    return std::pair{a.numero, a.generacion} < std::pair{b.numero, b.generacion};
  }

 private:
  std::vector<entrada> e_;
};
entradasPDF entradasDe(const pdf::documento& d);

// Whether object `n` `g` stands in the same place in two revisions: the
// same offset, or the same place in an object stream that stands in the
// same place itself.
bool mismoLugar(const entradasPDF& a, const entradasPDF& b, int n, int g);

// What an update did to the objects of the revision before it, by their
// entries: those it wrote anew somewhere else, and those it added.
struct objetosDeLaActualizacion {
  std::vector<std::pair<int, int>> reescritos, nuevos;
};
objetosDeLaActualizacion objetosDe(const entradasPDF& viejas, const entradasPDF& nuevas);

// The file's bytes read in windows of 64 KiB, for looking at many small
// objects one after another without a read each.
class ventanaDeBytes final {
 public:
  explicit ventanaDeBytes(const fuente& f) : f_(f) {}
  // Up to `n` bytes at `desde` (fewer at the end of the file, none when
  // they cannot be read); valid until the next call.
  std::string_view leer(std::uint64_t desde, std::size_t n);

 private:
  const fuente& f_;
  std::string bloque_;
  std::uint64_t inicio_ = 0;
};

class vistaDeRevision final {
 public:
  // All must outlive the view; `bytes` may be null (every object is then
  // read by the PDF reader).
  vistaDeRevision(const pdf::documento& propia, const entradasPDF& entradasPropias, const pdf::documento& ultima,
                  const entradasPDF& entradasUltima, ventanaDeBytes* bytes = nullptr)
      : propia_(propia), ep_(entradasPropias), ultima_(ultima), eu_(entradasUltima), bytes_(bytes) {}

  // Object `n` `g` of this revision (null when it does not define it).
  pdf::valor objeto(int n, int g) const;
  // `v` with a reference followed in this revision; a direct value as it
  // is. With `leidos`, the object read is added there.
  pdf::valor seguir(const pdf::valor& v, std::vector<std::pair<int, int>>* leidos = nullptr) const;
  const entradasPDF& entradas() const { return ep_; }
  const pdf::documento& propia() const { return propia_; }
  const pdf::documento& ultima() const { return ultima_; }
  ventanaDeBytes* bytes() const { return bytes_; }

 private:
  const pdf::documento& propia_;
  const entradasPDF& ep_;
  const pdf::documento& ultima_;
  const entradasPDF& eu_;
  ventanaDeBytes* bytes_;
};

// One page of a revision and what its annotations are, with every object
// read to know it (the page, an indirect Annots array, the annotations,
// their appearance dictionaries).
struct paginaPDF {
  std::pair<int, int> ref;  // the page's object number and generation
  std::vector<std::pair<int, int>> leidos;
  std::vector<int> anotaciones;  // the annotations the page lists
  std::vector<int> apariencias;  // their appearance streams
  int lista = 0;                 // an indirect Annots array, or 0
  bool leida = false;            // the four above are filled
};

// The pages of a revision in order (ISO 32000-1, 7.7.3.2: a node with Kids
// is a Pages node, any other a page), and what their annotations are.
struct paginasPDF {
  std::pair<int, int> raiz{0, 0};
  std::vector<std::pair<int, int>> nodos;  // the Pages nodes and indirect Kids arrays
  std::vector<paginaPDF> paginas;
  std::set<int> listasDeAnotaciones, anotaciones, apariencias;  // of every page, once anotar() ran
  bool anotada = false;
};

// The pages of the revision `v` reads, the tree walked without reading
// what each page holds: a kid whose bytes show a dictionary with nothing
// that could write a Kids entry is a page without being parsed. With
// `siguiente`, those of the next revision (whose entries are
// `entradasSiguiente`): a tree whose nodes the update between them left
// alone is taken from it, and only the pages it wrote anew are looked at.
// Nothing when the tree reaches a node twice, names a kid that is no
// dictionary (an object not written yet), or nests deeper than any
// document does.
std::optional<paginasPDF> paginasDe(const vistaDeRevision& v, const paginasPDF* siguiente = nullptr,
                                    const entradasPDF* entradasSiguiente = nullptr);

// Reads what each page of `p` holds (its annotations and their
// appearances) and fills the sets of every page; once.
void anotar(const vistaDeRevision& v, paginasPDF& p);

// The appearance streams of a widget or annotation `w` (AP's N, D, R: a
// stream or a dictionary of streams), each level read through `v`; with
// `leidos`, the objects read are added there.
void aparienciasDe(const vistaDeRevision& v, const pdf::valor& w, std::vector<int>& salida,
                   std::vector<std::pair<int, int>>* leidos = nullptr);

// Fields nest (ISO 32000-1, 12.7.3.1); deeper trees are not walked.
constexpr int kProfundidadDeCampos = 32;

// Whether `campo` (or a field it inherits from) is a signature field.
bool esDeFirma(const pdf::valor& campo);

// What one later update did to the revision before it.
struct clasificacion {
  std::set<std::string> que;       // "una firma", "una anotación"…
  std::vector<std::string> otros;  // the objects of any other change
};

// A revision as the comparison reads it; its pages walked when asked for.
struct revisionLeida {
  const pdf::documento& doc;
  const entradasPDF& entradas;
  const vistaDeRevision& vista;
  std::function<const std::optional<paginasPDF>&()> paginas;
  // The same with what the pages hold read (anotar); null for a broken tree.
  std::function<const paginasPDF*()> anotadas;
};

// What the update from revision `r0` to `r1` did.
clasificacion clasificar(const revisionLeida& r0, const revisionLeida& r1);

// The revisions of one PDF, each opened once, read through the last one.
class revisiones {
 public:
  explicit revisiones(const fuente& f) : f_(f), ventana_(f) {}
  // The file up to `fin` opened as a PDF (the revision that ends there).
  resultado_o<const pdf::documento*> hasta(std::uint64_t fin) {
    if (auto i = abiertas_.find(fin); i != abiertas_.end()) return &i->second.doc;
    auto d = pdf::abrirPorPartes(
        [this, fin](unsigned long long desde, char* destino, std::size_t n) {
          if (desde + n > fin) return false;
          auto b = f_.leer(desde, n);
          if (!b || b->size() != n) return false;
          std::copy(b->begin(), b->end(), destino);
          return true;
        },
        fin);
    if (!d) return std::unexpected(d.error());
    auto& a = abiertas_.emplace(fin, abierta{std::move(*d), {}, std::nullopt, std::nullopt}).first->second;
    a.entradas = entradasDe(a.doc);
    return &a.doc;
  }
  // Where the file's revisions end (the last at its length), for leida().
  void fijarFines(std::vector<std::uint64_t> fines) { fines_ = std::move(fines); }
  // The revision that ends at `fin` read through the last one. Errors: the opening's.
  resultado_o<revisionLeida> leida(std::uint64_t fin) {
    auto a = abrirVista(fin);
    if (!a) return std::unexpected(a.error());
    return revisionLeida{(*a)->doc, (*a)->entradas, *(*a)->vista,
                         [this, fin]() -> const std::optional<paginasPDF>& { return paginasHasta(fin); },
                         [this, fin]() -> const paginasPDF* {
                           paginasHasta(fin);
                           auto& a = abiertas_.at(fin);
                           if (!*a.paginas) return nullptr;
                           anotar(*a.vista, **a.paginas);
                           return &**a.paginas;
                         }};
  }
  // The pages of the revision that ends at `fin`, taken from the next
  // revision's where the update between them left them alone: the last is
  // walked first, the others from it (without recursion: a file may end many).
  const std::optional<paginasPDF>& paginasHasta(std::uint64_t fin) {
    std::vector<std::uint64_t> camino{fin};
    for (auto i = std::upper_bound(fines_.begin(), fines_.end(), fin); i != fines_.end() && *i < f_.largo(); ++i)
      camino.push_back(*i);
    if (fin < f_.largo()) camino.push_back(f_.largo());
    const abierta* despues = nullptr;
    for (auto i = camino.rbegin(); i != camino.rend(); ++i) {
      auto a = abrirVista(*i);
      if (!a) {
        despues = nullptr;
        continue;
      }
      if (!(*a)->paginas)
        (*a)->paginas = despues && *despues->paginas ? paginasDe(*(*a)->vista, &**despues->paginas, &despues->entradas)
                                                     : paginasDe(*(*a)->vista);
      despues = *a;
    }
    return *abiertas_.at(fin).paginas;
  }
  // What the update from `desde` to `hasta` did, worked out once for every
  // signature before it.
  const clasificacion& cambio(std::uint64_t desde, std::uint64_t hasta, const revisionLeida& a,
                              const revisionLeida& b) {
    auto i = hechas_.find({desde, hasta});
    if (i == hechas_.end()) i = hechas_.emplace(std::pair{desde, hasta}, clasificar(a, b)).first;
    return i->second;
  }

 private:
  struct abierta {
    pdf::documento doc;
    entradasPDF entradas;
    std::optional<vistaDeRevision> vista;
    std::optional<std::optional<paginasPDF>> paginas;
  };
  resultado_o<abierta*> abrirVista(std::uint64_t fin) {
    if (auto u = hasta(f_.largo()); !u) return std::unexpected(u.error());
    if (auto d = hasta(fin); !d) return std::unexpected(d.error());
    auto& a = abiertas_.at(fin);
    const auto& u = abiertas_.at(f_.largo());
    if (!a.vista) a.vista.emplace(a.doc, a.entradas, u.doc, u.entradas, &ventana_);
    return &a;
  }
  std::map<std::pair<std::uint64_t, std::uint64_t>, clasificacion> hechas_;
  const fuente& f_;
  ventanaDeBytes ventana_;
  std::map<std::uint64_t, abierta> abiertas_;
  std::vector<std::uint64_t> fines_;
};

}  // namespace velarta
