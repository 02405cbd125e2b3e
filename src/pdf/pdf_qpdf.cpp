// Everything that touches qpdf. qpdf 11.3's JSON.hh keeps a std::vector<JSON>
// inside JSON itself, which C++20's constexpr vector rejects under clang, so
// this file is written in C++17 (the build compiles it so under clang) and
// knows nothing of the error values; pdf.cpp wraps it.
#include "pdf/pdf.hpp"

// qpdf 11: use std::shared_ptr only, without the old PointerHolder.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Constants.h>
#include <qpdf/InputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <exception>
#include <optional>
#include <set>
#include <stdexcept>

#include "base/texto.hpp"

namespace velarta::pdf {

struct estadoLector {
  QPDF q;
  std::optional<std::string> fallo;  // the first failure, as qpdf described it
  bool paginasLeidas = false;
  std::vector<QPDFObjectHandle> paginas;
  int mayor = 0;

  void anotar(std::string que) {
    if (!fallo) fallo = std::move(que);
  }
};

struct manija {
  // qpdf's accessors are not const even when they only read.
  mutable QPDFObjectHandle h;
};

namespace {

// The largest object number ISO 32000-1 (Annex C) lets a reader expect; a
// trailer Size beyond it is not believed.
constexpr long long kMayorNumeroDeObjeto = 8388607;

// The reading failures users meet most (a file cut short on its way, a
// damaged one), said in Spanish: qpdf's own wording is English, so for
// these only its position in the file follows. Others keep qpdf's detail.
std::string describir(const QPDFExc& e) {
  struct patron {
    const char* detalle;
    const char* frase;
  };
  static constexpr patron kPatrones[] = {
      {"startxref", "el archivo está incompleto o dañado: no se encuentra su tabla de referencias"},
      {"xref", "la tabla de referencias del archivo está dañada"},
      {"trailer", "la tabla de referencias del archivo está dañada"},
      {"EOF", "el archivo se acaba antes de tiempo"},
      {"end of file", "el archivo se acaba antes de tiempo"},
      {"expected", "un objeto del archivo está dañado"},
      {"object", "un objeto del archivo está dañado"},
  };
  std::string texto = e.getMessageDetail();
  for (const auto& p : kPatrones) {
    if (texto.find(p.detalle) == std::string::npos) continue;
    texto = p.frase;
    break;
  }
  const auto pos = e.getFilePosition();
  if (pos > 0) return formato("%s (byte %lld)", texto.c_str(), static_cast<long long>(pos));
  return texto;
}

// qpdf turns an object it cannot read into null and only warns: for the
// checks around a signature that is a failed read like any other.
void anotarAvisos(estadoLector& e) {
  if (!e.q.anyWarnings()) return;
  const auto avisos = e.q.getWarnings();
  if (!avisos.empty()) e.anotar(describir(avisos.front()));
}

// Runs `f`; a qpdf failure is recorded in `e` and `porDefecto` returned.
template <class T, class F>
T proteger(estadoLector& e, T porDefecto, F&& f) {
  try {
    T r = f();
    anotarAvisos(e);
    return r;
  } catch (const QPDFExc& x) {
    e.anotar(describir(x));
  } catch (const std::exception& x) {
    e.anotar(x.what());
  }
  return porDefecto;
}

}  // namespace

valor::valor() : estado_(nullptr), m_(std::make_shared<const manija>()) {}

valor::valor(std::shared_ptr<estadoLector> e, std::shared_ptr<const manija> m)
    : estado_(std::move(e)), m_(std::move(m)) {}

clase valor::tipo() const {
  if (!estado_) return clase::nulo;
  return proteger(*estado_, clase::otra, [&] {
    switch (m_->h.getTypeCode()) {
      case ot_uninitialized:
      case ot_null: return clase::nulo;
      case ot_boolean: return clase::booleano;
      case ot_integer: return clase::entero;
      case ot_real: return clase::real;
      case ot_string: return clase::cadena;
      case ot_name: return clase::nombre;
      case ot_array: return clase::arreglo;
      case ot_dictionary: return clase::diccionario;
      case ot_stream: return clase::flujo;
      default: return clase::otra;
    }
  });
}

bool valor::tieneClaves() const {
  const auto t = tipo();
  return t == clase::diccionario || t == clase::flujo;
}

bool valor::esReferencia() const { return m_->h.isIndirect(); }
int valor::numero() const { return esReferencia() ? m_->h.getObjectID() : 0; }
int valor::generacion() const { return esReferencia() ? m_->h.getGeneration() : 0; }

valor valor::clave(std::string_view nombre) const {
  if (!tieneClaves()) return valor();
  return proteger(*estado_, valor(), [&] {
    auto d = m_->h.isStream() ? m_->h.getDict() : m_->h;
    return valor(estado_, std::make_shared<const manija>(manija{d.getKey("/" + std::string(nombre))}));
  });
}

namespace {

// qpdf's hasKey and getKeys leave out an entry whose value is null, and to
// know it they read the object each entry refers to: a reference to an object
// the file freed would vanish, and reading a damaged object the signature
// never needs would fail the signing. An entry counts here when it is a
// reference, whatever it names, or a direct value other than null (7.3.7: a
// null entry is no entry), so only the dictionary itself is read.
bool escrita(QPDFObjectHandle& v) { return v.isIndirect() || !v.isNull(); }

}  // namespace

bool valor::tiene(std::string_view nombre) const {
  if (!tieneClaves()) return false;
  return proteger(*estado_, false, [&] {
    auto d = m_->h.isStream() ? m_->h.getDict() : m_->h;
    auto mapa = d.getDictAsMap();
    const auto i = mapa.find("/" + std::string(nombre));
    return i != mapa.end() && escrita(i->second);
  });
}

std::vector<std::string> valor::claves() const {
  if (!tieneClaves()) return {};
  return proteger(*estado_, std::vector<std::string>{}, [&] {
    auto d = m_->h.isStream() ? m_->h.getDict() : m_->h;
    std::vector<std::string> r;
    for (auto& [k, v] : d.getDictAsMap())
      if (escrita(v)) r.push_back(k.substr(1));  // qpdf keeps the "/"
    std::sort(r.begin(), r.end());
    return r;
  });
}

std::size_t valor::largo() const {
  if (!esArreglo()) return 0;
  return proteger(*estado_, std::size_t{0}, [&] {
    const int n = m_->h.getArrayNItems();
    return n > 0 ? static_cast<std::size_t>(n) : std::size_t{0};
  });
}

valor valor::elemento(std::size_t i) const {
  if (i >= largo()) return valor();
  return proteger(*estado_, valor(), [&] {
    return valor(estado_, std::make_shared<const manija>(manija{m_->h.getArrayItem(static_cast<int>(i))}));
  });
}

long long valor::entero() const {
  if (tipo() != clase::entero) return 0;
  return proteger(*estado_, 0LL, [&] { return m_->h.getIntValue(); });
}

double valor::numeroReal() const {
  const auto t = tipo();
  if (t != clase::entero && t != clase::real) return 0;
  return proteger(*estado_, 0.0, [&] { return m_->h.getNumericValue(); });
}

std::string valor::nombre() const {
  if (tipo() != clase::nombre) return "";
  return proteger(*estado_, std::string(), [&] { return m_->h.getName().substr(1); });
}

std::string valor::cadenaUTF8() const {
  if (tipo() != clase::cadena) return "";
  return proteger(*estado_, std::string(), [&] { return m_->h.getUTF8Value(); });
}

namespace {

// qpdf's unparse as it writes a direct value ("[ 1 2 ]", "<< /A 1 >>" in key
// order, a direct null entry left out), except that a reference inside is
// written "N G R" without reading the object it names: qpdf reads each one
// to leave out those that are null, and a damaged object the signature never
// needs (a font with a repeated key) would fail the signing.
std::string textoDirecto(QPDFObjectHandle& h) {
  if (h.isIndirect()) return formato("%d %d R", h.getObjectID(), h.getGeneration());
  if (h.isArray()) {
    std::string r = "[ ";
    for (auto& e : h.getArrayAsVector()) r += textoDirecto(e) + " ";
    return r + "]";
  }
  if (h.isDictionary()) {
    std::string r = "<< ";
    for (auto& [k, v] : h.getDictAsMap())
      if (escrita(v)) r += QPDFObjectHandle::newName(k).unparse() + " " + textoDirecto(v) + " ";
    return r + ">>";
  }
  return h.unparse();
}

}  // namespace

std::string valor::texto() const {
  if (!estado_) return "null";
  if (esReferencia()) return formato("%d %d R", numero(), generacion());
  return proteger(*estado_, std::string(), [&] { return textoDirecto(m_->h); });
}

std::string valor::contenido() const {
  if (!estado_) return "null";
  return proteger(*estado_, std::string(), [&] {
    if (!m_->h.isStream()) return m_->h.unparseResolved();
    auto datos = m_->h.getRawStreamData();
    return m_->h.getDict().unparse() + "stream\n" +
           std::string(reinterpret_cast<const char*>(datos->getBuffer()), datos->getSize());
  });
}

std::optional<std::string> valor::datosDeFlujo() const {
  if (!estado_) return std::nullopt;
  try {
    if (!m_->h.isStream()) return std::nullopt;
    auto datos = m_->h.getStreamData(qpdf_dl_generalized);
    // A filter that stopped early warns instead of throwing: not whole data.
    if (estado_->q.anyWarnings()) {
      estado_->q.getWarnings();
      return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(datos->getBuffer()), datos->getSize());
  } catch (const std::exception&) {
    if (estado_->q.anyWarnings()) estado_->q.getWarnings();
    return std::nullopt;
  }
}

bool mismaEntrada(const valor& a, const valor& b) {
  if (a.esReferencia() != b.esReferencia()) return false;
  if (a.esReferencia()) return a.numero() == b.numero() && a.generacion() == b.generacion();
  return a.texto() == b.texto();
}

std::string nombrePDF(std::string_view nombre) {
  // ISO 32000-1, 7.3.5: outside "!" to "~", the delimiters and "#" itself go
  // as #xx (qpdf leaves "#" alone, which a reader would take for an escape).
  std::string r = "/";
  for (const char c : nombre) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x21 || b > 0x7E || std::string_view("#()<>[]{}/%").find(c) != std::string_view::npos)
      r += "#" + enHex(std::string_view(&c, 1), true);
    else
      r += c;
  }
  return r;
}

namespace {

// qpdf's input from a file read through `leer`, a block at a time: qpdf
// seeks and reads a few bytes for every token, which on its own file input
// costs system calls by the hundred thousand for a document of many pages.
// A failed read (a file that shrank) throws, as a damaged file does.
class entradaPorBloques final : public InputSource {
 public:
  entradaPorBloques(lectorDeBloques leer, unsigned long long largo)
      : leer_(std::move(leer)), largo_(static_cast<qpdf_offset_t>(largo)), nombre_("PDF") {}

  qpdf_offset_t findAndSkipNextEOL() override {
    // As qpdf's own inputs do: the offset of the next end of line, and the
    // position after the run of CR and LF that follows it.
    qpdf_offset_t resultado = largo_;
    char c = 0;
    // A cross-reference table is thousands of lines: each block scanned whole.
    while (cur_ < largo_) {
      cargar(cur_);
      const char* p = bloque_.data() + (cur_ - inicio_);
      const char* const fin = bloque_.data() + bloque_.size();
      const char* q = p;
      while (q != fin && *q != '\r' && *q != '\n') ++q;
      cur_ += q - p;
      if (q != fin) break;
    }
    if (cur_ >= largo_) {
      last_offset = largo_;
      cur_ = largo_;
      return largo_;
    }
    resultado = cur_;
    while (cur_ < largo_ && ((c = en(cur_)) == '\r' || c == '\n')) ++cur_;
    return resultado;
  }
  std::string const& getName() const override { return nombre_; }
  qpdf_offset_t tell() override { return cur_; }
  void seek(qpdf_offset_t desplazamiento, int desde) override {
    qpdf_offset_t nuevo = desplazamiento;
    if (desde == SEEK_CUR) nuevo += cur_;
    if (desde == SEEK_END) nuevo += largo_;
    if (nuevo < 0) throw std::runtime_error("PDF: posición negativa");
    cur_ = nuevo;
  }
  void rewind() override { cur_ = 0; }
  size_t read(char* destino, size_t largo) override {
    if (cur_ >= largo_) {
      last_offset = largo_;
      return 0;
    }
    last_offset = cur_;
    const size_t n = static_cast<size_t>(std::min<qpdf_offset_t>(static_cast<qpdf_offset_t>(largo), largo_ - cur_));
    size_t hecho = 0;
    while (hecho < n) {
      cargar(cur_);
      const size_t desdeBloque = static_cast<size_t>(cur_ - inicio_);
      const size_t k = std::min(n - hecho, bloque_.size() - desdeBloque);
      std::memcpy(destino + hecho, bloque_.data() + desdeBloque, k);
      hecho += k;
      cur_ += static_cast<qpdf_offset_t>(k);
    }
    return n;
  }
  void unreadCh(char) override {
    if (cur_ > 0) --cur_;
  }

 private:
  static constexpr qpdf_offset_t kBloque = 64 * 1024;

  char en(qpdf_offset_t pos) {
    cargar(pos);
    return bloque_[static_cast<size_t>(pos - inicio_)];
  }
  // Makes the block holding `pos` the one in memory.
  void cargar(qpdf_offset_t pos) {
    if (!bloque_.empty() && pos >= inicio_ && pos < inicio_ + static_cast<qpdf_offset_t>(bloque_.size())) return;
    inicio_ = pos - pos % kBloque;
    bloque_.resize(static_cast<size_t>(std::min(kBloque, largo_ - inicio_)));
    if (!leer_(static_cast<unsigned long long>(inicio_), bloque_.data(), bloque_.size())) {
      bloque_.clear();
      throw std::runtime_error("el archivo ha cambiado mientras se firmaba");
    }
  }

  lectorDeBloques leer_;
  qpdf_offset_t largo_;
  std::string nombre_;
  qpdf_offset_t cur_ = 0;
  qpdf_offset_t inicio_ = 0;
  std::string bloque_;
};

// Opens with `procesar` (memory or file) and reads what every use needs.
template <class F>
std::shared_ptr<estadoLector> abrirCon(F&& procesar, std::string& error) {
  auto e = std::make_shared<estadoLector>();
  try {
    e->q.setSuppressWarnings(true);
    e->q.setAttemptRecovery(false);
    procesar(e->q);
    long long mayor = 0;
    for (const auto& [og, entrada] : e->q.getXRefTable()) mayor = std::max<long long>(mayor, og.getObj());
    auto tamano = e->q.getTrailer().getKey("/Size");
    if (tamano.isInteger() && tamano.getIntValue() - 1 <= kMayorNumeroDeObjeto)
      mayor = std::max(mayor, tamano.getIntValue() - 1);
    e->mayor = static_cast<int>(std::min(mayor, kMayorNumeroDeObjeto));
    // What qpdf noted while opening (a Size that does not match, …) it has
    // already put right without recovery; only later reads count.
    e->q.getWarnings();
  } catch (const QPDFExc& x) {
    error =
        x.getErrorCode() == qpdf_e_password ? "el PDF está protegido con contraseña" : "PDF ilegible: " + describir(x);
    return nullptr;
  } catch (const std::exception& x) {
    error = formato("PDF ilegible: %s", x.what());
    return nullptr;
  }
  return e;
}

}  // namespace

std::optional<documento> documento::abrirQpdf(std::string_view datos, std::string& error) {
  auto e = abrirCon([&](QPDF& q) { q.processMemoryFile("PDF", datos.data(), datos.size(), nullptr); }, error);
  if (!e) return std::nullopt;
  return documento(std::move(e));
}

std::optional<documento> documento::abrirQpdfPorBloques(lectorDeBloques leer, unsigned long long largo,
                                                        std::string& error) {
  // qpdf reads only what it needs, when it needs it.
  auto entrada = std::make_shared<entradaPorBloques>(std::move(leer), largo);
  auto e = abrirCon([&](QPDF& q) { q.processInputSource(entrada, nullptr); }, error);
  if (!e) return std::nullopt;
  return documento(std::move(e));
}

valor documento::trailer() const {
  return proteger(*estado_, valor(),
                  [&] { return valor(estado_, std::make_shared<const manija>(manija{estado_->q.getTrailer()})); });
}

valor documento::catalogo() const { return trailer().clave("Root"); }

namespace {

// ISO 32000-1, 7.7.3.2: the page tree is a tree. qpdf copies a page object
// for every further time the tree reaches it, so a small file that lists one
// page a million times would cost gigabytes before anything could refuse it:
// the tree is walked first, and a node reached twice is a failure.
void comprobarArbolDePaginas(QPDF& q) {
  std::set<QPDFObjGen> vistos;
  std::vector<QPDFObjectHandle> pendientes{q.getRoot().getKey("/Pages")};
  while (!pendientes.empty()) {
    QPDFObjectHandle nodo = pendientes.back();
    pendientes.pop_back();
    if (!nodo.isDictionary()) continue;
    QPDFObjectHandle hijos = nodo.getKey("/Kids");
    if (!hijos.isArray()) continue;
    const int n = hijos.getArrayNItems();
    for (int i = 0; i < n; ++i) {
      QPDFObjectHandle hijo = hijos.getArrayItem(i);
      if (!hijo.isIndirect()) continue;
      if (!vistos.insert(hijo.getObjGen()).second) {
        throw std::runtime_error(
            formato("el árbol de páginas llega dos veces al objeto %d %d", hijo.getObjectID(), hijo.getGeneration()));
      }
      pendientes.push_back(hijo);
    }
  }
}

}  // namespace

std::size_t documento::paginas() const {
  if (!estado_->paginasLeidas) {
    estado_->paginasLeidas = true;
    proteger(*estado_, 0, [&] {
      comprobarArbolDePaginas(estado_->q);
      estado_->paginas = estado_->q.getAllPages();
      return 0;
    });
  }
  return estado_->paginas.size();
}

valor documento::pagina(std::size_t n) const {
  if (n < 1 || n > paginas()) return valor();
  return valor(estado_, std::make_shared<const manija>(manija{estado_->paginas[n - 1]}));
}

int documento::mayorObjeto() const { return estado_->mayor; }

valor documento::objeto(int numero, int generacion) const {
  return proteger(*estado_, valor(), [&] {
    return valor(estado_, std::make_shared<const manija>(manija{estado_->q.getObjectByID(numero, generacion)}));
  });
}

std::vector<documento::entrada> documento::objetos() const {
  return proteger(*estado_, std::vector<entrada>(), [&] {
    std::vector<entrada> r;
    for (const auto& [og, e] : estado_->q.getXRefTable()) {
      entrada x{og.getObj(), og.getGen(), 0, 0};
      if (e.getType() == 1) {
        x.lugar = e.getOffset();
      } else if (e.getType() == 2) {
        x.flujo = e.getObjStreamNumber();
        x.lugar = -1 - (static_cast<long long>(x.flujo) * (1LL << 20) + e.getObjStreamIndex());
      }
      r.push_back(x);
    }
    return r;
  });
}

std::optional<std::string> documento::fallo() const { return estado_->fallo; }

}  // namespace velarta::pdf
