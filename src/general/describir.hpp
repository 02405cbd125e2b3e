// What the user is shown before a signature is made on someone else's
// behalf (a web page, an assistant): the kind and size of the document, a
// short fingerprint, the format, and every text the signature will add.
#pragma once

#include <string>
#include <string_view>

#include "der/certificado.hpp"
#include "base/error.hpp"
#include "p12/firmante.hpp"
#include "general/orden.hpp"

namespace velarta {

// Lines 1 and 2 of the description of a normalised order: "%s de %d KB
// (firma %s)" with the kind ("Un PDF", "Un documento XML", "Un archivo"),
// the size in started kilobytes and the format (a name other than the four
// canonical ones quoted as %.20q), then "Huella: " with the first 16
// hexadecimal digits of the SHA-256 of the data and "…". Only the format
// and the data are looked at.
std::string describir(const orden& o);
// The same for a caller that has the SHA-256 of the data (32 bytes) already.
std::string describir(const orden& o, std::string_view sha256);

// The added-text lines of a normalised order, joined by line feeds, empty
// when there are none: "Sello", "Motivo", "Lugar", "Contacto" (PAdES),
// "Firmas como" (XAdES, FacturaE), "Política de firma" (unless expPolicy
// is given), each as label, ": «", the cleaned value and "»". The stamp
// text is the one `selloDe` composes for `firmante` (the signer's
// certificate) and `cuando` (the signing time); its errors are returned.
resultado_o<std::string> anadidos(const certificado& firmante, instante cuando, const orden& o);

// The whole description: `describir`, the warning line for co-signing a
// CAdES signature that does not hold the document, and "Se añadirá al
// documento:" followed by `anadidos` when there are added texts. Errors:
// those of `anadidos`; "el texto que hay que añadir al documento es
// demasiado largo para enseñarlo" when the added texts exceed 600
// characters. Callers pass the certificate and time they will sign with.
resultado_o<std::string> describirTodo(const certificado& firmante, instante cuando, const orden& o);
// The same with the SHA-256 of the data (32 bytes) already computed: the one
// digest a request takes of its document, for the question, the signature and
// the log.
resultado_o<std::string> describirTodo(const certificado& firmante, instante cuando, const orden& o,
                                       std::string_view sha256);

}  // namespace velarta
