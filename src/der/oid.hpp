// The object identifiers the CMS builder writes and reads, as whole DER
// elements (tag 06, length, value), so they are compared and copied as bytes.
#pragma once

#include <cstddef>
#include <string_view>

namespace velarta::oid {

// A byte string literal without its final NUL (the values hold 00 bytes
// nowhere, but their lengths come from the literal, not from strlen).
template <std::size_t N>
constexpr std::string_view bytes(const char (&s)[N]) {
  return std::string_view(s, N - 1);
}

// Digest algorithms: RFC 3370 §2.1, RFC 5754 §2.
inline constexpr std::string_view kSha1 = bytes("\x06\x05\x2B\x0E\x03\x02\x1A");
inline constexpr std::string_view kSha224 = bytes("\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x04");
inline constexpr std::string_view kSha256 = bytes("\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01");
inline constexpr std::string_view kSha384 = bytes("\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x02");
inline constexpr std::string_view kSha512 = bytes("\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x03");

// RFC 5652 §4 and §5.
inline constexpr std::string_view kDatos = bytes("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01");
inline constexpr std::string_view kDatosFirmados = bytes("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02");
// Signed attributes: RFC 5652 §11, RFC 2634 §2.9, RFC 5126 §5.8.1, RFC 5035 §3.
inline constexpr std::string_view kTipoDeContenido = bytes("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x09\x03");
inline constexpr std::string_view kResumenDelMensaje = bytes("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x09\x04");
inline constexpr std::string_view kHoraDeFirma = bytes("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x09\x05");
inline constexpr std::string_view kPistaDeContenido = bytes("\x06\x0B\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x02\x04");
inline constexpr std::string_view kPolitica = bytes("\x06\x0B\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x02\x0F");
inline constexpr std::string_view kCertificadoFirmanteV2 =
    bytes("\x06\x0B\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x02\x2F");
// RFC 5126 §6.1.1 (RFC 3161 appendix A): signature-time-stamp, an unsigned attribute.
inline constexpr std::string_view kSelloDeFirma = bytes("\x06\x0B\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x02\x0E");
inline constexpr std::string_view kUriDePolitica = bytes("\x06\x0B\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x05\x01");
// id-ri-ocsp-response, an OCSP response among a SignedData's crls (RFC 5940 §3).
inline constexpr std::string_view kRevocacionOCSP = bytes("\x06\x08\x2B\x06\x01\x05\x05\x07\x10\x02");
// RFC 8017 Appendix A.1.
inline constexpr std::string_view kRsa = bytes("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01");

// Dotted forms, for what is compared after der::oidEnTexto or OpenSSL's
// OBJ_obj2txt.
namespace puntos {
// Attribute types of names: X.520, RFC 4519 §2, RFC 4524 §2.
inline constexpr std::string_view kNombreComun = "2.5.4.3";
inline constexpr std::string_view kApellido = "2.5.4.4";
inline constexpr std::string_view kNumeroDeSerie = "2.5.4.5";
inline constexpr std::string_view kPais = "2.5.4.6";
inline constexpr std::string_view kLocalidad = "2.5.4.7";
inline constexpr std::string_view kProvincia = "2.5.4.8";
inline constexpr std::string_view kCalle = "2.5.4.9";
inline constexpr std::string_view kOrganizacion = "2.5.4.10";
inline constexpr std::string_view kUnidad = "2.5.4.11";
inline constexpr std::string_view kTitulo = "2.5.4.12";
inline constexpr std::string_view kCodigoPostal = "2.5.4.17";
inline constexpr std::string_view kNombreDePila = "2.5.4.42";
inline constexpr std::string_view kSeudonimo = "2.5.4.65";
inline constexpr std::string_view kComponenteDeDominio = "0.9.2342.19200300.100.1.25";
inline constexpr std::string_view kIdDeUsuario = "0.9.2342.19200300.100.1.1";
// PBKDF2, RFC 8018 appendix A.2.
inline constexpr std::string_view kPbkdf2 = "1.2.840.113549.1.5.12";
}  // namespace puntos

}  // namespace velarta::oid
