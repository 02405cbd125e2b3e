#include "general/orden.hpp"

#include <utf8proc.h>

#include <algorithm>

#include "base/texto.hpp"
#include "xml/xml.hpp"

namespace velarta {

namespace {

constexpr std::string_view kPrefijoXAdES = "XADES ";

// The local name (without prefix) of the root element when `datos` is a
// document the strict XML reader accepts; nullopt otherwise. The automatic
// format choice depends on the reader's refusals, so it is the same reader
// every other road uses, with all its limits.
std::optional<std::string> raizXML(std::string_view datos) {
  // Borrowed: the document does not outlive this call.
  const auto doc = leerXMLPrestado(datos);
  if (!doc || !doc->raiz) return std::nullopt;
  return std::string(doc->raiz->local);
}

// The canonical upper-case name that "AUTO" stands for, chosen by content.
std::string formatoPorContenido(std::string_view datos) {
  if (pareceUnPDF(datos)) return "PADES";
  const auto raiz = raizXML(datos);
  if (!raiz) return "CADES";
  return *raiz == "Facturae" ? "FACTURAE" : "XADES";
}

bool esBlancoXML(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// formatoPorContenido for data that may be a file: only a document whose
// first byte after white space is "<" can be XML (the reader refuses
// anything else at once), and only that one is read whole.
std::string formatoPorContenido(const fuente& datos) {
  if (const auto m = datos.enMemoria()) return formatoPorContenido(*m);
  auto inicio = datos.leer(0, std::min<std::uint64_t>(datos.largo(), 5));
  if (inicio && pareceUnPDF(*inicio)) return "PADES";
  bool xml = false, visto = false;
  // A failed read leaves CAdES, whose own read then reports it.
  (void)datos.recorrer(0, datos.largo(), [&](std::string_view pieza) -> resultado_o<void> {
    const auto i = std::find_if_not(pieza.begin(), pieza.end(), esBlancoXML);
    if (i == pieza.end()) return {};
    visto = true;
    xml = *i == '<';
    return falla("visto");  // no es un mensaje: ends the walk
  });
  if (!visto || !xml) return "CADES";
  auto todo = datos.todo();
  return todo ? formatoPorContenido(std::string_view(*todo)) : "CADES";
}

}  // namespace

bool pareceUnPDF(std::string_view inicio) { return inicio.starts_with("%PDF-"); }

bool pareceXML(std::string_view inicio) {
  const auto i = std::find_if_not(inicio.begin(), inicio.end(), esBlancoXML);
  return i != inicio.end() && *i == '<';
}

std::string mayusculasCompletas(std::string_view s) {
  std::string salida;
  salida.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t largo = 1;
    const char32_t c = leerRuna(s, i, largo);
    if (c == U'\uFFFD' && largo == 1) {  // not UTF-8: the byte stays
      salida += s[i++];
      continue;
    }
    i += largo;
    const auto punto = static_cast<utf8proc_int32_t>(c);
    // The multi-character upper-case mappings of SpecialCasing.txt are, for
    // every character that is not itself upper case, the upper case of its
    // full case folding (CaseFolding.txt status F): "ß" folds to "ss".
    utf8proc_int32_t plegado[4];
    int clase = 0;
    const utf8proc_ssize_t n = utf8proc_decompose_char(punto, plegado, 4, UTF8PROC_CASEFOLD, &clase);
    if (n > 1 && n <= 4 && utf8proc_category(punto) != UTF8PROC_CATEGORY_LU) {
      for (utf8proc_ssize_t k = 0; k < n; ++k)
        escribirRuna(salida, static_cast<char32_t>(utf8proc_toupper(plegado[k])));
    } else {
      escribirRuna(salida, static_cast<char32_t>(utf8proc_toupper(punto)));
    }
  }
  return salida;
}

std::string resumenDeDatos(const orden& o) { return resumir(funcionHash::sha256, o.datos); }

void orden::normalizar() { normalizar(fuente::deBytes(datos)); }

void orden::normalizar(const fuente& contenido) {
  std::string f = mayusculasCompletas(formato);
  if (f == "AUTO") f = formatoPorContenido(contenido);
  if (f.size() >= kPrefijoXAdES.size() && f.starts_with(kPrefijoXAdES)) {
    if (auto actual = p.find("format"); actual == p.end() || actual->second.empty()) {
      p.insert_or_assign("format", "XAdES " + f.substr(kPrefijoXAdES.size()));
    }
    f = "XADES";
  }
  if (f == "ADOBE PDF") f = "PADES";
  if (f == "XADES") {
    formato = "XAdES";
  } else if (f == "CADES") {
    formato = "CAdES";
  } else if (f == "PADES") {
    formato = "PAdES";
  } else if (f == "FACTURAE") {
    formato = "FacturaE";
  } else {
    formato = std::move(f);
  }
}

const std::map<std::string, std::vector<std::string>, std::less<>>& extensiones() {
  static const std::map<std::string, std::vector<std::string>, std::less<>> tabla = {
      {"PAdES", {".pdf"}},
      {"XAdES", {".xsig", ".xml"}},
      {"FacturaE", {".xsig", ".xml"}},
      {"CAdES", {".csig", ".p7s", ".p7m"}},
  };
  return tabla;
}

}  // namespace velarta
