// The throwaway PKI of tests/pki.sh, shared by every test of one build:
// made once into the build folder and reused by later test processes; and
// the one loader of its keys and certificates that every test uses.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "base/apoyo.hpp"
#include "der/certificado.hpp"
#include "p12/clave_memoria.hpp"
#include "p12/firmante.hpp"

namespace prueba {

inline constexpr const char* kClavePki = "secreto";

// The folder with raiz.pem, intermedia.pem, cadena.pem, NOMBRE.pem/.key/.p12
// for firma, caducado, cifrado, sinuso, ecdsa, dni, autofirmado, firma-solo.p12, and
// sello, sello-nocritico, sello-caducado.pem/.key (timestamp authorities).
inline const std::filesystem::path& pki() {
  static const std::filesystem::path ruta = [] {
    const std::filesystem::path destino = VELARTA_PKI;
    if (std::filesystem::exists(destino / "sello-caducado.pem")) return destino;
    std::error_code viejo;
    // A PKI made by an older pki.sh lacks the newer leaves: moved out of the way.
    if (std::filesystem::exists(destino / "firma.p12")) {
      std::filesystem::rename(destino, destino.string() + ".viejo" + std::to_string(::getpid()), viejo);
    }
    // Made aside and renamed into place, so parallel test processes never
    // see half a PKI; whoever renames first wins and the others use it.
    const std::filesystem::path aparte = destino.string() + ".tmp" + std::to_string(::getpid());
    const auto s = ejecutarPrograma("bash", {(fuentes() / "tests" / "pki.sh").string(), aparte.string()});
    if (s.codigo != 0) throw std::runtime_error("tests/pki.sh: " + s.err);
    std::error_code ec;
    std::filesystem::rename(aparte, destino, ec);
    if (ec) std::filesystem::remove_all(aparte, ec);
    if (!std::filesystem::exists(destino / "dni.p12")) throw std::runtime_error("tests/pki.sh: no PKI");
    return destino;
  }();
  return ruta;
}

// ---- Keys and certificates -------------------------------------------------

inline std::string derDe(X509* x) {
  unsigned char* p = nullptr;
  const int n = i2d_X509(x, &p);
  if (n <= 0) throw std::runtime_error("i2d_X509");
  std::string s(reinterpret_cast<char*>(p), static_cast<std::size_t>(n));
  OPENSSL_free(p);
  return s;
}

inline std::shared_ptr<EVP_PKEY> leerClavePEM(const std::filesystem::path& ruta) {
  FILE* f = std::fopen(ruta.string().c_str(), "rb");
  if (f == nullptr) throw std::runtime_error("no se abre " + ruta.string());
  EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (k == nullptr) throw std::runtime_error("no es una clave: " + ruta.string());
  return std::shared_ptr<EVP_PKEY>(k, EVP_PKEY_free);
}

// The DER of the (first) certificate of a PEM file.
inline std::string leerCertificadoPEM(const std::filesystem::path& ruta) {
  FILE* f = std::fopen(ruta.string().c_str(), "rb");
  if (f == nullptr) throw std::runtime_error("no se abre " + ruta.string());
  X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (x == nullptr) throw std::runtime_error("no es un certificado: " + ruta.string());
  std::string der = derDe(x);
  X509_free(x);
  return der;
}

inline velarta::certificado certificadoDe(const std::string& der) {
  auto c = velarta::certificado::deDER(der);
  if (!c) throw std::runtime_error("certificado::deDER: " + c.error().texto());
  return *c;
}

// A leaf of the PKI with its key and its chain, leaf first.
struct identidadPrueba {
  std::shared_ptr<EVP_PKEY> evp;
  std::shared_ptr<velarta::claveEnMemoria> clave;
  std::vector<velarta::certificado> cadena;  // leaf, intermediate, root; the self-signed one alone
  std::filesystem::path raiz, intermedia;    // PEM files for openssl

  velarta::firmante comoFirmante() const { return velarta::firmante{clave, cadena, {}}; }
};

// A leaf of the PKI by name ("firma", "ecdsa", "autofirmado", …).
inline identidadPrueba identidadDe(const std::string& nombre) {
  const auto& dir = pki();
  identidadPrueba id;
  id.evp = leerClavePEM(dir / (nombre + ".key"));
  id.clave = std::make_shared<velarta::claveEnMemoria>(id.evp.get());
  id.cadena = {certificadoDe(leerCertificadoPEM(dir / (nombre + ".pem")))};
  if (nombre != "autofirmado") {
    id.cadena.push_back(certificadoDe(leerCertificadoPEM(dir / "intermedia.pem")));
    id.cadena.push_back(certificadoDe(leerCertificadoPEM(dir / "raiz.pem")));
  }
  id.raiz = dir / "raiz.pem";
  id.intermedia = dir / "intermedia.pem";
  return id;
}

// The signing leaf "firma", loaded once.
inline const identidadPrueba& laIdentidad() {
  static const identidadPrueba id = identidadDe("firma");
  return id;
}

}  // namespace prueba
