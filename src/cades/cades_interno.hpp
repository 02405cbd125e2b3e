// What the CAdES builders share and nobody else needs: the SignedData laid
// out in pieces, so a large content is written between its head and its tail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cades/cades.hpp"

namespace velarta {

// The ContentInfo and SignedData headers with the version and the
// digestAlgorithms SET: what comes before an encapContentInfo of
// `largoEncap` bytes, when certificates and SignerInfos follow it.
std::string cabeceraCMS(std::string_view algoritmos, std::uint64_t largoEncap, std::string_view certificados,
                        std::uint64_t largoFirmantes);

// What follows the encapContentInfo: certificates [0] and the signerInfos SET.
std::string colaCMS(std::string_view certificados, std::string_view firmantes);

// The encapContentInfo headers for id-data with `largo` bytes of content
// (up to the OCTET STRING's header), or the whole element when detached.
std::string cabecerasEncapsulado(std::optional<std::uint64_t> largo);

// The chain's certificates concatenated, only the first when `soloCert`.
std::string certificadosDe(const std::vector<certificado>& cadena, bool soloCert);

// The length of the SignerInfo firmanteCMS will write, without signing:
// the digest and the signature value have fixed lengths. Its errors are
// firmanteCMS's, in the same order.
resultado_o<std::size_t> largoFirmanteCMS(const firmador& clave, const certificado& cert, instante cuando,
                                          const opcionesCMS& o);

// The content of an unsignedAttrs [1] holding one signature-time-stamp
// attribute: the token `sellar` gives over the digest with `h` of the
// signature value `firma`. Errors: the sealer's.
resultado_o<std::string> atributoDeSello(std::string_view firma, funcionHash h, const sellador& sellar);

// The digest with `h` of `n` bytes of `f` from `desde`, read in pieces.
resultado_o<std::string> resumenPrevioDe(const fuente& f, std::uint64_t desde, std::uint64_t n, funcionHash h);

}  // namespace velarta
