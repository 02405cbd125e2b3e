/*
 * Copies the encoded certificates of the Windows ROOT store into byte strings; a store that cannot
 * be opened gives an empty list.
 */
#include "sistema/raices.hpp"

#include <windows.h>
#include <wincrypt.h>

namespace velarta::sistema {

std::vector<std::string> raicesDelSistema() {
  std::vector<std::string> r;
  HCERTSTORE almacen = CertOpenSystemStoreW(0, L"ROOT");
  if (almacen == nullptr) return r;
  // Each call frees the context passed in, so leaving the loop early would leak `c`.
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(almacen, nullptr); c != nullptr;
       c = CertEnumCertificatesInStore(almacen, c))
    r.emplace_back(reinterpret_cast<const char*>(c->pbCertEncoded), c->cbCertEncoded);
  CertCloseStore(almacen, 0);
  return r;
}

}  // namespace velarta::sistema
