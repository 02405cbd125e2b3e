#include "der/certificado.hpp"

#include <array>
#include <ctime>
#include <mutex>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include "der/nombre.hpp"
#include "der/openssl.hpp"

namespace velarta {

namespace {

std::string nombreDER(const X509_NAME* nombre) {
  // The encoding kept from parsing, so the bytes are those of the certificate.
  const unsigned char* der = nullptr;
  std::size_t largo = 0;
  // OpenSSL lends a pointer into the name, so the bytes are copied out. A null name or a failure
  // gives an empty string.
  if (nombre == nullptr || X509_NAME_get0_der(const_cast<X509_NAME*>(nombre), &der, &largo) != 1) return {};
  return std::string(reinterpret_cast<const char*>(der), largo);
}

std::chrono::system_clock::time_point instanteDe(const ASN1_TIME* t) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return {};
  using namespace std::chrono;
  const sys_days dia =
      year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} / day{static_cast<unsigned>(tm.tm_mday)};
  return dia + hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec};
}

}  // namespace

resultado_o<certificado> certificado::deDER(std::string_view der) {
  // Every signature of a document brings the same chain again, and parsing
  // a certificate (its public key above all) costs more than checking it:
  // the last few parsed are kept and shared, as copies of one value are.
  // Never destroyed: OpenSSL may be gone by the time the program's statics are.
  static std::mutex cerrojo;
  static auto& recientes = *new std::array<certificado, 16>();
  static std::size_t siguiente = 0;
  {
    const std::lock_guard l(cerrojo);
    for (const auto& c : recientes)
      if (c.der_ && *c.der_ == der) return c;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  openssl::x509 x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  ERR_clear_error();
  if (!x) return falla("no es un certificado X.509 válido");
  if (p != reinterpret_cast<const unsigned char*>(der.data() + der.size())) {
    return falla("hay datos de más tras el certificado X.509");
  }
  certificado c;
  c.der_ = std::make_shared<const std::string>(der);
  c.x509_ = std::shared_ptr<X509>(std::move(x));
  const std::lock_guard l(cerrojo);
  recientes[siguiente++ % recientes.size()] = c;
  return c;
}

bool esNombreX500(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const openssl::nombre n(d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size())));
  ERR_clear_error();
  // Bytes left over after the name make the answer false.
  return n && p == reinterpret_cast<const unsigned char*>(der.data() + der.size());
}

std::string certificado::sujetoDER() const { return nombreDER(X509_get_subject_name(x509())); }
std::string certificado::emisorDER() const { return nombreDER(X509_get_issuer_name(x509())); }
std::string certificado::nombreComunSujeto() const { return nombreComun(X509_get_subject_name(x509())); }
std::string certificado::nombreComunEmisor() const { return nombreComun(X509_get_issuer_name(x509())); }
std::chrono::system_clock::time_point certificado::desde() const { return instanteDe(X509_get0_notBefore(x509())); }
std::chrono::system_clock::time_point certificado::hasta() const { return instanteDe(X509_get0_notAfter(x509())); }

std::string certificado::clavePublicaDER() const {
  return openssl::aDER(X509_get_X509_PUBKEY(x509()), i2d_X509_PUBKEY);
}

}  // namespace velarta
