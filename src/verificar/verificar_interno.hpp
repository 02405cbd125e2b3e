// What the verifier's pieces share and nobody else needs.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/types.h>

#include "der/certificado.hpp"
#include "der/resumen.hpp"
#include "verificar/verificar.hpp"
#include "xml/xml.hpp"

namespace velarta {

// The first failure of a signature decides its verdict; later ones are not
// looked for (ETSI EN 319 102-1 stops at the first failed step). False once
// the signature has failed, so a step reads `if (!fallar(...)) return;`.
bool fallar(firmaVerificada& f, veredicto v, std::string causa, std::string queHacer);
inline bool fallida(const firmaVerificada& f) { return f.resultado != veredicto::valida; }

// The usual what-to-do sentences.
inline constexpr const char* kPideOtraCopia = "Pida al remitente el documento original firmado.";
inline constexpr const char* kNoSeFie = "No dé por firmado el documento.";
inline constexpr const char* kAnadaAutoridad =
    "Si confía en la autoridad que emitió el certificado, añádala a confianza.pem en la carpeta de datos de Velarta.";

// What a signature carries to judge revocation offline (nothing is ever
// fetched): CRLs (CertificateList DER), OCSP responses (OCSPResponse or a
// bare BasicOCSPResponse, DER), and certificates that complete the chain or
// name an OCSP responder (XAdES CertificateValues, a PDF's DSS Certs).
struct revocacionEmbebida {
  std::vector<std::string> crls;
  std::vector<std::string> ocsps;
  std::vector<certificado> certificados;
};

// The trust anchors and the extra intermediates, read once per run.
class almacenDeConfianza final {
 public:
  explicit almacenDeConfianza(const confianza& c);
  ~almacenDeConfianza();
  almacenDeConfianza(const almacenDeConfianza&) = delete;
  almacenDeConfianza& operator=(const almacenDeConfianza&) = delete;

  // The certificate chain check of `hoja` at `cuando` (the claimed signing
  // time, or the validation time), with the signature's own certificates,
  // those of `rev` and cadena.pem's to complete the chain, then revocation
  // from `rev` (comprobarRevocacion). Fills the signer, checks the key
  // usage, the validity at that time, warns of weak keys.
  void comprobar(const certificado& hoja, const std::vector<certificado>& deLaFirma, const revocacionEmbebida& rev,
                 std::optional<instante> cuando, firmaVerificada& f) const;

  // The X.509 chain check alone of `hoja` at `cuando`, with `otros` and
  // cadena.pem's to complete it: X509_V_OK or OpenSSL's verification code.
  int codigoDeCadena(const certificado& hoja, const std::vector<certificado>& otros, instante cuando) const;

  instante ahora() const { return ahora_; }
  const std::vector<certificado>& intermedias() const { return intermedias_; }

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
  std::vector<certificado> intermedias_;
  instante ahora_;
};

// The revocation of each certificate of `cadena` (the leaf first, each one
// issued by the next; the last, the anchor, is not judged) from what `rev`
// holds, at `cuando`. An OCSP response counts when its signature verifies,
// its responder is the issuing authority or one it delegated to
// (id-kp-OCSPSigning), valid when it answered, and its CertID names the
// certificate; a CRL when the issuer signed it. "Good" counts when issued
// after `cuando` or still current then; "revoked" at or before `cuando`
// makes the signature not valid; after it is left for
// revocacionTerminada. Sets f.revocacion and f.estadoRevocacion; what could not
// be used becomes a warning. `conocidos` are the certificates a response
// may name as its responder besides the ones it carries.
void comprobarRevocacion(const std::vector<X509*>& cadena, const std::vector<X509*>& conocidos,
                         const revocacionEmbebida& rev, instante cuando, instante ahora, firmaVerificada& f);

// A certificate revoked after the signing time (comprobarRevocacion leaves
// it open): a warning when a timestamp attests the time, otherwise the
// signature cannot be determined. For aceptar(), after the timestamps.
void revocacionTerminada(firmaVerificada& f);

// CMS RevocationInfoChoice `other` (RFC 5652 §10.2.1), its content after
// the [1] tag: an id-ri-ocsp-response (RFC 5940) goes to `ocsps`, other
// formats are left out.
void otraRevocacionCMS(std::string_view contenido, std::vector<std::string>& ocsps);

// The CAdES unsigned attributes certificate-values and revocation-values
// (ETSI EN 319 122-1 §5.5.2, §5.5.3; RFC 5126 §6.3.3-6.3.4), each value
// whole, into `rev`. What does not read is left out.
void valoresCAdES(std::string_view certificados, std::string_view revocaciones, revocacionEmbebida& rev);

// The certificates of DER or PEM texts, in order; what does not read is skipped.
std::vector<certificado> certificadosDe(const std::vector<std::string>& textos);

// The signer as the verdict names them.
titular titularDe(const certificado& c);

// The signed policy of a signature compared with the ones Velarta knows:
// `id` dotted or "urn:oid:" or an address, `alg` the hash function of
// `huella` (raw digest bytes). Sets f.politica; a known policy with another
// digest makes the signature not valid.
void comprobarPolitica(std::string_view id, std::optional<funcionHash> alg, std::string_view huella,
                       firmaVerificada& f);

// Warnings for weak algorithms of the signature value: SHA-1, RSA under
// 2048 bits (with the date ETSI TS 119 312 gives).
void avisarDebiles(funcionHash h, const certificado& c, firmaVerificada& f);

// Verifies `firma` over a value whose digest with `h` is `resumen`, with the
// public key of `c` (RSA PKCS#1 v1.5 or ECDSA, DER signature).
bool verificaFirma(const certificado& c, funcionHash h, std::string_view resumen, std::string_view firma);

// ISO 8601 UTC text of an instant ("2027-01-02T21:04:05Z").
std::string enISO(instante t);

// The instant of a calendar date and time of day, `desfase` minutes east of
// UTC; nothing for an invalid date or a year outside 1900–2199, which an
// instante (nanoseconds from 1970) could not hold near its ends and no
// signing time takes.
inline std::optional<instante> instanteDe(std::chrono::year_month_day f, int h, int mi, int s, int desfase = 0) {
  if (!f.ok() || f.year() < std::chrono::year(1900) || f.year() > std::chrono::year(2199)) return std::nullopt;
  if (h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 60) return std::nullopt;
  return std::chrono::sys_days(f) + std::chrono::hours(h) + std::chrono::minutes(mi) + std::chrono::seconds(s) -
         std::chrono::minutes(desfase);
}

// The final sentences of a signature that passed every step, and the
// revocation note: "valid" never hides what was not checked.
void aceptar(firmaVerificada& f);

// The timestamp check of a signature that carries a signature-time-stamp
// (CAdES unsigned attribute, XAdES SignatureTimeStamp, PAdES document
// timestamp): `token` is the RFC 3161 TimeStampToken (DER), `firmado` the
// bytes it must stamp. A good token gives the time it proves (and marks the
// signature's time attested, with the authority's name); a bad one fails the
// signature with its cause and gives nothing.
std::optional<instante> comprobarSelloDeTiempo(std::string_view token, std::string_view firmado,
                                               const almacenDeConfianza& a, firmaVerificada& f);
// The same for stamped bytes known by their digest: `resumenDe(h)` gives the
// digest with `h` of what the token must stamp (nothing when it cannot be
// made), for a canonical XML element that is digested as it is written.
std::optional<instante> comprobarSelloDeTiempo(std::string_view token,
                                               const std::function<std::optional<std::string>(funcionHash)>& resumenDe,
                                               const almacenDeConfianza& a, firmaVerificada& f);

// What the signer's expiry warning says when the time is only claimed, and
// when a timestamp proves it.
inline constexpr const char* kAvisoCaducado =
    "el certificado del firmante ya ha caducado; la firma se da por hecha en la fecha que dice";
inline constexpr const char* kAvisoCaducadoSellado =  // mensaje
    "el certificado del firmante ya ha caducado; el sello de tiempo prueba que la firma se hizo cuando era válido";

// A signature timestamp as the verifier finds it: the DER token ("" when it
// is missing or not Base64) and the bytes it must stamp.
struct selloHallado {
  std::string token;
  std::string sellado;
};

// XAdES: the SignatureTimeStamp of the ds:Signature `firma`, or nothing when
// it has none; the bytes are the canonical form of its ds:SignatureValue with
// the method the timestamp names (Canonical XML 1.0 when none). Errors, for
// what cannot be computed: "el sello de tiempo usa una canonicalización que
// Velarta no sabe comprobar: %s", "la firma no tiene ds:SignatureValue", the
// canonicaliser's.
std::optional<resultado_o<selloHallado>> selloDeXAdES(const nodo& firma);

// CMS SignedData (RFC 5652) read by the verifier: the parts it checks, each
// a view into `bytes` (or a copy, for a streamed file).
struct cmsLeido {
  std::string todo;                           // the whole input, when it was turned into DER in memory (PEM, BER)
  std::string bytes;                          // what was read whole after the content (certificates, signers)
  std::string tipoContenido;                  // eContentType, whole DER OID
  std::optional<std::string_view> contenido;  // eContent, when in memory
  std::optional<std::pair<std::uint64_t, std::uint64_t>> enArchivo;  // eContent position and length in the source
  std::vector<std::string_view> algoritmos;                          // digestAlgorithms, whole elements
  std::vector<certificado> certificados;
  std::vector<std::string> crls;
  std::vector<std::string> ocsps;           // OCSPResponse DER of RevocationInfoChoice `other`
  std::vector<std::string_view> firmantes;  // SignerInfo SEQUENCEs, whole
};

// Reads a CMS ContentInfo of signed data from `f` by its headers: the
// content stays in the source. Errors: "no es una firma CAdES" and the
// source's.
resultado_o<cmsLeido> leerCMS(const fuente& f);

// The signers of `cms`, `resumenes` the digests of the signed content for
// each hash function the signers name. `enPDF`: a PAdES signature (no
// signing-time attribute expected; `horaPDF` is the dictionary's M).
void comprobarFirmantes(const cmsLeido& cms, const std::map<funcionHash, std::string>& resumenes,
                        const almacenDeConfianza& a, bool enPDF, std::optional<instante> horaPDF,
                        std::string_view cubre, std::vector<firmaVerificada>& salida);

// The one SignerInfo of a timestamp token read as `cms`, checked as a
// signature over `contenido` (its eContent): the signed content type and
// digest, the ESS signing-certificate reference (v1 or v2, required) to the
// certificate it names (among the token's certificates and `otros`, for a
// token made without them), the signature value. Gives that certificate;
// errors in Spanish ("el sello de tiempo …").
resultado_o<certificado> comprobarFirmaDelSello(const cmsLeido& cms, std::string_view contenido,
                                                const std::vector<certificado>& otros);

// The hash functions the signers of `cms` digest with.
std::vector<funcionHash> hashesDe(const cmsLeido& cms);

// What the ds:Reference `ref` of `firma` (in `d`) points at, after its
// transforms, added to `r`: the document without the signature (enveloped),
// an element by Id, a Base64 object, or the detached file `datos`; `cubre`
// says which. Errors: "transformación no admitida: %s", "transformación
// XPath no admitida", "hace falta el archivo de datos", the readers'.
resultado_o<void> anadirReferencia(resumidor& r, const documento& d, const nodo& firma, const nodo& ref,
                                   const fuente* datos, std::string& cubre);

// XAdES and FacturaE: every ds:Signature of `xml` (read whole).
resultado_o<std::vector<firmaVerificada>> verificarXML(std::string_view xml, const fuente* datos,
                                                       const almacenDeConfianza& a);

// PAdES: every signature of the PDF in `f`.
resultado_o<std::vector<firmaVerificada>> verificarPDF(const fuente& f, const almacenDeConfianza& a);

}  // namespace velarta
