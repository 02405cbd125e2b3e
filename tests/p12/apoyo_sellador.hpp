// A real RFC 3161 timestamp authority for the tests, answering a sealer
// (der/servicios.hpp) on this machine: each request is made with
// `openssl ts -query` for the digest given (nonce, certReq) and answered by
// `openssl ts -reply` with the PKI's sello.pem and key, one at a time, as
// the authority's serial file wants; the token is the reply's, as openssl
// wrote it.
#pragma once

#include <openssl/cms.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <stdexcept>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/apoyo.hpp"
#include "base/texto.hpp"
#include "der/servicios.hpp"
#include "p12/apoyo_pki.hpp"

namespace prueba {

// The authority's folder (configuration, serial, the certificates its
// tokens carry) and how many tokens it has given.
class autoridadDeSellos final {
 public:
  // `extra`: certificate files whose certificates each token carries besides
  // the authority's own (by default the chain up to the root).
  explicit autoridadDeSellos(const std::vector<std::filesystem::path>& extra = {pki() / "cadena.pem"}) {
    std::string certs;
    for (const auto& e : extra) certs += leer(e);
    escribir(dir_ / "certs.pem", certs);
    escribir(dir_ / "serie", "01\n");
    const auto& d = pki();
    escribir(dir_ / "tsa.cnf",
             "[ tsa ]\ndefault_tsa = tsa_prueba\n[ tsa_prueba ]\n"
             "serial = " +
                 (dir_ / "serie").string() + "\n" + "signer_cert = " + (d / "sello.pem").string() + "\n" +
                 "signer_key = " + (d / "sello.key").string() + "\n" + "certs = " + (dir_ / "certs.pem").string() +
                 "\n" +
                 "signer_digest = sha256\ndefault_policy = 1.3.6.1.4.1.4146.2.3\n"
                 "digests = sha256, sha384, sha512\ness_cert_id_alg = sha256\naccuracy = secs:1\n");
  }

  // The token for `huella`, a digest made with `h`; a failed openssl step
  // throws, with its message.
  std::string sellar(velarta::funcionHash h, std::string_view huella) {
    const std::lock_guard<std::mutex> uno(turno_);
    const carpetaTemporal t;
    const std::string alg = "-" + velarta::minusculas(velarta::nombreOpenSSL(h));
    const std::map<std::string, std::string> sinConf = {{"OPENSSL_CONF", "/dev/null"}};
    auto q = ejecutarPrograma(
        "openssl", {"ts", "-query", "-digest", velarta::enHex(huella), alg, "-cert", "-out", (t / "q.tsq").string()},
        sinConf);
    if (q.codigo != 0) throw std::runtime_error("openssl ts -query: " + q.err);
    auto r = ejecutarPrograma("openssl", {"ts", "-reply", "-config", (dir_ / "tsa.cnf").string(), "-queryfile",
                                          (t / "q.tsq").string(), "-token_out", "-out", (t / "tok.der").string()});
    if (r.codigo != 0) throw std::runtime_error("openssl ts -reply: " + r.err);
    ++dados_;
    return leer(t / "tok.der");
  }

  // A sealer that asks this authority (which must outlive it).
  velarta::sellador sellador() {
    return [this](velarta::funcionHash h, std::string_view huella) -> velarta::resultado_o<std::string> {
      return sellar(h, huella);
    };
  }

  int dados() const { return dados_; }

 private:
  carpetaTemporal dir_;
  std::mutex turno_;
  std::atomic<int> dados_{0};
};

// openssl ts -verify of the DER token `token` over the digest `huella`
// (raw bytes), with the PKI root trusted and the authority's certificate and
// its issuer given (a token need not carry them), as a verifier that knows
// nothing of Velarta does.
// With `datos`, over those bytes instead (openssl digests them itself).
inline salida verificarSello(const std::string& token, std::string_view huella,
                             const std::optional<std::string>& datos = std::nullopt) {
  const carpetaTemporal t;
  escribir(t / "tok.der", token);
  const auto& d = pki();
  escribir(t / "sello.pem", leer(d / "sello.pem") + leer(d / "intermedia.pem"));
  std::vector<std::string> args = {"ts",
                                   "-verify",
                                   "-in",
                                   (t / "tok.der").string(),
                                   "-token_in",
                                   "-CAfile",
                                   (d / "raiz.pem").string(),
                                   "-untrusted",
                                   (t / "sello.pem").string()};
  if (datos) {
    escribir(t / "datos", *datos);
    args.insert(args.end(), {"-data", (t / "datos").string()});
  } else {
    args.insert(args.end(), {"-digest", velarta::enHex(huella)});
  }
  return ejecutarPrograma("openssl", args, {{"OPENSSL_CONF", "/dev/null"}});
}

// What OpenSSL's CMS parser reads in one SignerInfo of a DER ContentInfo:
// its signature value, its signed attributes' types, how many unsigned
// attributes it has, and the value of each signature-time-stamp among them
// (the DER token).
struct firmanteSellado {
  std::string valor;
  std::vector<int> firmados;  // the signed attributes' types, in order
  int sinFirmar = 0;
  std::vector<std::string> sellos;
};

inline std::vector<firmanteSellado> firmantesSellados(const std::string& cms) {
  const auto* p = reinterpret_cast<const unsigned char*>(cms.data());
  const std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> ci(
      d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(cms.size())), CMS_ContentInfo_free);
  if (!ci) throw std::runtime_error("OpenSSL no lee el CMS");
  std::vector<firmanteSellado> r;
  STACK_OF(CMS_SignerInfo)* firmantes = CMS_get0_SignerInfos(ci.get());
  for (int i = 0; i < sk_CMS_SignerInfo_num(firmantes); ++i) {
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(firmantes, i);
    firmanteSellado f;
    const ASN1_OCTET_STRING* v = CMS_SignerInfo_get0_signature(si);
    f.valor.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(v)),
                   static_cast<std::size_t>(ASN1_STRING_length(v)));
    for (int j = 0; j < CMS_signed_get_attr_count(si); ++j)
      f.firmados.push_back(OBJ_obj2nid(X509_ATTRIBUTE_get0_object(CMS_signed_get_attr(si, j))));
    f.sinFirmar = std::max(0, CMS_unsigned_get_attr_count(si));  // -1 when there are none
    for (int j = 0; j < f.sinFirmar; ++j) {
      X509_ATTRIBUTE* a = CMS_unsigned_get_attr(si, j);
      if (OBJ_obj2nid(X509_ATTRIBUTE_get0_object(a)) != NID_id_smime_aa_timeStampToken) continue;
      const ASN1_TYPE* t = X509_ATTRIBUTE_get0_type(a, 0);
      if (t == nullptr || t->type != V_ASN1_SEQUENCE) throw std::runtime_error("sello que no es una secuencia");
      f.sellos.emplace_back(reinterpret_cast<const char*>(t->value.sequence->data),
                            static_cast<std::size_t>(t->value.sequence->length));
    }
    r.push_back(std::move(f));
  }
  return r;
}

// Whether openssl ts -verify said so.
inline bool selloVerificado(const salida& s) {
  return s.codigo == 0 && s.out.find("Verification: OK") != std::string::npos;
}

}  // namespace prueba
