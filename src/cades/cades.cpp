// CMS signed-data (RFC 5652) with the CAdES-BES signed attributes (ETSI EN
// 319 122-1): the SignerInfo, the ContentInfo around it, and the signing step.
#include "cades/cades.hpp"

#include "cades/cades_interno.hpp"

#include <algorithm>
#include <chrono>

#include "der/oid.hpp"
#include "der/der.hpp"
#include "base/hora.hpp"
#include "base/texto.hpp"

namespace velarta {

namespace {

// The issuer Name and the serialNumber INTEGER of a certificate, as views of
// its DER bytes: they are copied, never re-encoded, because the verifier
// compares them byte for byte with the certificate (RFC 5652 §5.3).
struct emisorYSerie {
  std::string_view emisor;
  std::string_view serie;
};

resultado_o<emisorYSerie> leerEmisorYSerie(std::string_view certDER) {
  der::lector c(certDER);
  auto cert = c.entrar(der::kSecuencia);
  if (!cert) return std::unexpected(cert.error());
  auto tbs = cert->entrar(der::kSecuencia);
  if (!tbs) return std::unexpected(tbs.error());
  if (tbs->mira(der::contexto(0))) {  // version [0] EXPLICIT, RFC 5280 §4.1
    if (auto v = tbs->leerElemento(); !v) return std::unexpected(v.error());
  }
  auto serie = tbs->leer(der::kEntero);
  if (!serie) return std::unexpected(serie.error());
  if (auto firma = tbs->leer(der::kSecuencia); !firma) return std::unexpected(firma.error());
  auto emisor = tbs->leer(der::kSecuencia);
  if (!emisor) return std::unexpected(emisor.error());
  return emisorYSerie{emisor->completo, serie->completo};
}

// UTCTime (X.680 §47, X.690 §11.8): YYMMDDHHMMSSZ, which covers 1950 to 2049.
resultado_o<std::string> horaUTC(instante cuando) {
  const momentoLocal t = enUTC(cuando);
  if (t.anio < 1950 || t.anio > 2049) {
    return falla(formato("la fecha %d no se puede escribir como UTCTime (de 1950 a 2049)", t.anio));
  }
  return der::elementoDER(der::kUtcTime, fechaConPatron(t, "yyMMddHHmmss") + "Z");
}

// SigningCertificateV2 (RFC 5035 §3): one ESSCertIDv2 for the signing
// certificate, without policies.
std::string certificadoFirmante(const std::string& certDER, const emisorYSerie& es, funcionHash h) {
  std::string id;
  if (h != funcionHash::sha256) algoritmo(id, oidDeResumen(h));  // SHA-256 is the DEFAULT
  id += der::elementoDER(der::kCadenaDeOctetos, resumir(h, certDER));
  // IssuerSerial: GeneralNames holding the directoryName [4] of the issuer.
  const std::string nombres = der::elementoDER(der::kSecuencia, der::elementoDER(der::contexto(4), es.emisor));
  std::string emisorSerie = nombres;
  emisorSerie.append(es.serie);
  id += der::elementoDER(der::kSecuencia, emisorSerie);
  return der::elementoDER(der::kSecuencia, der::elementoDER(der::kSecuencia, der::elementoDER(der::kSecuencia, id)));
}

// The sorted, concatenated signed attributes (the content of the SET OF).
resultado_o<std::string> atributosFirmados(std::string_view resumen, const std::string& certDER,
                                           const resultado_o<emisorYSerie>& es, instante cuando, const opcionesCMS& o) {
  std::vector<std::string> atributos;
  std::optional<error> primerFallo;
  atributos.push_back(atributoCMS(oid::kTipoDeContenido, oid::kDatos));
  if (!o.enPDF) {
    auto hora = horaUTC(cuando);
    if (hora) {
      atributos.push_back(atributoCMS(oid::kHoraDeFirma, *hora));
    } else {
      primerFallo = hora.error();
    }
    std::string pista = der::elementoDER(der::kUtf8, "binary");
    pista.append(oid::kDatos);
    atributos.push_back(atributoCMS(oid::kPistaDeContenido, der::elementoDER(der::kSecuencia, pista)));
  }
  atributos.push_back(atributoCMS(oid::kResumenDelMensaje, der::elementoDER(der::kCadenaDeOctetos, resumen)));
  if (o.pol) {
    auto politicaDER = cms(*o.pol);
    if (!politicaDER) return std::unexpected(politicaDER.error());
    atributos.push_back(atributoCMS(oid::kPolitica, *politicaDER));
  }
  if (primerFallo) return std::unexpected(*primerFallo);
  // The certificate was already parsed; only a BER encoding that strict DER
  // refuses ends here, and its issuer could not be copied exactly.
  if (!es) return fallaCon("el certificado del firmante no está en DER: %w", es.error());
  atributos.push_back(atributoCMS(oid::kCertificadoFirmanteV2, certificadoFirmante(certDER, *es, o.hash)));

  // X.690 §11.6: the elements of a SET OF in ascending order of their
  // encodings, as octet strings (std::string compares bytes unsigned).
  std::sort(atributos.begin(), atributos.end());
  std::string todos;
  for (const auto& a : atributos) todos += a;
  return todos;
}

// The SignerInfo SEQUENCE around its parts (RFC 5652 §5.3).
std::string ensamblarFirmante(const emisorYSerie& es, funcionHash h, std::string_view atributos, std::string_view firma,
                              std::string_view sinFirmar = {}) {
  std::string emisorSerie(es.emisor);
  emisorSerie.append(es.serie);
  std::string contenido = der::entero(1);
  contenido += der::elementoDER(der::kSecuencia, emisorSerie);
  algoritmo(contenido, oidDeResumen(h));
  der::escribirCabecera(contenido, der::contexto(0), atributos.size());
  contenido += atributos;
  algoritmo(contenido, oid::kRsa);
  contenido += der::elementoDER(der::kCadenaDeOctetos, firma);
  if (!sinFirmar.empty()) contenido += der::elementoDER(der::contexto(1), sinFirmar);
  return der::elementoDER(der::kSecuencia, contenido);
}

}  // namespace

std::string cabeceraCMS(std::string_view algoritmos, std::uint64_t largoEncap, std::string_view certificados,
                        std::uint64_t largoFirmantes) {
  const std::size_t version = 3;  // 02 01 01
  const std::uint64_t firmado = version + der::largoCabecera(algoritmos.size()) + algoritmos.size() + largoEncap +
                                der::largoCabecera(certificados.size()) + certificados.size() +
                                der::largoCabecera(largoFirmantes) + largoFirmantes;
  const std::uint64_t explicito = der::largoCabecera(firmado) + firmado;
  const std::uint64_t interior = oid::kDatosFirmados.size() + der::largoCabecera(explicito) + explicito;

  std::string salida;
  der::escribirCabecera(salida, der::kSecuencia, interior);
  salida.append(oid::kDatosFirmados);
  der::escribirCabecera(salida, der::contexto(0), explicito);
  der::escribirCabecera(salida, der::kSecuencia, firmado);
  salida.append(der::entero(1));
  der::escribirCabecera(salida, der::kConjunto, algoritmos.size());
  salida.append(algoritmos);
  return salida;
}

std::string colaCMS(std::string_view certificados, std::string_view firmantes) {
  std::string salida;
  salida.reserve(certificados.size() + firmantes.size() + 16);
  der::escribirCabecera(salida, der::contexto(0), certificados.size());
  salida.append(certificados);
  der::escribirCabecera(salida, der::kConjunto, firmantes.size());
  salida.append(firmantes);
  return salida;
}

std::string cabecerasEncapsulado(std::optional<std::uint64_t> largo) {
  std::string cabeceras;
  if (largo) {
    const std::uint64_t octetos = der::largoCabecera(*largo) + *largo;
    const std::uint64_t explicito = der::largoCabecera(octetos) + octetos;
    der::escribirCabecera(cabeceras, der::kSecuencia, oid::kDatos.size() + explicito);
    cabeceras.append(oid::kDatos);
    der::escribirCabecera(cabeceras, der::contexto(0), octetos);
    der::escribirCabecera(cabeceras, der::kCadenaDeOctetos, *largo);
  } else {
    der::escribirCabecera(cabeceras, der::kSecuencia, oid::kDatos.size());
    cabeceras.append(oid::kDatos);
  }
  return cabeceras;
}

std::string certificadosDe(const std::vector<certificado>& cadena, bool soloCert) {
  std::string certificados;
  for (const auto& c : cadena) {
    certificados += c.der();
    if (soloCert) break;
  }
  return certificados;
}

void algoritmo(std::string& salida, std::string_view oidDER) {
  der::escribirCabecera(salida, der::kSecuencia, oidDER.size() + 2);
  salida.append(oidDER);
  salida.append("\x05\x00", 2);
}

std::string atributoCMS(std::string_view tipoDER, std::string_view valorDER) {
  std::string contenido(tipoDER);
  contenido += der::elementoDER(der::kConjunto, valorDER);
  return der::elementoDER(der::kSecuencia, contenido);
}

resultado_o<std::string> firmanteCMS(std::string_view resumen, const firmador& clave, const certificado& cert,
                                     instante cuando, const opcionesCMS& o) {
  const std::string& certDER = cert.der();
  // Its failure is reported in the place of signing-certificate-v2, after
  // the policy's and the signing time's.
  const auto es = leerEmisorYSerie(certDER);
  auto atributos = atributosFirmados(resumen, certDER, es, cuando, o);
  if (!atributos) return std::unexpected(atributos.error());

  // RFC 5652 §5.4: the signature covers the attributes with the SET OF tag.
  const std::string firmados = der::elementoDER(der::kConjunto, *atributos);
  auto firma = firmarBytes(clave, o.hash, firmados);
  if (!firma) return std::unexpected(firma.error());
  if (!o.sellar) return ensamblarFirmante(*es, o.hash, *atributos, *firma);
  auto sello = atributoDeSello(*firma, o.hash, o.sellar);
  if (!sello) return std::unexpected(sello.error());
  return ensamblarFirmante(*es, o.hash, *atributos, *firma, *sello);
}

resultado_o<std::size_t> largoFirmanteCMS(const firmador& clave, const certificado& cert, instante cuando,
                                          const opcionesCMS& o) {
  const std::string& certDER = cert.der();
  const auto es = leerEmisorYSerie(certDER);
  // Every field but the digest and the signature value is what firmanteCMS
  // writes; those two have fixed lengths.
  auto atributos = atributosFirmados(std::string(largoResumen(o.hash), '\0'), certDER, es, cuando, o);
  if (!atributos) return std::unexpected(atributos.error());
  const std::size_t firma = largoDeFirma(clave);
  if (firma == 0) return falla("solo se admiten certificados RSA");
  return ensamblarFirmante(*es, o.hash, *atributos, std::string(firma, '\0')).size();
}

std::string montarCMS(std::string_view algoritmos, std::string_view encapsulado, std::string_view certificados,
                      std::string_view firmantes) {
  std::string salida = cabeceraCMS(algoritmos, encapsulado.size(), certificados, firmantes.size());
  salida.reserve(salida.size() + encapsulado.size() + certificados.size() + firmantes.size() + 16);
  salida.append(encapsulado);
  salida += colaCMS(certificados, firmantes);
  return salida;
}

resultado_o<std::string> cmsCon(std::optional<std::string_view> contenido, std::string_view resumen,
                                const firmador& clave, const std::vector<certificado>& cadena, const opcionesCMS& o,
                                instante cuando) {
  if (cadena.empty()) return falla("la identidad no trae certificado");
  auto firmante = firmanteCMS(resumen, clave, cadena.front(), cuando, o);
  if (!firmante) return std::unexpected(firmante.error());

  // encapContentInfo: SEQUENCE { id-data, [0] { OCTET STRING } }.
  const std::string cabeceras =
      cabecerasEncapsulado(contenido ? std::optional<std::uint64_t>(contenido->size()) : std::nullopt);
  std::string algoritmos;
  algoritmo(algoritmos, oidDeResumen(o.hash));
  const std::string certificados = certificadosDe(cadena, o.soloCert);
  const std::string_view datos = contenido.value_or(std::string_view());
  std::string salida = cabeceraCMS(algoritmos, cabeceras.size() + datos.size(), certificados, firmante->size());
  salida.reserve(salida.size() + cabeceras.size() + datos.size() + certificados.size() + firmante->size() + 16);
  salida += cabeceras;
  salida.append(datos);
  salida += colaCMS(certificados, *firmante);
  return salida;
}

resultado_o<void> firmarCAdES(const fuente& contenido, sumidero& s, const firmador& clave,
                              const std::vector<certificado>& cadena, const opcionesCMS& o, instante cuando) {
  const std::uint64_t n = contenido.largo();
  // A digest the source already knows is not computed again.
  const std::optional<std::string_view> dado =
      o.hash == funcionHash::sha256 ? contenido.sha256() : std::optional<std::string_view>();
  resumidor r(o.hash);
  const auto resumen = [&]() { return dado ? std::string(*dado) : r.terminar(); };
  if (!o.dentro) {
    // Detached: the content is digested in pieces and never held.
    if (!dado) {
      auto hecho = contenido.recorrer(0, n, [&r](std::string_view pieza) -> resultado_o<void> {
        r.anadir(pieza);
        return {};
      });
      if (!hecho) return hecho;
    }
    auto cms = cmsCon(std::nullopt, resumen(), clave, cadena, o, cuando);
    if (!cms) return std::unexpected(cms.error());
    return s.escribir(*cms);
  }
  // Attached: every length is known before the content is read (the
  // content's, the certificates', the SignerInfo's with a signature as long
  // as the modulus), so the content goes from input to output once,
  // digested on its way, and the SignerInfo is written after it.
  if (cadena.empty()) return falla("la identidad no trae certificado");
  // With a timestamp the SignerInfo is made first, from a first reading.
  std::optional<std::string> sellado, resumenSellado;
  if (o.sellar) {
    auto previo = dado ? resultado_o<std::string>(std::string(*dado)) : resumenPrevioDe(contenido, 0, n, o.hash);
    if (!previo) return std::unexpected(previo.error());
    auto firmante = firmanteCMS(*previo, clave, cadena.front(), cuando, o);
    if (!firmante) return std::unexpected(firmante.error());
    sellado = std::move(*firmante);
    resumenSellado = std::move(*previo);
  }
  auto largo = sellado ? resultado_o<std::size_t>(sellado->size()) : largoFirmanteCMS(clave, cadena.front(), cuando, o);
  if (!largo) return std::unexpected(largo.error());
  const std::string cabeceras = cabecerasEncapsulado(n);
  std::string algoritmos;
  algoritmo(algoritmos, oidDeResumen(o.hash));
  const std::string certificados = certificadosDe(cadena, o.soloCert);
  const std::string cabecera = cabeceraCMS(algoritmos, cabeceras.size() + n, certificados, *largo);
  s.reservar(cabecera.size() + cabeceras.size() + n + certificados.size() + *largo + 16);
  if (auto e = s.escribir(cabecera); !e) return e;
  if (auto e = s.escribir(cabeceras); !e) return e;
  auto copiado = contenido.recorrer(0, n, [&](std::string_view pieza) -> resultado_o<void> {
    if (!dado) r.anadir(pieza);
    return s.escribir(pieza);
  });
  if (!copiado) return copiado;
  if (sellado) {
    if (resumen() != *resumenSellado) return falla(kArchivoCambiado);
    return s.escribir(colaCMS(certificados, *sellado));
  }
  auto firmante = firmanteCMS(resumen(), clave, cadena.front(), cuando, o);
  if (!firmante) return std::unexpected(firmante.error());
  if (firmante->size() != *largo) return falla("la firma no tiene el largo que anuncia la clave");
  return s.escribir(colaCMS(certificados, *firmante));
}

resultado_o<std::string> firmarCAdES(std::string_view contenido, const firmador& clave,
                                     const std::vector<certificado>& cadena, const opcionesCMS& o, instante cuando) {
  return enMemoria([&](sumidero& s) { return firmarCAdES(fuente::deBytes(contenido), s, clave, cadena, o, cuando); });
}

}  // namespace velarta
