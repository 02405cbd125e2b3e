// One revision of a PDF read mostly through its last revision: an object
// whose cross-reference entry is the same in both stands on the same bytes
// of the file, so it is the same object and is parsed once, in the last
// revision's reader, for every earlier revision. Only what an update
// changed is read in the revision's own reader. A 1,000-page document with
// four updates is then walked once, not once per revision.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "pdf/pdf.hpp"

namespace velarta {

// Where each object of a revision stands (its cross-reference entries).
using entradasPDF = std::map<std::pair<int, int>, pdf::documento::entrada>;
entradasPDF entradasDe(const pdf::documento& d);

// Whether object `n` `g` stands in the same place in two revisions: the
// same offset, or the same place in an object stream that stands in the
// same place itself.
bool mismoLugar(const entradasPDF& a, const entradasPDF& b, int n, int g);

class vistaDeRevision final {
 public:
  // All four must outlive the view.
  vistaDeRevision(const pdf::documento& propia, const entradasPDF& entradasPropias, const pdf::documento& ultima,
                  const entradasPDF& entradasUltima)
      : propia_(propia), ep_(entradasPropias), ultima_(ultima), eu_(entradasUltima) {}

  // Object `n` `g` of this revision (null when it does not define it).
  pdf::valor objeto(int n, int g) const;
  // `v` with a reference followed in this revision; a direct value as it
  // is. With `leidos`, the object read is added there.
  pdf::valor seguir(const pdf::valor& v, std::vector<std::pair<int, int>>* leidos = nullptr) const;
  const entradasPDF& entradas() const { return ep_; }
  const pdf::documento& propia() const { return propia_; }
  const pdf::documento& ultima() const { return ultima_; }

 private:
  const pdf::documento& propia_;
  const entradasPDF& ep_;
  const pdf::documento& ultima_;
  const entradasPDF& eu_;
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
};

// The pages of a revision in order (ISO 32000-1, 7.7.3.2: a node with Kids
// is a Pages node, any other a page), and what their annotations are.
struct paginasPDF {
  std::pair<int, int> raiz{0, 0};
  std::vector<std::pair<int, int>> nodos;  // the Pages nodes and indirect Kids arrays
  std::vector<paginaPDF> paginas;
  std::set<int> listasDeAnotaciones, anotaciones, apariencias;  // of every page
};

// The pages of the revision `v` reads. With `siguiente`, those of the next
// revision (whose entries are `entradasSiguiente`), a tree whose nodes no
// update changed is taken from it and only the pages the update touched
// are read again. Nothing when the tree reaches a node twice or nests
// deeper than any document does.
std::optional<paginasPDF> paginasDe(const vistaDeRevision& v, const paginasPDF* siguiente = nullptr,
                                    const entradasPDF* entradasSiguiente = nullptr);

// The number (from 1) of page `ref` of the revision `v` reads, found from
// the page up through its Parent entries, each parent listing it among its
// Kids, to the catalog's Pages; nothing when it is not a page of that tree.
// The pages before it are counted by the Count of the Pages nodes beside
// the path: a number for the verdict's text, never a decision.
std::optional<std::size_t> numeroDePagina(const vistaDeRevision& v, std::pair<int, int> ref);

// The appearance streams of a widget or annotation `w` (AP's N, D, R: a
// stream or a dictionary of streams), each level read through `v`; with
// `leidos`, the objects read are added there.
void aparienciasDe(const vistaDeRevision& v, const pdf::valor& w, std::vector<int>& salida,
                   std::vector<std::pair<int, int>>* leidos = nullptr);

}  // namespace velarta
