// PKCS#12 files: the BER normalisation that precedes decoding, the integrity
// MAC of RFC 7292 appendix B, and the loading of the identity.
#include "p12/p12.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "p12/clave_memoria.hpp"
#include "der/der.hpp"
#include "der/oid.hpp"
#include "der/openssl.hpp"
#include "p12/identidad.hpp"
#include "base/texto.hpp"
#include "base/unicode.hpp"

namespace velarta {

namespace {

constexpr std::string_view kNulo{"\x05\x00", 2};

std::unexpected<error> danado() { return falla("el archivo del certificado está dañado"); }

// RFC 7292 appendix B.1: the password as a BMPString, big-endian UTF-16 with
// surrogate pairs, and two zero bytes. Like OpenSSL, text that is not UTF-8
// is taken byte for byte (Latin-1), so both sides derive the same key.
std::string contrasenaBMP(std::string_view contrasena) {
  bool utf8 = true;
  for (std::size_t i = 0, largo = 0; i < contrasena.size(); i += largo) {
    if (leerRuna(contrasena, i, largo) == U'\uFFFD' && largo == 1) utf8 = false;
  }
  std::string bmp = aUTF16BE(utf8 ? std::string(contrasena) : deLatin1(contrasena));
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
  if (!iteracionesAdmitidas(static_cast<long long>(v))) return false;
  n = static_cast<std::uint32_t>(v);
  return true;
}

}  // namespace

bool iteracionesAdmitidas(long long n) { return n >= 1 && n <= kIteracionesMaximas; }

resultado_o<der::convertido> aDER(std::string_view datos, int profundidad) {
  auto r = der::aDER(datos, profundidad);
  if (!r) return danado();
  return r;
}

std::string selloP12(funcionHash h, std::string_view contrasena, std::string_view sal, std::string_view datos,
                     std::uint32_t iteraciones) {
  const std::size_t v = filaDe(h).bloque;
  std::string p = extender(contrasenaBMP(contrasena), v);
  std::string entrada(v, '\x03');  // D: ID byte 3, integrity key material
  entrada += extender(sal, v);
  entrada += p;

  const openssl::metodoResumen md(EVP_MD_fetch(nullptr, nombreOpenSSL(h), nullptr));
  const openssl::contextoResumen ctx(EVP_MD_CTX_new());
  unsigned char a[EVP_MAX_MD_SIZE];
  unsigned int largo = 0;
  bool ok = md && ctx && EVP_DigestInit_ex(ctx.get(), md.get(), nullptr) == 1 &&
            EVP_DigestUpdate(ctx.get(), entrada.data(), entrada.size()) == 1 &&
            EVP_DigestFinal_ex(ctx.get(), a, &largo) == 1;
  for (std::uint32_t i = 1; ok && i < iteraciones; ++i) {
    ok = EVP_DigestInit_ex(ctx.get(), md.get(), nullptr) == 1 && EVP_DigestUpdate(ctx.get(), a, largo) == 1 &&
         EVP_DigestFinal_ex(ctx.get(), a, &largo) == 1;
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int largoMac = 0;
  ok = ok && HMAC(md.get(), a, static_cast<int>(largo), reinterpret_cast<const unsigned char*>(datos.data()),
                  datos.size(), mac, &largoMac) != nullptr;
  OPENSSL_cleanse(a, sizeof a);
  OPENSSL_cleanse(p.data(), p.size());
  OPENSSL_cleanse(entrada.data(), entrada.size());
  // Empty when OpenSSL fails: it then matches no stored MAC.
  if (!ok) return {};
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
  if (!tipo || tipo->completo != oid::kDatos) return danado();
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

resultado_o<std::string> p12EnDER(std::string_view archivo, std::string_view contrasena) {
  auto pfx = aDER(archivo, 0);
  if (!pfx) return std::unexpected(pfx.error());
  if (pfx->der == archivo) return std::string(archivo);

  auto c = leerPFX(pfx->der);
  if (!c) return std::unexpected(c.error());
  auto segura = aDER(c->segura, 0);
  if (!segura) return std::unexpected(segura.error());
  // Only BER outside the authenticated safe: the file's MAC still matches.
  if (segura->der == c->segura) return std::move(pfx->der);

  const filaResumen* fila = filaPor(&filaResumen::oidTexto, der::oidEnTexto(c->oidMac));
  if (fila == nullptr) {
    return falla("tipo de protección del certificado no admitido: " + mostrar(der::oidEnTexto(c->oidMac)));
  }
  if (!igualesEnTiempoConstante(selloP12(fila->hash, contrasena, c->sal, c->segura, c->iteraciones), c->resumen)) {
    return falla("la contraseña del certificado no es correcta");
  }

  // The PFX again, in DER, with a MAC over the converted safe. The NULL
  // parameters and the iteration count are always written.
  const std::string sello = selloP12(fila->hash, contrasena, c->sal, segura->der, c->iteraciones);
  if (sello.empty()) return falla("no se puede calcular el código de integridad del certificado");
  const auto unir = der::elementoDePiezas;
  const auto octetos = [](std::string_view v) { return der::elementoDER(der::kCadenaDeOctetos, v); };
  const std::string algoritmo = unir(der::kSecuencia, {der::elementoDER(der::kOid, c->oidMac), std::string(kNulo)});
  const std::string info = unir(der::kSecuencia, {algoritmo, octetos(sello)});
  const std::string mac = unir(der::kSecuencia, {info, octetos(c->sal), der::entero(c->iteraciones)});
  const std::string contenido = unir(der::contexto(0), {octetos(segura->der)});
  const std::string auth = unir(der::kSecuencia, {std::string(oid::kDatos), contenido});
  return unir(der::kSecuencia, {std::string(c->version), auth, mac});
}

resultado_o<firmante> cargarP12(std::string_view archivo, std::string_view contrasena,
                                const std::vector<certificado>& extra) {
  auto bytes = p12EnDER(archivo, contrasena);
  if (!bytes) return std::unexpected(bytes.error());
  auto contenido = abrirP12(*bytes, contrasena);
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
