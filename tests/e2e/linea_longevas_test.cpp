// Long-term signatures through the built program, signed by the PKI of
// tests/pki_revocacion.sh (its OCSP and CRL services on 127.0.0.1) and stamped
// by the local authority over the same PKI: velarta firmar … nivel=T for
// XAdES, FacturaE and PAdES, velarta ampliar to T, LT and LTA for CAdES,
// XAdES and PAdES. Every output is checked by xmlsec1, pdfsig and qpdf
// --check or openssl cms -verify, keeps what was signed before, and is judged
// by velarta verificar; once the signer's certificate has expired (faketime)
// the timestamp still makes it valid.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include "base/apoyo.hpp"
#include "cades/apoyo_cades.hpp"
#include "pades/apoyo_pades.hpp"
#include "servidor/apoyo_autoridad.hpp"
#include "verificar/apoyo_revocacion.hpp"
#include "xades/apoyo_xades.hpp"

namespace {

using prueba::carpetaTemporal;

const std::string kTexto = "Acta de la comisión de 12 de marzo.\n";
const std::string kActa =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<acta xmlns=\"urn:actas\"><punto n=\"1\">"
    "Aprobado &amp; firmado</punto></acta>\n";
const std::string kFactura =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<fe:Facturae xmlns:fe=\"http://www.facturae.es/Facturae/2014/"
    "v3.2.1/Facturae\"><FileHeader><SchemaVersion>3.2.1</SchemaVersion></FileHeader><Parties/>"
    "<Invoices><Invoice><Importe>12.50</Importe></Invoice></Invoices></fe:Facturae>";

bool contiene(const std::string& texto, const std::string& trozo) { return texto.find(trozo) != std::string::npos; }
std::size_t cuenta(const std::string& texto, const std::string& trozo) {
  std::size_t n = 0;
  for (auto p = texto.find(trozo); p != std::string::npos; p = texto.find(trozo, p + 1)) ++n;
  return n;
}

class LineaLongeva : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(t_ / "datos");
    prueba::escribir(t_ / "datos" / "confianza.pem", prueba::leer(pki_ / "raiz.pem"));
    prueba::escribir(t_ / "doc.txt", kTexto);
    prueba::escribir(t_ / "doc.xml", kActa);
    prueba::escribir(t_ / "factura.xml", kFactura);
    prueba::escribir(t_ / "doc.pdf", prueba::generarPDF({}));
  }

  // The program with `firmante`.p12 of the PKI as the identity.
  prueba::salida velarta(const std::vector<std::string>& args, const std::string& firmante = "corto") {
    return prueba::ejecutar(args, {{"VELARTA_DIR", (t_ / "datos").string()},
                                   {"VELARTA_P12", (pki_ / (firmante + ".p12")).string()},
                                   {"VELARTA_CLAVE", "secreto"}});
  }
  std::string ruta(const std::string& nombre) const { return (t_ / nombre).string(); }
  std::string tsa() const { return "tsa=" + autoridad_.url("bien"); }

  // The independent tool's word on the file `nombre`: xmlsec1 for every
  // signature of an XML file, qpdf --check and pdfsig (each signature's value
  // valid) for a PDF, openssl cms -verify with the PKI's root otherwise.
  void compruebaFuera(const std::string& nombre) {
    SCOPED_TRACE(nombre);
    const std::string f = prueba::leer(t_ / nombre);
    if (f.starts_with("%PDF")) {
      const auto q = prueba::qpdfCheck(f);
      EXPECT_EQ(q.codigo, 0) << q.out << q.err;
      // pdfsig checks the signer's signature; it leaves a document timestamp
      // unverified, which openssl ts -verify checks over its byte ranges.
      const auto s = prueba::pdfsig(f);
      EXPECT_TRUE(contiene(s.out, "Signature #1:")) << s.out << s.err;
      EXPECT_TRUE(contiene(s.out, "Signature Validation: Signature is Valid.")) << s.out << s.err;
      EXPECT_FALSE(contiene(s.out, "Signature is Invalid")) << s.out;
      if (contiene(f, "/ETSI.RFC3161")) compruebaSelloDelDocumento(f);
    } else if (f.starts_with("<")) {
      const auto ids = prueba::idsDeFirmas(f);
      ASSERT_FALSE(ids.empty()) << f;
      for (const auto& id : ids) {
        const auto s = prueba::verificarConXmlsec(t_ / nombre, id, pki_.dir);
        EXPECT_EQ(s.codigo, 0) << s.err;
        EXPECT_TRUE(contiene(s.err, "OK\n")) << s.err;
      }
    } else {
      const auto s = prueba::ejecutarPrograma("openssl",
                                              {"cms", "-verify", "-binary", "-inform", "DER", "-in", ruta(nombre),
                                               "-CAfile", (pki_ / "raiz.pem").string(), "-out", ruta("contenido")},
                                              {{"OPENSSL_CONF", "/dev/null"}});
      EXPECT_EQ(s.codigo, 0) << s.err;
      EXPECT_TRUE(contiene(s.err, "Verification successful")) << s.err;
      EXPECT_EQ(prueba::leer(t_ / "contenido"), kTexto);
      std::filesystem::remove(t_ / "contenido");
    }
  }

  // openssl ts -verify of the last signature of `pdf`, a document timestamp:
  // its token over the bytes its /ByteRange names.
  void compruebaSelloDelDocumento(const std::string& pdf) {
    const auto rango = pdf.rfind("/ByteRange");
    ASSERT_NE(rango, std::string::npos);
    unsigned long long a = 0, b = 0, c = 0, d = 0;
    ASSERT_EQ(std::sscanf(pdf.c_str() + pdf.find('[', rango) + 1, "%llu %llu %llu %llu", &a, &b, &c, &d), 4);
    ASSERT_LE(c + d, pdf.size());
    std::string token;
    for (unsigned long long i = a + b + 1; i + 1 < c; i += 2)
      token += static_cast<char>(std::stoi(pdf.substr(i, 2), nullptr, 16));
    // The token's own length (0x30 0x82 HH LL): the rest is padding.
    ASSERT_GE(token.size(), 4u);
    ASSERT_EQ(static_cast<unsigned char>(token[1]), 0x82);
    token.resize(4 + (static_cast<unsigned char>(token[2]) << 8 | static_cast<unsigned char>(token[3])));
    prueba::escribir(t_ / "sello.der", token);
    prueba::escribir(t_ / "rangos", pdf.substr(a, b) + pdf.substr(c, d));
    const auto v = prueba::ejecutarPrograma(
        "openssl",
        {"ts", "-verify", "-data", ruta("rangos"), "-in", ruta("sello.der"), "-token_in", "-CAfile",
         (pki_ / "raiz.pem").string(), "-untrusted", (pki_ / "intermedia.pem").string()},
        {{"OPENSSL_CONF", "/dev/null"}});
    EXPECT_TRUE(contiene(v.out, "Verification: OK")) << v.out << v.err;
    std::filesystem::remove(t_ / "sello.der");
    std::filesystem::remove(t_ / "rangos");
  }

  // velarta verificar --json of `nombre`, which must be valid.
  std::string informeValido(const std::string& nombre) {
    const auto v = velarta({"verificar", ruta(nombre), "--json"});
    EXPECT_EQ(v.codigo, 0) << nombre << "\n" << v.out << v.err;
    EXPECT_TRUE(contiene(v.out, "\"resultado\": \"valida\"")) << nombre << "\n" << v.out;
    return v.out;
  }

  // B-level CAdES, XAdES and PAdES signatures by `firmante`, each taken to LT
  // (its timestamp first) and then to LTA; the names of the files made.
  struct ampliada {
    std::string base, lt, lta;
  };
  std::vector<ampliada> ampliarTodas(const std::string& firmante = "corto") {
    const std::vector<std::vector<std::string>> firmas = {
        {"firmar", "CAdES", ruta("doc.txt"), ruta("b.csig"), "mode=implicit"},
        {"firmar", "XAdES Enveloped", ruta("doc.xml"), ruta("b.xsig")},
        {"firmar", "PAdES", ruta("doc.pdf"), ruta("b.pdf")},
    };
    std::vector<ampliada> r;
    for (const auto& f : firmas) {
      const std::string base = std::filesystem::path(f[3]).filename().string();
      const auto s = velarta(f, firmante);
      EXPECT_EQ(s.codigo, 0) << s.err;
      r.push_back({base, "lt-" + base, "lta-" + base});
      const auto lt = velarta({"ampliar", ruta(base), ruta(r.back().lt), "nivel=LT", tsa()});
      EXPECT_EQ(lt.codigo, 0) << base << ": " << lt.err;
      const auto lta = velarta({"ampliar", ruta(r.back().lt), ruta(r.back().lta), "nivel=LTA", tsa()});
      EXPECT_EQ(lta.codigo, 0) << base << ": " << lta.err;
    }
    return r;
  }

  const prueba::pkiRevocacion& pki_ = prueba::laPkiRevocacion();
  carpetaTemporal t_;
  prueba::autoridadDePrueba autoridad_{{}, prueba::laPkiRevocacion().dir};
};

TEST_F(LineaLongeva, FirmarConNivelTEnXAdESFacturaEYPAdES) {
  struct caso {
    std::string formato, documento, salida;
  };
  const caso casos[] = {
      {"XAdES Enveloped", "doc.xml", "envuelta.xsig"},
      {"XAdES Enveloping", "doc.xml", "envolvente.xsig"},
      {"XAdES Detached", "doc.xml", "separada.xsig"},
      {"FacturaE", "factura.xml", "factura.xsig"},
      {"PAdES", "doc.pdf", "firmado.pdf"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.formato);
    const auto s = velarta({"firmar", c.formato, ruta(c.documento), ruta(c.salida), "nivel=T", tsa()});
    ASSERT_EQ(s.codigo, 0) << s.err;
    compruebaFuera(c.salida);
    const std::string v = informeValido(c.salida);
    EXPECT_TRUE(contiene(v, "\"nivel\": \"B-T\"")) << v;
    EXPECT_TRUE(contiene(v, "\"horaAtestiguada\": true")) << v;
  }
  // One timestamp asked for each signature.
  std::string esperadas;
  for (std::size_t i = 0; i < std::size(casos); ++i) esperadas += "POST /bien application/timestamp-query\n";
  EXPECT_EQ(autoridad_.peticiones(), esperadas);
}

TEST_F(LineaLongeva, AmpliarANivelTEnXAdESYPAdES) {
  ASSERT_EQ(velarta({"firmar", "XAdES Enveloping", ruta("doc.xml"), ruta("b.xsig")}).codigo, 0);
  ASSERT_EQ(velarta({"firmar", "PAdES", ruta("doc.pdf"), ruta("b.pdf")}).codigo, 0);
  for (const std::string base : {"b.xsig", "b.pdf"}) {
    SCOPED_TRACE(base);
    const auto s = velarta({"ampliar", ruta(base), ruta("t-" + base), "nivel=T", tsa()});
    ASSERT_EQ(s.codigo, 0) << s.err;
    compruebaFuera("t-" + base);
    const std::string antes = prueba::leer(t_ / base);
    const std::string despues = prueba::leer(t_ / ("t-" + base));
    const std::string v = informeValido("t-" + base);
    if (base.ends_with(".pdf")) {
      // An incremental update: the signed revision is the output's prefix,
      // and the document timestamp after it a signature of its own, which
      // the verifier lists among the later changes.
      EXPECT_EQ(despues.substr(0, antes.size()), antes);
      EXPECT_GT(despues.size(), antes.size());
      EXPECT_TRUE(contiene(prueba::pdfsig(despues).out, "Signature #2:")) << prueba::pdfsig(despues).out;
      EXPECT_TRUE(contiene(v, ": un sello de tiempo del documento\"")) << v;
      // That timestamp dates the signature it covers; a token spoilt in its
      // hole dates nothing and says why.
      std::string malo = despues;
      const auto hueco = malo.rfind("/Contents <");
      ASSERT_NE(hueco, std::string::npos);
      char& digito = malo.at(hueco + 11 + 400);
      digito = digito == '0' ? '1' : '0';
      prueba::escribir(t_ / "malo.pdf", malo);
      const auto m = velarta({"verificar", ruta("malo.pdf"), "--json"});
      EXPECT_TRUE(contiene(m.out, "\"horaAtestiguada\": false")) << m.out;
      EXPECT_TRUE(contiene(m.out, "un sello de tiempo del documento posterior no sirve")) << m.out;
    }
    EXPECT_TRUE(contiene(v, "\"nivel\": \"B-T\"")) << v;
    EXPECT_TRUE(contiene(v, "\"horaAtestiguada\": true")) << v;
    if (base.ends_with(".xsig")) {
      // The signed parts are the same bytes: the timestamp goes among the unsigned properties.
      const auto fin = antes.find("</xades:SignedProperties>");
      ASSERT_NE(fin, std::string::npos) << antes;
      EXPECT_EQ(despues.substr(0, fin), antes.substr(0, fin));
    }
    // Stamped once: a second time is refused and writes nothing.
    const auto otra = velarta({"ampliar", ruta("t-" + base), ruta("o"), "nivel=T", tsa()});
    EXPECT_EQ(otra.codigo, 1);
    EXPECT_EQ(otra.err, "velarta: la firma ya tiene sello de tiempo en todos sus firmantes\n");
    EXPECT_FALSE(std::filesystem::exists(t_ / "o"));
  }
}

TEST_F(LineaLongeva, AmpliarALTYLTAGuardaLoFirmadoYComprueba) {
  const prueba::servicioRevocacion servicio;
  for (const auto& a : ampliarTodas()) {
    SCOPED_TRACE(a.base);
    const std::string base = prueba::leer(t_ / a.base);
    const std::string lt = prueba::leer(t_ / a.lt);
    const std::string lta = prueba::leer(t_ / a.lta);
    for (const auto* nombre : {&a.lt, &a.lta}) {
      compruebaFuera(*nombre);
      const std::string v = informeValido(*nombre);
      EXPECT_TRUE(contiene(v, "\"estadoRevocacion\": \"no_revocado\"")) << v;
      // The authority's own revocation data is no stray data.
      EXPECT_FALSE(contiene(v, "no es de ningún certificado de su cadena")) << v;
      // A PDF signed at level B is dated by the document timestamp over it.
      EXPECT_TRUE(contiene(v, "\"horaAtestiguada\": true")) << v;
    }
    EXPECT_TRUE(contiene(informeValido(a.lt), "\"nivel\": \"B-LT\"")) << informeValido(a.lt);
    if (a.base.ends_with(".pdf")) {
      EXPECT_EQ(lt.substr(0, base.size()), base);
      EXPECT_EQ(lta.substr(0, lt.size()), lt);
      // One update of validation data; LTA adds a document timestamp after it.
      const std::string v = informeValido(a.lta);
      EXPECT_EQ(cuenta(v, ": datos de validación\""), 1u) << v;
      EXPECT_EQ(cuenta(v, ": un sello de tiempo del documento\""), 2u) << v;
    } else if (a.base.ends_with(".xsig")) {
      const auto fin = base.find("</xades:SignedProperties>");
      ASSERT_NE(fin, std::string::npos);
      EXPECT_EQ(lt.substr(0, fin), base.substr(0, fin));
      EXPECT_EQ(lta.substr(0, fin), base.substr(0, fin));
      // LTA over LT adds the archive timestamp alone: the validation data once.
      EXPECT_EQ(cuenta(lt, "<xades:RevocationValues>"), 1u) << lt;
      EXPECT_EQ(cuenta(lta, "<xades:RevocationValues>"), 1u) << lta;
      EXPECT_EQ(cuenta(lta, "<xades:CertificateValues>"), 1u) << lta;
      EXPECT_EQ(cuenta(lta, "ArchiveTimeStamp "), 1u) << lta;
    } else {
      const auto b = prueba::desmontar(base);
      for (const std::string* despues : {&lt, &lta}) {
        const auto d = prueba::desmontar(*despues);
        ASSERT_EQ(d.firmantes.size(), 1u);
        EXPECT_EQ(d.encapsulado, b.encapsulado);
        EXPECT_EQ(d.firmantes[0].atributos, b.firmantes[0].atributos);
        EXPECT_EQ(d.firmantes[0].firma, b.firmantes[0].firma);
        EXPECT_TRUE(d.certificados.starts_with(b.certificados));
        EXPECT_NE(d.crls, "");
      }
    }
  }
}

TEST_F(LineaLongeva, CadaFalloDelLTConSuMotivoYSinSalida) {
  ASSERT_EQ(velarta({"firmar", "CAdES", ruta("doc.txt"), ruta("r.csig"), "mode=implicit"}, "revocado").codigo, 0);
  ASSERT_EQ(velarta({"firmar", "XAdES Enveloped", ruta("doc.xml"), ruta("b.xsig")}).codigo, 0);
  ASSERT_EQ(velarta({"firmar", "PAdES", ruta("doc.pdf"), ruta("b.pdf")}).codigo, 0);
  struct caso {
    std::string nombre;
    bool conServicio;
    std::vector<std::string> args;
    std::string error;  // the start of the message
  };
  const caso casos[] = {
      {"firmante revocado",
       true,
       {"ampliar", ruta("r.csig"), ruta("o"), "nivel=LT", tsa()},
       "velarta: el certificado «Firmante revocado» está revocado"},
      {"sin servicio de revocación",
       false,
       {"ampliar", ruta("b.xsig"), ruta("o"), "nivel=LT", tsa()},
       "velarta: no se puede consultar la revocación del certificado «"},
      {"sin servicio, PDF",
       false,
       {"ampliar", ruta("b.pdf"), ruta("o"), "nivel=LTA", tsa()},
       "velarta: no se puede consultar la revocación del certificado «"},
      {"LTA sin autoridad",
       true,
       {"ampliar", ruta("b.pdf"), ruta("o"), "nivel=LTA"},
       "velarta: el nivel LTA necesita una autoridad de sellado de tiempo: indíquela con tsa=URL o en "
       "sellos.properties de la carpeta de datos\n"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    std::optional<prueba::servicioRevocacion> servicio;
    if (c.conServicio) servicio.emplace();
    const auto r = velarta(c.args);
    EXPECT_EQ(r.codigo, 1);
    EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(t_ / "o"));
  }
}

// Its own suite: faketime moves the clock of a Linux program only, so the
// Windows pass leaves it out (tests/CMakeLists.txt).
class LongevaConRelojMovido : public LineaLongeva {};

TEST_F(LongevaConRelojMovido, ConElFirmanteCaducadoValeElSello) {
  std::vector<ampliada> todas;
  {
    const prueba::servicioRevocacion servicio;
    todas = ampliarTodas();
    // A PDF signed at T has its timestamp inside the signature: LT and LTA after it.
    EXPECT_EQ(velarta({"firmar", "PAdES", ruta("doc.pdf"), ruta("t.pdf"), "nivel=T", tsa()}).codigo, 0);
    EXPECT_EQ(velarta({"ampliar", ruta("t.pdf"), ruta("lt-t.pdf"), "nivel=LT", tsa()}).codigo, 0);
    EXPECT_EQ(velarta({"ampliar", ruta("lt-t.pdf"), ruta("lta-t.pdf"), "nivel=LTA", tsa()}).codigo, 0);
    todas.push_back({"t.pdf", "lt-t.pdf", "lta-t.pdf"});
  }
  // Two years on: the signer's certificate (365 days) has expired; the
  // authority's, the intermediate and the root have not. Nothing is asked
  // of the revocation services, which are stopped.
  for (const auto& a : todas) {
    for (const std::string& nombre : {a.lt, a.lta}) {
      SCOPED_TRACE(nombre);
      const auto v = prueba::ejecutarConRelojMovido("+730 days", {"verificar", ruta(nombre), "--json"},
                                                    {{"VELARTA_DIR", (t_ / "datos").string()}});
      EXPECT_EQ(v.codigo, 0) << v.out << v.err;
      EXPECT_TRUE(contiene(v.out, "\"resultado\": \"valida\"")) << v.out;
      // For a PDF signed at level B, the document timestamp over it proves its time.
      EXPECT_TRUE(contiene(v.out, "el sello de tiempo prueba que la firma se hizo cuando era válido")) << v.out;
    }
  }
  // Without a timestamp only the signer's word gives the time.
  const auto b = prueba::ejecutarConRelojMovido("+730 days", {"verificar", ruta("b.csig")},
                                                {{"VELARTA_DIR", (t_ / "datos").string()}});
  EXPECT_TRUE(contiene(b.out, "ningún sello de tiempo la atestigua")) << b.out;
}

}  // namespace
