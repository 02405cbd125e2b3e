// A private key held in this process's memory (from a PKCS#12 file, or made
// by a test), used as the identity's signer.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "p12/firmante.hpp"

typedef struct evp_pkey_st EVP_PKEY;

namespace velarta {

class claveEnMemoria final : public firmador {
 public:
  // Takes a reference of `clave` (the caller keeps its own).
  explicit claveEnMemoria(EVP_PKEY* clave);
  ~claveEnMemoria() override;
  claveEnMemoria(const claveEnMemoria&) = delete;
  claveEnMemoria& operator=(const claveEnMemoria&) = delete;

  std::string clavePublica() const override;
  resultado_o<std::string> firmarResumen(funcionHash h, std::string_view resumen) const override;

  EVP_PKEY* evp() const { return clave_; }

 private:
  EVP_PKEY* clave_;
};

}  // namespace velarta
