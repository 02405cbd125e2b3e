// A strict XML reader that keeps what Canonical XML and the XAdES signer
// need: element names with their prefixes as written, the namespace
// declarations of each element, the other attributes, text and processing
// instructions; plus the raw text of the root element and the offset of its
// end tag, so that a signature can be inserted without re-writing the
// document. Comments, the XML declaration and CDATA markup are not kept.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/codificacion.hpp"
#include "base/error.hpp"

namespace velarta {

// Namespace bindings: prefix → namespace name; the key "" is the default
// namespace (an empty value undeclares it).
using espaciosXML = std::map<std::string, std::string, std::less<>>;

// A set of bindings that is never modified once built, so it is shared
// freely: between a node and its children, and between threads.
using ambitoXML = std::shared_ptr<const espaciosXML>;

// A processing instruction: its target and its data (after the white space
// that follows the target; may be empty).
struct instruccion {
  std::string_view destino;
  std::string_view datos;
};

// An attribute other than a namespace declaration. `valor` is the value
// after reference expansion and attribute-value normalisation (XML 1.0 §3.3.3).
struct atributo {
  std::string_view prefijo;  // "" when none
  std::string_view local;
  std::string_view valor;
};

struct nodo;

// Character data as the document wrote it, whose references and line ends
// are still to be read: the reader keeps such a text as a view instead of a
// copy, as a document of long texts with a few references in each would
// otherwise cost its texts twice. Already checked by the reader;
// `anadirTexto` gives what it reads as.
struct textoEscrito {
  std::string_view crudo;
};

// Appends to `salida` the text `t` reads as (references expanded, CR LF and
// CR as LF).
void anadirTexto(std::string& salida, const textoEscrito& t);

// One content item of an element: a child element, a text (UTF-8, as it
// reads, or as it was written), or a processing instruction.
using hijo = std::variant<nodo*, std::string_view, const instruccion*, textoEscrito>;

// One element. Its names, values, texts and children are views and pointers:
// into the document that `leerXML` made (see `documento`), or, for a node made
// by hand, into whatever its maker keeps alive for as long as it is used.
struct nodo {
  // The parent element, or nullptr for a root. Not owning: whoever sets it
  // (to place a parsed tree inside another context) keeps the parent alive
  // for as long as this node is used.
  nodo* padre = nullptr;
  std::string_view prefijo;  // as written, "" when none
  std::string_view local;
  // The declarations written on this element (xmlns and xmlns:p), or nullptr
  // when it has none. Never in `atributos`.
  ambitoXML espacios;
  std::vector<velarta::atributo> atributos;  // in document order
  std::vector<hijo> hijos;                   // in document order

  // The bindings in scope at this element: this element's declarations laid
  // over its ancestors' (up through `padre`). Shares the parent's map when
  // this element declares nothing.
  ambitoXML ambito() const;

  // `alcance` (never null) with this element's declarations laid over it:
  // `alcance` itself when the element declares nothing, otherwise a new map.
  ambitoXML sobre(const ambitoXML& alcance) const;

  // The first element in document order of the subtree rooted here (this one
  // included) for which `predicado` holds, or nullptr.
  const nodo* buscar(const std::function<bool(const nodo&)>& predicado) const;

  // The value of the first attribute without prefix whose local name is
  // `nombre`, or "" when there is none. A view into the tree.
  std::string_view atributo(std::string_view nombre) const;

  // The direct text children joined in order (not the text of child elements).
  std::string texto() const;
};

// What a read document owns: its elements, the attribute values, CDATA
// sections and processing instructions that reading had to rewrite
// (references expanded, line ends or attribute white space normalised;
// everything else, character data included, is a view into the UTF-8 bytes),
// and those bytes unless they were borrowed. Defined where the reader builds it.
struct almacenXML;

// One parsed document. Copying it is cheap and shares the tree.
struct documento {
  nodo* raiz = nullptr;             // owned by `almacen`
  std::vector<instruccion> antes;   // processing instructions before the root
  std::vector<instruccion> detras;  // processing instructions after the root
  // The UTF-8 form of the input (converted from its declared encoding, a
  // copy of it, the bytes handed over, or the caller's own when borrowed).
  std::string_view utf8;
  // The root element's text, from the '<' of its start tag to the '>' that
  // ends it, inside `utf8`.
  std::string_view crudo;
  // Offset in the input as given (before conversion) of the '<' of the root's
  // end tag; -1 when the root is one empty-element tag.
  long long cierre = -1;
  // Keeps every view and pointer above valid while any copy of the document
  // lives (the caller's bytes excepted, for `leerXMLPrestado`).
  std::shared_ptr<almacenXML> almacen;
};

// The encoding that the XML declaration names when the input must be
// converted, or std::nullopt for UTF-8 (also when there is no declaration,
// or the input does not begin exactly with "<?xml"). Errors: "declaración
// XML sin cerrar", "declaración XML mal formada", "codificación no
// admitida: %s" (the value as written), and codificacion::porEtiqueta's own.
resultado_o<std::optional<codificacion>> codificacionDe(std::string_view datos);

// True when the declaration names "us-ascii" (in any case): read as
// windows-1252, as the WHATWG table says, but a reader that takes the label
// at its word refuses every byte above 0x7F.
bool declaraASCII(std::string_view datos);

// Reads a whole document. Refuses documents with a DOCTYPE, more than 1000
// nested levels, more than 1,048,576 elements or as many attributes in all
// (namespace declarations included), and what is not well formed under XML
// 1.0 and Namespaces in XML (the tokenizer's errors, and two attributes of a
// tag with one expanded name).
// Errors: "no es un XML", "XML con demasiados elementos o niveles",
// "XML con demasiados atributos", "XML mal formado en el byte %d: dos
// atributos con el mismo nombre expandido: %s y %s",
// "atributo repetido: %s", "más de un elemento raíz", "texto fuera del
// elemento raíz", "no se firman XML con DOCTYPE", "etiqueta de cierre
// inesperada: %s", "etiqueta XML ilegible", "XML incompleto", those of
// codificacionDe and of the conversion, and the tokenizer's own
// ("XML mal formado en el byte %d: …"). Keeps no reference to `datos`.
resultado_o<documento> leerXML(std::string_view datos);

// The same, taking `datos` over: when no conversion is needed the document
// keeps these very bytes as `utf8` instead of a copy (so `utf8` is then also
// the input as given).
resultado_o<documento> leerXML(std::string&& datos);
inline resultado_o<documento> leerXML(const char* datos) { return leerXML(std::string_view(datos)); }

// The same, borrowing `datos`: when no conversion is needed the document's
// views point into `datos` itself, which the caller keeps alive and unchanged
// for as long as the document (or a copy of it) is used. For a caller that
// reads bytes it holds anyway, so that they are not held twice.
resultado_o<documento> leerXMLPrestado(std::string_view datos);
// A temporary string would be gone before the document is used.
resultado_o<documento> leerXMLPrestado(std::string&& datos) = delete;
inline resultado_o<documento> leerXMLPrestado(const char* datos) { return leerXMLPrestado(std::string_view(datos)); }

}  // namespace velarta
