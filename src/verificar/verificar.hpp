// Validation of signatures of every format Velarta reads — CAdES (attached,
// detached, co-signed), XAdES (enveloped, enveloping, detached), FacturaE and
// PAdES — whoever made them, in the order of the ETSI EN 319 102-1 basic
// validation: format, signing certificate, cryptographic checks, X.509
// chain, acceptance (policy, algorithms, later PDF updates). Each signature
// gets one of three verdicts with a Spanish cause and a sentence of what to do.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/archivo.hpp"
#include "base/error.hpp"
#include "base/fuente.hpp"
#include "base/hora.hpp"
#include "base/json.hpp"

namespace velarta {

enum class veredicto { valida, noValida, indeterminada };

// Who signed, from the signing certificate.
struct titular {
  std::string nombre;  // the subject's common name
  std::string nif;     // NIF/NIE from the subject's serialNumber ("IDCES-…" without its prefix), or ""
  std::string emisor;  // the issuer's common name
};

// What was found for one signature.
struct firmaVerificada {
  std::string formato;  // "CAdES", "XAdES", "FacturaE", "PAdES"
  veredicto resultado = veredicto::valida;
  std::string causa;     // one sentence
  std::string queHacer;  // one sentence
  titular quien;
  std::string hora;                                // the claimed signing time, ISO 8601 in UTC; "" when none
  bool horaAtestiguada = false;                    // a checked timestamp vouches for the signature's time
  std::string horaDelSello;                        // the time that timestamp proves, ISO 8601 in UTC; "" when none
  std::string autoridadDelSello;                   // the common name of its authority
  std::string cubre;                               // what the signature covers
  std::string nivel;                               // "B-B", "B-T", "B-LT", or "CMS" / "XML-DSig" for plain ones
  std::string politica;                            // the policy's name or identifier; "" for none
  std::string revocacion = "no comprobada";        // what was found, in Spanish
  std::string estadoRevocacion = "no_comprobada";  // "no_revocado", "revocado" or "no_comprobada"
  std::vector<std::string> avisos;                 // weak algorithms, things to look at
  std::vector<std::string> cambios;                // PAdES: what each later update did
  // What `velarta ampliar` builds on, never shown: DER certificates.
  std::string certificadoFirmante;                // the signer's
  std::string certificadoDelSello;                // the timestamp authority's, once a token was checked
  std::vector<std::string> certificadosQueTrae;   // those the signature carries
};

struct informeVerificacion {
  std::string formato;  // of the file
  std::vector<firmaVerificada> firmas;
};

// Whom the checks trust. Certificates are DER or PEM text (one or many
// blocks each); what does not read is left out.
struct confianza {
  std::vector<std::string> raices;       // the system's trusted roots
  std::vector<std::string> anclas;       // confianza.pem: authorities trusted for validation only
  std::vector<std::string> intermedias;  // cadena.pem: only to complete chains
  instante ahora{};                      // the validation time
};

// The trust of the user whose data folder is `carpetaDatos`: the roots given, and
// confianza.pem and cadena.pem of that folder when they are there, read
// through `d` (its checks on files of the data folder). Errors: the reads'.
resultado_o<confianza> confianzaDeLaCarpeta(const disco& d, const std::filesystem::path& carpetaDatos,
                                            std::vector<std::string> raices, instante ahora);

// Every signature in `archivo`, `datos` being the signed file of a detached
// CAdES or XAdES signature. Read through the source: a CAdES or PAdES file
// larger than memory is read in pieces. Errors (the input cannot be read as
// a signature at all): "el archivo no contiene ninguna firma", "no es una
// firma CAdES, XAdES ni PAdES", the source's, "PDF ilegible: %v",
// the XML reader's.
resultado_o<informeVerificacion> verificarFirmas(const fuente& archivo, const fuente* datos, const confianza& c);

// The Spanish screen: per signature the verdict, cause, what to do, who,
// when, what is covered, level, policy, revocation, warnings and changes.
std::string textoDelInforme(const informeVerificacion& i);

// The same as one JSON object (members documented in docs/desarrollo.md); with
// `enmascarar`, identity numbers pass through it (the assistant road).
json::valor jsonDelInforme(const informeVerificacion& i,
                           const std::function<std::string(std::string_view)>& enmascarar = nullptr);

// "Firma válida", "Firma no válida", "No se puede determinar".
std::string_view textoDe(veredicto v);
// The worst verdict of the report: noValida before indeterminada before valida.
veredicto peor(const informeVerificacion& i);

// Shared values (compared by identity) that the command returns so that the
// process ends with status 2 (a signature is not valid) or 3 (one cannot be
// determined) after printing the report.
const error& firmaNoValida();
const error& firmaIndeterminada();

}  // namespace velarta
