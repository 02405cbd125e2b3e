#include "general/describir.hpp"

#include <climits>
#include <memory>
#include <string_view>

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include "der/resumen.hpp"
#include "pades/sello.hpp"
#include "base/texto.hpp"
#include "base/unicode.hpp"

namespace velarta {

namespace {

// The added texts are shown in a message box; beyond this many characters
// the user could not read them there, so nothing is signed.
constexpr std::size_t kMaximoAnadido = 600;

constexpr std::string_view kAvisoSinDocumento =
    "ATENCIÓN: no incluye el documento, solo su huella. Firmará lo mismo que firmaron otros, sin poder verlo.";

std::string_view claseDe(const orden& o) {
  if (o.datos.starts_with("%PDF-")) return "Un PDF";
  if (o.formato == "XAdES" || o.formato == "FacturaE") {
    const std::size_t i = o.datos.find_first_not_of(" \t\r\n");
    if (i != std::string::npos && o.datos[i] == '<') return "Un documento XML";
  }
  return "Un archivo";
}

std::string nombreDeFormato(const std::string& f) {
  if (f == "XAdES" || f == "CAdES" || f == "PAdES" || f == "FacturaE") return f;
  return citar(f, 20);
}

std::string huella(std::string_view sha256) {
  // The first 8 bytes of the digest are its first 16 digits.
  return enHex(sha256.substr(0, 8)) + "…";
}

// Whether `datos` is a CMS signed-data (RFC 5652 §5) whose encapsulated
// content is there and not empty. Anything that does not parse as a whole,
// or is another CMS type, does not hold a document either.
bool llevaElDocumento(std::string_view datos) {
  if (datos.size() > static_cast<std::size_t>(LONG_MAX)) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(datos.data());
  const std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
      d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(datos.size())), CMS_ContentInfo_free);
  ERR_clear_error();  // a refusal leaves entries that are not ours to report
  if (!cms || p != reinterpret_cast<const unsigned char*>(datos.data() + datos.size())) return false;
  if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) return false;
  ASN1_OCTET_STRING** contenido = CMS_get0_content(cms.get());
  return contenido != nullptr && *contenido != nullptr && ASN1_STRING_length(*contenido) > 0;
}

// The value as it may be shown: format (Cf), private-use (Co) and surrogate
// (Cs) characters removed, so nothing invisible hides in it; runs of white
// space turned into single spaces and none at the ends, so it stays on one
// line. Bytes that are not UTF-8 become U+FFFD.
std::string limpiar(std::string_view valor) {
  std::string visible;
  visible.reserve(valor.size());
  for (std::size_t i = 0; i < valor.size();) {
    std::size_t largo = 1;
    const char32_t c = leerRuna(valor, i, largo);
    const auto k = categoriaDe(c);
    if (k != categoria::Cf && k != categoria::Co && k != categoria::Cs) escribirRuna(visible, c);
    i += largo;
  }
  std::string salida;
  for (const std::string_view pieza : partirEnBlancos(visible)) {
    if (!salida.empty()) salida += ' ';
    salida.append(pieza);
  }
  return salida;
}

std::size_t caracteres(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t largo = 1;
    leerRuna(s, i, largo);
    i += largo;
    ++n;
  }
  return n;
}

void anadirLinea(std::string& bloque, std::string_view etiqueta, std::string_view valor) {
  const std::string limpio = limpiar(valor);
  if (limpio.empty()) return;
  if (!bloque.empty()) bloque += '\n';
  bloque.append(etiqueta).append(": «").append(limpio).append("»");
}

}  // namespace

std::string describir(const orden& o) { return describir(o, resumenDeDatos(o)); }

std::string describir(const orden& o, std::string_view sha256) {
  const std::size_t kb = (o.datos.size() + 1023) / 1024;
  return formato("%s de %zu KB (firma %s)\nHuella: %s", claseDe(o).data(), kb, nombreDeFormato(o.formato).c_str(),
                 huella(sha256).c_str());
}

resultado_o<std::string> anadidos(const certificado& firmante, instante cuando, const orden& o) {
  std::string bloque;
  if (o.formato == "PAdES") {
    // The stamp text exactly as it will be drawn: composed from the same
    // options, certificate and time the signature will use.
    const auto s = selloDe(o.p, firmante, cuando);
    if (!s) return std::unexpected(s.error());
    if (*s) anadirLinea(bloque, "Sello", (*s)->texto);
    anadirLinea(bloque, "Motivo", valorDe(o.p, "signReason"));
    anadirLinea(bloque, "Lugar", valorDe(o.p, "signatureProductionCity"));
    anadirLinea(bloque, "Contacto", valorDe(o.p, "signerContact"));
    anadirLinea(bloque, "Campo de firma", valorDe(o.p, "signatureField"));
  }
  if (o.formato == "XAdES" || o.formato == "FacturaE") {
    anadirLinea(bloque, "Firmas como", valorDe(o.p, "signerClaimedRoles"));
  }
  if (valorDe(o.p, "expPolicy").empty()) anadirLinea(bloque, "Política de firma", valorDe(o.p, "policyIdentifier"));
  return bloque;
}

resultado_o<std::string> describirTodo(const certificado& firmante, instante cuando, const orden& o) {
  return describirTodo(firmante, cuando, o, resumenDeDatos(o));
}

resultado_o<std::string> describirTodo(const certificado& firmante, instante cuando, const orden& o,
                                       std::string_view sha256) {
  std::string d = describir(o, sha256);
  if (o.op == "cosign" && o.formato == "CAdES" && !llevaElDocumento(o.datos)) {
    d.append("\n").append(kAvisoSinDocumento);
  }
  const auto bloque = anadidos(firmante, cuando, o);
  if (!bloque) return std::unexpected(bloque.error());
  if (bloque->empty()) return d;
  if (caracteres(*bloque) > kMaximoAnadido) {
    return falla("el texto que hay que añadir al documento es demasiado largo para enseñarlo");
  }
  return d + "\nSe añadirá al documento:\n" + *bloque;
}

}  // namespace velarta
