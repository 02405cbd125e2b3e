// velarta verificar's revocation check through the built program: OCSP
// responses and CRLs made offline with the openssl command line
// (tests/verificar/revocacion.sh) and put into a CAdES signature (the
// SignedData crls, which openssl cms -verify -crl_check reads too), a XAdES signature
// (RevocationValues, CertificateValues) and a PDF (a later update adding
// a DSS). Each response's own verdict is checked with openssl ocsp.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/apoyo.hpp"
#include "base/base64.hpp"
#include "der/der.hpp"
#include "der/oid.hpp"
#include "p12/apoyo_pki.hpp"
#include "pades/apoyo_pades.hpp"

namespace {

using prueba::carpetaTemporal;
namespace fs = std::filesystem;
namespace der = velarta::der;

const std::string kTexto = "Resolución del expediente 2026/42: se concede la ayuda.\n";
const std::string kXml = "<?xml version=\"1.0\"?>\n<acta><punto n=\"1\">Se aprueba el presupuesto.</punto></acta>\n";

// An empty configuration keeps the machine's own openssl.cnf from changing defaults, so the
// outcome depends on the arguments alone.
prueba::salida openssl(const std::vector<std::string>& args) {
  return prueba::ejecutarPrograma("openssl", args, {{"OPENSSL_CONF", "/dev/null"}});
}

// One run's folder: the data folder trusts the test root; `r` holds the
// revocation data of revocacion.sh.
struct banco {
  // Must stay declared before `r`: members are initialised in declaration order, and the
  // constructor builds `r` from `t`.
  carpetaTemporal t;
  fs::path r;
  // The steps depend on each other: the script writes the responses and lists, and rota.crl is
  // then derived from its bueno.crl. A failing script throws with its stderr, so a test stops here
  // instead of failing later on absent files.
  banco() : r(t / "rev") {
    fs::create_directories(t / "datos");
    fs::copy_file(prueba::pki() / "raiz.pem", t / "datos" / "confianza.pem");
    // The intermediate goes here, apart from the trusted root. This is not the cadena.pem of the
    // PKI folder, which the openssl calls below take as their -CAfile.
    fs::copy_file(prueba::pki() / "intermedia.pem", t / "datos" / "cadena.pem");
    const auto s = prueba::ejecutarPrograma(
        "bash",
        {(prueba::fuentes() / "tests" / "verificar" / "revocacion.sh").string(), r.string(), prueba::pki().string()});
    if (s.codigo != 0) throw std::runtime_error("revocacion.sh: " + s.err);
    // A CRL whose signature's last byte is changed.
    std::string l = prueba::leer(r / "bueno.crl");
    // A CertificateList ends with its signature BIT STRING, so flipping the lowest bit of the last
    // byte (0x3A would become 0x3B) leaves lengths and structure intact. The list still parses and
    // fails at the signature check, which is the case the crl-rota row needs.
    l.back() = static_cast<char>(l.back() ^ 0x01);
    prueba::escribir(r / "rota.crl", l);
  }
  fs::path operator/(const std::string& n) const { return t / n; }
  std::string dato(const std::string& n) const { return prueba::leer(r / n); }
  prueba::salida velarta(const std::vector<std::string>& args) const {
    return prueba::ejecutar(args, {{"VELARTA_DIR", (t / "datos").string()},
                                   {"VELARTA_P12", (prueba::pki() / "firma.p12").string()},
                                   {"VELARTA_CLAVE", prueba::kClavePki}});
  }
  void firmar(const std::vector<std::string>& args) const {
    const auto s = velarta(args);
    if (s.codigo != 0) throw std::runtime_error("velarta " + args[0] + ": " + s.err);
  }
};

// The SignedData of `cms` (DER ContentInfo) with `crls` and `ocsps` added to
// its RevocationInfoChoices (RFC 5652 §10.2.1; RFC 5940 for the OCSP
// responses). The signature does not cover that field.
std::string conRevocacion(const std::string& cms, const std::vector<std::string>& crls,
                          const std::vector<std::string>& ocsps) {
  // Walks down the ContentInfo: SEQUENCE, content type OID, explicit [0], SignedData SEQUENCE.
  // Reading moves forward element by element, so the copies below have to follow the field order
  // of SignedData.
  der::lector r(cms);
  auto ci = r.entrar(der::kSecuencia);
  auto tipo = ci->leer(der::kOid);
  auto explicito = ci->entrar(der::contexto(0));
  auto sd = explicito->entrar(der::kSecuencia);
  // version, digestAlgorithms, encapContentInfo, [0] certificates, then [1] crls.
  std::string antes, lista;
  // The fields are copied as complete elements, header included, so the signed content and the
  // certificates keep their exact bytes. The certificates are optional in SignedData, hence the
  // look at the tag before reading them.
  for (int i = 0; i < 3; ++i) antes += std::string(sd->leerElemento()->completo);
  if (sd->mira(der::contexto(0))) antes += std::string(sd->leerElemento()->completo);
  // An existing [1] gives up just its content: the new entries join the same list, and its header
  // is written again below with the new length. Without a [1] the list starts empty.
  if (sd->mira(der::contexto(1))) lista = std::string(sd->leerElemento()->contenido);
  auto firmantes = sd->leer(der::kConjunto);
  // signerInfos has to be the last field. Whatever followed it would be lost when the structure is
  // rebuilt, so the helper stops instead.
  if (!firmantes || !sd->vacio()) throw std::runtime_error("no es SignedData");
  const std::string idOcsp = *der::oid("1.3.6.1.5.5.7.16.2");
  // A CRL enters the list as it is, being one alternative of the CHOICE. An OCSP response takes
  // the other one, whose implicit [1] replaces the SEQUENCE tag around the format's OID and the
  // response.
  for (const auto& c : crls) lista += c;
  for (const auto& o : ocsps) lista += der::elementoDER(der::contexto(1), idOcsp + o);
  // Lengths are recomputed from the inside out: [1], SignedData, [0], ContentInfo. The list sits
  // between the certificates and signerInfos, and the SignerInfo bytes are copied untouched, so
  // the signature verifies as before.
  const std::string signedData = der::elementoDER(
      der::kSecuencia, antes + der::elementoDER(der::contexto(1), lista) + std::string(firmantes->completo));
  return der::elementoDER(der::kSecuencia,
                          std::string(tipo->completo) + der::elementoDER(der::contexto(0), signedData));
}

// The enveloped XAdES signature `xml` with unsigned properties holding
// `certs` (CertificateValues) and the CRLs and OCSP responses.
std::string xadesConRevocacion(const std::string& xml, const std::vector<std::string>& certs,
                               const std::vector<std::string>& crls, const std::vector<std::string>& ocsps) {
  // The `xades` prefix needs no declaration here: the text is inserted beside SignedProperties,
  // which is found by that same prefix, so it is in scope.
  const auto encapsular = [](const std::string& etiqueta, const std::vector<std::string>& valores) {
    std::string s;
    for (const auto& v : valores) s += "<xades:" + etiqueta + ">" + velarta::aBase64(v) + "</xades:" + etiqueta + ">";
    return s;
  };
  std::string usp = "<xades:UnsignedProperties><xades:UnsignedSignatureProperties>";
  if (!certs.empty())
    usp +=
        "<xades:CertificateValues>" + encapsular("EncapsulatedX509Certificate", certs) + "</xades:CertificateValues>";
  usp += "<xades:RevocationValues>";
  if (!ocsps.empty()) usp += "<xades:OCSPValues>" + encapsular("EncapsulatedOCSPValue", ocsps) + "</xades:OCSPValues>";
  if (!crls.empty()) usp += "<xades:CRLValues>" + encapsular("EncapsulatedCRLValue", crls) + "</xades:CRLValues>";
  usp += "</xades:RevocationValues></xades:UnsignedSignatureProperties></xades:UnsignedProperties>";
  std::string r = xml;
  const auto i = r.find("</xades:SignedProperties>");
  if (i == std::string::npos) throw std::runtime_error("sin SignedProperties");
  // 25 is the length of the closing tag, so the text lands right after SignedProperties, as its
  // sibling. Inside it, the new text would change the digest of the signed properties. Beside it
  // nothing signed changes, because the enveloped-signature transform takes the whole ds:Signature
  // out of the document's digest.
  r.insert(i + 25, usp);
  return r;
}

// The signed PDF `pdf` with a later update whose catalog gains a DSS of
// the given streams (ETSI EN 319 142-1 §5.4.2).
std::string pdfConDSS(const std::string& pdf, const std::vector<std::string>& certs,
                      const std::vector<std::string>& crls, const std::vector<std::string>& ocsps) {
  // The last /Root counts, since a file with updates has several trailers. From "/Root 1 0 R" this
  // takes raiz "1 0 R", up to and including the R, and numero "1".
  const auto r = pdf.rfind("/Root ");
  const std::string raiz = pdf.substr(r + 6, pdf.find(" R", r + 6) + 2 - (r + 6));
  const std::string numero = raiz.substr(0, raiz.find(' '));
  // Searched from the end too, for the catalog's latest version. The newline before the number
  // keeps catalog 1 from matching "11 0 obj".
  const auto i = pdf.rfind("\n" + numero + " 0 obj\n");
  if (i == std::string::npos) throw std::runtime_error("sin catálogo");
  const auto inicio = i + numero.size() + 8;
  std::string catalogo = pdf.substr(inicio, pdf.find("\nendobj", inicio) - inicio);
  const auto s = pdf.rfind("/Size ");
  // /Size is one more than the highest object number, so it is the first free one. With /Size 12,
  // one certificate and one OCSP response, the streams become 12 and 13, the DSS 14, and 15 is
  // passed on as the new /Size. Empty lists get no entry in the DSS.
  int n = std::stoi(pdf.substr(s + 6));
  std::map<int, std::string> objetos;
  std::string dss = "<< ";
  for (const auto& [clave, lista] :
       {std::pair{"Certs", &certs}, std::pair{"CRLs", &crls}, std::pair{"OCSPs", &ocsps}}) {
    if (lista->empty()) continue;
    dss += std::string("/") + clave + " [";
    for (const auto& d : *lista) {
      objetos[n] = prueba::detalle::flujo("", d);
      dss += std::to_string(n++) + " 0 R ";
    }
    dss += "] ";
  }
  objetos[n] = dss + ">>";
  // The last ">>" closes the outer dictionary, whatever nested ones come before it. The catalog is
  // written again under its own number, so /Root stays as it was and the signed bytes before the
  // update are not touched.
  catalogo.insert(catalogo.rfind(">>"), " /DSS " + std::to_string(n) + " 0 R ");
  objetos[std::stoi(numero)] = catalogo;
  return prueba::anadirActualizacion(pdf, objetos, n + 1, raiz);
}

// One row of a table. The exit status alone cannot tell a signature with checked revocation from
// one whose data went unused, as both give 0; `dice` and `estadoRevocacion` make the difference.
// An unset `openssl` means no comparison, not a refusal.
struct caso {
  std::string nombre;
  fs::path firma;
  int estado;                                  // velarta's exit status: 0 valid, 2 not valid, 3 undetermined
  std::string dice;                            // a part of velarta's report
  std::string estadoRevocacion;                // the JSON member
  std::optional<bool> openssl = std::nullopt;  // openssl cms -verify -crl_check -extended_crl accepts it
};

// Verifies each file twice, as text and with --json, and expects the same exit status. The text
// run must leave stderr empty, so warnings about unused data belong to the report. The
// expectations are non-fatal: a failing row does not hide the next.
void comprobarTabla(const banco& b, const std::vector<caso>& casos) {
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto s = b.velarta({"verificar", c.firma.string()});
    EXPECT_EQ(s.codigo, c.estado) << s.out << s.err;
    EXPECT_NE(s.out.find(c.dice), std::string::npos) << s.out;
    EXPECT_EQ(s.err, "");
    const auto j = b.velarta({"verificar", c.firma.string(), "--json"});
    EXPECT_EQ(j.codigo, c.estado);
    EXPECT_NE(j.out.find("\"estadoRevocacion\": \"" + c.estadoRevocacion + "\""), std::string::npos) << j.out;
    // Rows without a value stop here, among them the XAdES and PDF files, which openssl cms cannot
    // read, and the ones with OCSP responses, which -crl_check does not consult.
    if (!c.openssl) continue;
    // -extended_crl: the whole of RFC 5280's list processing (without it
    // openssl takes a delta list for a complete one).
    const auto o = openssl({"cms", "-verify", "-binary", "-crl_check", "-extended_crl", "-inform", "DER", "-in",
                            c.firma.string(), "-CAfile", (prueba::pki() / "cadena.pem").string(), "-out", "/dev/null"});
    // -crl_check asks for a list for the signer's certificate alone, so a signature can be
    // accepted here without the root's list for the intermediate.
    EXPECT_EQ(o.codigo == 0, *c.openssl) << o.err;
  }
}

TEST(Revocacion, CadaRespuestaOCSPComoLaJuzgaOpensslOcsp) {
  // The independent reading of each response, which the tables below rely on.
  banco b;
  struct respuesta {
    const char* archivo;
    const char* dice;  // what openssl ocsp prints
  } casos[] = {
      {"bueno.ocsp", "firma.pem: good"},           {"autoridad.ocsp", "firma.pem: good"},
      {"revocado.ocsp", "firma.pem: revoked"},     {"tarde.ocsp", "firma.pem: revoked"},
      {"intruso.ocsp", "Response Verify Failure"}, {"otro.ocsp", "No Status found"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.archivo);
    // -issuer and -cert identify the certificate whose entry openssl looks for, so a response
    // about another certificate ends in "No Status found" instead of a verdict.
    const auto o =
        openssl({"ocsp", "-respin", (b.r / c.archivo).string(), "-issuer", (prueba::pki() / "intermedia.pem").string(),
                 "-cert", (prueba::pki() / "firma.pem").string(), "-CAfile", (prueba::pki() / "cadena.pem").string()});
    EXPECT_NE((o.out + o.err).find(c.dice), std::string::npos) << o.out << o.err;
  }
}

TEST(Revocacion, CAdESConOCSPYListas) {
  banco b;
  prueba::escribir(b / "doc.txt", kTexto);
  const auto& d = prueba::pki();
  const auto firmar = [&](const std::string& salida, const std::vector<std::string>& extra) {
    // -nodetach keeps the text inside the .p7m, the one file `verificar` is given, and -binary
    // stops openssl from translating line endings before the digest. -certfile adds the
    // intermediate to the certificates the signature carries.
    std::vector<std::string> args = {"cms",       "-sign",
                                     "-binary",   "-nodetach",
                                     "-in",       (b / "doc.txt").string(),
                                     "-signer",   (d / "firma.pem").string(),
                                     "-inkey",    (d / "firma.key").string(),
                                     "-certfile", (d / "intermedia.pem").string(),
                                     "-outform",  "DER",
                                     "-out",      (b / salida).string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto s = openssl(args);
    if (s.codigo != 0) throw std::runtime_error("openssl cms -sign: " + s.err);
  };
  // Signed once. The variants below are copies that differ in the field `conRevocacion` rebuilds,
  // so a different verdict comes from the revocation data and not from another signature or
  // signing time.
  firmar("base.p7m", {});
  const std::string base = prueba::leer(b / "base.p7m");
  for (const std::string n : {"bueno", "autoridad", "nocheck", "revocado", "tarde", "intruso", "otro"})
    prueba::escribir(b / ("ocsp-" + n + ".p7m"), conRevocacion(base, {}, {b.dato(n + ".ocsp")}));
  // The delegated responder's own status, from a list of the authority.
  prueba::escribir(b / "ocsp-y-lista.p7m", conRevocacion(base, {b.dato("bueno.crl")}, {b.dato("bueno.ocsp")}));
  // This list names the responder, so the good response is discarded, yet it leaves the signer
  // out. The row below therefore expects a warning and still `no_revocado`, which now comes from
  // the list.
  prueba::escribir(b / "ocsp-respondedor-revocado.p7m",
                   conRevocacion(base, {b.dato("respondedor.crl")}, {b.dato("bueno.ocsp")}));
  // Two kinds of list: those that cover the signer's certificate whole, where its absence means
  // not revoked, and those with a partial or unknown scope, where absence says nothing. A partial
  // list still counts when it names the certificate, as delta-revocado shows.
  for (const std::string n : {"bueno", "revocado", "rota", "usuarios", "delta", "delta-revocado", "autoridades",
                              "motivos", "otropunto", "desconocida"})
    prueba::escribir(b / ("crl-" + n + ".p7m"), conRevocacion(base, {b.dato(n + ".crl")}, {}));
  // A good OCSP response does not outweigh a list that names the certificate.
  prueba::escribir(b / "ambos.p7m", conRevocacion(base, {b.dato("revocado.crl")}, {b.dato("bueno.ocsp")}));

  // How the verdicts follow from the data: a revocation dated before the signature (2020) gives 2,
  // and one dated after the time the signature claims (2049) gives 3. Data that cannot be used
  // gives 0 with a warning and `no_comprobada`, the same state as carrying none. When two pieces
  // disagree, the revocation wins.
  comprobarTabla(
      b, {
             {"sin datos de revocación", b / "base.p7m", 0, "Revocación: no comprobada", "no_comprobada"},
             {"OCSP bueno de un respondedor delegado", b / "ocsp-bueno.p7m", 0,
              "Revocación: comprobada: no revocado (OCSP de \"Respondedor OCSP de pruebas\" del ", "no_revocado"},
             {"OCSP bueno de la propia autoridad", b / "ocsp-autoridad.p7m", 0,
              "comprobada: no revocado (OCSP de \"Autoridad intermedia de pruebas\" del ", "no_revocado"},
             {"OCSP bueno de un respondedor con nocheck", b / "ocsp-nocheck.p7m", 0,
              "comprobada: no revocado (OCSP de \"Respondedor OCSP con nocheck\" del ", "no_revocado"},
             {"OCSP de un respondedor que la lista da por revocado", b / "ocsp-respondedor-revocado.p7m", 0,
              "no se han usado: el certificado de quien la firmó estaba revocado cuando respondió (lista de "
              "revocación de \"Autoridad intermedia de pruebas\"",
              "no_revocado"},
             {"OCSP: revocado antes de firmar", b / "ocsp-revocado.p7m", 2,
              "El certificado del firmante estaba revocado desde el 2020-01-01T00:00:00Z, antes de la fecha de la "
              "firma",
              "revocado"},
             {"OCSP: revocado después de la hora que dice la firma", b / "ocsp-tarde.p7m", 3,
              "Según los datos de revocación que trae la firma, revocado el 2049-01-01T00:00:00Z (OCSP de "
              "\"Respondedor OCSP de pruebas\" del ",
              "revocado"},
             {"OCSP de un respondedor no autorizado", b / "ocsp-intruso.p7m", 0,
              "Aviso: la firma trae datos de revocación que no se han usado: la firmó \"PEREZ GARCIA", "no_comprobada"},
             {"OCSP de otro certificado", b / "ocsp-otro.p7m", 0,
              "Aviso: la firma trae una respuesta OCSP que no es de ningún certificado de su cadena", "no_comprobada"},
             {"lista sin el certificado", b / "crl-bueno.p7m", 0,
              "comprobada: no revocado (lista de revocación de \"Autoridad intermedia de pruebas\" del ", "no_revocado",
              true},
             {"lista que lo incluye", b / "crl-revocado.p7m", 2, "estaba revocado desde el 2020-01-01T00:00:00Z",
              "revocado", false},
             {"lista con la firma estropeada", b / "crl-rota.p7m", 0,
              "no se han usado: su firma no es de la autoridad emisora", "no_comprobada"},
             {"lista solo de certificados de usuario, como el del firmante", b / "crl-usuarios.p7m", 0,
              "comprobada: no revocado (lista de revocación de ", "no_revocado", true},
             // A list that does not cover the certificate whole proves nothing
             // by leaving it out; openssl then finds no list for it.
             {"lista delta sin el certificado", b / "crl-delta.p7m", 0,
              "no se han usado: la lista de revocación de \"Autoridad intermedia de pruebas\" del ", "no_comprobada",
              false},
             {"lista delta que lo incluye", b / "crl-delta-revocado.p7m", 2, "estaba revocado desde el 2020-01-01",
              "revocado", false},
             {"lista solo de certificados de autoridad", b / "crl-autoridades.p7m", 0,
              "solo cubre certificados de autoridad", "no_comprobada", false},
             {"lista solo de algunos motivos", b / "crl-motivos.p7m", 0, "solo cubre algunos motivos de revocación",
              "no_comprobada", false},
             {"lista de otro punto de distribución", b / "crl-otropunto.p7m", 0,
              "es la de otro punto de distribución que el del certificado", "no_comprobada", false},
             {"lista con una extensión crítica desconocida", b / "crl-desconocida.p7m", 0,
              "tiene una extensión crítica que no se conoce", "no_comprobada", false},
             {"OCSP bueno y lista que lo incluye", b / "ambos.p7m", 2, "estaba revocado desde", "revocado"},
         });
  // A delegated responder without id-pkix-ocsp-nocheck has a status of its
  // own: a warning when nothing the signature carries gives it.
  const std::string sinComprobar =
      "Aviso: no se ha comprobado si estaba revocado el certificado de \"Respondedor OCSP de pruebas\", que firmó "
      "la respuesta OCSP usada";
  // The warning belongs to the first case and must be absent from the others, where the responder
  // has nocheck, is the authority itself, or has its status in bueno.crl. The four still report
  // the signer as not revoked: the unknown status of a responder does not discard its response.
  for (const auto& [archivo, avisa] : {std::pair{"ocsp-bueno.p7m", true}, std::pair{"ocsp-nocheck.p7m", false},
                                       std::pair{"ocsp-autoridad.p7m", false}, std::pair{"ocsp-y-lista.p7m", false}}) {
    SCOPED_TRACE(archivo);
    const auto v = b.velarta({"verificar", (b / archivo).string()});
    EXPECT_EQ(v.out.find(sinComprobar) != std::string::npos, avisa) << v.out;
    EXPECT_NE(v.out.find("Revocación: comprobada: no revocado"), std::string::npos) << v.out;
  }
  // The intermediate's own status: only the list of the root would give it.
  const std::string intermediaSinComprobar =
      "Aviso: no se ha comprobado si estaba revocado el certificado de \"Autoridad intermedia de pruebas\", de la "
      "cadena del firmante";
  EXPECT_NE(b.velarta({"verificar", (b / "ocsp-bueno.p7m").string()}).out.find(intermediaSinComprobar),
            std::string::npos);
  EXPECT_EQ(b.velarta({"verificar", (b / "ocsp-revocado.p7m").string()}).out.find(intermediaSinComprobar),
            std::string::npos);
  // Nothing is left unchecked here: nocheck.ocsp answers for the signer, raiz.crl for the
  // intermediate, and nocheck exempts the responder. The search below uses the words both warnings
  // begin with.
  prueba::escribir(b / "ocsp-y-raiz.p7m", conRevocacion(base, {b.dato("raiz.crl")}, {b.dato("nocheck.ocsp")}));
  const auto conRaiz = b.velarta({"verificar", (b / "ocsp-y-raiz.p7m").string()});
  EXPECT_EQ(conRaiz.out.find("Aviso: no se ha comprobado"), std::string::npos) << conRaiz.out;
  EXPECT_NE(conRaiz.out.find("Revocación: comprobada: no revocado"), std::string::npos) << conRaiz.out;
}

TEST(Revocacion, XAdESConRevocationValuesYCertificateValues) {
  banco b;
  prueba::escribir(b / "acta.xml", kXml);
  b.firmar({"firmar", "XAdES", (b / "acta.xml").string(), (b / "envuelta.xml").string(), "format=XAdES Enveloped"});
  const std::string xml = prueba::leer(b / "envuelta.xml");
  // The responder's certificate only in CertificateValues: without reading
  // it the response's signature could not be checked.
  const std::string respondedor = prueba::leerCertificadoPEM(b.r / "ocsp.pem");
  prueba::escribir(b / "ocsp.xml", xadesConRevocacion(xml, {respondedor}, {}, {b.dato("sincerts.ocsp")}));
  // The control for the file above: the same response without the certificate must go unused,
  // which shows that the other row passes thanks to CertificateValues.
  prueba::escribir(b / "sincert.xml", xadesConRevocacion(xml, {}, {}, {b.dato("sincerts.ocsp")}));
  prueba::escribir(b / "revocado.xml", xadesConRevocacion(xml, {}, {}, {b.dato("revocado.ocsp")}));
  prueba::escribir(b / "crl.xml", xadesConRevocacion(xml, {}, {b.dato("bueno.crl")}, {}));
  prueba::escribir(b / "crl-revocado.xml", xadesConRevocacion(xml, {}, {b.dato("revocado.crl")}, {}));
  comprobarTabla(b, {
                        {"OCSP con el respondedor en CertificateValues", b / "ocsp.xml", 0,
                         "comprobada: no revocado (OCSP de \"Respondedor OCSP de pruebas\"", "no_revocado"},
                        {"OCSP sin el certificado del respondedor", b / "sincert.xml", 0,
                         "no se han usado: su firma no se puede comprobar", "no_comprobada"},
                        {"OCSP revocado", b / "revocado.xml", 2, "estaba revocado desde el 2020-01-01", "revocado"},
                        {"lista sin el certificado", b / "crl.xml", 0, "comprobada: no revocado (lista de revocación",
                         "no_revocado"},
                        {"lista que lo incluye", b / "crl-revocado.xml", 2, "estaba revocado desde", "revocado"},
                    });
}

TEST(Revocacion, PAdESConDSS) {
  banco b;
  prueba::pdfDePrueba p;
  p.paginas = 1;
  prueba::escribir(b / "doc.pdf", prueba::generarPDF(p));
  b.firmar({"firmar", "PAdES", (b / "doc.pdf").string(), (b / "firmado.pdf").string()});
  const std::string pdf = prueba::leer(b / "firmado.pdf");
  const std::string respondedor = prueba::leerCertificadoPEM(b.r / "ocsp.pem");
  // This response brings no certificate of its own, so the row can pass only if the verifier reads
  // the /Certs of the DSS.
  prueba::escribir(b / "ocsp.pdf", pdfConDSS(pdf, {respondedor}, {}, {b.dato("sincerts.ocsp")}));
  prueba::escribir(b / "revocado.pdf", pdfConDSS(pdf, {}, {}, {b.dato("revocado.ocsp")}));
  prueba::escribir(b / "crl.pdf", pdfConDSS(pdf, {}, {b.dato("bueno.crl")}, {}));
  prueba::escribir(b / "crl-revocado.pdf", pdfConDSS(pdf, {}, {b.dato("revocado.crl")}, {}));
  // The row with the good list looks for the level instead of the revocation text, since usable
  // data in a DSS raises the report to B-LT. Its `no_revocado` is still checked through the JSON.
  comprobarTabla(
      b, {
             {"sin DSS", b / "firmado.pdf", 0, "Revocación: no comprobada", "no_comprobada"},
             {"DSS con OCSP y el certificado del respondedor", b / "ocsp.pdf", 0,
              "comprobada: no revocado (OCSP de \"Respondedor OCSP de pruebas\"", "no_revocado"},
             {"DSS con OCSP revocado", b / "revocado.pdf", 2, "estaba revocado desde el 2020-01-01", "revocado"},
             {"DSS con la lista sin el certificado", b / "crl.pdf", 0, "Nivel: B-LT", "no_revocado"},
             {"DSS con la lista que lo incluye", b / "crl-revocado.pdf", 2, "estaba revocado desde", "revocado"},
         });
  // The update that adds the DSS is validation data, which leaves the signature alone.
  const auto s = b.velarta({"verificar", (b / "crl.pdf").string()});
  EXPECT_NE(s.out.find(": datos de validación\n"), std::string::npos) << s.out;
}

}  // namespace

namespace {

// The system's and confianza.pem's roots are read only when a chain names
// them: an authority of confianza.pem below its root must still bring the
// root, and a root whose name is written in other string types than the
// issuer of the certificates below it (the same name as X.509 compares
// names) still counts.
TEST(Confianza, UnaAutoridadDeConfianzaPemTraeLaQueLaEmitio) {
  prueba::carpetaTemporal t;
  const auto& d = prueba::pki();
  prueba::escribir(t / "doc.txt", kTexto);
  // Without -certfile the signature carries just the signer's certificate, so the intermediate has
  // to come from confianza.pem.
  const auto s = openssl({"cms", "-sign", "-binary", "-nodetach", "-in", (t / "doc.txt").string(), "-signer",
                          (d / "firma.pem").string(), "-inkey", (d / "firma.key").string(), "-outform", "DER", "-out",
                          (t / "hoja.p7m").string()});
  ASSERT_EQ(s.codigo, 0) << s.err;
  // The root again, with its key, its name in PrintableString and BMPString
  // where the original has UTF8String.
  prueba::escribir(t / "bmp.cnf", "[req]\ndistinguished_name=dn\nstring_mask=MASK:0x802\n[dn]\n");
  // Reusing the root's key is what makes this certificate a valid replacement: the intermediate's
  // signature verifies with it, so the last row depends on how names are compared. -utf8 makes
  // openssl read the í as one character.
  const auto otra = openssl({"req",
                             "-config",
                             (t / "bmp.cnf").string(),
                             "-x509",
                             "-new",
                             "-key",
                             (d / "raiz.key").string(),
                             "-subj",
                             "/C=ES/O=Velarta Pruebas/CN=Raíz de pruebas de Velarta",
                             "-utf8",
                             "-days",
                             "3650",
                             "-sha256",
                             "-addext",
                             "basicConstraints=critical,CA:TRUE",
                             "-addext",
                             "keyUsage=critical,keyCertSign,cRLSign",
                             "-addext",
                             "subjectKeyIdentifier=hash",
                             "-out",
                             (t / "raiz_bmp.pem").string()});
  ASSERT_EQ(otra.codigo, 0) << otra.err;
  ASSERT_NE(prueba::leer(t / "raiz_bmp.pem"), prueba::leer(d / "raiz.pem"));
  // The first two rows hold the same certificates in both orders, so the order inside
  // confianza.pem must not matter. With the root alone the chain has a gap, and the answer is
  // undetermined, 3, not invalid.
  struct caso {
    const char* nombre;
    std::string confianza;
    int estado;
  } casos[] = {
      {"la intermedia y la raíz", prueba::leer(d / "intermedia.pem") + prueba::leer(d / "raiz.pem"), 0},
      {"la raíz y la intermedia", prueba::leer(d / "raiz.pem") + prueba::leer(d / "intermedia.pem"), 0},
      {"solo la raíz: falta la intermedia", prueba::leer(d / "raiz.pem"), 3},
      {"la raíz con su nombre en otros tipos de texto",
       prueba::leer(d / "intermedia.pem") + prueba::leer(t / "raiz_bmp.pem"), 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Emptied before each row, so that nothing the previous run left in the data folder can
    // complete the chain of the next.
    fs::remove_all(t / "datos");
    fs::create_directories(t / "datos");
    prueba::escribir(t / "datos" / "confianza.pem", c.confianza);
    const auto v =
        prueba::ejecutar({"verificar", (t / "hoja.p7m").string()}, {{"VELARTA_DIR", (t / "datos").string()}});
    EXPECT_EQ(v.codigo, c.estado) << v.out << v.err;
  }
}

}  // namespace
