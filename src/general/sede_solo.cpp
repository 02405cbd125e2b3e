// Single-origin mode: one admitted page, signatures only, in two fixed forms,
// with no question and the identity loaded when the service started.
#include <optional>
#include <vector>

#include "base/base64.hpp"
#include "base/texto.hpp"
#include "der/resumen.hpp"
#include "general/opciones_firma.hpp"
#include "general/orden.hpp"
#include "general/peticion.hpp"
#include "general/sede.hpp"
#include "pades/pades.hpp"
#include "pades/sello.hpp"
#include "xades/xades.hpp"

namespace velarta {

namespace {

// Space-separated names handed to soloConocidas, whose failure ends firmarPDFSolo before the data
// are touched; supporting another option means adding it here and also using it below.
constexpr std::string_view kOpcionesPDFSolo =
    "format signatureSubFilter signaturePage layer2Text signatureField signaturePositionOnPageLowerLeftX "
    "signaturePositionOnPageLowerLeftY signaturePositionOnPageUpperRightX signaturePositionOnPageUpperRightY";
constexpr std::string_view kOpcionesXMLSolo = "format referencesDigestMethod";

// The two forms this mode can sign; firmarSolo picks both the signing function and the logged
// format name from this value.
enum class forma { pdf, xml };

// The format comes from the page's own parameters; the signing properties `p` matter only for a
// bare "XAdES", which passes when they place the signature as enveloped. "AUTO" is taken only when
// the data look like a PDF, so "AUTO" with an XML document is refused. The error quotes the format
// as the page wrote it, not the upper-case copy.
resultado_o<forma> formaDe(const opciones& parametrosPagina, const opciones& p, std::string_view datos) {
  const std::string dado = valorDe(parametrosPagina, "format");
  const std::string f = mayusculasCompletas(dado);
  if (f == "XADES ENVELOPED" || (f == "XADES" && igualesSinCaso(opcionesFirmaDe(p).colocacion, "XAdES Enveloped"))) {
    return forma::xml;
  }
  if (f == "PADES" || f == "ADOBE PDF" || (f == "AUTO" && pareceUnPDF(datos))) return forma::pdf;
  return falla("formato de firma no admitido: " + dado);
}

// Dereferences f.clave and takes the front of f.cadena unchecked, so the caller must have tested
// the key first, as firmarSolo does.
resultado_o<std::string> firmarPDFSolo(const firmante& f, const opciones& p, std::string_view datos, instante ahora) {
  if (auto conocidas = soloConocidas(p, kOpcionesPDFSolo); !conocidas) return std::unexpected(conocidas.error());
  const opcionesFirma op = opcionesFirmaDe(p);
  const std::string& subfiltro = op.subfiltro;
  // An absent subfilter is accepted; a given one must match exactly, case included.
  if (!subfiltro.empty() && subfiltro != "ETSI.CAdES.detached") {
    return falla("tipo de firma de PDF no admitido: " + subfiltro);
  }
  auto estampa = selloDe(op.sello, f.cadena.front(), ahora);
  if (!estampa) return std::unexpected(estampa.error());
  opcionesCMS cms;  // SHA-256; no policy, reason, place or contact
  cms.hash = funcionHash::sha256;
  cms.campo = op.campoFirma;
  return firmarPDF(datos, *f.clave, f.cadena, *estampa, cms, ahora);
}

// Needs f.clave set, like firmarPDFSolo. Two digests are in play: the references use the one the
// page asks for, SHA-512 when it names none, while the signature itself stays on SHA-256.
resultado_o<std::string> firmarXMLSolo(const firmante& f, const opciones& p, std::string_view datos, instante ahora) {
  if (auto conocidas = soloConocidas(p, kOpcionesXMLSolo); !conocidas) return std::unexpected(conocidas.error());
  opcionesXML x;
  x.donde = colocacion::envuelta;
  const std::string resumen = opcionesFirmaDe(p).resumenReferencias;
  x.resumen = resumen.empty() ? std::string(xades::kSha512) : resumen;
  x.hash = funcionHash::sha256;
  return firmarXML(datos, *f.clave, f.cadena, x, ahora);
}

// Checks run from the request to the identity to the data, and the first failure is the one
// reported. `dat` is a view into `mensaje`, which must outlive this call.
resultado_o<std::pair<resultado, std::string>> firmarSolo(const firmante& f, std::string_view mensaje, instante ahora) {
  std::optional<std::string_view> dat;  // left in the message, not copied
  auto q = parametros(mensaje, "sign", dat);
  if (!q) return std::unexpected(q.error());
  if (const std::string op = valorDe(*q, "op"); op != "sign") return falla("operación no admitida: " + op);
  const std::string algoritmo = valorDe(*q, "algorithm");
  // Compared in upper case, so "SHA256withRSA" passes and "SHA512withRSA" is refused. Both
  // accepted names lead to the same signature, since each form sets SHA-256 itself.
  if (const std::string a = mayusculas(algoritmo); a != "SHA256WITHRSA" && a != "SHA256") {
    return falla("algoritmo no admitido: " + algoritmo);
  }
  if (auto vg = f.vigente(ahora); !vg) return std::unexpected(vg.error());
  // Both signing functions dereference the key, so this has to come before them.
  if (!f.clave) return falla("no hay ningún certificado cargado");
  auto datos = deB64(dat.value_or(std::string_view()));
  // A missing dat is decoded as empty text, so missing, undecodable and empty data all end in this
  // one error.
  if (!datos || datos->empty()) return falla("no llegan los datos que hay que firmar");
  auto texto = deB64(valorDe(*q, "properties"));
  if (!texto) return falla("opciones ilegibles");
  const opciones p = propiedades(*texto);

  auto como = formaDe(*q, p, *datos);
  if (!como) return std::unexpected(como.error());
  auto firmado = *como == forma::pdf ? firmarPDFSolo(f, p, *datos, ahora) : firmarXMLSolo(f, p, *datos, ahora);
  if (!firmado) return std::unexpected(firmado.error());
  // Filled in the order of resultado's members. The digest and the length are those of the decoded
  // document, not of its base64 text.
  resultado r{*como == forma::pdf ? "PAdES" : "XAdES", huellaDe(*datos), huellaDe(*firmado),
              static_cast<std::int64_t>(datos->size())};
  return std::pair{std::move(r), respuesta({f.cadena.front().der(), *firmado})};
}

}  // namespace

// A record is added only once the signature and its reply exist, so a failure returns with
// `firmas` and `respuesta` empty.
respuestaDeSede atenderSolo(const firmante& f, std::string_view mensaje, instante ahora) {
  respuestaDeSede c;
  auto hecho = firmarSolo(f, mensaje, ahora);
  if (!hecho) {
    c.fallo = hecho.error();
    return c;
  }
  c.firmas.push_back(std::move(hecho->first));
  c.respuesta = std::move(hecho->second);
  return c;
}

}  // namespace velarta
