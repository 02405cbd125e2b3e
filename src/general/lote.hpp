// Batch signing for a web page: several documents described in one JSON
// document, confirmed with one question, signed with the same identity at the
// same instant, and answered with one JSON report.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/hora.hpp"
#include "base/opciones.hpp"
#include "general/registro.hpp"
#include "general/sellos.hpp"
#include "p12/firmante.hpp"

namespace velarta {

// What a batch gives back: the reply bytes and one record per signed item.
struct loteFirmado {
  std::string respuesta;          // respuesta() of the report's JSON text, then the signer's certificate
  std::vector<resultado> firmas;  // in item order; none when StopOnError stopped the batch
};

// Signs the batch `documento` (the decoded "dat") that the page `origen`
// sent with the request parameters `parametros`, for the loaded and valid
// identity `f`, described at `ahora` and signed at the time `despues` gives
// after the user's yes (`ahora` when it is not given). `lineaCertificado`
// ends the question (see lineaDelCertificado), which is put once through
// `pregunta`.
// The report {"signs": […]} holds one entry per item, in order: "id",
// "result" ("DONE_AND_SAVED", "ERROR_PRE", "SKIPPED"), "description" (the
// error, left out when empty) and "signature" (standard Base64, left out when
// empty). Failures of single items are entries, not errors.
// Errors, all before anything is signed: "los lotes que se firman en dos
// fases con el servidor todavía no se admiten" unless jsonbatch and
// localBatchProcess are "true"; "el lote es ilegible"; "un lote puede traer
// como mucho 1000 documentos y este trae %d"; "el lote trae datos
// ilegibles"; prepararNivel's (an item at level T asks through `sellos`);
// describirTodo's; cancelado() when the user says no.
resultado_o<loteFirmado> lote(const firmante& f, std::string_view origen, const opciones& parametros,
                              std::string_view documento, std::string_view lineaCertificado,
                              const std::function<bool(std::string_view)>& pregunta, instante ahora,
                              const reloj& despues = nullptr, const medioDeSellos& sellos = {});

}  // namespace velarta
