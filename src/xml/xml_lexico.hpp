// The raw XML tokenizer under the reader: splits UTF-8 markup into tokens
// without resolving namespaces and without matching start and end tags, and
// tells after each token how many input bytes it has consumed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace velarta {

enum class claseFicha {
  inicio,       // start tag (an empty-element tag gives `inicio`, then `fin`)
  fin,          // end tag
  texto,        // character data, CDATA content included
  comentario,   // <!-- … -->
  instruccion,  // <?destino datos?>
  directiva,    // any other <! … > construct (DOCTYPE, ENTITY …)
};

struct atributoFicha {
  std::string_view prefijo;  // views into the tokenized bytes
  std::string_view local;
  // The value between the quotes as written, and whether reading rewrote it
  // (references expanded, CR LF and CR read as LF) into `propio`.
  std::string_view crudo;
  bool reescrito = false;
  std::string propio;

  // The value as XML reads it: a view into the tokenized bytes when nothing
  // had to be rewritten, into `propio` otherwise.
  std::string_view valor() const { return reescrito ? std::string_view(propio) : crudo; }
};

// One token. Views into the tokenized bytes stay valid while those bytes do;
// those into the token's own strings, until the next token is read into it.
struct ficha {
  claseFicha clase = claseFicha::texto;
  // Element name for `inicio` and `fin` (split at a single inner colon), the
  // target for `instruccion` (in `local`).
  std::string_view prefijo;
  std::string_view local;
  std::vector<atributoFicha> atributos;  // `inicio` only, in order
  bool vacio = false;                    // `inicio` written as an empty-element tag
  // `texto`: the characters (references expanded, line ends as LF);
  // `instruccion`: the data after the white space that follows the target;
  // `directiva`: what stands between "<!" and the final '>'. A view into the
  // tokenized bytes when reading rewrote nothing, into `propio` otherwise.
  std::string_view texto;
  std::string propio;  // the rewritten characters, when there are any
};

class lexico final {
 public:
  // Tokenizes `datos` (UTF-8), which must outlive the tokens.
  explicit lexico(std::string_view datos) : datos_(datos) {}

  // Reads the next token into `f`. Gives false at the end of the input.
  // Errors: "XML mal formado en el byte %d: %s" with the offset where the
  // fault was seen and what it is (invalid UTF-8, a character XML does not
  // allow, a bad name, an unknown entity, an unclosed construct, an XML
  // declaration without version, out of place or whose version is not 1.0,
  // a name Namespaces in XML does not allow …).
  resultado_o<bool> siguiente(ficha& f);

  // Refuses, with "XML con demasiados atributos", a document whose tags
  // hold more than `n` attributes in all (namespace declarations included),
  // as soon as the attribute past the limit is read. 0: no limit.
  void limitarAtributos(std::size_t n) { limiteAtributos_ = n; }

  // With `si`, character data that references or line ends rewrite is
  // checked but not built: its `texto` is then empty, a view into `propio`,
  // for a caller that keeps the text as written (textoEscrito).
  void textosSinCopia(bool si) { sinCopia_ = si; }

  // Input bytes consumed by the tokens read so far.
  std::size_t consumidos() const { return pos_; }

 private:
  resultado_o<bool> etiquetaInicio(ficha& f);
  resultado_o<bool> etiquetaFin(ficha& f);
  resultado_o<bool> instruccionProceso(ficha& f);
  resultado_o<bool> marcaExclamacion(ficha& f);
  resultado_o<bool> textoHasta(ficha& f);
  resultado_o<void> valorAtributo(char comilla, atributoFicha& a);
  resultado_o<void> referencia(std::string& salida);
  resultado_o<void> pasarNoComun(char c);
  resultado_o<char> saltarComunes();
  resultado_o<void> reescribir(char c, bool& reescrito, std::string& propio, std::size_t tramo);
  resultado_o<void> hasta(std::string_view terminador, ficha* f, bool comentario);
  resultado_o<std::string_view> nombre();
  bool saltarEspacios();
  std::unexpected<error> mal(std::size_t donde, const std::string& que) const;
  std::unexpected<error> nombreSinEspacios(std::size_t donde, std::string_view n) const;

  std::string_view datos_;
  std::size_t pos_ = 0;
  bool cierrePendiente_ = false;  // an empty-element tag still owes its end token
  std::string_view prefijoPendiente_, localPendiente_;
  std::size_t limiteAtributos_ = 0, atributosLeidos_ = 0;
  bool sinCopia_ = false;
};

// Attribute-value normalisation (XML 1.0 §3.3.3): a literal tab, CR or LF in
// an attribute value reads as a space, the same characters written as
// character references stay. The tokenizer keeps them, so when the raw text
// of a start tag (`crudo`) holds any of them, the tag is rewritten (CR LF,
// then CR, LF and tab, to one space) and tokenized again alone, and its
// values replace those of `f` (a value that reads the same keeps its view
// into the original bytes). Errors: the tokenizer's, "etiqueta XML
// ilegible" when the second reading disagrees with the first.
resultado_o<void> enUnaLinea(ficha& f, std::string_view crudo);

}  // namespace velarta
