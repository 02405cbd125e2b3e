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

// The refusal of a signature co-signing or long-term data cannot extend.
inline constexpr const char* kNoAmpliable = "no es una firma CAdES que se pueda ampliar";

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

// A DER ContentInfo of signed data taken apart: views into the input.
struct datosFirmados {
  std::string_view version;       // the INTEGER element
  std::string_view versionValor;  // its content
  std::string_view algoritmos;    // the digestAlgorithms SET element
  std::string_view encapsulado;   // the encapContentInfo SEQUENCE element
  std::string_view certificados;  // the content of certificates [0] ("" when absent)
  std::string_view listas;        // the content of crls [1] ("" when absent)
  std::string_view firmantes;     // the content of the signerInfos SET
};

// `firma` read as a whole DER ContentInfo of signed data, each SET's
// elements readable. Error: "no es una firma CAdES que se pueda ampliar".
resultado_o<datosFirmados> leerDatosFirmados(std::string_view firma);

// The ContentInfo of `d` written again with `version` (a whole INTEGER),
// and the contents of certificates, crls (each left out when empty) and
// signerInfos given; the algorithms and the encapContentInfo copied.
std::string montarDatosFirmados(std::string_view version, const datosFirmados& d, std::string_view certificados,
                                std::string_view listas, std::string_view firmantes);

// The whole elements of a DER content, in order; nullopt when one does not read.
std::optional<std::vector<std::string_view>> elementosDe(std::string_view contenido);

// The signature-time-stamp Attribute: the token `sellar` gives over the
// digest with `h` of the signature value `firma`. Errors: the sealer's,
// "la autoridad de sellado de tiempo devolvió un sello que no es DER".
resultado_o<std::string> atributoDeSello(std::string_view firma, funcionHash h, const sellador& sellar);

// The digest with `h` of `n` bytes of `f` from `desde`, read in pieces.
resultado_o<std::string> resumenPrevioDe(const fuente& f, std::uint64_t desde, std::uint64_t n, funcionHash h);

}  // namespace velarta
