// A read-only view of a PDF held in memory, on qpdf.
//
// The reader never throws. qpdf reports damage through exceptions at any
// moment (objects are read lazily, when first touched), so every operation
// catches them, answers with a harmless value (null, no keys, length 0, empty
// text) and records the first failure in the document. Whoever decides
// something on what it read asks `estado()` before trusting the answer:
// the failure reads "PDF ilegible: %v" with qpdf's description.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The qpdf side (pdf_qpdf.cpp) is C++17 and sees none of the error values.
#if __cplusplus > 201703L
#include "base/error.hpp"
#endif

namespace velarta::pdf {

// The kinds of value of ISO 32000-1, 7.3 (a reference is seen through: its
// kind is that of the object it names).
enum class clase { nulo, booleano, entero, real, cadena, nombre, diccionario, arreglo, flujo, otra };

struct estadoLector;  // the document's qpdf objects and its first failure
struct manija;        // one qpdf object handle

// One value of the document: direct, or an indirect reference to an object.
// Cheap to copy; usable only while its `documento` lives. A default value
// is a direct null.
class valor final {
 public:
  valor();

  // The kind, after following a reference.
  clase tipo() const;
  bool esNulo() const { return tipo() == clase::nulo; }
  bool esDiccionario() const { return tipo() == clase::diccionario; }
  bool esArreglo() const { return tipo() == clase::arreglo; }
  // A dictionary, or a stream (whose dictionary is looked at).
  bool tieneClaves() const;

  // Whether this entry is an indirect reference ("12 0 R") rather than a
  // direct value, and the object number and generation it names (0 0 when direct).
  bool esReferencia() const;
  int numero() const;
  int generacion() const;

  // The entry `nombre` (without "/") of a dictionary or stream dictionary, as
  // it stands: a reference stays a reference, and every accessor on the
  // result follows it. A missing key, or a value without keys, gives null.
  valor clave(std::string_view nombre) const;
  // Whether the entry is there, and the keys (without "/"), sorted by byte
  // value; none for other kinds. A direct null is no entry; a reference is,
  // without reading what it names (an object the file freed, a damaged one).
  bool tiene(std::string_view nombre) const;
  std::vector<std::string> claves() const;

  // Arrays: the number of elements (0 for other kinds) and element `i` as
  // it stands (null when out of range).
  std::size_t largo() const;
  valor elemento(std::size_t i) const;

  // Numbers: the integer value, and the value of an integer or a real (0
  // for other kinds). A real keeps its written form in `texto()`.
  long long entero() const;
  double numeroReal() const;
  // A name without "/" ("" for other kinds).
  std::string nombre() const;
  // A string read as a text string (ISO 32000-1, 7.9.2.2: PDFDocEncoding, or
  // UTF-16BE after its byte-order mark) in UTF-8 ("" for other kinds).
  std::string cadenaUTF8() const;

  // The canonical text: for a reference, "N G R"; for a direct value, its
  // PDF syntax with dictionary keys sorted, strings written by content and
  // nested references as "N G R". Equal values give equal texts, and the
  // text can be written back into a PDF as it is. "" when it cannot be read.
  std::string texto() const;

  // The canonical text of the value itself, a reference followed: a
  // direct value's texto(), and for a stream its dictionary's text followed
  // by its raw (still encoded) data. Equal objects give equal texts; for
  // telling which objects a later update of the file changed.
  std::string contenido() const;

  // A stream's data decoded by its filters (ISO 32000-1, 7.4); nothing for
  // other kinds or data that does not decode. Unlike the other accessors a
  // failure here is not recorded as the document's: validation data a later
  // update added may be damaged without the PDF being unreadable.
  std::optional<std::string> datosDeFlujo() const;

 private:
  friend class documento;
  valor(std::shared_ptr<estadoLector> e, std::shared_ptr<const manija> m);
  std::shared_ptr<estadoLector> estado_;
  std::shared_ptr<const manija> m_;
};

// Whether two entries are the same for the appearance check: both references
// to the same object number and generation, or both direct values with the
// same canonical text.
bool mismaEntrada(const valor& a, const valor& b);

// The PDF name token of `nombre` (a name without "/"): "/" followed by the
// name with the characters ISO 32000-1, 7.3.5 does not allow written as #xx.
std::string nombrePDF(std::string_view nombre);

// Reads `n` bytes at `desde` into `destino`; false when they are not there.
using lectorDeBloques = std::function<bool(unsigned long long desde, char* destino, std::size_t n)>;

class documento final {
 public:
  // abrir() below, with the error as text.
  static std::optional<documento> abrirQpdf(std::string_view datos, std::string& error);
  // abrirPorPartes() below, with the error as text.
  static std::optional<documento> abrirQpdfPorBloques(lectorDeBloques leer, unsigned long long largo,
                                                      std::string& error);

  // The trailer dictionary of the last cross-reference section.
  valor trailer() const;
  // The catalog (the trailer's Root, as its raw entry).
  valor catalogo() const;
  // The number of pages, and page `n` (from 1) as a reference to its page
  // object; null when `n` is out of range. A page tree that reaches one node
  // twice is a failure of the read (0 pages).
  std::size_t paginas() const;
  valor pagina(std::size_t n) const;
  // The highest object number the file uses (its cross-reference data and
  // its trailer's Size, whichever says more).
  int mayorObjeto() const;
  // Object `numero` `generacion` as a reference (null when the file does not
  // define it), and every object the cross-reference data defines, in
  // number order, with where it stands: `lugar` is the byte offset of an
  // object written on its own, or for one inside an object stream
  // -1 - (that stream's number × 2^20 + its index there), and `flujo` that
  // stream's number (0 for an object on its own).
  valor objeto(int numero, int generacion) const;
  struct entrada {
    int numero = 0;
    int generacion = 0;
    long long lugar = 0;
    int flujo = 0;
  };
  std::vector<entrada> objetos() const;

  // The first failure met while reading, as qpdf described it.
  std::optional<std::string> fallo() const;

 private:
  explicit documento(std::shared_ptr<estadoLector> e) : estado_(std::move(e)) {}
  std::shared_ptr<estadoLector> estado_;
};

#if __cplusplus > 201703L
// Opens `datos`, which must outlive the documento and every value taken from
// it (nothing is copied). No password is tried and damaged files are not
// reconstructed: a signature appended to a file whose cross-reference data is
// broken would rest on a table no reader agrees on. Errors: "el PDF está
// protegido con contraseña" when it needs a password, otherwise
// "PDF ilegible: %v" with qpdf's description.
resultado_o<documento> abrir(std::string_view datos);

// abrir() for a PDF of `largo` bytes read through `leer`, in the parts the
// reader needs: a large file is never held whole. `leer` must stay usable
// while the documento lives. The same errors; a failed read gives
// "PDF ilegible: el archivo ha cambiado mientras se firmaba".
resultado_o<documento> abrirPorPartes(lectorDeBloques leer, unsigned long long largo);

// Nothing, or the first failure met while reading `d`: "PDF ilegible: %v".
resultado_o<void> estado(const documento& d);
#endif

}  // namespace velarta::pdf
