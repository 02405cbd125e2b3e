// `velarta certificado` and the identity steps of `velarta firmar`, through
// the built program, with PKCS#12 files of every kind.
#include <gtest/gtest.h>

#include "base/apoyo.hpp"
#include "base/apoyo_wine.hpp"
#include "p12/apoyo_p12.hpp"

namespace {

namespace fs = std::filesystem;
using prueba::pkiDePrueba;

// What the good identity prints, shared by the tests that expect success. The chain of 3 is the
// leaf, the intermediate and the root, wherever each of them came from.
const std::string kFirma =
    "Ciudadana de Pruebas\nemitido por Autoridad intermedia de pruebas\ncaduca el 31-12-2037\n"
    "certificados en la cadena: 3\n";

// The lines of `certificado` for the identity of the file at `ruta`.
std::string firmaDelArchivo(const std::string& ruta) { return kFirma + "origen: archivo " + ruta + "\n"; }

// A temporary folder with an empty data folder inside, created beforehand so that tests can check
// that it stays empty. The member t must be declared before carpetaDatos, whose initial value is
// built from it.
struct carpeta {
  prueba::carpetaTemporal t;
  fs::path carpetaDatos = t / "datos";
  carpeta() { fs::create_directory(carpetaDatos); }
  // Returns the path as text, ready for VELARTA_P12. Saving again under the same name replaces the
  // file, which the tables below rely on when they reuse f.p12 in each row.
  std::string guardar(const std::string& nombre, const std::string& bytes) const {
    prueba::escribir(t / nombre, bytes);
    return (t / nombre).string();
  }
  prueba::salida certificado(const std::string& p12, const std::string& clave,
                             std::map<std::string, std::string> mas = {}) const {
    // These three are assigned after the caller's variables and so win over them; `mas` is for
    // other settings, such as TZ.
    mas["VELARTA_DIR"] = carpetaDatos.string();
    mas["VELARTA_P12"] = p12;
    mas["VELARTA_CLAVE"] = clave;
    return prueba::ejecutar({"certificado"}, mas);
  }
};

// Borrowed pointers: the test PKI keeps ownership, so callers must not free them.
std::vector<X509*> autoridades() { return {pkiDePrueba().intermedia.cert.get(), pkiDePrueba().raiz.cert.get()}; }

// The starting point for files built by hand: leaf first, then its authorities, with the leaf's
// private key. Tests change one field of the result, so the rest stays valid and the outcome can
// be put down to that change.
prueba::pedidoP12 pedidoDeFirma(const std::string& clave) {
  const auto& pki = pkiDePrueba();
  prueba::pedidoP12 p;
  p.clave = clave;
  p.llave = pki.firma.clave.get();
  p.certificados = {pki.firma.cert.get(), pki.intermedia.cert.get(), pki.raiz.cert.get()};
  return p;
}

TEST(OrdenCertificado, CuatroLineasConCadaClaseDeArchivo) {
  const auto& pki = pkiDePrueba();
  carpeta c;
  prueba::pedidoBER ber;
  // The last character lies outside the Basic Multilingual Plane and takes two UTF-16 units, D834
  // and DD1E, in the form PKCS#12 gives to passwords. Code that converts one unit per character
  // would derive another key.
  ber.clave = "contraseña\U0001D11E";
  auto pbmac1 = pedidoDeFirma("secreto");
  pbmac1.integridad = prueba::mac::pbmac1;
  auto nss = pedidoDeFirma("secreto");
  // Root, intermediate, leaf: the reverse of the usual order. The output has to be the same, so
  // the leaf cannot be taken to be the first certificate of the file.
  nss.certificados = {pki.raiz.cert.get(), pki.intermedia.cert.get(), pki.firma.cert.get()};
  struct caso {
    const char* nombre;
    std::string archivo;
    std::string clave;
  };
  const caso casos[] = {
      {"DER de openssl con sus valores por defecto", prueba::p12ConOpenssl(pki.firma, autoridades(), "secreto"),
       "secreto"},
      {"DER de openssl -legacy", prueba::p12ConOpenssl(pki.firma, autoridades(), "secreto", {"-legacy"}), "secreto"},
      {"BER con contraseña no ASCII", prueba::pfxEnBER(prueba::armarP12(pedidoDeFirma(ber.clave)), ber), ber.clave},
      {"PBMAC1", prueba::armarP12(pbmac1), "secreto"},
      {"autoridades delante, como las escribe NSS", prueba::armarP12(nss), "secreto"},
      {"contraseña vacía", prueba::p12ConOpenssl(pki.firma, autoridades(), ""), ""},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nombre);
    const std::string ruta = c.guardar("f.p12", k.archivo);
    // Kiritimati is 14 hours ahead of UTC. An expiry late on 31-12-2037 printed in local time
    // would come out as 01-01-2038, so this pins the date to UTC.
    const auto s = c.certificado(ruta, k.clave, {{"TZ", "Pacific/Kiritimati"}});
    EXPECT_EQ(s.out, firmaDelArchivo(ruta));
    EXPECT_EQ(s.err, "");
    EXPECT_EQ(s.codigo, 0);
  }
}

// The same wrong password gives two messages, depending on the encoding: for the DER file the
// integrity check cannot tell a bad password from altered content, and the message says both.
TEST(OrdenCertificado, ContrasenaEquivocadaSegunLaClaseDeArchivo) {
  carpeta c;
  const std::string clave = "LaBuena\U0001D11E";
  prueba::pedidoBER ber;
  ber.clave = clave;
  // Both rows come from these bytes. The BER version is re-encoded with the same password, which
  // therefore has to match in `ber` and in the request.
  const std::string der = prueba::armarP12(pedidoDeFirma(clave));
  struct caso {
    const char* nombre;
    std::string archivo;
    std::string err;
  };
  const caso casos[] = {
      {"BER", prueba::pfxEnBER(der, ber), "velarta: la contraseña del certificado no es correcta\n"},
      {"DER", der,
       "velarta: no se puede abrir el certificado: el código de integridad no coincide: la contraseña no es correcta "
       "o el archivo está alterado\n"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nombre);
    const auto s = c.certificado(c.guardar("f.p12", k.archivo), "LaMala");
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(s.err, k.err);
    EXPECT_EQ(s.codigo, 1);
  }
}

// No VELARTA_CLAVE for a file that has a password: said as such, not as a
// wrong password; a file whose password is empty still opens without one.
TEST(OrdenCertificado, SinVelartaClaveLoDice) {
  carpeta c;
  const std::string conClave = prueba::armarP12(pedidoDeFirma("secreto"));
  prueba::pedidoBER ber;
  ber.clave = "secreto";
  for (const auto& [nombre, archivo] :
       {std::pair<const char*, std::string>{"DER", conClave}, {"BER", prueba::pfxEnBER(conClave, ber)}}) {
    SCOPED_TRACE(nombre);
    // The variable is set to an empty string, which has to count as not given.
    const auto s = c.certificado(c.guardar("f.p12", archivo), "");
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(s.err, "velarta: falta la contraseña del certificado: hay que darla en la variable VELARTA_CLAVE\n");
    EXPECT_EQ(s.codigo, 1);
  }
}

TEST(OrdenCertificado, ImprimeLasCuatroLineasAntesDeRechazar) {
  const auto& pki = pkiDePrueba();
  carpeta c;
  struct caso {
    const char* nombre;
    const prueba::par* hoja;
    std::string principio, fin;  // of the output
    std::string err;
  };
  // The expired certificate has a fixed date, so its row checks it; the other two stop at "caduca
  // el " and leave the date open.
  const caso casos[] = {
      {"caducado", &pki.caducado,
       "Certificado caducado\nemitido por Autoridad intermedia de pruebas\ncaduca el 01-01-2020\n",
       "certificados en la cadena: 3\n", "velarta: el certificado está caducado\n"},
      {"solo de cifrado", &pki.cifrado, "Solo cifrado\nemitido por Autoridad intermedia de pruebas\ncaduca el ",
       "certificados en la cadena: 3\n", "velarta: el certificado no es de firma\n"},
      // In force and for signing, but every signature would fail.
      {"clave ECDSA", &pki.ecdsa, "Clave ECDSA\nemitido por Autoridad intermedia de pruebas\ncaduca el ",
       "certificados en la cadena: 3\n", "velarta: solo se admiten certificados RSA\n"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nombre);
    const std::string ruta = c.guardar("f.p12", prueba::p12ConOpenssl(*k.hoja, autoridades(), "secreto"));
    const auto s = c.certificado(ruta, "secreto");
    EXPECT_TRUE(s.out.starts_with(k.principio)) << s.out;
    EXPECT_TRUE(s.out.ends_with(k.fin + "origen: archivo " + ruta + "\n")) << s.out;
    // The beginning and the end alone would let extra lines through in between. Five line breaks
    // mean subject, issuer, expiry, chain length and origin, and nothing else.
    EXPECT_EQ(std::count(s.out.begin(), s.out.end(), '\n'), 5);
    EXPECT_EQ(s.err, k.err);
    EXPECT_EQ(s.codigo, 1);
  }
}

TEST(OrdenCertificado, LaIntermediaDeCadenaPemCompletaLaCadena) {
  const auto& pki = pkiDePrueba();
  carpeta c;
  // The file holds the leaf and the root; the intermediate is only in cadena.pem.
  auto p = pedidoDeFirma("secreto");
  p.certificados = {pki.firma.cert.get(), pki.raiz.cert.get()};
  const std::string archivo = c.guardar("f.p12", prueba::armarP12(p));

  // Unlike a rejected leaf, a chain that cannot be completed prints no lines at all before the
  // error.
  const auto sin = c.certificado(archivo, "secreto");
  EXPECT_EQ(sin.out, "");
  EXPECT_EQ(sin.err,
            "velarta: falta el certificado de la autoridad «Autoridad intermedia de pruebas»: hay que añadirlo a " +
                prueba::rutaAbsoluta(c.carpetaDatos / "cadena.pem") + "\n");
  EXPECT_EQ(sin.codigo, 1);

  // The text before the PEM block is deliberate: cadena.pem may carry notes between certificates.
  // The P12 file is the same in both runs, so only this file can explain the change.
  prueba::escribir(c.carpetaDatos / "cadena.pem", "La intermedia:\n" + prueba::pemDe(pki.intermedia.cert.get()));
  const auto con = c.certificado(archivo, "secreto");
  EXPECT_EQ(con.out, firmaDelArchivo(archivo));
  EXPECT_EQ(con.err, "");
  EXPECT_EQ(con.codigo, 0);
}

TEST(OrdenCertificado, ArchivosDanados) {
  carpeta c;
  const std::string der = prueba::armarP12(pedidoDeFirma("secreto"));
  std::string anidado;
  // Each turn wraps the previous result in one more indefinite-length SEQUENCE, so the nesting
  // goes 34 deep while the file stays tiny.
  for (int i = 0; i < 34; ++i) anidado = prueba::indefinido(0x30, anidado);
  struct caso {
    const char* nombre;
    std::string archivo;
  };
  // The byte strings carry an explicit size because they contain zeros; built from the literal
  // alone, the third row would end after "\x30\x85" and test a different defect.
  const caso casos[] = {
      {"truncado", der.substr(0, der.size() / 2)},
      {"34 niveles", anidado},
      {"cinco bytes de longitud", std::string("\x30\x85\x00\x00\x00\x00\x02\x05\x00", 9)},
      {"etiqueta de número alto", std::string("\x1f\x81\x01\x00", 4)},
      {"vacío", ""},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nombre);
    const auto s = c.certificado(c.guardar("f.p12", k.archivo), "secreto");
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(s.err, "velarta: el archivo del certificado está dañado\n");
    EXPECT_EQ(s.codigo, 1);
  }
  // What follows the file is dropped.
  const std::string ruta = c.guardar("f.p12", der + "basura tras el archivo");
  // The good file with 23 more bytes behind it opens as if they were not there.
  const auto s = c.certificado(ruta, "secreto");
  EXPECT_EQ(s.out, firmaDelArchivo(ruta));
  EXPECT_EQ(s.codigo, 0);
  // Nothing is ever written to the data folder.
  EXPECT_TRUE(fs::is_empty(c.carpetaDatos));
}

// Off Windows no store stands behind the identity: the message says what the
// user can do, and does not speak of Windows; nothing is signed or written.
TEST(OrdenCertificado, SinVelartaP12NoHayAlmacenFueraDeWindows) {
  // velarta.exe looks in the Windows store, empty in a scratch Wine prefix.
  const std::string kSinAlmacen =
      prueba::bajoWine() ? "velarta: no hay en Windows ningún certificado de firma en vigor\n"
                         : "velarta: no hay ningún certificado de firma: indique en VELARTA_P12 la ruta de un archivo "
                           "PKCS#12 (.p12 o .pfx) con su certificado y su clave, y en VELARTA_CLAVE su contraseña\n";
  carpeta c;
  // An empty VELARTA_P12 counts as not set, so the program goes to the store instead of trying to
  // open a file with no name.
  const auto s = c.certificado("", "");
  EXPECT_EQ(s.out, "");
  EXPECT_EQ(s.err, kSinAlmacen);
  EXPECT_EQ(s.codigo, 1);
  // The input does exist here, so the refusal can come only from the missing identity.
  const std::string entrada = c.guardar("doc.txt", "hola");
  // VELARTA_CERT names a certificate to pick, but with none to pick from, the message is the same
  // as without it.
  const auto f =
      prueba::ejecutar({"firmar", "CAdES", entrada, (c.t / "doc.csig").string()},
                       {{"VELARTA_DIR", c.carpetaDatos.string()}, {"VELARTA_P12", ""}, {"VELARTA_CERT", "ab cd"}});
  EXPECT_EQ(f.out, "");
  EXPECT_EQ(f.err, kSinAlmacen);
  EXPECT_EQ(f.codigo, 1);
  EXPECT_FALSE(fs::exists(c.t / "doc.csig"));
  EXPECT_TRUE(fs::is_empty(c.carpetaDatos));
}

TEST(OrdenFirmar, LaIdentidadSeCompruebaAntesDeLeerLaEntrada) {
  const auto& pki = pkiDePrueba();
  carpeta c;
  // This input is missing on purpose. A row that reports an identity error proves that the
  // identity was checked first, and the last row, with a good identity, gets as far as the open
  // and fails there.
  const std::string entrada = (c.t / "no-existe.txt").string();
  const std::string salida = (c.t / "firmado.csig").string();
  // Only the leaf, so the chain breaks at its issuer, the intermediate, which the message names.
  auto soloHoja = pedidoDeFirma("secreto");
  soloHoja.certificados = {pki.firma.cert.get()};
  struct caso {
    const char* nombre;
    std::string archivo;
    std::string err;
  };
  const caso casos[] = {
      {"caducado", prueba::p12ConOpenssl(pki.caducado, autoridades(), "secreto"),
       "velarta: el certificado está caducado\n"},
      {"sin la intermedia", prueba::armarP12(soloHoja),
       "velarta: falta el certificado de la autoridad «Autoridad intermedia de pruebas»: hay que añadirlo a " +
           prueba::rutaAbsoluta(c.carpetaDatos / "cadena.pem") + "\n"},
      {"válido: sigue hasta la entrada", prueba::p12ConOpenssl(pki.firma, autoridades(), "secreto"),
       "velarta: open " + entrada + ": no existe ese archivo ni esa carpeta\n"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nombre);
    const auto s =
        prueba::ejecutar({"firmar", "CAdES", entrada, salida}, {{"VELARTA_DIR", c.carpetaDatos.string()},
                                                                {"VELARTA_P12", c.guardar("f.p12", k.archivo)},
                                                                {"VELARTA_CLAVE", "secreto"}});
    EXPECT_EQ(s.err, k.err);
    EXPECT_EQ(s.codigo, 1);
    EXPECT_FALSE(fs::exists(salida));
  }
}

}  // namespace
