// Support for the XAdES tests: the throwaway PKI's keys and chains as the
// signer sees them, and xmlsec1 as the independent verifier.
#pragma once

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/apoyo.hpp"
#include "p12/apoyo_pki.hpp"
#include "der/certificado.hpp"
#include "p12/clave_memoria.hpp"

namespace prueba {

// A key of the PKI and its chain, leaf first: "firma" (RSA, with
// intermediate and root), "ecdsa", "autofirmado" (alone).
using identidadXAdES = identidadPrueba;
inline identidadXAdES identidad(const std::string& nombre) { return identidadDe(nombre); }

// The Id of every XAdES signature in `doc` ("Signature-…-Signature"), in order.
inline std::vector<std::string> idsDeFirmas(const std::string& doc) {
  static const std::regex kId("Id=\"(Signature-[0-9a-f-]{36}-Signature)\"");
  std::vector<std::string> ids;
  for (std::sregex_iterator it(doc.begin(), doc.end(), kId), fin; it != fin; ++it) ids.push_back((*it)[1]);
  return ids;
}

// xmlsec1 --verify of the signature with Id `id` in the file `ruta`, with the
// PKI root trusted and the intermediate known (for signatures that carry only
// the leaf), and the Id attributes of the signature's elements and of a
// detached CONTENT declared as XML identifiers. `d` is the PKI (raiz.pem,
// intermedia.pem).
inline salida verificarConXmlsec(const std::filesystem::path& ruta, const std::string& id,
                                 const std::filesystem::path& d = pki()) {
  const std::string ds = "http://www.w3.org/2000/09/xmldsig#:";
  return ejecutarPrograma(
      "xmlsec1", {"--verify", "--trusted-pem", (d / "raiz.pem").string(), "--untrusted-pem",
                  (d / "intermedia.pem").string(), "--id-attr:Id", ds + "Signature", "--id-attr:Id", ds + "KeyInfo",
                  "--id-attr:Id", ds + "Object", "--id-attr:Id", "http://uri.etsi.org/01903/v1.3.2#:SignedProperties",
                  "--id-attr:Id", "CONTENT", "--node-id", id, ruta.string()});
}

}  // namespace prueba
