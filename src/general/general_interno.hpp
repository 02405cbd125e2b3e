// The steps of the signing door that its tests look at one by one, and the
// file-name rule the web operations share with it: nobody outside general
// needs them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cades/cades.hpp"
#include "der/politica.hpp"
#include "general/orden.hpp"
#include "xades/xades.hpp"

namespace velarta {

// The XAdES and FacturaE branch of `firmar` up to the builder: what
// firmarXML receives for an order already normalised and past the common
// checks (`pol` is the policy they found, `soloCert` the
// only-signer-certificate flag). Errors: "opciones de firma desconocidas: %s",
// "la firma XML explícita está en desuso y no se admite", "tipo de firma XML
// no admitido: %s", "una factura electrónica solo admite una firma".
resultado_o<opcionesXML> opcionesXMLDe(const orden& o, funcionHash h, std::optional<politica> pol, bool soloCert);

// The CMS options `firmar` hands the CAdES builders (`esPDF` false) or the
// PDF signer (`esPDF` true) for a normalised order.
opcionesCMS opcionesCMSDe(const orden& o, funcionHash h, std::optional<politica> pol, bool soloCert, bool esPDF);
// The same for data of `largo` bytes that o.datos does not hold.
opcionesCMS opcionesCMSDe(const orden& o, funcionHash h, std::optional<politica> pol, bool soloCert, bool esPDF,
                          std::uint64_t largo);

// A safe file name for `nombre`, proposed by a web page: characters of the
// Unicode category Other, U+2028, U+2029 and \/:*?"<>| become "_", spaces and
// dots go from both ends, "firma" stands for nothing; without a dot an
// extension is added (the first of `extensiones` when it is plain lower-case
// ASCII letters and digits, otherwise "pdf", "xsig" or "csig" by the look of
// `datos`); at most the last 150 characters are kept.
std::string nombreDe(std::string_view nombre, std::string_view extensiones, std::string_view datos);

}  // namespace velarta
