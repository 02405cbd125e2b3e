// The signature-time-stamp added to CMS signatures, against a real local
// timestamp authority: OpenSSL's CMS parser finds the attribute and the
// signature value, openssl cms -verify still accepts the signature, and
// openssl ts -verify checks each token over the digest of that value.
#include "cades/cades_sello.hpp"

#include <gtest/gtest.h>

#include "cades/apoyo_cades.hpp"
#include "cades/cades.hpp"
#include "p12/apoyo_sellador.hpp"

namespace {

using velarta::funcionHash;
using velarta::opcionesCMS;

const std::string kDocumento = "Acta de la sesión del 3 de enero.\n";

std::string firmar(bool dentro, funcionHash h) {
  opcionesCMS o;
  o.dentro = dentro;
  o.hash = h;
  const auto& id = prueba::laIdentidad();
  auto r = velarta::firmarCAdES(kDocumento, *id.clave, id.cadena, o, prueba::momentoDePrueba());
  if (!r) throw std::runtime_error(r.error().texto());
  return *r;
}

// Signs with the default options, whatever hash the base used. Callers pass attached signatures,
// so the document is there to be hashed.
std::string cofirmar(const std::string& firma) {
  const auto& id = prueba::laIdentidad();
  auto r = velarta::cofirmarCAdES(firma, *id.clave, id.cadena, opcionesCMS{}, prueba::momentoDePrueba());
  if (!r) throw std::runtime_error(r.error().texto());
  return *r;
}

// Each signer of `cms` has exactly one timestamp, and openssl accepts it
// over `h` of the signer's value.
void cadaFirmanteSellado(const std::string& cms, funcionHash h) {
  // `h` is the timestamp's hash, which may differ from the one the signer used. An empty list
  // would pass unchecked, so callers also compare the number of signers; and a failed ASSERT
  // leaves only this helper, not the test that called it.
  for (const auto& f : prueba::firmantesSellados(cms)) {
    ASSERT_EQ(f.sellos.size(), 1u);
    const auto v = prueba::verificarSello(f.sellos[0], velarta::resumir(h, f.valor));
    EXPECT_TRUE(prueba::selloVerificado(v)) << v.out << v.err;
  }
}

TEST(SelloCMS, CadaFirmanteLlevaSuSelloYLaFirmaSigueSiendoValida) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  prueba::autoridadDeSellos tsa;
  const struct {
    const char* nombre;
    std::string firma;
    // Hash for the timestamp request. The co-signed row uses SHA-384 over a base signed with
    // SHA-256, so the two choices are shown to be independent.
    funcionHash h;
    std::size_t firmantes;
  } casos[] = {
      {"adjunta, SHA-256", firmar(true, funcionHash::sha256), funcionHash::sha256, 1},
      {"separada, SHA-512", firmar(false, funcionHash::sha512), funcionHash::sha512, 1},
      {"cofirmada, SHA-384", cofirmar(firmar(true, funcionHash::sha256)), funcionHash::sha384, 2},
  };
  // Running total, because one authority serves all rows: 1, then 2, then 4 after the row with two
  // signers.
  int pedidos = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto t = velarta::conSelloDeTiempo(c.firma, tsa.sellador(), c.h);
    ASSERT_TRUE(t.has_value()) << t.error().texto();
    pedidos += static_cast<int>(c.firmantes);
    EXPECT_EQ(tsa.dados(), pedidos);
    // An encapContentInfo without content is 13 bytes: 30 0B and the 11 of the id-data OID.
    // Anything longer carries the document.
    const bool dentro = prueba::desmontar(c.firma).encapsulado.size() > 13;
    const auto v = prueba::verificarCMS(*t, dentro ? std::nullopt : std::optional<std::string>(kDocumento));
    EXPECT_TRUE(v.correcta()) << v.s.err;
    // Every signer's bytes as they were, the certificates and the content
    // too (the layers' headers may grow); the new attribute after them.
    const auto antes = prueba::desmontar(c.firma);
    EXPECT_NE(t->find(antes.encapsulado), std::string::npos);
    EXPECT_NE(t->find(antes.certificados), std::string::npos);
    ASSERT_EQ(antes.firmantes.size(), c.firmantes);
    for (const auto& f : antes.firmantes) {
      velarta::der::lector r(f.completo);
      // The outer header is stripped because its length grows once the timestamp is added; the
      // contents behind it must reappear unchanged.
      const auto cuerpo = r.leer(velarta::der::kSecuencia).value().contenido;
      const auto donde = t->find(cuerpo);
      ASSERT_NE(donde, std::string::npos);
      // The cast matters where char is signed: 0xA1 would otherwise read as a negative number and
      // never match.
      EXPECT_EQ(static_cast<unsigned char>((*t)[donde + cuerpo.size()]), 0xA1);  // unsignedAttrs [1]
    }
    EXPECT_EQ(prueba::firmantesSellados(*t).size(), c.firmantes);
    cadaFirmanteSellado(*t, c.h);
    // A second time asks nobody and changes nothing.
    const auto otra = velarta::conSelloDeTiempo(*t, tsa.sellador(), c.h);
    ASSERT_TRUE(otra.has_value()) << otra.error().texto();
    EXPECT_EQ(*otra, *t);
    // The count has not moved, so the second call found the existing timestamps and made no
    // request.
    EXPECT_EQ(tsa.dados(), pedidos);
  }
}

TEST(SelloCMS, SoloSeSellaElFirmanteQueNoTieneSello) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  prueba::autoridadDeSellos tsa;
  const auto una = velarta::conSelloDeTiempo(firmar(true, funcionHash::sha256), tsa.sellador(), funcionHash::sha256);
  ASSERT_TRUE(una.has_value()) << una.error().texto();
  // The first signer arrives with its timestamp and the added one without, so this asks for one
  // token and the total becomes 2, not 3.
  const auto dos = velarta::conSelloDeTiempo(cofirmar(*una), tsa.sellador(), funcionHash::sha256);
  ASSERT_TRUE(dos.has_value()) << dos.error().texto();
  EXPECT_EQ(tsa.dados(), 2);
  const auto f = prueba::firmantesSellados(*dos);
  ASSERT_EQ(f.size(), 2u);
  // The old token must be the same bytes; a replacement would also verify, so cadaFirmanteSellado
  // alone would not notice it.
  EXPECT_EQ(f[0].sellos, prueba::firmantesSellados(*una)[0].sellos);
  cadaFirmanteSellado(*dos, funcionHash::sha256);
}

TEST(SelloCMS, LosFallosSeDicenYNoSaleNada) {
  // Stands in for an authority that cannot be reached; it returns the error at once and opens no
  // connection.
  const auto falla = [](funcionHash, std::string_view) -> velarta::resultado_o<std::string> {
    return velarta::falla("la autoridad de sellado http://127.0.0.1:9/ no responde");
  };
  // The header announces five content bytes and only two follow, so the token is cut short.
  const auto noDER = [](funcionHash, std::string_view) -> velarta::resultado_o<std::string> {
    return std::string("\x30\x05\x02\x01", 4);
  };
  const std::string firma = firmar(false, funcionHash::sha256);
  // The malformed CMS rows use the failing authority on purpose: getting the format error instead
  // of the authority's shows that the input is checked before a timestamp is requested.
  const struct {
    const char* nombre;
    std::string cms;
    velarta::sellador sellar;
    std::string error;
  } casos[] = {
      {"la autoridad falla", firma, falla, "la autoridad de sellado http://127.0.0.1:9/ no responde"},
      {"un sello que no es DER", firma, noDER, "la autoridad de sellado de tiempo devolvió un sello que no es DER"},
      {"no es CMS", "no es DER", falla, "no es una firma CAdES que se pueda ampliar"},
      {"CMS cortado", firma.substr(0, firma.size() - 1), falla, "no es una firma CAdES que se pueda ampliar"},
      {"datos detrás", firma + "x", falla, "no es una firma CAdES que se pueda ampliar"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = velarta::conSelloDeTiempo(c.cms, c.sellar, funcionHash::sha256);
    ASSERT_FALSE(r.has_value());
    // The authority's own message must come through word for word, with nothing put around it.
    EXPECT_EQ(r.error().texto(), c.error);
  }
}

}  // namespace
