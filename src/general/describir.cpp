#include "general/describir.hpp"

#include <string_view>

#include "cades/cades.hpp"
#include "der/resumen.hpp"
#include "general/opciones_firma.hpp"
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
  if (pareceUnPDF(o.datos)) return "Un PDF";
  if ((o.formato == "XAdES" || o.formato == "FacturaE") && pareceXML(o.datos)) return "Un documento XML";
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

// The question is answered by the reader co-signing itself uses, so the
// user is told what is signed: the warning stands exactly when co-signing
// would sign only the digest, and for bytes co-signing cannot read as its
// own (it refuses them after the confirmation).
bool cofirmaSoloLaHuella(std::string_view firma) { return llevaSuContenido(fuente::deBytes(firma)) != true; }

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
  const opcionesFirma op = opcionesFirmaDe(o.p);
  if (o.formato == "PAdES") {
    // The stamp text exactly as it will be drawn: composed from the same
    // options, certificate and time the signature will use.
    const auto s = selloDe(op.sello, firmante, cuando);
    if (!s) return std::unexpected(s.error());
    if (*s) anadirLinea(bloque, "Sello", (*s)->texto);
    anadirLinea(bloque, "Motivo", op.sello.razon);
    anadirLinea(bloque, "Lugar", op.sello.lugar);
    anadirLinea(bloque, "Contacto", op.sello.contacto);
    anadirLinea(bloque, "Campo de firma", op.campoFirma);
  }
  if (o.formato == "XAdES" || o.formato == "FacturaE") anadirLinea(bloque, "Firmas como", op.papeles);
  if (op.politicaIntegrada.empty()) anadirLinea(bloque, "Política de firma", op.politicaId);
  return bloque;
}

resultado_o<std::string> describirTodo(const certificado& firmante, instante cuando, const orden& o) {
  return describirTodo(firmante, cuando, o, resumenDeDatos(o));
}

resultado_o<std::string> describirTodo(const certificado& firmante, instante cuando, const orden& o,
                                       std::string_view sha256) {
  std::string d = describir(o, sha256);
  if (o.op == "cosign" && o.formato == "CAdES" && cofirmaSoloLaHuella(o.datos)) {
    d.append("\n").append(kAvisoSinDocumento);
  }
  // Level T sends something out: the user is told what before saying yes.
  if (o.sellar)
    d.append("\nSello de tiempo: se pedirá a la autoridad configurada (solo recibe una huella de la firma)");
  const auto bloque = anadidos(firmante, cuando, o);
  if (!bloque) return std::unexpected(bloque.error());
  if (bloque->empty()) return d;
  if (caracteres(*bloque) > kMaximoAnadido) {
    return falla("el texto que hay que añadir al documento es demasiado largo para enseñarlo");
  }
  return d + "\nSe añadirá al documento:\n" + *bloque;
}

}  // namespace velarta
