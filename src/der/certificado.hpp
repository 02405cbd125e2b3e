// An X.509 certificate as the program handles it: its DER bytes (copied byte
// for byte into signatures) and the parsed form for questions about it.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

typedef struct x509_st X509;

namespace velarta {

class certificado final {
 public:
  // Parses one DER certificate; the error carries the parser's text.
  static resultado_o<certificado> deDER(std::string_view der);

  // The DER bytes exactly as read.
  const std::string& der() const { return *der_; }
  // The parsed certificate, owned by this value (and its copies).
  X509* x509() const { return x509_.get(); }

  // The DER bytes of the subject and issuer names, as they stand in the certificate.
  std::string sujetoDER() const;
  std::string emisorDER() const;
  // Issuer name equal to subject name, byte for byte.
  bool autoemitido() const { return sujetoDER() == emisorDER(); }
  // The common name of the subject or issuer: its last commonName that is a
  // character string ("" when it has none).
  std::string nombreComunSujeto() const;
  std::string nombreComunEmisor() const;
  // Validity period.
  std::chrono::system_clock::time_point desde() const;
  std::chrono::system_clock::time_point hasta() const;
  // The DER SubjectPublicKeyInfo.
  std::string clavePublicaDER() const;

 private:
  std::shared_ptr<const std::string> der_;
  std::shared_ptr<X509> x509_;
};

// Whether `der` is, whole, an X.500 Name that X.509 readers take (RFC 5280
// §4.1.2.4: the structure, and each attribute value a string valid for its
// type), as the issuer of a CMS IssuerAndSerialNumber must be.
bool esNombreX500(std::string_view der);

}  // namespace velarta
