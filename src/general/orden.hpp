// The signing order every road hands to the signing engine, and the small
// decisions taken on it first: the format, the hash function and the policy.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/fuente.hpp"
#include "base/opciones.hpp"
#include "general/opciones_firma.hpp"
#include "der/resumen.hpp"
#include "der/servicios.hpp"

namespace velarta {

struct orden {
  std::string op;         // "sign" or "cosign"
  std::string formato;    // as requested; after normalizar, the canonical name
  std::string algoritmo;  // "SHA256withRSA" …
  opciones p;             // the signing options
  std::string datos;      // the document, or for "cosign" the existing signature
  sellador sellar{};      // level T: asks the timestamp authorities (prepararNivel sets it)

  // Rewrites `formato` to its canonical name ("PAdES", "XAdES", "FacturaE",
  // "CAdES", or an unknown name upper-cased), resolving "AUTO" from `datos`,
  // and may set the option `format`. Idempotent; never fails.
  void normalizar();
  // The same, choosing "AUTO" from `contenido` (the data of a file road,
  // which `datos` does not hold): a file is read whole only when its first
  // bytes allow an XML document.
  void normalizar(const fuente& contenido);
};

// What a document looks like from its first bytes, before any reader has
// seen it: "%PDF-" starts a PDF; "<" after XML white space (space, tab, CR,
// LF) starts what may be XML. Only a guess for names and texts: the readers
// decide what the bytes are.
bool pareceUnPDF(std::string_view inicio);
bool pareceXML(std::string_view inicio);

// The SHA-256 of the order's data (32 bytes): the fingerprint the user is
// shown and the log's Documento are both made of it.
std::string resumenDeDatos(const orden& o);

// Full Unicode upper-casing, as format names are compared: the simple
// mapping of each character, except that a lower- or title-case character
// with a multi-character mapping takes it (the unconditional mappings of
// SpecialCasing.txt: "ß" gives "SS", "ﬁ" gives "FI"). Invalid bytes are
// kept as they are.
std::string mayusculasCompletas(std::string_view s);

// Output file extensions of each canonical format, the default first.
const std::map<std::string, std::vector<std::string>, std::less<>>& extensiones();

}  // namespace velarta
