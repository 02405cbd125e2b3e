#include "der/resumen.hpp"

#include <new>

#include <openssl/evp.h>

#include "base/texto.hpp"

namespace velarta {

namespace {
const EVP_MD* md(funcionHash h) {
  switch (h) {
    case funcionHash::sha1: return EVP_sha1();
    case funcionHash::sha224: return EVP_sha224();
    case funcionHash::sha256: return EVP_sha256();
    case funcionHash::sha384: return EVP_sha384();
    case funcionHash::sha512: return EVP_sha512();
  }
  return EVP_sha256();
}

// With the built-in digests OpenSSL fails here only when it cannot allocate;
// a digest it could not compute must never reach a signature, in any build.
void hecho(int ok) {
  if (ok != 1) throw std::bad_alloc();
}

// A context made ready by `preparar`, or the exception with nothing left over.
template <typename F>
EVP_MD_CTX* contexto(F preparar) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || preparar(ctx) != 1) {
    EVP_MD_CTX_free(ctx);
    throw std::bad_alloc();
  }
  return ctx;
}
}  // namespace

std::optional<funcionHash> hashDeURI(std::string_view texto) {
  const std::string t = minusculas(texto);
  for (const auto& f : kResumenes) {
    if (f.uri.empty()) continue;
    // "SHA256" gives "sha256" and "sha-256".
    const std::string corto = minusculas(f.nombre);
    if (t == f.uri || t == corto || t == "sha-" + corto.substr(3)) return f.hash;
  }
  return std::nullopt;
}

std::string resumir(funcionHash h, std::string_view datos) {
  resumidor r(h);
  r.anadir(datos);
  return r.terminar();
}

resumidor::resumidor(funcionHash h)
    : ctx_(contexto([h](EVP_MD_CTX* c) { return EVP_DigestInit_ex(c, md(h), nullptr); })) {}

resumidor::~resumidor() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void resumidor::anadir(std::string_view datos) {
  hecho(EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), datos.data(), datos.size()));
}

std::string resumidor::terminar() {
  unsigned char salida[EVP_MAX_MD_SIZE];
  unsigned int largo = 0;
  hecho(EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), salida, &largo));
  return std::string(reinterpret_cast<const char*>(salida), largo);
}

resumidor::resumidor(const resumidor& otro)
    : ctx_(contexto(
          [&otro](EVP_MD_CTX* c) { return EVP_MD_CTX_copy_ex(c, static_cast<const EVP_MD_CTX*>(otro.ctx_)); })) {}

resultado_o<funcionHash> hashDe(std::string_view algoritmo) {
  std::string nombre = mayusculas(algoritmo);
  if (nombre.size() >= 7 && nombre.ends_with("WITHRSA")) nombre.resize(nombre.size() - 7);
  std::erase(nombre, '-');
  // The functions with an RSA signature method are the ones Velarta signs with.
  for (const auto& f : kResumenes) {
    if (!f.uriFirmaRsa.empty() && nombre == f.nombre) return f.hash;
  }
  return falla("algoritmo no admitido: " + mostrar(algoritmo));
}

}  // namespace velarta
