// Revocation judged offline from what the signature carries: OCSP
// responses (RFC 6960) and CRLs (RFC 5280 §5), each one used only when it
// proves what it says — its signature, who may answer for the authority,
// which certificate it speaks of, and when.
#include <openssl/ocsp.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <ctime>

#include "base/texto.hpp"
#include "der/der.hpp"
#include "der/oid.hpp"
#include "der/openssl.hpp"
#include "verificar/verificar_interno.hpp"

namespace velarta {

namespace {

// A response dated later than the validation time by more than this is
// taken as wrongly dated, not as news from the future (clocks drift).
constexpr auto kHolguraDeReloj = std::chrono::hours(24);

std::optional<instante> instanteDeASN1(const ASN1_TIME* t) {
  std::tm m{};
  if (!t || ASN1_TIME_to_tm(t, &m) != 1) return std::nullopt;
  const std::chrono::year_month_day f{std::chrono::year(m.tm_year + 1900),
                                      std::chrono::month(static_cast<unsigned>(m.tm_mon + 1)),
                                      std::chrono::day(static_cast<unsigned>(m.tm_mday))};
  return instanteDe(f, m.tm_hour, m.tm_min, m.tm_sec);
}

std::string nombreDe(X509* x) {
  auto c = certificado::deDER(openssl::aDER(x, i2d_X509));
  const std::string n = c ? c->nombreComunSujeto() : "";
  return citar(n.empty() ? "sin nombre" : n, 80);
}

// The same authority: same subject and same key (a response may carry
// its own copy of the issuer's certificate).
bool mismaEntidad(X509* a, X509* b) {
  return X509_NAME_cmp(X509_get_subject_name(a), X509_get_subject_name(b)) == 0 &&
         EVP_PKEY_eq(X509_get0_pubkey(a), X509_get0_pubkey(b)) == 1;
}

// What one response or list says of one certificate.
struct indicio {
  enum { ajeno, bueno, revocado, inservible } que = ajeno;
  std::string fuente;                   // "OCSP de «…», del …", for the verdict
  instante desde{};                     // revocation time
  std::string porque;                   // why it could not be used
  std::string respondedorSinComprobar;  // an OCSP responder whose own status nothing gave
};

indicio porCRL(X509_CRL* l, X509* sujeto, X509* emisor, instante cuando, instante ahora);

// "Good" as of `emitido`, still current until `siguiente`: usable for `cuando`?
indicio bueno(std::string fuente, instante emitido, std::optional<instante> siguiente, instante cuando,
              instante ahora) {
  indicio r;
  if (emitido > ahora + kHolguraDeReloj) {
    r.que = indicio::inservible;
    r.porque = "está fechada después de hoy";
  } else if (emitido >= cuando) {
    r.que = indicio::bueno;
    r.fuente = std::move(fuente) + ", posterior a la firma";
  } else if (siguiente && *siguiente >= cuando) {
    r.que = indicio::bueno;
    r.fuente = std::move(fuente) + ", vigente en la fecha de la firma";
  } else {
    r.que = indicio::inservible;
    r.porque = "es anterior a la fecha de la firma y ya no estaba vigente entonces";
  }
  return r;
}

// "Revoked" since `t`, or unusable when the time does not read.
indicio revocadoDesde(const ASN1_TIME* t, std::string fuente) {
  indicio r;
  const auto desde = instanteDeASN1(t);
  r.que = desde ? indicio::revocado : indicio::inservible;
  r.desde = desde.value_or(instante{});
  r.fuente = std::move(fuente);
  if (!desde) r.porque = "no se puede leer";
  return r;
}

// The single response of `bs` that names `sujeto` issued by `emisor`.
OCSP_SINGLERESP* respuestaPara(OCSP_BASICRESP* bs, X509* sujeto, X509* emisor) {
  for (int i = 0; i < OCSP_resp_count(bs); ++i) {
    OCSP_SINGLERESP* uno = OCSP_resp_get0(bs, i);
    const OCSP_CERTID* id = OCSP_SINGLERESP_get0_id(uno);
    ASN1_OBJECT* alg = nullptr;
    if (!id || OCSP_id_get0_info(nullptr, &alg, nullptr, nullptr, const_cast<OCSP_CERTID*>(id)) != 1) continue;
    const EVP_MD* md = EVP_get_digestbyobj(alg);
    if (!md) continue;
    openssl::idOCSP propio(OCSP_cert_to_id(md, sujeto, emisor));
    if (propio && OCSP_id_cmp(propio.get(), id) == 0) return uno;
  }
  return nullptr;
}

openssl::basicaOCSP leerOCSP(std::string_view der, std::string& porque) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  if (openssl::respuestaOCSP r(d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(der.size()))); r) {
    const int estado = OCSP_response_status(r.get());
    if (estado != OCSP_RESPONSE_STATUS_SUCCESSFUL) {
      porque = formato("el servicio no dio respuesta (estado %d)", estado);
      return nullptr;
    }
    openssl::basicaOCSP b(OCSP_response_get1_basic(r.get()));
    if (!b) porque = "no se puede leer";
    return b;
  }
  // CAdES revocation-values holds the BasicOCSPResponse alone.
  p = reinterpret_cast<const unsigned char*>(der.data());
  openssl::basicaOCSP b(d2i_OCSP_BASICRESP(nullptr, &p, static_cast<long>(der.size())));
  if (!b) porque = "no se puede leer";
  return b;
}

indicio porOCSP(OCSP_BASICRESP* bs, X509* sujeto, X509* emisor, STACK_OF(X509) * conocidos,
                const std::vector<openssl::listaCRL>& crls, instante cuando, instante ahora) {
  indicio r;
  OCSP_SINGLERESP* uno = respuestaPara(bs, sujeto, emisor);
  if (!uno) return r;
  r.que = indicio::inservible;
  // The signature alone: who may answer is judged below, not by a chain.
  X509* firmante = nullptr;
  if (OCSP_basic_verify(bs, conocidos, nullptr, OCSP_NOVERIFY) != 1 ||
      OCSP_resp_get0_signer(bs, &firmante, conocidos) != 1 || !firmante) {
    r.porque = "su firma no se puede comprobar";
    return r;
  }
  // RFC 6960 §4.2.2.2: the authority itself, or a certificate it issued for that purpose.
  const bool autoridad = mismaEntidad(firmante, emisor);
  const bool delegado = X509_check_issued(emisor, firmante) == X509_V_OK &&
                        X509_verify(firmante, X509_get0_pubkey(emisor)) == 1 &&
                        (X509_get_extension_flags(firmante) & EXFLAG_XKUSAGE) != 0 &&
                        (X509_get_extended_key_usage(firmante) & XKU_OCSP_SIGN) != 0;
  if (!autoridad && !delegado) {
    r.porque = "la firmó " + nombreDe(firmante) + ", que no responde por la autoridad emisora";
    return r;
  }
  const auto producida = instanteDeASN1(OCSP_resp_get0_produced_at(bs));
  const auto desde = instanteDeASN1(X509_get0_notBefore(firmante));
  const auto hasta = instanteDeASN1(X509_get0_notAfter(firmante));
  if (!producida || !desde || !hasta || *producida < *desde || *producida > *hasta) {
    r.porque = "el certificado de quien la firmó no era válido cuando respondió";
    return r;
  }
  // RFC 6960 §4.2.2.2.1: a delegated responder without id-pkix-ocsp-nocheck
  // has a status of its own, which a list of the authority may give.
  if (!autoridad && X509_get_ext_by_NID(firmante, NID_id_pkix_OCSP_noCheck, -1) < 0) {
    bool dicho = false;
    for (const auto& l : crls) {
      if (!l) continue;
      const auto d = porCRL(l.get(), firmante, emisor, *producida, ahora);
      if (d.que == indicio::revocado && d.desde <= *producida) {
        r.porque = "el certificado de quien la firmó estaba revocado cuando respondió (" + d.fuente + ")";
        return r;
      }
      dicho = dicho || d.que == indicio::bueno;
    }
    if (!dicho) r.respondedorSinComprobar = nombreDe(firmante);
  }
  int razon = 0;
  ASN1_GENERALIZEDTIME *revocado = nullptr, *esta = nullptr, *siguiente = nullptr;
  const int estado = OCSP_single_get0_status(uno, &razon, &revocado, &esta, &siguiente);
  const auto emitida = instanteDeASN1(esta);
  if (!emitida) {
    r.porque = "no se puede leer";
    return r;
  }
  const std::string fuente = "OCSP de " + nombreDe(firmante) + " del " + enISO(*emitida);
  if (estado == V_OCSP_CERTSTATUS_REVOKED) return revocadoDesde(revocado, fuente);
  if (estado != V_OCSP_CERTSTATUS_GOOD) {
    r.porque = "el servicio dice no conocer el certificado";
    return r;
  }
  auto b = bueno(fuente, *emitida, siguiente ? instanteDeASN1(siguiente) : std::nullopt, cuando, ahora);
  b.respondedorSinComprobar = std::move(r.respondedorSinComprobar);
  return b;
}

// Why the list `l`, not listing `sujeto`, still does not show it unrevoked
// (RFC 5280 §5.2.4, §5.2.5, §6.3.3): it says only what changed since
// another list, it covers other certificates of its authority or only some
// reasons, or it carries a critical extension not understood here. "" when
// it covers the certificate whole.
std::string coberturaIncompleta(X509_CRL* l, X509* sujeto) {
  if (X509_CRL_get_ext_by_NID(l, NID_delta_crl, -1) >= 0)
    return "es una lista delta, que solo dice lo que cambió desde otra";
  for (int i = 0; i < X509_CRL_get_ext_count(l); ++i) {
    X509_EXTENSION* x = X509_CRL_get_ext(l, i);
    const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(x));
    if (X509_EXTENSION_get_critical(x) && nid != NID_issuing_distribution_point && nid != NID_crl_number &&
        nid != NID_authority_key_identifier && nid != NID_issuer_alt_name)
      return "tiene una extensión crítica que no se conoce";
  }
  int critica = 0;
  openssl::propio<ISSUING_DIST_POINT, ISSUING_DIST_POINT_free> idp(
      static_cast<ISSUING_DIST_POINT*>(X509_CRL_get_ext_d2i(l, NID_issuing_distribution_point, &critica, nullptr)));
  if (!idp) return critica == -1 ? "" : "su punto de distribución no se puede leer";
  const bool deAutoridad = X509_check_ca(sujeto) != 0;
  if (idp->onlyuser > 0 && deAutoridad) return "solo cubre certificados de usuario";
  if (idp->onlyCA > 0 && !deAutoridad) return "solo cubre certificados de autoridad";
  if (idp->onlyattr > 0) return "solo cubre certificados de atributo";
  if (idp->onlysomereasons) return "solo cubre algunos motivos de revocación";
  if (!idp->distpoint) return "";
  if (idp->distpoint->type != 0) return "nombra su punto de distribución de una forma que no se comprueba";
  // The list's distribution point must be one the certificate names.
  openssl::propio<STACK_OF(DIST_POINT), CRL_DIST_POINTS_free> puntos(
      static_cast<STACK_OF(DIST_POINT)*>(X509_get_ext_d2i(sujeto, NID_crl_distribution_points, nullptr, nullptr)));
  for (int i = 0; puntos && i < sk_DIST_POINT_num(puntos.get()); ++i) {
    const DIST_POINT* p = sk_DIST_POINT_value(puntos.get(), i);
    if (!p->distpoint || p->distpoint->type != 0) continue;
    for (int a = 0; a < sk_GENERAL_NAME_num(idp->distpoint->name.fullname); ++a)
      for (int b = 0; b < sk_GENERAL_NAME_num(p->distpoint->name.fullname); ++b)
        if (GENERAL_NAME_cmp(sk_GENERAL_NAME_value(idp->distpoint->name.fullname, a),
                             sk_GENERAL_NAME_value(p->distpoint->name.fullname, b)) == 0)
          return "";
  }
  return "es la de otro punto de distribución que el del certificado";
}

indicio porCRL(X509_CRL* l, X509* sujeto, X509* emisor, instante cuando, instante ahora) {
  indicio r;
  if (X509_NAME_cmp(X509_CRL_get_issuer(l), X509_get_issuer_name(sujeto)) != 0) return r;
  r.que = indicio::inservible;
  if (X509_CRL_verify(l, X509_get0_pubkey(emisor)) != 1) {
    r.porque = "su firma no es de la autoridad emisora";
    return r;
  }
  const auto emitida = instanteDeASN1(X509_CRL_get0_lastUpdate(l));
  if (!emitida) {
    r.porque = "no se puede leer";
    return r;
  }
  const std::string fuente = "lista de revocación de " + nombreDe(emisor) + " del " + enISO(*emitida);
  X509_REVOKED* entrada = nullptr;
  // Listed, it is revoked whatever else the list covers (by serial and
  // issuer: an indirect list names other authorities' too). 2 is an entry
  // removeFromCRL (a delta list): no longer revoked.
  if (X509_CRL_get0_by_cert(l, &entrada, sujeto) == 1)
    return revocadoDesde(X509_REVOKED_get0_revocationDate(entrada), fuente);
  if (r.porque = coberturaIncompleta(l, sujeto); !r.porque.empty()) {
    r.porque = "la " + fuente + " " + r.porque;
    return r;
  }
  const ASN1_TIME* siguiente = X509_CRL_get0_nextUpdate(l);
  return bueno(fuente, *emitida, siguiente ? instanteDeASN1(siguiente) : std::nullopt, cuando, ahora);
}

// What every piece says of one certificate, read once per run of the check.
struct evidencias {
  std::vector<openssl::basicaOCSP> ocsps;
  std::vector<openssl::listaCRL> crls;
  std::vector<bool> ocspUsado, crlUsada;  // it named some certificate of the chain
};

// The verdict on one certificate from everything said of it: a usable
// "revoked" wins, then a usable "good"; the unusable ones become warnings.
void juzgar(const std::vector<indicio>& dichos, bool hoja, instante cuando, firmaVerificada& f) {
  const indicio* revocado = nullptr;
  const indicio* bien = nullptr;
  for (const auto& d : dichos) {
    if (d.que == indicio::revocado && (!revocado || d.desde < revocado->desde)) revocado = &d;
    if (d.que == indicio::bueno && !bien) bien = &d;
    if (d.que == indicio::inservible)
      f.avisos.push_back("la firma trae datos de revocación que no se han usado: " + d.porque);
  }
  const std::string quien = hoja ? "El certificado del firmante" : "Un certificado de su cadena";
  if (revocado) {
    const std::string fecha = enISO(revocado->desde);
    f.estadoRevocacion = "revocado";
    f.revocacion = (hoja ? "" : "un certificado de su cadena, ") + std::string("revocado el ") + fecha + " (" +
                   revocado->fuente + ")";
    // Revoked later: judged once the timestamps have said whether the time is attested (revocacionTerminada).
    if (revocado->desde <= cuando)
      fallar(
          f, veredicto::noValida,
          quien + " estaba revocado desde el " + fecha + ", antes de la fecha de la firma (" + revocado->fuente + ").",
          "No dé por firmado el documento: quien firma debe hacerlo de nuevo con un certificado vigente.");
    return;
  }
  if (bien && hoja && f.estadoRevocacion != "revocado") {
    f.estadoRevocacion = "no_revocado";
    f.revocacion = "comprobada: no revocado (" + bien->fuente + ")";
  }
  if (bien && !bien->respondedorSinComprobar.empty())
    f.avisos.push_back("no se ha comprobado si estaba revocado el certificado de " + bien->respondedorSinComprobar +
                       ", que firmó la respuesta OCSP usada (no lleva id-pkix-ocsp-nocheck)");
}

}  // namespace

void comprobarRevocacion(const std::vector<X509*>& cadena, const std::vector<X509*>& conocidos,
                         const revocacionEmbebida& rev, instante cuando, instante ahora, firmaVerificada& f) {
  if (rev.crls.empty() && rev.ocsps.empty()) return;
  evidencias e;
  for (const auto& der : rev.ocsps) {
    std::string porque;
    e.ocsps.push_back(leerOCSP(der, porque));
    if (!e.ocsps.back()) f.avisos.push_back("la firma trae una respuesta OCSP que no se ha usado: " + porque);
  }
  for (const auto& der : rev.crls) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    e.crls.emplace_back(d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())));
    if (!e.crls.back()) f.avisos.push_back("la firma trae una lista de revocación que no se puede leer");
  }
  ERR_clear_error();
  e.ocspUsado.assign(e.ocsps.size(), false);
  e.crlUsada.assign(e.crls.size(), false);
  openssl::pilaPrestada pila(sk_X509_new_null());
  for (X509* x : conocidos) sk_X509_push(pila.get(), x);
  std::vector<std::string> sinDatos;  // authorities of the chain nothing usable speaks of
  for (std::size_t i = 0; i + 1 < cadena.size(); ++i) {
    std::vector<indicio> dichos;
    for (std::size_t k = 0; k < e.ocsps.size(); ++k) {
      if (!e.ocsps[k]) continue;
      auto d = porOCSP(e.ocsps[k].get(), cadena[i], cadena[i + 1], pila.get(), e.crls, cuando, ahora);
      if (d.que == indicio::ajeno) continue;
      e.ocspUsado[k] = true;
      dichos.push_back(std::move(d));
    }
    for (std::size_t k = 0; k < e.crls.size(); ++k) {
      if (!e.crls[k]) continue;
      auto d = porCRL(e.crls[k].get(), cadena[i], cadena[i + 1], cuando, ahora);
      if (d.que == indicio::ajeno) continue;
      e.crlUsada[k] = true;
      dichos.push_back(std::move(d));
    }
    ERR_clear_error();
    if (i > 0 && std::none_of(dichos.begin(), dichos.end(),
                              [](const indicio& d) { return d.que == indicio::bueno || d.que == indicio::revocado; }))
      sinDatos.push_back(nombreDe(cadena[i]));
    juzgar(dichos, i == 0, cuando, f);
    if (fallida(f)) return;
  }
  // The signer's status alone does not vouch for the authorities above it.
  if (f.estadoRevocacion == "no_revocado")
    for (const auto& n : sinDatos)
      f.avisos.push_back("no se ha comprobado si estaba revocado el certificado de " + n +
                         ", de la cadena del firmante (la firma no trae datos de revocación de él)");
  // What speaks of another certificate the signature carries (a timestamp
  // authority's, gathered beside the signer's for the long term) is no stray data.
  const auto deOtroQueTrae = [&conocidos](auto&& habla) {
    for (X509* x : conocidos)
      for (X509* emisor : conocidos)
        if (x != emisor && X509_check_issued(emisor, x) == X509_V_OK && habla(x, emisor)) return true;
    return false;
  };
  for (std::size_t k = 0; k < e.ocsps.size(); ++k)
    if (e.ocsps[k] && !e.ocspUsado[k] && !deOtroQueTrae([&](X509* x, X509* emisor) {
          return porOCSP(e.ocsps[k].get(), x, emisor, pila.get(), e.crls, cuando, ahora).que != indicio::ajeno;
        }))
      f.avisos.push_back("la firma trae una respuesta OCSP que no es de ningún certificado de su cadena");
  for (std::size_t k = 0; k < e.crls.size(); ++k)
    if (e.crls[k] && !e.crlUsada[k] && !deOtroQueTrae([&](X509* x, X509* emisor) {
          return porCRL(e.crls[k].get(), x, emisor, cuando, ahora).que != indicio::ajeno;
        }))
      f.avisos.push_back("la firma trae una lista de revocación de otra autoridad que la de su cadena");
  ERR_clear_error();
}

void revocacionTerminada(firmaVerificada& f) {
  if (fallida(f) || f.estadoRevocacion != "revocado") return;
  if (f.horaAtestiguada) {
    f.avisos.push_back("el certificado se revocó después de firmar: " + f.revocacion);
    return;
  }
  fallar(f, veredicto::indeterminada,
         "Según los datos de revocación que trae la firma, " + f.revocacion +
             ", después de la fecha que dice la firma, pero ningún sello de tiempo prueba que se firmó antes.",
         "Pida una copia de la firma con sello de tiempo, o pregunte a la autoridad emisora por qué se revocó.");
}

void otraRevocacionCMS(std::string_view contenido, std::vector<std::string>& ocsps) {
  der::lector r(contenido);
  auto formato = r.leer(der::kOid);
  if (!formato || formato->completo != oid::kRevocacionOCSP) return;
  auto valor = r.leer(der::kSecuencia);
  if (valor && r.vacio()) ocsps.emplace_back(valor->completo);
}

void valoresCAdES(std::string_view certificados, std::string_view revocaciones, revocacionEmbebida& rev) {
  if (!certificados.empty()) {
    der::lector r(certificados);
    if (auto lista = r.entrar(der::kSecuencia))
      while (!lista->vacio()) {
        auto c = lista->leer(der::kSecuencia);
        if (!c) break;
        if (auto leido = certificado::deDER(c->completo)) rev.certificados.push_back(std::move(*leido));
      }
  }
  if (revocaciones.empty()) return;
  // RevocationValues ::= SEQUENCE { crlVals [0] SEQUENCE OF CertificateList OPTIONAL,
  //   ocspVals [1] SEQUENCE OF BasicOCSPResponse OPTIONAL, otherRevVals [2] OPTIONAL }
  der::lector r(revocaciones);
  auto valores = r.entrar(der::kSecuencia);
  if (!valores) return;
  for (auto [etiqueta, destino] : {std::pair{der::contexto(0), &rev.crls}, std::pair{der::contexto(1), &rev.ocsps}}) {
    if (!valores->mira(etiqueta)) continue;
    auto explicito = valores->entrar(etiqueta);
    auto lista = explicito ? explicito->entrar(der::kSecuencia) : explicito;
    if (!lista) return;
    while (!lista->vacio()) {
      auto v = lista->leer(der::kSecuencia);
      if (!v) return;
      destino->emplace_back(v->completo);
    }
  }
}

}  // namespace velarta
