/*
 * Checks canonical XML output in two ways: against what xmllint and lxml print for the files of a
 * corpus folder, and against expected strings written out in the tests. Each input is read into a
 * tree, canonicalised whole, from one element as apex, or without the elements a predicate picks,
 * and compared byte by byte. In several tests the same tree also goes through escribirCanonico,
 * whose pieces a sink gathers in an aTrozos, so that the string form and the piecewise form are
 * held to the same bytes. The tests that run outside programs begin with
 * PRUEBA_CON_HERRAMIENTAS_DE_LINUX.
 */
#include "xml/c14n.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "base/apoyo.hpp"
#include "xml/xml.hpp"

namespace {

using velarta::canonico;
using velarta::leerXML;

// The script in kLxml spells this URI out again. The two must stay equal, or esFirma and lxml
// would pick different elements to leave out.
const std::string kDSig = "http://www.w3.org/2000/09/xmldsig#";

// Takes the .xml files that lie directly in the folder; directory_iterator does not enter
// subfolders. A new file dropped there joins every test that loops over corpus().
std::vector<std::filesystem::path> corpus() {
  std::vector<std::filesystem::path> r;
  for (const auto& e : std::filesystem::directory_iterator(prueba::fuentes() / "tests/data/c14n"))
    if (e.path().extension() == ".xml") r.push_back(e.path());
  // directory_iterator promises no order; sorting makes failures appear in the same order on each
  // run.
  std::sort(r.begin(), r.end());
  return r;
}

// lxml (libxml2's canonicaliser) run on the file. `modo` picks what it prints:
// "documento": the whole document; "sinfirmas": the document after removing
// every XML-DSig Signature element; "elementos": each element in document
// order as the apex of its own subset, or SALTA where an ancestor carries an
// xml: attribute (lxml does not make the apex inherit those). Each piece is
// written as its length in bytes, a newline, and the bytes.
const char* kLxml = R"(
import sys
from lxml import etree
modo, ruta = sys.argv[1], sys.argv[2]
arbol = etree.parse(ruta)
def sale(b):
    sys.stdout.buffer.write(b"%d\n" % len(b) + b)
if modo == "documento":
    sale(etree.tostring(arbol, method="c14n", with_comments=False))
elif modo == "sinfirmas":
    for e in list(arbol.iter("{http://www.w3.org/2000/09/xmldsig#}Signature")):
        padre = e.getparent()
        if padre is None:
            continue
        # remove() takes the text after the element with it: keep that text.
        if e.tail:
            antes = e.getprevious()
            if antes is not None:
                antes.tail = (antes.tail or "") + e.tail
            else:
                padre.text = (padre.text or "") + e.tail
        padre.remove(e)
    sale(etree.tostring(arbol, method="c14n", with_comments=False))
else:
    for e in arbol.getroot().iter(etree.Element):
        heredado = any(k.startswith("{http://www.w3.org/XML/1998/namespace}") for a in e.iterancestors() for k in a.attrib)
        sale(b"SALTA" if heredado else etree.tostring(e, method="c14n", with_comments=False))
)";

// Runs the script through python3 -c and cuts its output into pieces by their length prefix. For
// "7\n<a></a>5\nSALTA" the first newline is at 1, so the piece is the 7 bytes from 2 and p moves
// to 9; the second newline is at 10, the piece is "SALTA" and p reaches 16, the end.
std::vector<std::string> lxml(const std::string& modo, const std::filesystem::path& ruta) {
  const auto s = prueba::ejecutarPrograma("/usr/bin/python3", {"-c", kLxml, modo, ruta.string()});
  // EXPECT and not ASSERT, because ASSERT needs a function that returns void. After a failed run
  // the pieces found are still returned, so callers check how many there are before they index.
  EXPECT_EQ(s.codigo, 0) << s.err;
  std::vector<std::string> piezas;
  std::size_t p = 0;
  while (p < s.out.size()) {
    const auto nl = s.out.find('\n', p);
    if (nl == std::string::npos) break;
    // The length is in bytes, as len(b) counts them in the script. A separator would not do, since
    // canonical text can itself contain newlines.
    const std::size_t largo = std::stoul(s.out.substr(p, nl - p));
    piezas.push_back(s.out.substr(nl + 1, largo));
    p = nl + 1 + largo;
  }
  return piezas;
}

// A file that cannot be read as XML is reported here as a failure and gives an empty document, so
// the caller keeps running.
velarta::documento leerArchivo(const std::filesystem::path& ruta) {
  const auto r = leerXML(prueba::leer(ruta));
  EXPECT_TRUE(r.has_value()) << r.error().texto();
  return r.value_or(velarta::documento{});
}

// What escribirCanonico hands over: the pieces joined, how many, the largest.
struct aTrozos {
  std::string todo;
  // Counts the calls to the sink, whatever the size of the piece.
  std::size_t trozos = 0;
  // In bytes; it lets a test show that no long text or value was handed over whole.
  std::size_t mayor = 0;
};
// The sink holds a reference to t, so t must outlive it. It only adds: use a fresh aTrozos for
// each write, or the second output is joined to the first.
velarta::sumidero juntarEn(aTrozos& t) {
  return [&t](std::string_view trozo) {
    t.todo += trozo;
    ++t.trozos;
    t.mayor = std::max(t.mayor, trozo.size());
  };
}

TEST(Canonico, CorpusIgualQueXmllint) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  int comparados = 0;
  for (const auto& ruta : corpus()) {
    const std::string datos = prueba::leer(ruta);
    // The tree holds no comments, so such a file could not match. CorpusIgualQueLxml does cover
    // it, as the script there asks for output without comments.
    if (datos.find("<!--") != std::string::npos) continue;  // xmllint --c14n keeps comments
    SCOPED_TRACE(ruta.filename().string());
    const auto s = prueba::ejecutarPrograma("xmllint", {"--c14n", ruta.string()});
    ASSERT_EQ(s.codigo, 0) << s.err;
    const auto doc = leerArchivo(ruta);
    const auto c = canonico(doc);
    ASSERT_TRUE(c.has_value()) << c.error().texto();
    EXPECT_EQ(*c, s.out);
    ++comparados;
  }
  // Guards against passing on nothing: with an empty folder, or with comments in nearly all files,
  // the loop would compare too little to mean anything.
  EXPECT_GE(comparados, 10);
}

TEST(Canonico, CorpusIgualQueLxml) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  for (const auto& ruta : corpus()) {
    SCOPED_TRACE(ruta.filename().string());
    const auto esperado = lxml("documento", ruta);
    // lxml() can return no pieces after a failed run; this must come before esperado[0].
    ASSERT_EQ(esperado.size(), 1u);
    const auto c = canonico(leerArchivo(ruta));
    ASSERT_TRUE(c.has_value()) << c.error().texto();
    EXPECT_EQ(*c, esperado[0]);
  }
}

// True for a Signature element in the XML-DSig namespace, under whatever prefix. The local name is
// tested first, so the scope is worked out for few nodes. An unbound prefix is not found in the
// map and gives false; an unprefixed element is looked up under the empty prefix, which holds the
// default namespace.
bool esFirma(const velarta::nodo& n) {
  if (n.local != "Signature") return false;
  const auto alcance = n.ambito();
  const auto i = alcance->find(n.prefijo);
  return i != alcance->end() && i->second == kDSig;
}

// The script puts back the text that follows a removed signature, so this also checks that leaving
// an element out does not take the text after it along.
TEST(Canonico, SinLasFirmasIgualQueLxmlQuitandolas) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  for (const auto& ruta : corpus()) {
    SCOPED_TRACE(ruta.filename().string());
    const auto esperado = lxml("sinfirmas", ruta);
    ASSERT_EQ(esperado.size(), 1u);
    const auto doc = leerArchivo(ruta);
    const auto c = canonico(doc, esFirma);
    ASSERT_TRUE(c.has_value()) << c.error().texto();
    EXPECT_EQ(*c, esperado[0]);
    aTrozos t;
    ASSERT_TRUE(velarta::escribirCanonico(doc, esFirma, juntarEn(t)).has_value());
    EXPECT_EQ(t.todo, esperado[0]);
  }
  // The corpus has signatures to leave out, and a look-alike to keep.
  const auto firmado = canonico(leerArchivo(prueba::fuentes() / "tests/data/c14n/firmado.xml"), esFirma);
  // These checks fix that the predicate really fires: on files without signatures the loop above
  // would pass even if esFirma were always false.
  ASSERT_TRUE(firmado.has_value());
  EXPECT_EQ(firmado->find("SignedInfo"), std::string::npos);
  EXPECT_NE(firmado->find("<Signature>no es firma</Signature>"), std::string::npos);
}

// Preorder walk: for <a><b><c/></b><d/></a> it gives a, b, c, d, the order in which lxml's iter()
// visits them. Text and instructions are passed over. The pointers refer to nodes of the tree,
// which must stay alive while they are used.
void enOrden(const velarta::nodo& n, std::vector<const velarta::nodo*>& todos) {
  todos.push_back(&n);
  for (const auto& h : n.hijos)
    if (const auto* e = std::get_if<velarta::nodo*>(&h)) enOrden(**e, todos);
}

TEST(Canonico, CadaElementoComoApiceIgualQueLxml) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  int comparados = 0;
  for (const auto& ruta : corpus()) {
    SCOPED_TRACE(ruta.filename().string());
    const auto esperado = lxml("elementos", ruta);
    const auto doc = leerArchivo(ruta);
    std::vector<const velarta::nodo*> todos;
    enOrden(*doc.raiz, todos);
    // The two lists are paired by index, so a different count would compare unrelated elements.
    ASSERT_EQ(todos.size(), esperado.size());
    for (std::size_t i = 0; i < todos.size(); ++i) {
      // The script's mark for an apex below an xml: attribute, where lxml gives no usable answer.
      // The table in Casos covers that inheritance instead.
      if (esperado[i] == "SALTA") continue;
      SCOPED_TRACE(todos[i]->local);
      const auto c = canonico(*todos[i]);
      ASSERT_TRUE(c.has_value()) << c.error().texto();
      EXPECT_EQ(*c, esperado[i]);
      aTrozos t;
      ASSERT_TRUE(velarta::escribirCanonico(*todos[i], juntarEn(t)).has_value());
      EXPECT_EQ(t.todo, esperado[i]);
      ++comparados;
    }
  }
  // A floor for the comparisons actually made, since the elements marked SALTA do not count.
  EXPECT_GE(comparados, 60);
}

// Cases fixed by the C14N rules themselves, each on a small document.
TEST(Canonico, Casos) {
  struct caso {
    const char* nombre;
    std::string entrada;
    const char* apice;  // local name of the apex, nullptr: whole document
    std::string esperado;
  };
  // In "atributos en orden" the declarations sort by prefix, x before y, but the attributes by
  // namespace URI and then local name: a and z have none and come first, then y:b and y:k from
  // urn:a, then x:k from urn:b. In the second row the literal CR LF was already read as one LF,
  // while the CR given by reference is a real character and is written back as &#xD;.
  const caso casos[] = {
      {"vacío con inicio y fin", "<a/>", nullptr, "<a></a>"},
      {"CR por referencia y CR LF literal", "<a>1&#xD;2\r\n3</a>", nullptr, "<a>1&#xD;2\n3</a>"},
      {"mayor que y comillas", "<a b='>\"&apos;'>&gt;\"'</a>", nullptr, "<a b=\">&quot;'\">&gt;\"'</a>"},
      {"tab por referencia en atributo", "<a b='&#9;x&#10;&#13;'/>", nullptr, "<a b=\"&#x9;x&#xA;&#xD;\"></a>"},
      {"declaraciones en orden", "<a xmlns:b='urn:u2' xmlns:a='urn:u1' xmlns='urn:u0'/>", nullptr,
       "<a xmlns=\"urn:u0\" xmlns:a=\"urn:u1\" xmlns:b=\"urn:u2\"></a>"},
      {"atributos en orden", "<r xmlns:x='urn:b' xmlns:y='urn:a'><e x:k='1' z='2' y:k='3' a='4' y:b='5'/></r>", "e",
       "<e xmlns:x=\"urn:b\" xmlns:y=\"urn:a\" a=\"4\" z=\"2\" y:b=\"5\" y:k=\"3\" x:k=\"1\"></e>"},
      {"xml:lang heredado", "<r xml:lang='es'><s><t/></s></r>", "t", "<t xml:lang=\"es\"></t>"},
      {"el más cercano gana", "<r xml:lang='es' xml:space='preserve'><s xml:lang='en'><t/></s></r>", "t",
       "<t xml:lang=\"en\" xml:space=\"preserve\"></t>"},
      {"el propio gana", "<r xml:lang='es'><t xml:lang='fr'/></r>", "t", "<t xml:lang=\"fr\"></t>"},
      {"solo el ápice hereda", "<r xml:lang='es'><s><t/></s></r>", "s", "<s xml:lang=\"es\"><t></t></s>"},
      {"prefijo de la raíz en el ápice", "<r xmlns:p='urn:p'><s><t/></s></r>", "t", "<t xmlns:p=\"urn:p\"></t>"},
      {"por defecto vacío no se escribe en el ápice", "<r xmlns='urn:u'><s xmlns=''><t/></s></r>", "s",
       "<s><t></t></s>"},
      {"xmlns vacío bajo otro por defecto", "<r xmlns='urn:u'><s xmlns=''><t xmlns=''/></s></r>", nullptr,
       "<r xmlns=\"urn:u\"><s xmlns=\"\"><t></t></s></r>"},
      {"xmlns vacío sin otro por defecto", "<r><s xmlns=''/></r>", nullptr, "<r><s></s></r>"},
      {"redeclaración igual se omite", "<r xmlns:p='urn:u'><p:s xmlns:p='urn:u'/></r>", nullptr,
       "<r xmlns:p=\"urn:u\"><p:s></p:s></r>"},
      {"instrucciones alrededor", "<?xml version='1.0'?>\n<?a x?>\n<r/>\n<?b?>\n", nullptr, "<?a x?>\n<r></r>\n<?b?>"},
      {"escapes de declaración", "<r xmlns:p='urn:a&amp;b?c=&apos;d&apos;'/>", nullptr,
       "<r xmlns:p=\"urn:a&amp;b?c='d'\"></r>"},
      {"esquemas y escapes de URI", "<r xmlns:p='a+b-c.1:x%2F~' xmlns:q='HTTP://H/[::1]/?a=b#c'/>", nullptr,
       "<r xmlns:p=\"a+b-c.1:x%2F~\" xmlns:q=\"HTTP://H/[::1]/?a=b#c\"></r>"},
      {"relativo en un subárbol que no lo ve", "<r xmlns:p='bar'><s xmlns:p='urn:p'/></r>", "s",
       "<s xmlns:p=\"urn:p\"></s>"},
      // The prefix xml is bound by definition (Namespaces in XML 1.0 §3), on
      // elements too; libxml2 writes the same.
      {"elemento con el prefijo xml", "<xml:a xml:lang='x'/>", nullptr, "<xml:a xml:lang=\"x\"></xml:a>"},
      {"xml:id cuenta como del espacio xml", "<r xmlns:a='urn:a' xml:b='1' a:a='3' c='2'/>", nullptr,
       "<r xmlns:a=\"urn:a\" c=\"2\" xml:b=\"1\" a:a=\"3\"></r>"},
  };
  for (const caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto doc = leerXML(c.entrada);
    ASSERT_TRUE(doc.has_value()) << doc.error().texto();
    // The result of buscar is dereferenced unchecked, so the apex named in a row must occur in its
    // input. The first element with that local name in document order is taken.
    velarta::resultado_o<std::string> r =
        c.apice ? canonico(*doc->raiz->buscar([&](const velarta::nodo& n) { return n.local == c.apice; }))
                : canonico(*doc);
    ASSERT_TRUE(r.has_value()) << r.error().texto();
    EXPECT_EQ(*r, c.esperado);
    aTrozos t;
    // The document form takes a predicate for elements to leave out; nullptr leaves out none.
    const auto escrito =
        c.apice ? velarta::escribirCanonico(
                      *doc->raiz->buscar([&](const velarta::nodo& n) { return n.local == c.apice; }), juntarEn(t))
                : velarta::escribirCanonico(*doc, nullptr, juntarEn(t));
    ASSERT_TRUE(escrito.has_value()) << escrito.error().texto();
    EXPECT_EQ(t.todo, c.esperado);
  }
}

TEST(Canonico, PrefijoSinDeclarar) {
  struct caso {
    const char* nombre;
    std::string entrada;
    std::string error;
  };
  // These inputs are all read without error and fail only when canonicalised. In "fuera de
  // alcance" the binding of p ends with b, so its sibling p:c has none. A relative name is refused
  // here because the whole document is written; in Casos an apex that rebinds the prefix does not
  // see it and passes.
  const caso casos[] = {
      {"elemento", "<p:a/>", "prefijo sin declarar: p"},
      {"elemento hijo", "<a><b><q:c/></b></a>", "prefijo sin declarar: q"},
      {"atributo", "<a p:b='1'/>", "prefijo sin declarar: p"},
      {"atributo ligado a vacío", "<a xmlns:p='' p:b='1'/>", "prefijo sin declarar: p"},
      {"fuera de alcance", "<a><b xmlns:p='urn:u'/><p:c/></a>", "prefijo sin declarar: p"},
      // C14N 1.0 §2.3: a relative namespace name (or one that is no URI)
      // fails, wherever it stands; xmllint --c14n and xmlsec1 refuse them too.
      {"por defecto relativo", "<a xmlns='bar'/>", "espacio de nombres que no es una URI absoluta: \"bar\""},
      {"prefijo relativo en un hijo", "<a><b xmlns:p='../x'/></a>",
       "espacio de nombres que no es una URI absoluta: \"../x\""},
      {"con espacio", "<a xmlns:p='urn:a b'/>", "espacio de nombres que no es una URI absoluta: \"urn:a b\""},
      {"esquema con cifra delante", "<a xmlns:p='1a:b'/>", "espacio de nombres que no es una URI absoluta: \"1a:b\""},
      {"escape roto", "<a xmlns:p='http://a/%zz'/>", "espacio de nombres que no es una URI absoluta: \"http://a/%zz\""},
      {"no ASCII", "<a xmlns:p='http://\xC3\xA9.es'/>",
       "espacio de nombres que no es una URI absoluta: \"http://\xC3\xA9.es\""},
  };
  for (const caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto doc = leerXML(c.entrada);
    ASSERT_TRUE(doc.has_value()) << doc.error().texto();
    const auto r = canonico(*doc);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().texto(), c.error);
    aTrozos t;
    // The piecewise form must fail with the same message. What the sink got before the error is
    // not checked.
    const auto escrito = velarta::escribirCanonico(*doc, nullptr, juntarEn(t));
    ASSERT_FALSE(escrito.has_value());
    EXPECT_EQ(escrito.error().texto(), c.error);
  }
}

// A document far larger than the pieces, with a text and a value larger than
// a piece on their own: the pieces join into what xmllint writes, and none
// holds a long text or value whole.
TEST(Canonico, ATrozosIgualQueXmllintEnUnDocumentoGrande) {
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  // The value alone is 300'000 bytes, so the bound on t.mayor below fails if it is handed over in
  // one piece. The tab reference after it puts an escape behind the long run.
  std::string datos = "<?a b?>\n<g xmlns:p=\"urn:p\" v=\"" + std::string(300'000, 'v') + "&#9;\">";
  for (int i = 0; i < 3000; ++i) {
    datos += "<p:e n=\"" + std::to_string(i) + "\">&lt;" + std::to_string(i) + "&gt; \xC3\xB1\r\n<?i " +
             std::to_string(i) + "?></p:e>";
  }
  // One mebibyte of text followed by an escaped and an unescaped character; in text the double
  // quote stays as it is.
  datos += "<t>" + std::string(1 << 20, 'x') + "&amp;\"</t></g>\n<?z?>";
  prueba::carpetaTemporal carpeta;
  prueba::escribir(carpeta / "grande.xml", datos);
  const auto s = prueba::ejecutarPrograma("xmllint", {"--c14n", (carpeta / "grande.xml").string()});
  ASSERT_EQ(s.codigo, 0) << s.err;
  const auto doc = leerXML(datos);
  ASSERT_TRUE(doc.has_value()) << doc.error().texto();
  aTrozos t;
  ASSERT_TRUE(velarta::escribirCanonico(*doc, nullptr, juntarEn(t)).has_value());
  EXPECT_EQ(t.todo, s.out);
  EXPECT_GT(t.trozos, 10u);
  EXPECT_LT(t.mayor, 300'000u);
  // The subtree form of the root is the same without the instructions.
  aTrozos raiz;
  ASSERT_TRUE(velarta::escribirCanonico(*doc->raiz, juntarEn(raiz)).has_value());
  // Canonical XML puts a line feed after an instruction before the root and ahead of one after it;
  // these are added back around the subtree.
  EXPECT_EQ("<?a b?>\n" + raiz.todo + "\n<?z?>", s.out);
  EXPECT_LT(raiz.mayor, 300'000u);
}

// A parsed tree placed under a node made by hand takes its bindings and its
// xml: attributes; the parent itself is not written.
TEST(Canonico, ArbolColocadoBajoOtroNodo) {
  auto doc = leerXML("<ds:Object Id='o'><p:dato/></ds:Object>");
  ASSERT_TRUE(doc.has_value());
  // Reading accepts the unbound prefix; on its own the tree cannot be canonicalised, which shows
  // that the bindings later come from padre.
  EXPECT_EQ(canonico(*doc->raiz).error().texto(), "prefijo sin declarar: ds");
  velarta::nodo padre;
  padre.local = "contexto";
  padre.espacios = std::make_shared<velarta::espaciosXML>(velarta::espaciosXML{{"ds", kDSig}, {"p", "urn:p"}});
  padre.atributos.push_back({"xml", "lang", "es"});
  // Only xml: attributes pass down to an apex, so this one must be missing from the result.
  padre.atributos.push_back({"", "no", "se hereda"});
  // The upward link is all that is set; padre has to stay alive while it is followed.
  doc->raiz->padre = &padre;
  const auto r = canonico(*doc->raiz);
  ASSERT_TRUE(r.has_value()) << r.error().texto();
  // Both bindings appear on the apex, although only its child uses p: every namespace in scope is
  // written there. Id has no namespace and so comes before xml:lang.
  EXPECT_EQ(*r, "<ds:Object xmlns:ds=\"" + kDSig +
                    "\" xmlns:p=\"urn:p\" Id=\"o\" xml:lang=\"es\"><p:dato></p:dato></ds:Object>");
}

TEST(Escapes, TextoYAtributo) {
  // In text the greater-than sign is escaped, but quotes, tab and LF stay. In an attribute it is
  // the reverse: the double quote, tab and LF are escaped, the greater-than sign is not. CR is
  // escaped in both.
  EXPECT_EQ(velarta::escaparTexto("a&b<c>d\re\"f'g\th\ni"), "a&amp;b&lt;c&gt;d&#xD;e\"f'g\th\ni");
  EXPECT_EQ(velarta::escaparAtributo("a&b<c>d\re\"f'g\th\ni"), "a&amp;b&lt;c>d&#xD;e&quot;f'g&#x9;h&#xA;i");
  std::string s = "x";
  // This overload appends to the string given and keeps what it held.
  velarta::escaparTexto(s, "ñ<");
  EXPECT_EQ(s, "xñ&lt;");
}

}  // namespace
