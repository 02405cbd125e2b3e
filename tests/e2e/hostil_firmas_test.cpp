// Hostile inputs to the signing commands, through the built program: each
// success is checked by an independent verifier (xmlsec1, xmllint, openssl,
// pdfsig, qpdf), each refusal exits 1 with its message and leaves no output.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/apoyo.hpp"
#include "base/apoyo_wine.hpp"
#include "cades/apoyo_cades.hpp"
#include "der/der.hpp"
#include "pades/apoyo_pades.hpp"
#include "p12/apoyo_pki.hpp"
#include "xades/apoyo_xades.hpp"

namespace {

using prueba::carpetaTemporal;
namespace der = velarta::der;

// Runs the program with the good test identity, so a refusal in these tests comes from the input
// or the options and not from the certificate.
prueba::salida velarta(const carpetaTemporal& t, const std::vector<std::string>& args) {
  return prueba::ejecutar(args, {{"VELARTA_DIR", (t / "datos").string()},
                                 {"VELARTA_P12", (prueba::pki() / "firma.p12").string()},
                                 {"VELARTA_CLAVE", prueba::kClavePki}});
}

// `orden` FORMATO entrada salida OPCIONES… with `datos` as the input.
prueba::salida firmarCon(const carpetaTemporal& t, const std::string& orden, const std::string& formato,
                         const std::string& datos, const std::vector<std::string>& opciones = {}) {
  // The names "entrada" and "salida" are fixed: esRechazo and the tests look for the result under
  // the second. Options go after the four positional arguments.
  prueba::escribir(t / "entrada", datos);
  std::vector<std::string> args = {orden, formato, (t / "entrada").string(), (t / "salida").string()};
  args.insert(args.end(), opciones.begin(), opciones.end());
  return velarta(t, args);
}

// The folder must be the one given to firmarCon and must hold no earlier result, or the last check
// would fail for the wrong reason. The whole of standard error is compared, so a second message is
// caught too.
void esRechazo(const carpetaTemporal& t, const prueba::salida& s, const std::string& error) {
  EXPECT_EQ(s.codigo, 1);
  EXPECT_EQ(s.out, "");
  EXPECT_EQ(s.err, "velarta: " + error + "\n");
  EXPECT_FALSE(std::filesystem::exists(t / "salida"));
}

// ---- 1. No success that no one can verify ------------------------------------

TEST(Hostil, XMLEnUnaCodificacionQueNoTieneElCaracterVerificaConXmlsec) {
  struct caso {
    const char* nombre;
    std::string documento;
    std::string rol;
    std::string escrito;  // how the role stands in the signed bytes
  };
  // The role arrives as UTF-8 and has to be written in the document's encoding. A character which
  // that lacks becomes a decimal reference: "í" is U+00ED, hence &#237;, and "Ł" is U+0141, hence
  // &#321;. In ISO-8859-1 "é" does exist and stays as the single byte E9.
  const caso casos[] = {
      // The WHATWG table reads the label as windows-1252, which has "í" at
      // 0xED: a reader that takes US-ASCII at its word would refuse that byte.
      {"US-ASCII", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><acta><punto>1</punto></acta>", "Secretaría",
       "Secretar&#237;a"},
      {"ISO-8859-1 con una letra polaca", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><factura>Jos\xE9</factura>",
       "Łukasz Pérez", "&#321;ukasz P\xE9rez"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    carpetaTemporal t;
    const auto s = firmarCon(t, "firmar", "XAdES Enveloped", c.documento, {"signerClaimedRoles=" + c.rol});
    ASSERT_EQ(s.codigo, 0) << s.err;
    const std::string firmado = prueba::leer(t / "salida");
    EXPECT_NE(firmado.find("<xades:ClaimedRole>" + c.escrito + "</xades:ClaimedRole>"), std::string::npos);
    // The std::string matters: comparing the two char pointers would compare addresses and not
    // text.
    if (std::string(c.nombre) == "US-ASCII") {
      for (const char b : firmado) ASSERT_LT(static_cast<unsigned char>(b), 0x80) << "byte fuera de ASCII";
    }
    const auto lint = prueba::ejecutarPrograma("xmllint", {"--noout", (t / "salida").string()});
    EXPECT_EQ(lint.codigo, 0) << lint.err;
    // The id tells xmlsec which signature to verify, and exactly one is expected because the input
    // had none.
    const auto ids = prueba::idsDeFirmas(firmado);
    ASSERT_EQ(ids.size(), 1u);
    const auto v = prueba::verificarConXmlsec(t / "salida", ids[0]);
    EXPECT_EQ(v.codigo, 0) << v.err;
  }
}

TEST(Hostil, XMLQueNoEsBienFormadoNoSeFirma) {
  // This declaration is 21 bytes long and offsets count from 0, so the element after it starts at
  // byte 21 and its name at 22. In the last row, byte 64 is where q:x begins, the second of the
  // two clashing attributes.
  const std::string decl = "<?xml version=\"1.0\"?>";
  const struct {
    const char* nombre;
    std::string documento;
    std::string error;
  } casos[] = {
      {"declaración sin versión", "<?xml encoding=\"UTF-8\"?><a>1</a>",
       "XML mal formado en el byte 2: declaración XML sin versión"},
      {"declaración tras el comienzo", "<a>1</a><?xml version=\"1.0\"?>",
       "XML mal formado en el byte 8: declaración XML fuera del comienzo del documento"},
      {"declaración tras un salto de línea", "\n" + decl + "<a>1</a>",
       "XML mal formado en el byte 1: declaración XML fuera del comienzo del documento"},
      {"nombre con dos dos puntos", decl + "<a:b:c xmlns:a=\"urn:a\">1</a:b:c>",
       "XML mal formado en el byte 22: nombre no admitido con espacios de nombres: a:b:c"},
      {"xml:l:l:space", decl + "<a xml:l:l:space=\"preserve\">1</a>",
       "XML mal formado en el byte 24: nombre no admitido con espacios de nombres: xml:l:l:space"},
      {"dos atributos con un nombre expandido",
       decl + "<a xmlns:p=\"urn:x\" xmlns:q=\"urn:x\" p:x=\"1\" q:x=\"2\">1</a>",
       "XML mal formado en el byte 64: dos atributos con el mismo nombre expandido: p:x y q:x"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // xmllint agrees that none of them is a namespace-well-formed document
    // (its namespace errors are reported but leave the exit status 0).
    carpetaTemporal t;
    prueba::escribir(t / "doc.xml", c.documento);
    const auto lint = prueba::ejecutarPrograma("xmllint", {"--noout", (t / "doc.xml").string()});
    EXPECT_TRUE(lint.codigo != 0 || lint.err.find(" error : ") != std::string::npos) << lint.err;
    // The program gets its own copy as "entrada", separate from the doc.xml that xmllint read.
    esRechazo(t, firmarCon(t, "firmar", "XAdES Enveloped", c.documento), c.error);
  }
}

TEST(Hostil, LasSemillasDelFuzzerFirmadasSonXMLParaLibxml2) {
  // The fuzz target checks its outputs with the program's own reader; here a
  // sample (its seeds, the first byte choosing the placement as there) goes
  // through the binary, and xmllint must find every signed result well formed.
  const char* formatos[] = {"XAdES Enveloped", "XAdES Enveloping", "XAdES Detached", "FacturaE"};
  // Counts the seeds that were really signed. Refusals are allowed in the loop, so without the
  // minimum at the end the test would pass even if every seed were refused.
  std::size_t firmadas = 0;
  for (const auto& e : std::filesystem::directory_iterator(prueba::fuentes() / "fuzz" / "semillas" / "firmarXML")) {
    const std::string semilla = prueba::leer(e.path());
    if (semilla.empty()) continue;
    SCOPED_TRACE(e.path().filename().string());
    carpetaTemporal t;
    // A seed starting with "5" (byte 53) takes format 53 % 4 = 1, XAdES Enveloping, and the rest
    // of it is the document. The cast keeps bytes from 0x80 up from giving a negative index where
    // char is signed.
    const auto s = firmarCon(t, "firmar", formatos[static_cast<unsigned char>(semilla[0]) % 4], semilla.substr(1));
    if (s.codigo != 0) {
      EXPECT_EQ(s.codigo, 1);
      EXPECT_FALSE(std::filesystem::exists(t / "salida"));
      continue;
    }
    ++firmadas;
    const auto lint = prueba::ejecutarPrograma("xmllint", {"--noout", (t / "salida").string()});
    EXPECT_EQ(lint.codigo, 0);
    // An exit status of 0 is not enough, as xmllint reports namespace errors without changing it.
    EXPECT_EQ(lint.err, "");
  }
  EXPECT_GE(firmadas, 20u);
}

// A ContentInfo of SignedData holding `campos` (version … signerInfos).
std::string signedData(const std::string& campos) {
  // The outer SEQUENCE holds the signedData object identifier and the content under an explicit
  // [0] tag. Lengths are computed from `campos`, so even a broken field sits in a sound wrapper.
  return der::elementoDER(
      0x30, der::oid("1.2.840.113549.1.7.2").value() + der::elementoDER(0xA0, der::elementoDER(0x30, campos)));
}

// Takes a genuine signature apart and rebuilds it with one defect at a time. Co-signing carries
// the existing parts over into the new file, so a malformed part that got through would end up in
// a result nobody can read.
TEST(Hostil, CofirmarCAdESMiraLoQueConserva) {
  carpetaTemporal t;
  const auto s = firmarCon(t, "firmar", "CAdES", "acta del pleno\n", {"mode=implicit"});
  ASSERT_EQ(s.codigo, 0) << s.err;
  const std::string valida = prueba::leer(t / "salida");
  const auto c = prueba::desmontar(valida);
  // The parts go in CMS order: version, digest algorithms, encapsulated content, then certificates
  // and signers. They are kept separate so that a row can swap one of them and reuse the others.
  const std::string cabeza = c.version + der::elementoDER(0x31, c.algoritmos) + c.encapsulado;
  const std::string certificados = der::elementoDER(0xA0, c.certificados);
  std::string anidadas;
  // Built from the inside out. The lengths are right at all 1000 levels, so it is the content and
  // depth that must be refused, without exhausting the stack.
  for (int i = 0; i < 1000; ++i) anidadas = der::elementoDER(0x30, anidadas);
  const std::string firmante = c.firmantes[0].completo;
  // Opens the signer's SEQUENCE, adds a NULL after its last field and wraps it again. The length
  // is recomputed, so the extra element is the only defect.
  const std::string firmanteConMas = der::elementoDER(
      0x30, std::string(der::lector(firmante).entrar(0x30).value().resto()) + der::elementoDER(0x05, ""));
  // The signer's issuer with a UTF8String that is not UTF-8 (only in the
  // SignerInfo: the certificates keep theirs).
  std::string emisorRoto = c.firmantesContenido;
  const auto donde = emisorRoto.find("intermedia de pruebas");
  // Needed before the write below: with no match, `donde` would be npos and the index meaningless.
  ASSERT_NE(donde, std::string::npos);
  // Offset 15 is the "r" of "pruebas". The byte F2 opens a four-byte UTF-8 sequence, but a plain
  // "u" follows it, so the text is invalid. One byte replaces another, so the lengths around it
  // still hold.
  emisorRoto[donde + 15] = '\xF2';
  // The first signer with one more signed attribute (type 1.2.3.4) holding `valor`.
  const auto conAtributo = [&](const std::string& valor) {
    const auto& f = c.firmantes[0];
    const std::string extra = der::elementoDER(0x30, der::oid("1.2.3.4").value() + der::elementoDER(0x31, valor));
    // The signer is put together again field by field, with its original signature, which no
    // longer covers the changed attributes. That does not affect the result, since co-signing does
    // not verify it.
    const std::string si = der::elementoDER(0x30, der::entero(1) + f.sid + f.algoritmoResumen +
                                                      der::elementoDER(0xA0, f.atributos + extra) + f.algoritmoFirma +
                                                      der::elementoDER(0x04, f.firma));
    return signedData(cabeza + certificados + der::elementoDER(0x31, si));
  };
  const struct {
    const char* nombre;
    std::string firma;
  } casos[] = {
      {"un INTEGER con un cero de más", conAtributo(std::string("\x02\x02\x00\x01", 4))},
      {"un BOOLEAN de dos octetos", conAtributo(std::string("\x01\x02\xff\xff", 4))},
      {"un NULL con contenido", conAtributo(std::string("\x05\x01\x00", 3))},
      {"un BMPString de medio carácter", conAtributo(std::string("\x1e\x03\x00\x41\x00", 5))},
      {"un OID que no se lee", conAtributo(std::string("\x06\x02\x2a\x80", 4))},
      {"un SET en forma primitiva", conAtributo(std::string("\x11\x00", 2))},
      {"un INTEGER en forma construida", conAtributo(std::string("\x22\x03\x02\x01\x01", 5))},
      // BER's constructed form, which DER does not have, around bytes that are not BER either.
      {"un UTF8String en forma construida", conAtributo(std::string("\x2c\x02\xff\xff", 4))},
      {"un emisor con un UTF8String roto", signedData(cabeza + certificados + der::elementoDER(0x31, emisorRoto))},
      {"signerInfos de 1000 SEQUENCE anidadas", signedData(cabeza + certificados + der::elementoDER(0x31, anidadas))},
      {"un certificado que no es X.509",
       signedData(cabeza + der::elementoDER(0xA0, c.certificados + der::elementoDER(0x30, der::entero(1))) +
                  der::elementoDER(0x31, c.firmantesContenido))},
      {"un SignerInfo con un elemento de más",
       signedData(cabeza + certificados + der::elementoDER(0x31, firmanteConMas))},
      {"un algoritmo de resumen que no es un AlgorithmIdentifier",
       signedData(c.version + der::elementoDER(0x31, c.algoritmos + der::elementoDER(0x30, "")) + c.encapsulado +
                  certificados + der::elementoDER(0x31, c.firmantesContenido))},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nombre);
    // A new folder for each row: `t` already holds the "salida" of the genuine signature, which
    // would make the check for no output fail.
    carpetaTemporal u;
    prueba::escribir(u / "firma.der", k.firma);
    // openssl cannot read any of them either.
    EXPECT_NE(prueba::ejecutarPrograma("openssl", {"cms", "-cmsout", "-inform", "DER", "-in",
                                                   (u / "firma.der").string(), "-out", "/dev/null"})
                  .codigo,
              0);
    esRechazo(u, firmarCon(u, "cofirmar", "CAdES", k.firma), "no es una firma CAdES que se pueda ampliar");
  }
  // A well-formed attribute unknown to the program is kept: the existing
  // signatures are not verified, and openssl reads the result.
  {
    carpetaTemporal u;
    // The control for the rows above: the same construction with a correct INTEGER 1 (02 01 01) is
    // accepted, so those refusals are due to the bad value and not to the added attribute or the
    // rebuilt signer.
    const auto r = firmarCon(u, "cofirmar", "CAdES", conAtributo(std::string("\x02\x01\x01", 3)));
    ASSERT_EQ(r.codigo, 0) << r.err;
    EXPECT_EQ(prueba::ejecutarPrograma(
                  "openssl", {"cms", "-cmsout", "-inform", "DER", "-in", (u / "salida").string(), "-out", "/dev/null"})
                  .codigo,
              0);
  }
  // The genuine one is still co-signed, and openssl verifies both signers.
  carpetaTemporal u;
  const auto bien = firmarCon(u, "cofirmar", "CAdES", valida);
  ASSERT_EQ(bien.codigo, 0) << bien.err;
  const auto v = prueba::verificarCMS(prueba::leer(u / "salida"));
  EXPECT_TRUE(v.correcta()) << v.s.err;
  // Two signers: the original one was kept and the new one added beside it.
  EXPECT_EQ(prueba::desmontar(prueba::leer(u / "salida")).firmantes.size(), 2u);
}

// A one-page PDF whose form holds `campos` (objects 7 and up, each also the
// page's annotation).
std::string pdfConCampos(const std::vector<std::string>& campos) {
  // Objects 1 to 6 are fixed and the fields follow, so two fields become objects 7 and 8 and
  // `refs` is "7 0 R 8 0 R ". The page must stay object 5, because the fields given by the tests
  // point to it with /P.
  std::map<int, std::string> o;
  std::string refs;
  for (std::size_t i = 0; i < campos.size(); ++i) {
    o[7 + static_cast<int>(i)] = campos[i];
    refs += std::to_string(7 + i) + " 0 R ";
  }
  o[1] = "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + refs + "] >> >>";
  o[2] = "<< /Type /Pages /Kids [5 0 R] /Count 1 >>";
  o[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  o[4] = "<< /Producer (pruebas) >>";
  o[5] =
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents 6 0 R "
      "/Annots [" +
      refs + "] >>";
  o[6] = prueba::detalle::flujo("", "BT /F1 24 Tf 72 720 Td (Hola) Tj ET");
  return prueba::detalle::conTabla("%PDF-1.7\n", o, "");
}

TEST(Hostil, ElCampoDeFirmaNuevoNoRepiteUnNombre) {
  // A text field and not a signature: field names share one space, so it takes up "Signature 1"
  // just the same.
  const std::string texto =
      "<< /FT /Tx /T (Signature 1) /V (x) /Type /Annot /Subtype /Widget /Rect [72 500 300 520] /P 5 0 R >>";
  const std::string firma2 = "<< /FT /Sig /T (Signature 2) /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 5 0 R >>";
  // The same name written as a UTF-16BE text string.
  const std::string firma2utf16 =
      "<< /FT /Sig /T <FEFF005300690067006E0061007400750072006500200032> /Type /Annot "
      "/Subtype /Widget /Rect [0 0 0 0] /P 5 0 R >>";
  const struct {
    const char* nombre;
    std::vector<std::string> campos;
    std::string nuevo;
  } casos[] = {
      {"un campo de texto Signature 1", {texto}, "Signature 2"},
      {"un campo de firma Signature 2", {firma2}, "Signature 3"},
      {"los dos", {texto, firma2}, "Signature 3"},
      {"Signature 2 en UTF-16", {firma2utf16}, "Signature 3"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    carpetaTemporal t;
    const std::string pdf = pdfConCampos(c.campos);
    const auto s = firmarCon(t, "firmar", "PAdES", pdf);
    ASSERT_EQ(s.codigo, 0) << s.err;
    const std::string firmado = prueba::leer(t / "salida");
    // The search starts where the original ends. The update is appended after those bytes, so a
    // field that was already in the document cannot be taken for the new one.
    EXPECT_NE(firmado.find("/FT /Sig /T (" + c.nuevo + ")", pdf.size()), std::string::npos);
    const auto q = prueba::qpdfCheck(firmado);
    EXPECT_EQ(q.codigo, 0) << q.out << q.err;
    const auto p = prueba::pdfsig(firmado);
    EXPECT_NE(p.out.find("Signature Validation: Signature is Valid."), std::string::npos) << p.out << p.err;
  }
}

// ---- 3. No hang, no amplification ---------------------------------------------

TEST(Hostil, UnArbolDePaginasQueRepiteUnaPaginaSeRechazaEnSeguida) {
  // 1,000,000 references to one page: about 6 MB.
  std::string kids;
  // Each reference, "5 0 R ", takes 6 bytes, so a million of them fill this exactly.
  kids.reserve(6'000'000);
  for (int i = 0; i < 1'000'000; ++i) kids += "5 0 R ";
  std::map<int, std::string> o;
  o[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  // /Count agrees with the number of references, so the tree is consistent in that respect and the
  // repeated page is what has to be detected.
  o[2] = "<< /Type /Pages /Kids [" + kids + "] /Count 1000000 >>";
  o[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  o[4] = "<< /Producer (pruebas) >>";
  o[5] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R >>";
  o[6] = prueba::detalle::flujo("", "");
  carpetaTemporal t;
  // The refusal names object 5 on its second appearance, so there is no need to walk the other
  // 999,998 references.
  esRechazo(t, firmarCon(t, "firmar", "PAdES", prueba::detalle::conTabla("%PDF-1.7\n", o, "")),
            "PDF ilegible: el árbol de páginas llega dos veces al objeto 5 0");
}

TEST(Hostil, UnXMLConDemasiadosAtributosSeRechaza) {
  // 1,048,577 attributes on one element, about 13 MB.
  std::string xml = "<a";
  xml.reserve(14'000'000);
  // The loop includes its upper limit, which gives one attribute more than 2^20. The names are all
  // different, so the refusal cannot be for a duplicate.
  for (int i = 0; i <= 1'048'576; ++i) xml += " a" + std::to_string(i) + "=\"\"";
  xml += "/>";
  carpetaTemporal t;
  esRechazo(t, firmarCon(t, "firmar", "XAdES Enveloped", xml), "XML con demasiados atributos");
}

// ---- 4. Clear, safe messages ----------------------------------------------------

TEST(Hostil, LosValoresDeFueraSeMuestranEscapadosYCortados) {
  PRUEBA_NO_BAJO_WINE(
      "una línea de órdenes de Windows no pasa de 32767 caracteres, y la de este caso lleva 20000 "
      "opciones");
  const std::string largo(10'000'000, 'x');
  std::vector<std::string> opciones;
  std::string lista;
  for (int i = 0; i < 20'000; ++i) {
    char nombre[16];
    // Zero padding makes alphabetical order the same as creation order, from o00000 to o19999, so
    // the expected list holds whether the program sorts the names or keeps them as given.
    std::snprintf(nombre, sizeof nombre, "o%05d", i);
    opciones.push_back(std::string(nombre) + "=1");
    if (i > 0) lista += ", ";
    lista += nombre;
  }
  // Control characters must come out as visible escapes, ESC as \x1b and BEL as \a, so that the
  // message cannot drive the user's terminal. Long values are cut at 200 characters plus an
  // ellipsis: each option takes 8, six for the name and two for the separator, so exactly 25 fit,
  // up to o00024 and its comma and space.
  const struct {
    const char* nombre;
    std::string documento;
    std::vector<std::string> opciones;
    std::string error;
  } casos[] = {
      {"secuencias de terminal en la codificación",
       "<?xml version=\"1.0\" encoding=\"\x1b]0;pwned\x07\x1b[2J\"?><a/>",
       {},
       "codificación no admitida: \\x1b]0;pwned\\a\\x1b[2J"},
      {"una codificación de 10 MB",
       "<?xml version=\"1.0\" encoding=\"" + largo + "\"?><a/>",
       {},
       "codificación no admitida: " + std::string(200, 'x') + "…"},
      {"20.000 opciones desconocidas", "<a>1</a>", opciones,
       "opciones de firma desconocidas: " + lista.substr(0, 200) + "…"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    carpetaTemporal t;
    esRechazo(t, firmarCon(t, "firmar", "XAdES Enveloped", c.documento, c.opciones), c.error);
  }
}

}  // namespace
