// The one door into the signing engine: an order is checked against what its
// format admits, turned into the builder's parameters, and signed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cades/cades.hpp"
#include "base/error.hpp"
#include "base/fuente.hpp"
#include "p12/firmante.hpp"
#include "general/opciones_firma.hpp"
#include "general/orden.hpp"
#include "xades/xades.hpp"

namespace velarta {

// Signs `o` with the loaded identity `f` at `cuando` and returns the signed
// bytes. Normalises the order first, so raw format names are fine. The
// caller has already run f.asegurar() and f.vigente(cuando). Errors, in the
// order the checks run: "operación no admitida: %s", "algoritmo no admitido:
// %s", "no llegan los datos que hay que firmar", "el perfil «baseline»
// todavía no se admite", the policy's, then those of the format's branch and
// builder, or "formato de firma no admitido: %s". Writes nothing anywhere.
// `sha256`, when given, is the SHA-256 of o.datos that the caller computed
// for the question and the log; a SHA-256 CAdES signature uses it.
resultado_o<std::string> firmar(const firmante& f, instante cuando, const orden& o, std::string_view sha256 = {});

// `firmar` for data that come from `entrada` (o.datos is not read) and a
// result that goes to `destino`: what the file roads use, so a file larger
// than memory is signed in pieces. The same checks and errors, and the
// source's: "el archivo ha cambiado mientras se firmaba" when the file gave
// other bytes, or changed size or time, before the end. `destino` is not
// finished here: on success the caller calls terminar(); on an error it is
// dropped, and a file sink leaves nothing.
resultado_o<void> firmarDesde(const firmante& f, instante cuando, orden o, const fuente& entrada, sumidero& destino);

}  // namespace velarta
