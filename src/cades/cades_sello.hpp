// Level B-T of a CMS signature (ETSI EN 319 122-1 §5.3): the
// signature-time-stamp unsigned attribute (RFC 3161 Appendix A), a
// TimeStampToken over a SignerInfo's signature value, added after signing.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "der/resumen.hpp"
#include "der/servicios.hpp"

namespace velarta {

// The SignerInfo `firmante` (a whole DER SEQUENCE) with `atributo` (a whole
// DER Attribute) appended to its unsignedAttrs [1], which is created after
// the signature value when absent. Every other byte is copied; only the
// headers around them grow. Appended, not sorted: unsigned attributes are
// not signed, and their order tells the order in which they were added
// (what a later archive timestamp covers). Error: "no es una firma CAdES que
// se pueda ampliar".
resultado_o<std::string> conAtributoSinFirmar(std::string_view firmante, std::string_view atributo);

// The ContentInfo of signed data `cms` with a signature-time-stamp on every
// SignerInfo that has none: the token `sellar` gives for the digest with `h`
// of that SignerInfo's signature value (the content of its signature OCTET
// STRING). Signers that already carry one are copied as they are, so a
// second call changes nothing. Errors: "no es una firma CAdES que se pueda
// ampliar", "la autoridad de sellado de tiempo devolvió un sello que no es
// DER", and the sealer's own, passed on as they come.
resultado_o<std::string> conSelloDeTiempo(std::string_view cms, const sellador& sellar, funcionHash h);

// conSelloDeTiempo for `ampliar`: each SignerInfo's token made with that
// signer's own digest algorithm (SHA-256 when Velarta does not know it),
// and a signature whose signers all have one refused. Errors: "no es una
// firma CAdES que se pueda ampliar", "la firma ya tiene sello de tiempo en
// todos sus firmantes", the sealer's.
resultado_o<std::string> sellarFirmantes(std::string_view firma, const sellador& sellar);

}  // namespace velarta
