// The requests a connected web page sends, one afirma:// link each: what is
// asked of the user, what is signed, and the reply and log records that the
// WebSocket service sends and writes. Both handlers keep no state: the
// identity (loaded at the first request that needs it) and the desktop table
// are the caller's, and so is the lock that runs one request at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/hora.hpp"
#include "general/registro.hpp"
#include "general/sellos.hpp"
#include "general/ventanas.hpp"
#include "p12/firmante.hpp"

namespace velarta {

// The outcome of one request. A failure may still carry records: a
// signandsave whose save failed logs the signature it made.
struct respuestaDeSede {
  std::string respuesta;          // the reply bytes; empty when `fallo` is set
  std::vector<resultado> firmas;  // one record per signature made, in order
  std::optional<error> fallo;     // cancelado() (possibly wrapped) for a refusal;
                                  // privado errors must not reach the page
};

// "\n\nCertificado: " and the common name of the subject of the signer's
// certificate, the line every signing question ends with.
std::string lineaDelCertificado(const firmante& f);

// Serves one request `mensaje` of the admitted page `origen` (its Origin
// header) at `ahora`, asking the user through `v`; a signature takes its
// time from `despues` once the user has said yes (`ahora` when not given).
// Operations: load, save (no identity needed); selectcert, sign, cosign,
// signandsave and batch, which first load the identity with f.asegurar()
// (its error wrapped in privado) and check f.vigente(ahora).
// Errors: parametros' ("operación no admitida" …); "operación no admitida:
// %.20q" for another operation; "no llegan los datos que hay que guardar";
// "no llegan los datos que hay que firmar"; "opciones ilegibles"; vigente's,
// describirTodo's, firmar's and lote's unchanged; cancelado() when the user
// says no or cancels a chooser; privado errors from loading the identity,
// reading a chosen file and writing a saved one.
// A signature at level T asks its authorities through `sellos` (none: the
// request is refused).
respuestaDeSede atenderSede(firmante& f, std::string_view origen, std::string_view mensaje, instante ahora,
                            const ventanas& v, const reloj& despues = nullptr, const medioDeSellos& sellos = {});

// Single-origin mode: signs `mensaje` (an afirma://sign link) without any
// question, with the identity `f` loaded when the service started, in one of
// two forms: an enveloped XAdES or a PAdES, SHA-256 only. At most one record.
// Errors: parametros'; "operación no admitida: %s" when op is not "sign";
// "algoritmo no admitido: %s"; vigente's; "no llegan los datos que hay que
// firmar"; "opciones ilegibles"; "formato de firma no admitido: %s";
// "opciones de firma desconocidas: %s"; "tipo de firma de PDF no admitido:
// %s"; selloDe's, firmarPDF's and firmarXML's unchanged.
respuestaDeSede atenderSolo(const firmante& f, std::string_view mensaje, instante ahora);

}  // namespace velarta
