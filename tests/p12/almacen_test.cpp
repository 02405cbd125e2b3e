// The choice of a certificate in the user's store and signing with a key the
// system holds, against a substitute store: lists of DER certificates with
// keys that the tests fill, a chooser that answers one of them or cancels,
// and a signer that answers signatures or a status. The substitutes are in
// tests/p12/apoyo_almacen.hpp.
#include "p12/almacen.hpp"

#include <gtest/gtest.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <map>
#include <optional>

#include "p12/apoyo_almacen.hpp"

namespace {

using namespace velarta;
using namespace prueba::almacen;
using prueba::pki;

TEST(Almacen, ElFiltroQuitaEspaciosYPasaAMinusculas) {
  EXPECT_EQ(filtroDeHuella("A1 B2 c3 D4"), "a1b2c3d4");
  EXPECT_EQ(filtroDeHuella(""), "");
  // Only U+0020 goes: a tab stays, and matches nothing.
  EXPECT_EQ(filtroDeHuella("A1\tB2"), "a1\tb2");
  // The thumbprint has to come out in the same form the filter produces, lower case without
  // spaces, since the two are matched as text.
  const auto c = certificado::deDER(m().firma);
  ASSERT_TRUE(c);
  EXPECT_EQ(huella(*c), huellaDe(m().firma));
  // SHA-1 gives 20 bytes, at two hex digits each.
  EXPECT_EQ(huella(*c).size(), 40u);
}

TEST(Almacen, Candidatos) {
  const material& x = m();
  // Without a filter, validity, issuer and key usage decide first; then, if a certificate with
  // non-repudiation remains, those without it are hidden. With a thumbprint those rules are set
  // aside, so an expired, self-signed or encryption-only certificate can be taken. ECDSA is
  // refused either way. For example, {soloFirmaDigital, firma, sinuso} gives only firma, but swap
  // firma for cifrado and both others are offered.
  const struct {
    const char* nombre;
    std::vector<std::string> personal;
    std::string filtro;
    std::vector<std::string> esperados;
  } casos[] = {
      {"con no repudio se ocultan los demás", {x.soloFirmaDigital, x.firma, x.sinuso}, "", {x.firma}},
      {"sin ninguno con no repudio, los de firma y los sin uso",
       {x.soloFirmaDigital, x.cifrado, x.sinuso},
       "",
       {x.soloFirmaDigital, x.sinuso}},
      {"dos con no repudio, en el orden del almacén",
       {x.otraConNoRepudio, x.soloFirmaDigital, x.firma},
       "",
       {x.otraConNoRepudio, x.firma}},
      {"caducado y aún no válido se saltan", {x.caducado, x.futuro, x.sinuso}, "", {x.sinuso}},
      {"solo cifrado nunca es candidato", {x.cifrado}, "", {}},
      {"autofirmado no, salvo por su huella", {x.autofirmado}, "", {}},
      {"ECDSA nunca", {x.ecdsa}, "", {}},
      {"lo que no es un certificado se salta",
       {"basura", x.sinuso, std::string("\x30\x03\x02\x01\x01", 5)},
       "",
       {x.sinuso}},
      {"la huella toma el caducado", {x.firma, x.caducado}, huellaDe(x.caducado), {x.caducado}},
      {"la huella toma el autofirmado", {x.autofirmado, x.firma}, huellaDe(x.autofirmado), {x.autofirmado}},
      {"la huella toma el de solo cifrado", {x.cifrado}, huellaDe(x.cifrado), {x.cifrado}},
      {"la huella toma el que no tiene no repudio",
       {x.firma, x.soloFirmaDigital},
       huellaDe(x.soloFirmaDigital),
       {x.soloFirmaDigital}},
      {"la huella de un ECDSA no toma nada", {x.ecdsa, x.firma}, huellaDe(x.ecdsa), {}},
      {"una huella que no está no toma nada", {x.firma}, std::string(40, '0'), {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const almacenFalso a = almacenCon(c.personal);
    // The clock is passed in; caducado and futuro are judged against it.
    auto r = candidatos(a, c.filtro, kAhora);
    ASSERT_TRUE(r) << r.error().texto();
    // Comparing whole lists checks the order of the store as well as membership.
    EXPECT_EQ(dersDe(*r), c.esperados);
  }
}

TEST(Almacen, UnAlmacenQueNoSeAbreEsUnError) {
  almacenFalso a = almacenCon({m().firma});
  // Erasing the entry makes enumerar fail. An empty list would be a store that opens and holds
  // nothing, which is a different outcome with its own message in ErroresDeLaEleccion.
  a.almacenes.erase("MY");
  auto r = candidatos(a, "", kAhora);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto(), "El sistema no puede encontrar el archivo especificado.");
}

// The thumbprint as a person copies it: capitals, spaces between pairs.
TEST(Almacen, LaHuellaConEspaciosYMayusculasEligeElMismo) {
  // The chosen certificate lacks non-repudiation and the other two in the store have it, so
  // without the filter it would be hidden. Getting it back proves that the thumbprint was
  // understood.
  const std::string h = huellaDe(m().soloFirmaDigital);
  std::string escrita;
  for (std::size_t i = 0; i < h.size(); i += 2) {
    if (i > 0) escrita += ' ';
    // The cast to unsigned char is required because std::toupper is undefined for negative values
    // other than EOF.
    for (const char c : h.substr(i, 2)) escrita += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // The bare form, the spaced one (40 digits and 19 spaces, 59 characters) and the spaced one with
  // a space at each end must all name the same certificate.
  for (const std::string& cert : {h, escrita, " " + escrita + " "}) {
    SCOPED_TRACE(cert);
    const almacenFalso a = almacenCon({m().firma, m().soloFirmaDigital, m().otraConNoRepudio});
    auto f = delAlmacen(a, cert, kAhora, {}, false);
    ASSERT_TRUE(f) << f.error().texto();
    EXPECT_EQ(f->cadena.front().der(), m().soloFirmaDigital);
    EXPECT_TRUE(a.dialogos.empty());
  }
}

TEST(Almacen, ErroresDeLaEleccion) {
  const material& x = m();
  // Each candidate adds a line to this heading: thumbprint, two spaces, the subject's name and the
  // issuer's in brackets. soloFirmaDigital is in the store of that row but not in the message,
  // because only certificates that survive the preference for non-repudiation are listed.
  const std::string kVarios =
      "hay varios certificados de firma; indique en VELARTA_CERT la huella del que desee utilizar:";
  const struct {
    const char* nombre;
    std::vector<std::string> personal;
    std::string cert;
    std::string error;
  } casos[] = {
      {"ninguno", {x.cifrado, x.caducado, x.ecdsa}, "", "no hay en Windows ningún certificado de firma en vigor"},
      {"almacén vacío", {}, "", "no hay en Windows ningún certificado de firma en vigor"},
      {"huella de ECDSA", {x.ecdsa}, huellaDe(x.ecdsa), "no hay en Windows ningún certificado de firma en vigor"},
      {"dos con no repudio sin poder preguntar",
       {x.firma, x.soloFirmaDigital, x.otraConNoRepudio},
       "",
       kVarios + "\n" + huellaDe(x.firma) + "  Ciudadana de Pruebas (Autoridad intermedia de pruebas)\n" +
           huellaDe(x.otraConNoRepudio) + "  Otra ciudadana (Autoridad intermedia de pruebas)"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const almacenFalso a = almacenCon(c.personal);
    // The final false forbids the chooser, so two candidates become an error that tells the user
    // how to decide, instead of a dialog.
    auto f = delAlmacen(a, c.cert, kAhora, {}, false);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().texto(), c.error);
    EXPECT_TRUE(a.dialogos.empty());
  }
}

TEST(Almacen, UnoConNoRepudioSeTomaSinPreguntar) {
  const almacenFalso a = almacenCon({m().soloFirmaDigital, m().firma});
  // Asking is allowed here, yet the preference for non-repudiation leaves one candidate and there
  // is nothing to ask.
  auto f = delAlmacen(a, "", kAhora, {}, true);
  ASSERT_TRUE(f) << f.error().texto();
  EXPECT_EQ(f->cadena.front().der(), m().firma);
  EXPECT_TRUE(a.dialogos.empty());
  // Both passed the rules, so both contexts were kept past the walk.
  EXPECT_EQ(a.duplicados, 2);
}

TEST(Almacen, ElDialogo) {
  const material& x = m();
  const struct {
    const char* nombre;
    // Copied to the substitute's answer: a DER stands for the user's pick and nullopt for closing
    // the chooser without one.
    std::optional<std::string> respuesta;
    std::string elegido;  // empty: the error below
    std::string error;
    bool esCancelado;
  } casos[] = {
      {"elige el segundo", x.otraConNoRepudio, x.otraConNoRepudio, "", false},
      {"elige el primero", x.firma, x.firma, "", false},
      {"cancela", std::nullopt, "", "cancelado por el usuario", true},
      {"devuelve otro", x.sinuso, "", "el certificado elegido no está en la lista", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Two of the three have non-repudiation, the least that makes the chooser appear. The one
    // between them must not be offered.
    almacenFalso a = almacenCon({x.firma, x.soloFirmaDigital, x.otraConNoRepudio});
    a.respuesta = c.respuesta;
    auto f = delAlmacen(a, "", kAhora, {}, true);
    // Has to be an ASSERT: the lines below index dialogos[0], which would be out of range if no
    // dialog had been opened.
    ASSERT_EQ(a.dialogos.size(), 1u);
    EXPECT_EQ(a.dialogos[0].titulo, "Velarta: elegir certificado");
    EXPECT_EQ(a.dialogos[0].texto, "Elija el certificado con el que desea firmar.");
    EXPECT_EQ(a.dialogos[0].ders, (std::vector<std::string>{x.firma, x.otraConNoRepudio}));
    if (c.elegido.empty()) {
      ASSERT_FALSE(f);
      EXPECT_EQ(f.error().texto(), c.error);
      // Cancelling is recognised by the error's identity and not by its text. The row with a
      // certificate outside the list checks that another failure of the chooser isn't taken for
      // it.
      EXPECT_EQ(f.error().es(cancelado()), c.esCancelado);
    } else {
      ASSERT_TRUE(f) << f.error().texto();
      EXPECT_EQ(f->cadena.front().der(), c.elegido);
    }
  }
}

TEST(Almacen, LaCadenaSaleDeLosExtraYDeLosAlmacenesCAYROOT) {
  const material& x = m();
  const auto intermedia = certificado::deDER(x.intermedia);
  ASSERT_TRUE(intermedia);
  // largo counts the signer's own certificate: firma, intermedia and raiz make 3. A chain that
  // can't be completed isn't an error; it stops at the last issuer found, down to 1 when there is
  // none.
  const struct {
    const char* nombre;
    std::vector<std::string> ca, root;
    std::vector<certificado> extra;
    std::size_t largo;
  } casos[] = {
      {"de CA y ROOT", {x.intermedia}, {x.raiz}, {}, 3},
      {"la intermedia de los extra", {}, {x.raiz}, {*intermedia}, 3},
      {"sin raíz", {x.intermedia}, {}, {}, 2},
      {"nada", {}, {}, {}, 1},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    almacenFalso a = almacenCon({x.firma});
    // almacenCon has already put the intermediate and the root in these stores, so both must be
    // overwritten even with empty lists, or the shorter rows would still find a full chain.
    a.almacenes["CA"] = c.ca;
    a.almacenes["ROOT"] = c.root;
    auto f = delAlmacen(a, "", kAhora, c.extra, false);
    ASSERT_TRUE(f) << f.error().texto();
    EXPECT_EQ(f->cadena.size(), c.largo);
  }
  // An empty CA or ROOT is tolerated above, but one that can't be opened fails the whole choice,
  // and the system's message arrives unchanged.
  for (const char* falta : {"CA", "ROOT"}) {
    SCOPED_TRACE(falta);
    almacenFalso a = almacenCon({x.firma});
    a.almacenes.erase(falta);
    auto f = delAlmacen(a, "", kAhora, {}, false);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().texto(), "El sistema no puede encontrar el archivo especificado.");
  }
}

TEST(Almacen, LaClaveQueNoSePuedeUsar) {
  almacenFalso a = almacenCon({m().firma});
  // The failure comes when the key is acquired, after the certificate has been chosen, which is
  // why the message can name its holder.
  a.errorDeClave = "El conjunto de claves no existe.";
  auto f = delAlmacen(a, "", kAhora, {}, false);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().texto(),
            "no se puede utilizar la clave de Ciudadana de Pruebas: El conjunto de claves no existe.");
  // A name of the certificate is a value of the message, never part of its
  // format: directives in it stay as they are written.
  for (const std::string nombre : {"Ana %w Ruiz", "%s %s %%w", "100%"}) {
    SCOPED_TRACE(nombre);
    // A new leaf with the name under test, signed by the intermediate and reusing firma's key. Its
    // dates and uses make it an ordinary candidate, so the choice gets as far as the key. The
    // substitute has no key registered for this DER, but errorDeClave is answered before that
    // lookup.
    const std::string der = hoja(nombre, "critical,digitalSignature,nonRepudiation", kHoy - kDia, kHoy + 300 * kDia,
                                 m().claves.at(m().firma).get());
    almacenFalso b = almacenCon({der});
    b.errorDeClave = "El conjunto de claves no existe.";
    auto g = delAlmacen(b, "", kAhora, {}, false);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().texto(), "no se puede utilizar la clave de " + nombre + ": El conjunto de claves no existe.");
    // The system's error stays reachable as the wrapped cause, apart from the text that quotes it.
    // The null check must stop the test before the next line dereferences the pointer.
    ASSERT_NE(g.error().envuelto(), nullptr);
    EXPECT_EQ(g.error().envuelto()->texto(), "El conjunto de claves no existe.");
  }
}

TEST(ClaveWindows, FirmaYSeCompruebaContraElCertificado) {
  const material& x = m();
  const std::string resumen256 = resumir(funcionHash::sha256, "datos");
  // An empty estado lets the substitute sign. SHA-1 is refused though its digest has the right
  // length, and a 32-byte digest is refused for SHA-512, which needs 64. With another
  // certificate's key the system does return a signature, and the error shows that it is checked
  // against the certificate's public key before being handed over.
  const struct {
    const char* nombre;
    std::string cert;
    std::shared_ptr<EVP_PKEY> clave;  // the key the system holds for it
    std::optional<std::string> estado;
    funcionHash h;
    std::string resumen;
    std::string error;  // empty: it signs
  } casos[] = {
      {"SHA-256", x.firma, x.claves.at(x.firma), {}, funcionHash::sha256, resumen256, ""},
      {"SHA-384", x.firma, x.claves.at(x.firma), {}, funcionHash::sha384, resumir(funcionHash::sha384, "d"), ""},
      {"SHA-512", x.firma, x.claves.at(x.firma), {}, funcionHash::sha512, resumir(funcionHash::sha512, "d"), ""},
      {"SHA-1 no",
       x.firma,
       x.claves.at(x.firma),
       {},
       funcionHash::sha1,
       resumir(funcionHash::sha1, "d"),
       "tipo de firma no admitido"},
      {"32 bytes con SHA-512",
       x.firma,
       x.claves.at(x.firma),
       {},
       funcionHash::sha512,
       resumen256,
       "tipo de firma no admitido"},
      {"la clave de otro certificado",
       x.firma,
       x.claves.at(x.sinuso),
       {},
       funcionHash::sha256,
       resumen256,
       "la firma que ha devuelto Windows no es válida"},
      {"el sistema no firma", x.firma, x.claves.at(x.firma), "El dispositivo no está preparado.", funcionHash::sha256,
       resumen256, "no se ha podido firmar con la clave instalada en Windows: El dispositivo no está preparado."},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    almacenFalso a = almacenCon({c.cert});
    // Key and status must be set before delAlmacenDe, because clavePrivada copies both into the
    // claveFalsa it creates. Changing them afterwards wouldn't reach the key that signs.
    a.claves[c.cert] = c.clave;
    a.estadoDeFirma = c.estado;
    // Choosing succeeds in every row, even with the wrong key or a failing system; the errors of
    // the table appear only on signing. If the choice did fail, this helper would throw.
    const firmante f = delAlmacenDe(a);
    auto firma = f.clave->firmarResumen(c.h, c.resumen);
    if (!c.error.empty()) {
      ASSERT_FALSE(firma);
      EXPECT_EQ(firma.error().texto(), c.error);
      continue;
    }
    ASSERT_TRUE(firma) << firma.error().texto();
    // An RSA signature is as long as the modulus: 256 bytes for 2048 bits.
    EXPECT_EQ(firma->size(), 256u);
    // The same bytes as the key in memory gives: PKCS#1 v1.5 is deterministic.
    claveEnMemoria enMemoria(c.clave.get());
    EXPECT_EQ(*firma, *enMemoria.firmarResumen(c.h, c.resumen));
    // The key reports the public half taken from the certificate, in the same DER form.
    EXPECT_EQ(f.clave->clavePublica(), f.cadena.front().clavePublicaDER());
  }
}

TEST(ClaveWindows, ElBufferTieneElTamanoDelModuloYLosNombresDeCNG) {
  const material& x = m();
  const auto clave = x.claves.at(x.firma);
  // Kept in a shared pointer here as well as in claveWindows, so that the requests it records can
  // be read after signing.
  auto sistema = std::make_shared<claveFalsa>(clave, std::nullopt);
  // Built directly, without a store, from the certificate's public key and the system's key.
  claveWindows k(certificado::deDER(x.firma)->clavePublicaDER(), sistema);
  for (const auto h : {funcionHash::sha256, funcionHash::sha384, funcionHash::sha512}) {
    ASSERT_TRUE(k.firmarResumen(h, resumir(h, "x")));
  }
  // One request per signature, in the order of the loop above; the indexes below rely on both.
  ASSERT_EQ(sistema->pedidos.size(), 3u);
  EXPECT_EQ(sistema->pedidos[0].hash, "SHA256");
  EXPECT_EQ(sistema->pedidos[1].hash, "SHA384");
  EXPECT_EQ(sistema->pedidos[2].hash, "SHA512");
  // The length asked for comes from the modulus and not from the digest, so it is 256 for all
  // three hashes although their digests have 32, 48 and 64 bytes.
  for (const auto& p : sistema->pedidos) EXPECT_EQ(p.largo, 256u);
}

}  // namespace
