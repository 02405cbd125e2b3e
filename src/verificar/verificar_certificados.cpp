// The X.509 side of validation: trust anchors, the chain at the signing
// time, the signer's key usage, weak algorithms, the signer's identity and
// the known policies.
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

#include "base/base64.hpp"
#include "base/hora.hpp"
#include "base/texto.hpp"
#include "der/der.hpp"
#include "der/nombre.hpp"
#include "der/oid.hpp"
#include "der/openssl.hpp"
#include "der/politica.hpp"
#include "verificar/verificar_interno.hpp"

namespace velarta {

namespace {

// ETSI TS 119 312 (cryptographic suites): SHA-1 is no longer fit for
// signatures, nor RSA keys under 2048 bits (1900 in its tables, rounded to
// the sizes keys come in).
constexpr const char* kAvisoSha1 =
    "la firma usa SHA-1, que ETSI TS 119 312 no admite para firmas desde 2009: no prueba que el contenido no se "
    "haya cambiado";
constexpr const char* kAvisoRsa =
    "la clave RSA del firmante tiene %d bits; ETSI TS 119 312 pide al menos 2048 (1900) para firmas desde 2019";

}  // namespace

bool fallar(firmaVerificada& f, veredicto v, std::string causa, std::string queHacer) {
  if (!fallida(f)) {
    f.resultado = v;
    f.causa = std::move(causa);
    f.queHacer = std::move(queHacer);
  }
  return false;
}

namespace {

// The DER of each certificate in DER or PEM texts, unparsed.
std::vector<std::string> deresDe(const std::vector<std::string>& textos) {
  std::vector<std::string> r;
  for (const auto& t : textos) {
    if (!t.starts_with("-----BEGIN") && t.find("-----BEGIN") == std::string::npos) {
      r.push_back(t);
      continue;
    }
    // Every PEM block, whatever its label, as cadena.pem is read.
    std::size_t pos = 0;
    while ((pos = t.find("-----BEGIN", pos)) != std::string::npos) {
      const auto finLinea = t.find('\n', pos);
      const auto fin = t.find("-----END", pos);
      if (finLinea == std::string::npos || fin == std::string::npos || fin < finLinea) break;
      // The lines as they stand (the decoder passes over their ends), or
      // without the other blanks a hand-edited file may carry.
      const std::string_view lineas = std::string_view(t).substr(finLinea, fin - finLinea);
      if (auto der = deBase64(lineas)) {
        r.push_back(std::move(*der));
      } else {
        std::string b64;
        for (const char ch : lineas)
          if (!std::isspace(static_cast<unsigned char>(ch))) b64 += ch;
        if (auto sin = deBase64(b64)) r.push_back(std::move(*sin));
      }
      pos = fin + 8;
    }
  }
  return r;
}

}  // namespace

std::vector<certificado> certificadosDe(const std::vector<std::string>& textos) {
  std::vector<certificado> r;
  for (const auto& der : deresDe(textos))
    if (auto c = certificado::deDER(der)) r.push_back(std::move(*c));
  return r;
}

titular titularDe(const certificado& c) {
  titular t;
  t.nombre = c.nombreComunSujeto();
  t.emisor = c.nombreComunEmisor();
  const auto atributos = atributosDe(X509_get_subject_name(c.x509()));
  const auto series = valoresDe(atributos, oid::puntos::kNumeroDeSerie);
  if (!series.empty()) {
    std::string s = series.back();
    // ETSI EN 319 412-1 §5.1.3: "IDCES-12345678Z", the type and the country before the number.
    if (s.size() > 6 && s[5] == '-') s = s.substr(6);
    t.nif = s;
  }
  return t;
}

std::string enISO(instante t) { return fechaISO8601(enUTC(t)); }

// A system store holds a hundred or more roots and a signature needs one
// or two: each root is kept by its subject name and parsed (its key read,
// which is what costs) only when a chain names it as an issuer. A chain is
// built first with the roots whose name is, byte for byte, the issuer's
// that names them, which is how an authority's certificates name it; only
// when that gives no valid chain are the names parsed and compared as
// X.509 compares them (RFC 5280 §7.1), and the chain built again.
struct almacenDeConfianza::impl {
  struct raiz {
    std::string der;
    std::size_t desde = 0, largo = 0;       // where the subject stands in `der`
    std::optional<openssl::nombre> sujeto;  // parsed when first compared
    bool cargada = false;
    std::string_view sujetoDER() const { return std::string_view(der).substr(desde, largo); }
    const X509_NAME* nombre() {
      if (!sujeto) {
        const auto* p = reinterpret_cast<const unsigned char*>(der.data() + desde);
        sujeto.emplace(d2i_X509_NAME(nullptr, &p, static_cast<long>(largo)));
      }
      return sujeto->get();
    }
  };
  openssl::propio<X509_STORE, X509_STORE_free> anclas{X509_STORE_new()};
  std::vector<raiz> raices;
  std::vector<certificado> guardados;  // keep the parsed anchors alive

  // The roots whose subject is `emisor` (its bytes, or with `porNombre` as
  // X.509 compares names), into the store, and for one that is not
  // self-issued (an authority of confianza.pem below its root) the ones
  // that issued it. Each is loaded once, so the walk ends.
  void cargarPara(const X509_NAME* emisor, bool porNombre) {
    std::vector<const X509_NAME*> pendientes{emisor};
    while (!pendientes.empty()) {
      const X509_NAME* nombre = pendientes.back();
      pendientes.pop_back();
      const unsigned char* bytes = nullptr;
      std::size_t n = 0;
      if (X509_NAME_get0_der(const_cast<X509_NAME*>(nombre), &bytes, &n) != 1) continue;
      const std::string_view crudo(reinterpret_cast<const char*>(bytes), n);
      for (auto& r : raices) {
        if (r.cargada) continue;
        if (porNombre ? !r.nombre() || X509_NAME_cmp(r.nombre(), nombre) != 0 : r.sujetoDER() != crudo) continue;
        r.cargada = true;
        auto c = certificado::deDER(r.der);
        if (!c) continue;
        X509_STORE_add_cert(anclas.get(), c->x509());
        guardados.push_back(std::move(*c));
        X509* x = guardados.back().x509();
        if (X509_NAME_cmp(X509_get_issuer_name(x), X509_get_subject_name(x)) != 0)
          pendientes.push_back(X509_get_issuer_name(x));
      }
    }
    ERR_clear_error();  // a duplicate anchor is no failure
  }

  // The chain of `hoja` through `otros`, checked at `t` (see above); null
  // when OpenSSL cannot start. `bien` says whether it holds.
  openssl::propio<X509_STORE_CTX, X509_STORE_CTX_free> cadena(X509* hoja, STACK_OF(X509) * otros, instante t,
                                                              bool& bien) {
    std::vector<const X509_NAME*> emisores{X509_get_issuer_name(hoja)};
    for (int i = 0; i < sk_X509_num(otros); ++i) emisores.push_back(X509_get_issuer_name(sk_X509_value(otros, i)));
    openssl::propio<X509_STORE_CTX, X509_STORE_CTX_free> ctx;
    bien = false;
    for (const bool porNombre : {false, true}) {
      const std::size_t antes = guardados.size();
      // Again with the issuers of the authorities the first pass loaded.
      if (porNombre)
        for (const auto& g : guardados) emisores.push_back(X509_get_issuer_name(g.x509()));
      for (const auto* e : emisores) cargarPara(e, porNombre);
      if (porNombre && guardados.size() == antes) break;  // no other root: the first answer stands
      ctx.reset(X509_STORE_CTX_new());
      if (!ctx || X509_STORE_CTX_init(ctx.get(), anclas.get(), hoja, otros) != 1) {
        ERR_clear_error();
        return nullptr;
      }
      X509_STORE_CTX_set_time(ctx.get(), 0, std::chrono::system_clock::to_time_t(t));
      bien = X509_verify_cert(ctx.get()) == 1;
      ERR_clear_error();
      if (bien) break;
    }
    return ctx;
  }
};

namespace {

// Where the subject Name of a DER certificate (RFC 5280 §4.1) stands in
// it, read without parsing the rest; nothing when it does not read.
std::optional<std::string_view> sujetoDe(std::string_view der) {
  der::lector r(der);
  auto cert = r.entrar(der::kSecuencia);
  auto tbs = cert ? cert->entrar(der::kSecuencia) : cert;
  if (!tbs) return std::nullopt;
  if (tbs->mira(der::contexto(0)) && !tbs->leerElemento()) return std::nullopt;
  for (const std::uint8_t etiqueta : {der::kEntero, der::kSecuencia, der::kSecuencia, der::kSecuencia})
    if (!tbs->leer(etiqueta)) return std::nullopt;
  auto sujeto = tbs->leer(der::kSecuencia);
  if (!sujeto) return std::nullopt;
  return sujeto->completo;
}

}  // namespace

almacenDeConfianza::almacenDeConfianza(const confianza& c) : impl_(std::make_unique<impl>()), ahora_(c.ahora) {
  auto raices = deresDe(c.raices);
  auto anclas = deresDe(c.anclas);
  raices.insert(raices.end(), anclas.begin(), anclas.end());
  for (auto& der : raices)
    if (const auto sujeto = sujetoDe(der)) {
      const auto desde = static_cast<std::size_t>(sujeto->data() - der.data());
      impl_->raices.push_back({std::move(der), desde, sujeto->size(), std::nullopt, false});
    }
  intermedias_ = certificadosDe(c.intermedias);
}

almacenDeConfianza::~almacenDeConfianza() = default;

void almacenDeConfianza::comprobar(const certificado& hoja, const std::vector<certificado>& deLaFirma,
                                   const revocacionEmbebida& rev, std::optional<instante> cuando,
                                   firmaVerificada& f) const {
  f.quien = titularDe(hoja);
  f.certificadoFirmante = hoja.der();
  for (const auto* lista : {&deLaFirma, &rev.certificados})
    for (const auto& c : *lista) f.certificadosQueTrae.push_back(c.der());
  openssl::pilaPrestada otros(sk_X509_new_null());
  for (const auto* lista : {&deLaFirma, &rev.certificados, &intermedias_})
    for (const auto& c : *lista) sk_X509_push(otros.get(), c.x509());
  const instante t = cuando.value_or(ahora_);
  bool bien = false;
  const auto ctx = impl_->cadena(hoja.x509(), otros.get(), t, bien);
  if (!ctx) {
    fallar(f, veredicto::indeterminada, "No se ha podido comprobar el certificado.", kNoSeFie);
    return;
  }
  const int codigo = X509_STORE_CTX_get_error(ctx.get());
  const int profundidad = X509_STORE_CTX_get_error_depth(ctx.get());
  const std::string quien = profundidad == 0 ? "El certificado del firmante" : "Un certificado de su cadena";
  if (!bien) {
    switch (codigo) {
      case X509_V_ERR_CERT_HAS_EXPIRED:
        fallar(f, veredicto::noValida, quien + " había caducado en la fecha de la firma.",
               "Pida al firmante que vuelva a firmar con un certificado vigente.");
        return;
      case X509_V_ERR_CERT_NOT_YET_VALID:
        fallar(f, veredicto::noValida, quien + " todavía no era válido en la fecha de la firma.",
               "Pida al firmante que vuelva a firmar con un certificado vigente.");
        return;
      case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        fallar(f, veredicto::noValida, quien + " no lo firmó la autoridad que dice.", kNoSeFie);
        return;
      default:
        fallar(f, veredicto::indeterminada,
               "El certificado del firmante no lleva a ninguna autoridad de confianza (" +
                   std::string(X509_verify_cert_error_string(codigo)) + ").",
               kAnadaAutoridad);
        return;
    }
  }
  const auto uso = X509_get_key_usage(hoja.x509());
  if (uso != UINT32_MAX && (uso & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)) == 0) {
    fallar(f, veredicto::noValida, "El certificado del firmante no sirve para firmar (su uso de clave no lo permite).",
           kNoSeFie);
    return;
  }
  // Revocation from what the signature carries, along the chain just built.
  std::vector<X509*> cadena, conocidos;
  STACK_OF(X509)* construida = X509_STORE_CTX_get0_chain(ctx.get());
  for (int i = 0; i < sk_X509_num(construida); ++i) cadena.push_back(sk_X509_value(construida, i));
  for (int i = 0; i < sk_X509_num(otros.get()); ++i) conocidos.push_back(sk_X509_value(otros.get(), i));
  conocidos.insert(conocidos.end(), cadena.begin(), cadena.end());
  comprobarRevocacion(cadena, conocidos, rev, t, ahora_, f);
  if (fallida(f)) return;
  if (hoja.hasta() < ahora_) f.avisos.push_back(kAvisoCaducado);
}

int almacenDeConfianza::codigoDeCadena(const certificado& hoja, const std::vector<certificado>& otros,
                                       instante cuando) const {
  openssl::pilaPrestada pila(sk_X509_new_null());
  for (const auto* lista : {&otros, &intermedias_})
    for (const auto& c : *lista) sk_X509_push(pila.get(), c.x509());
  bool bien = false;
  const auto ctx = impl_->cadena(hoja.x509(), pila.get(), cuando, bien);
  if (!ctx) return X509_V_ERR_UNSPECIFIED;
  return bien ? X509_V_OK : X509_STORE_CTX_get_error(ctx.get());
}

void avisarDebiles(funcionHash h, const certificado& c, firmaVerificada& f) {
  if (h == funcionHash::sha1) f.avisos.push_back(kAvisoSha1);
  const EVP_PKEY* k = X509_get0_pubkey(c.x509());
  if (k && EVP_PKEY_get_base_id(k) == EVP_PKEY_RSA && EVP_PKEY_get_bits(k) < 2048)
    f.avisos.push_back(formato(kAvisoRsa, EVP_PKEY_get_bits(k)));
}

bool verificaFirma(const certificado& c, funcionHash h, std::string_view resumen, std::string_view firma) {
  EVP_PKEY* k = X509_get0_pubkey(c.x509());
  if (!k) return false;
  openssl::contextoClave ctx(EVP_PKEY_CTX_new(k, nullptr));
  const EVP_MD* md = EVP_get_digestbyname(nombreOpenSSL(h));
  const bool bien = ctx && md && EVP_PKEY_verify_init(ctx.get()) == 1 &&
                    EVP_PKEY_CTX_set_signature_md(ctx.get(), md) == 1 &&
                    EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(firma.data()), firma.size(),
                                    reinterpret_cast<const unsigned char*>(resumen.data()), resumen.size()) == 1;
  ERR_clear_error();
  return bien;
}

void comprobarPolitica(std::string_view id, std::optional<funcionHash> alg, std::string_view huella,
                       firmaVerificada& f) {
  if (id.starts_with("urn:oid:")) id.remove_prefix(8);
  for (const auto& p : kPoliticasConocidas) {
    if (p.id != id) continue;
    f.politica = std::string(p.nombre);
    if (alg != funcionHash::sha1) {
      f.avisos.push_back("la huella de la política no está hecha con SHA-1 y no se ha podido comparar");
      return;
    }
    const std::string b64 = aBase64(huella);
    // FirmaAGE 1.8 published one digest per format; either one is the policy.
    if (b64 == p.huellaCMS || b64 == p.huellaXML) return;
    fallar(f, veredicto::noValida,
           "La firma dice seguir la política " + std::string(p.nombre) + ", pero su huella no es la de esa política.",
           kNoSeFie);
    return;
  }
  f.politica = std::string(id);
  f.avisos.push_back("la política de firma no es ninguna de las que Velarta conoce: no se ha comprobado su huella");
}

void aceptar(firmaVerificada& f) {
  revocacionTerminada(f);
  if (fallida(f)) return;
  f.causa = "La firma corresponde al contenido y el certificado del firmante lleva a una autoridad de confianza";
  if (f.estadoRevocacion == "no_comprobada") {
    f.causa += "; no se ha comprobado si el certificado estaba revocado (la firma no trae esa información).";
    f.queHacer = "Si necesita certeza sobre la revocación, consulte el servicio de validación de la autoridad emisora.";
  } else {
    f.causa += ".";
    f.queHacer = "Puede dar por firmado el documento.";
  }
}

}  // namespace velarta
