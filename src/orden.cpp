#include "orden.hpp"

#include <utf8proc.h>

#include "texto.hpp"
#include "xml.hpp"

namespace velarta {

namespace {

constexpr std::string_view kPrefijoXAdES = "XADES ";
constexpr std::string_view kSha1XMLDSig = "http://www.w3.org/2000/09/xmldsig#sha1";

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
  if (datos.size() >= 5 && datos.starts_with("%PDF-")) return "PADES";
  const auto raiz = raizXML(datos);
  if (!raiz) return "CADES";
  return *raiz == "Facturae" ? "FACTURAE" : "XADES";
}

}  // namespace

std::string valorDe(const opciones& p, std::string_view clave) {
  const auto v = p.find(clave);
  return v == p.end() ? std::string() : v->second;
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
      for (utf8proc_ssize_t k = 0; k < n; ++k) escribirRuna(salida, static_cast<char32_t>(utf8proc_toupper(plegado[k])));
    } else {
      escribirRuna(salida, static_cast<char32_t>(utf8proc_toupper(punto)));
    }
  }
  return salida;
}

void orden::normalizar() {
  std::string f = mayusculasCompletas(formato);
  if (f == "AUTO") f = formatoPorContenido(datos);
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

resultado_o<funcionHash> hashDe(std::string_view algoritmo) {
  std::string nombre = mayusculas(algoritmo);
  if (nombre.size() >= 7 && nombre.ends_with("WITHRSA")) nombre.resize(nombre.size() - 7);
  std::erase(nombre, '-');
  if (nombre == "SHA256") return funcionHash::sha256;
  if (nombre == "SHA384") return funcionHash::sha384;
  if (nombre == "SHA512") return funcionHash::sha512;
  return falla("algoritmo no admitido: " + std::string(algoritmo));
}

resultado_o<std::optional<politica>> politicaDe(const opciones& p, std::string_view formato) {
  const auto valor = [&p](std::string_view clave) -> std::string {
    const auto v = p.find(clave);
    return v == p.end() ? std::string() : v->second;
  };

  if (const std::string integrada = valor("expPolicy"); !integrada.empty()) {
    // The policies of the Spanish General State Administration (AGE), as
    // published by the Ministry; the digest is the SHA-1 of the document.
    if (integrada == "FirmaAGE") {
      return politica{"urn:oid:2.16.724.1.3.1.1.2.1.9", std::string(kSha1XMLDSig), "G7roucf600+f03r/o0bAOQ6WAs0=",
                      "https://sede.administracion.gob.es/politica_de_firma_anexo_1.pdf", ""};
    }
    if (integrada == "FirmaAGE18") {
      // Version 1.8 was published with a different digest for its XAdES form.
      const char* resumen = formato == "XAdES" ? "V8lVVNGDCPen6VELRD1Ja8HARFk=" : "7SxX3erFuH31TvAw9LZ70N7p1vA=";
      return politica{"urn:oid:2.16.724.1.3.1.1.2.1.8", std::string(kSha1XMLDSig), resumen,
                      "http://administracionelectronica.gob.es/es/ctt/politicafirma/politica_firma_AGE_v1_8.pdf", ""};
    }
    return falla("política de firma desconocida: " + integrada);
  }

  const std::string id = valor("policyIdentifier");
  if (id.empty()) return std::optional<politica>();
  const std::string hash = valor("policyIdentifierHash");
  const std::string alg = valor("policyIdentifierHashAlgorithm");
  if (hash.empty() || alg.empty()) return falla("la política de firma llega incompleta");
  return politica{id, alg, hash, valor("policyQualifier"), valor("policyDescription")};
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
