// PKCS#12 files: the BER normalisation that precedes decoding, the integrity
// MAC of RFC 7292 appendix B, and the loading of the identity.
#include "p12/p12.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "p12/clave_memoria.hpp"
#include "der/der.hpp"
#include "p12/identidad.hpp"
#include "base/texto.hpp"

namespace velarta {

namespace {

constexpr std::uint32_t kIteracionesMaximas = 10'000'000;
constexpr std::string_view kIdData = "\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01";
constexpr std::string_view kNulo{"\x05\x00", 2};

std::unexpected<error> danado() { return falla("el archivo del certificado está dañado"); }

// The hash functions a PKCS#12 MAC may use (RFC 7292 appendix B.2 needs the
// hash's block size v).
struct hashDeMac {
  const char* oid;
  funcionHash h;
  std::size_t bloque;
};
constexpr hashDeMac kHashes[] = {
    {"1.3.14.3.2.26", funcionHash::sha1, 64},
    {"2.16.840.1.101.3.4.2.1", funcionHash::sha256, 64},
    {"2.16.840.1.101.3.4.2.2", funcionHash::sha384, 128},
    {"2.16.840.1.101.3.4.2.3", funcionHash::sha512, 128},
};

const hashDeMac* hashDeOid(std::string_view oid) {
  for (const auto& fila : kHashes) {
    if (oid == fila.oid) return &fila;
  }
  return nullptr;
}

std::size_t bloqueDe(funcionHash h) {
  for (const auto& fila : kHashes) {
    if (fila.h == h) return fila.bloque;
  }
  return 64;
}

// RFC 7292 appendix B.1: the password as a BMPString, big-endian UTF-16 with
// surrogate pairs, and two zero bytes. Like OpenSSL, text that is not UTF-8
// is taken byte for byte (Latin-1), so both sides derive the same key.
std::string contrasenaBMP(std::string_view clave) {
  std::u32string runas;
  bool utf8 = true;
  for (std::size_t i = 0, largo = 0; i < clave.size(); i += largo) {
    const char32_t r = leerRuna(clave, i, largo);
    if (r == U'\uFFFD' && largo == 1) utf8 = false;
    runas.push_back(r);
  }
  if (!utf8) {
    runas.clear();
    for (const char c : clave) runas.push_back(static_cast<unsigned char>(c));
  }
  std::string bmp;
  const auto unidad = [&bmp](std::uint32_t u) {
    bmp += static_cast<char>(u >> 8);
    bmp += static_cast<char>(u & 0xFF);
  };
  for (const char32_t r : runas) {
    if (r > 0xFFFF) {
      unidad(0xD800 + ((r - 0x10000) >> 10));
      unidad(0xDC00 + ((r - 0x10000) & 0x3FF));
    } else {
      unidad(r);
    }
  }
  bmp.append(2, '\0');
  return bmp;
}

// `s` repeated and cut to the next multiple of `v` bytes (RFC 7292 B.2 step 2).
std::string extender(std::string_view s, std::size_t v) {
  std::string salida;
  if (s.empty()) return salida;
  const std::size_t largo = v * ((s.size() + v - 1) / v);
  while (salida.size() < largo) salida.append(s.substr(0, largo - salida.size()));
  return salida;
}

// The time of the comparison does not depend on where the first difference lies.
bool igualesEnTiempoConstante(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diferencia = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diferencia |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diferencia == 0;
}

// INTEGER content of 1 to 10,000,000; anything else is refused.
bool leerIteraciones(std::string_view contenido, std::uint32_t& n) {
  if (contenido.empty() || (static_cast<unsigned char>(contenido[0]) & 0x80) != 0) return false;
  while (contenido.size() > 1 && contenido[0] == '\0') contenido.remove_prefix(1);
  if (contenido.size() > 4) return false;
  std::uint64_t v = 0;
  for (const char c : contenido) v = v << 8 | static_cast<unsigned char>(c);
  if (v < 1 || v > kIteracionesMaximas) return false;
  n = static_cast<std::uint32_t>(v);
  return true;
}

}  // namespace

std::string selloP12(funcionHash h, std::string_view clave, std::string_view sal, std::string_view datos,
                     std::uint32_t iteraciones) {
  const std::size_t v = bloqueDe(h);
  std::string p = extender(contrasenaBMP(clave), v);
  std::string entrada(v, '\x03');  // D: ID byte 3, integrity key material
  entrada += extender(sal, v);
  entrada += p;

  EVP_MD* md = EVP_MD_fetch(nullptr, nombreOpenSSL(h), nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char a[EVP_MAX_MD_SIZE];
  unsigned int largo = 0;
  EVP_DigestInit_ex(ctx, md, nullptr);
  EVP_DigestUpdate(ctx, entrada.data(), entrada.size());
  EVP_DigestFinal_ex(ctx, a, &largo);
  for (std::uint32_t i = 1; i < iteraciones; ++i) {
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, a, largo);
    EVP_DigestFinal_ex(ctx, a, &largo);
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int largoMac = 0;
  HMAC(md, a, static_cast<int>(largo), reinterpret_cast<const unsigned char*>(datos.data()), datos.size(), mac,
       &largoMac);
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
  OPENSSL_cleanse(a, sizeof a);
  OPENSSL_cleanse(p.data(), p.size());
  OPENSSL_cleanse(entrada.data(), entrada.size());
  return std::string(reinterpret_cast<const char*>(mac), largoMac);
}

resultado_o<camposPFX> leerPFX(std::string_view bytes) {
  // RFC 7292 §4: PFX { version, authSafe ContentInfo, macData MacData OPTIONAL }.
  der::lector todo(bytes);
  auto pfx = todo.entrar(der::kSecuencia);
  if (!pfx) return danado();
  camposPFX c;
  auto version = pfx->leer(der::kEntero);
  if (!version) return danado();
  c.version = version->completo;

  auto auth = pfx->entrar(der::kSecuencia);
  if (!auth) return danado();
  auto tipo = auth->leer(der::kOid);
  if (!tipo || tipo->completo != kIdData) return danado();
  auto cero = auth->entrar(der::contexto(0));
  if (!cero) return danado();
  auto segura = cero->leer(der::kCadenaDeOctetos);
  if (!segura) return danado();
  c.segura = segura->contenido;

  // MacData { mac DigestInfo { AlgorithmIdentifier, digest }, macSalt, iterations DEFAULT 1 }
  auto mac = pfx->entrar(der::kSecuencia);
  if (!mac) return danado();
  auto info = mac->entrar(der::kSecuencia);
  if (!info) return danado();
  auto algoritmo = info->entrar(der::kSecuencia);
  if (!algoritmo) return danado();
  auto oid = algoritmo->leer(der::kOid);
  if (!oid) return danado();
  c.oidMac = oid->contenido;
  c.parametrosMac = algoritmo->resto();
  auto resumen = info->leer(der::kCadenaDeOctetos);
  if (!resumen) return danado();
  c.resumen = resumen->contenido;
  auto sal = mac->leer(der::kCadenaDeOctetos);
  if (!sal) return danado();
  c.sal = sal->contenido;
  if (!mac->vacio()) {
    auto iteraciones = mac->leer(der::kEntero);
    if (!iteraciones || !leerIteraciones(iteraciones->contenido, c.iteraciones)) return danado();
  }
  return c;
}

resultado_o<std::string> p12EnDER(std::string_view archivo, std::string_view clave) {
  auto pfx = aDER(archivo, 0);
  if (!pfx) return std::unexpected(pfx.error());
  if (pfx->der == archivo) return std::string(archivo);

  auto c = leerPFX(pfx->der);
  if (!c) return std::unexpected(c.error());
  auto segura = aDER(c->segura, 0);
  if (!segura) return std::unexpected(segura.error());
  // Only BER outside the authenticated safe: the file's MAC still matches.
  if (segura->der == c->segura) return std::move(pfx->der);

  const hashDeMac* fila = hashDeOid(der::oidEnTexto(c->oidMac));
  if (fila == nullptr) {
    return falla("tipo de protección del certificado no admitido: " + mostrar(der::oidEnTexto(c->oidMac)));
  }
  if (!igualesEnTiempoConstante(selloP12(fila->h, clave, c->sal, c->segura, c->iteraciones), c->resumen)) {
    return falla("la contraseña del certificado no es correcta");
  }

  // The PFX again, in DER, with a MAC over the converted safe. The NULL
  // parameters and the iteration count are always written.
  const std::string sello = selloP12(fila->h, clave, c->sal, segura->der, c->iteraciones);
  const std::string algoritmo = elemento(der::kSecuencia, {der::elementoDER(der::kOid, c->oidMac), std::string(kNulo)});
  const std::string info = elemento(der::kSecuencia, {algoritmo, der::elementoDER(der::kCadenaDeOctetos, sello)});
  const std::string mac = elemento(
      der::kSecuencia, {info, der::elementoDER(der::kCadenaDeOctetos, c->sal), der::entero(c->iteraciones)});
  const std::string contenido =
      elemento(der::contexto(0), {der::elementoDER(der::kCadenaDeOctetos, segura->der)});
  const std::string auth = elemento(der::kSecuencia, {std::string(kIdData), contenido});
  return elemento(der::kSecuencia, {std::string(c->version), auth, mac});
}

resultado_o<firmante> cargarP12(std::string_view archivo, std::string_view clave,
                                const std::vector<certificado>& extra) {
  auto bytes = p12EnDER(archivo, clave);
  if (!bytes) return std::unexpected(bytes.error());
  auto contenido = abrirP12(*bytes, clave);
  if (!contenido) return fallaCon("no se puede abrir el certificado: %w", contenido.error());
  if (EVP_PKEY_can_sign(contenido->clave.get()) != 1) return falla("el certificado no trae clave de firma");

  std::vector<certificado> pool = contenido->otros;
  pool.insert(pool.end(), extra.begin(), extra.end());
  firmante f;
  f.clave = std::make_shared<claveEnMemoria>(contenido->clave.get());
  f.cadena = cadenaDe(contenido->hoja, pool);
  return f;
}

}  // namespace velarta
