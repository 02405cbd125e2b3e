/*
 * Checks the XML reader from the encoding declaration up to the finished tree, along with the
 * tokenizer and the tag rewriting beneath it and the scope and search functions of the nodes.
 * Tables of small inputs are read and compared with a tree in the text form of prueba::volcar or
 * with the exact error message. Other tests compare addresses, to fix which parts of a document
 * are views into its UTF-8 bytes and which had to be rewritten elsewhere. Size limits are tried at
 * the last accepted value and at the next one.
 */
#include "xml/xml.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "xml/apoyo_xml.hpp"
#include "xml/xml_lexico.hpp"

namespace {

using velarta::leerXML;

// The length enters the offsets expected below: with <r> after it the content starts at byte 46,
// so one Latin-1 byte puts the closing tag at 47.
const std::string kDeclaracionLatin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";  // 43 bytes

TEST(CodificacionDe, TablaDeCasos) {
  struct caso {
    const char* nombre;
    std::string entrada;
    const char* codificacion;  // nullptr: UTF-8 (nothing to convert)
    const char* error;         // nullptr: no error
  };
  // The declaration counts only from byte 0: after a space or a byte order mark it is not looked
  // at. "<?xm" is too short to be one, while "<?xml" is one that never closes. The version is not
  // checked at this stage, so several rows do without it; leerXML refuses those. Names match in
  // any letter case, and some map to another table, as iso-8859-9 does to windows-1254.
  const caso casos[] = {
      {"sin declaración", "<a/>", nullptr, nullptr},
      {"cuatro bytes", "<?xm", nullptr, nullptr},
      {"declaración sin encoding", "<?xml version='1.0'?><a/>", nullptr, nullptr},
      {"utf-8 en cualquier caso", "<?xml version='1.0' encoding='uTf-8'?><a/>", nullptr, nullptr},
      {"espacio delante: no se mira", " <?xml encoding='iso-8859-1'?><a/>", nullptr, nullptr},
      {"bom delante: no se mira", "\xEF\xBB\xBF<?xml encoding='iso-8859-1'?><a/>", nullptr, nullptr},
      {"iso-8859-1 propia", "<?xml version='1.0' encoding='iso-8859-1'?><a/>", "ISO-8859-1", nullptr},
      {"ISO-8859-1 con comillas dobles", kDeclaracionLatin1 + "<a/>", "ISO-8859-1", nullptr},
      {"espacios e igual", "<?xml encoding \t\r\n= 'ISO-8859-15'?><a/>", "ISO-8859-15", nullptr},
      {"iso-8859-9 de la tabla", "<?xml encoding='iso-8859-9'?><a/>", "windows-1254", nullptr},
      {"windows-1252", "<?xml encoding='Windows-1252'?><a/>", "windows-1252", nullptr},
      {"us-ascii", "<?xml encoding='US-ASCII'?><a/>", "windows-1252", nullptr},
      {"iso desconocida", "<?xml encoding='ISO-8859-12'?><a/>", nullptr, "codificación desconocida: iso-8859-12"},
      {"iso sin número", "<?xml encoding='iso-8859-'?><a/>", nullptr, "codificación desconocida: iso-8859-"},
      {"otra windows", "<?xml encoding='windows-1250'?><a/>", nullptr, "codificación no admitida: windows-1250"},
      {"shift_jis", "<?xml encoding=\"Shift_JIS\"?><a/>", nullptr, "codificación no admitida: Shift_JIS"},
      {"utf-16", "<?xml encoding='UTF-16'?><a/>", nullptr, "codificación no admitida: UTF-16"},
      {"sin cerrar", "<?xml version='1.0' encoding='utf-8'", nullptr, "declaración XML sin cerrar"},
      {"cinco bytes sin cerrar", "<?xml", nullptr, "declaración XML sin cerrar"},
      {"encoding sin valor", "<?xml encoding = ?><a/>", nullptr, "declaración XML mal formada"},
      {"comilla sin cerrar", "<?xml encoding='utf-8?><a/>", nullptr, "declaración XML mal formada"},
      // Only the text before the first "?>" counts.
      {"encoding detrás", "<?xml version='1.0'?><a encoding='x'/>", nullptr, nullptr},
  };
  for (const caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = velarta::codificacionDe(c.entrada);
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().texto(), c.error);
      // Without a value there is nothing more to look at in this row.
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().texto();
    if (c.codificacion) {
      // Two levels: r itself says whether there was an error, and the optional inside it whether a
      // conversion is needed. An empty optional means UTF-8.
      ASSERT_TRUE(r->has_value());
      EXPECT_EQ((*r)->nombre(), c.codificacion);
    } else {
      EXPECT_FALSE(r->has_value());
    }
  }
}

TEST(LeerXML, Errores) {
  struct caso {
    const char* nombre;
    std::string entrada;
    std::string error;
  };
  // Twenty distinct names, a0 to a19, and then a17 again with another value: a repeat must be
  // found in a long list too, not only among two or three attributes.
  std::string veinte = "<a";
  for (int i = 0; i < 20; ++i) veinte += " a" + std::to_string(i) + "='1'";
  veinte += " a17='2'/>";
  // Offsets count from 0. For two attributes with one expanded name the offset is that of the
  // second: in "mismo nombre expandido" the root tag takes 35 bytes, "<e " ends at 38, a:x='1' at
  // 45, and after the space b:x stands at 46. A byte that does not convert is placed in the input
  // as given: 43 bytes of declaration and 3 of <a> make 46.
  const caso casos[] = {
      {"vacío", "", "no es un XML"},
      {"solo blancos", " \t\r\n", "no es un XML"},
      {"marca de orden de bytes", "\xEF\xBB\xBF<a/>", "no es un XML"},
      {"texto", "hola", "no es un XML"},
      {"referencia delante", " &amp;<a/>", "no es un XML"},
      {"codificación no admitida", "<?xml version='1.0' encoding='EBCDIC'?><a/>", "codificación no admitida: EBCDIC"},
      {"byte sin carácter", "<?xml version='1.0' encoding='iso-8859-3'?><a>\xA5</a>",
       "byte 0xA5 sin carácter en ISO-8859-3 en la posición 46"},
      {"latin1 tras un espacio se lee como UTF-8", " <?xml version='1.0' encoding='iso-8859-1'?><a>\xE9</a>",
       "XML mal formado en el byte 1: declaración XML fuera del comienzo del documento"},
      {"latin1 tras un espacio, sin declaración", " <a>\xE9</a>", "XML mal formado en el byte 4: UTF-8 no válido"},
      {"cierre de otro elemento", "<a><b></a>", "etiqueta de cierre inesperada: a"},
      {"cierre sin apertura", "</a>", "etiqueta de cierre inesperada: a"},
      {"cierre con otro prefijo", "<p:a></q:a>", "etiqueta de cierre inesperada: a"},
      {"cierre sin prefijo", "<p:a></a>", "etiqueta de cierre inesperada: a"},
      {"cierre tras la raíz", "<a/></a>", "etiqueta de cierre inesperada: a"},
      {"dos raíces", "<a/><b/>", "más de un elemento raíz"},
      {"letra tras la raíz", "<a/>x", "texto fuera del elemento raíz"},
      {"letra antes de la raíz", "<!-- c -->x<a/>", "texto fuera del elemento raíz"},
      {"cdata fuera", "<a/><![CDATA[x]]>", "texto fuera del elemento raíz"},
      {"doctype", "<!DOCTYPE a><a/>", "no se firman XML con DOCTYPE"},
      {"doctype con subconjunto", "<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>", "no se firman XML con DOCTYPE"},
      {"directiva dentro", "<a><!ELEMENT a ANY></a>", "no se firman XML con DOCTYPE"},
      {"atributo repetido", "<a b='1' b='2'/>", "atributo repetido: b"},
      {"atributo con prefijo repetido", "<a p:b='1' c='' p:b='2'/>", "atributo repetido: b"},
      {"declaración repetida", "<a xmlns:p='u' xmlns:p='v'/>", "atributo repetido: p"},
      {"espacio por defecto repetido", "<a xmlns='u' xmlns='u'/>", "atributo repetido: xmlns"},
      {"repetido entre veinte", veinte, "atributo repetido: a17"},
      {"abierto", "<a>", "XML incompleto"},
      {"abierto dentro", "<a><b></b>", "XML incompleto"},
      {"solo declaración", "<?xml version='1.0'?>\n  \n", "XML incompleto"},
      {"solo comentario", "<!-- c -->", "XML incompleto"},
      {"solo instrucción", "<?p?>", "XML incompleto"},
      // The tokenizer's own wording.
      // XML 1.0 §2.8: the declaration has a version and stands at the very start.
      {"declaración sin versión", "<?xml encoding='UTF-8'?><a/>",
       "XML mal formado en el byte 2: declaración XML sin versión"},
      {"declaración vacía", "<?xml?><a/>", "XML mal formado en el byte 2: declaración XML sin versión"},
      {"versión tras encoding", "<?xml encoding='UTF-8' version='1.0'?><a/>",
       "XML mal formado en el byte 2: declaración XML sin versión"},
      {"standalone raro", "<?xml version='1.0' standalone='si'?><a/>",
       "XML mal formado en el byte 2: declaración XML ilegible"},
      {"pseudoatributo desconocido", "<?xml version='1.0' charset='x'?><a/>",
       "XML mal formado en el byte 2: declaración XML ilegible"},
      {"versión sin espacio", "<?xml version='1.0'encoding='UTF-8'?><a/>",
       "XML mal formado en el byte 2: declaración XML ilegible"},
      {"declaración tras un comentario", "<!-- c --><?xml version='1.0'?><a/>",
       "XML mal formado en el byte 10: declaración XML fuera del comienzo del documento"},
      {"declaración dentro", "<a><?xml version='1.0'?></a>",
       "XML mal formado en el byte 3: declaración XML fuera del comienzo del documento"},
      {"destino reservado en mayúsculas", "<?XML a?><r/>",
       "XML mal formado en el byte 0: destino de instrucción reservado: XML"},
      // Namespaces in XML §3, §7: names with at most one colon, inside.
      {"elemento con dos dos puntos", "<a:b:c/>",
       "XML mal formado en el byte 1: nombre no admitido con espacios de nombres: a:b:c"},
      {"atributo xml:l:l:space", "<a xml:l:l:space='x'/>",
       "XML mal formado en el byte 3: nombre no admitido con espacios de nombres: xml:l:l:space"},
      {"prefijo vacío", "<a :e='2'/>", "XML mal formado en el byte 3: nombre no admitido con espacios de nombres: :e"},
      {"local vacío", "<a d:='1'/>", "XML mal formado en el byte 3: nombre no admitido con espacios de nombres: d:"},
      {"cierre con dos dos puntos", "<a></a:b:c>",
       "XML mal formado en el byte 5: nombre no admitido con espacios de nombres: a:b:c"},
      {"instrucción con dos puntos", "<a><?p:q x?></a>",
       "XML mal formado en el byte 5: nombre no admitido con espacios de nombres: p:q"},
      // §6.3: two attributes with one expanded name.
      {"mismo nombre expandido", "<r xmlns:a='urn:x' xmlns:b='urn:x'><e a:x='1' b:x='2'/></r>",
       "XML mal formado en el byte 46: dos atributos con el mismo nombre expandido: a:x y b:x"},
      {"mismo nombre expandido heredado", "<r xmlns:a='urn:x'><e xmlns:b='urn:x' b:x='1' c='' a:x='2'/></r>",
       "XML mal formado en el byte 51: dos atributos con el mismo nombre expandido: b:x y a:x"},
      {"mismo nombre expandido con xml",
       "<r xmlns:p='urn:p'><e xmlns:q='urn:p' xml:lang='es' p:lang='en' q:lang='x'/></r>",
       "XML mal formado en el byte 64: dos atributos con el mismo nombre expandido: p:lang y q:lang"},
      // §3: xml is bound to its namespace and nothing else is; xmlns is never declared.
      {"xml declarado con otro prefijo",
       "<r xmlns:p='http://www.w3.org/XML/1998/namespace'><e xml:lang='es' p:lang='en'/></r>",
       "XML mal formado en el byte 3: el espacio de nombres de xml solo es del prefijo xml: "
       "\"http://www.w3.org/XML/1998/namespace\""},
      {"xml como espacio por defecto", "<r><e xmlns='http://www.w3.org/XML/1998/namespace'/></r>",
       "XML mal formado en el byte 6: el espacio de nombres de xml solo es del prefijo xml: "
       "\"http://www.w3.org/XML/1998/namespace\""},
      {"xml ligado a otro espacio", "<r xmlns:xml='urn:x'/>",
       "XML mal formado en el byte 3: el prefijo xml no admite otro espacio de nombres: \"urn:x\""},
      {"xmlns declarado", "<r a='1' xmlns:xmlns='http://www.w3.org/2000/xmlns/'/>",
       "XML mal formado en el byte 9: no se puede declarar el prefijo xmlns"},
      {"espacio de xmlns ligado", "<r xmlns:p='http://www.w3.org/2000/xmlns/'/>",
       "XML mal formado en el byte 3: el espacio de nombres de xmlns no se puede declarar: "
       "\"http://www.w3.org/2000/xmlns/\""},
      {"espacio de xmlns por defecto", "<r xmlns='http://www.w3.org/2000/xmlns/'/>",
       "XML mal formado en el byte 3: el espacio de nombres de xmlns no se puede declarar: "
       "\"http://www.w3.org/2000/xmlns/\""},
      {"elemento con prefijo xmlns", "<a><xmlns:b/></a>",
       "XML mal formado en el byte 4: un elemento no puede llevar el prefijo xmlns"},
      {"versión 1.1", "<?xml version='1.1'?><a/>", "XML mal formado en el byte 2: versión XML no admitida: \"1.1\""},
      {"entidad desconocida", "<a>&nbsp;</a>", "XML mal formado en el byte 3: entidad desconocida: \"nbsp\""},
      {"entidad en atributo", "<a b='&x;'/>", "XML mal formado en el byte 6: entidad desconocida: \"x\""},
      {"referencia sin punto y coma", "<a>&amp</a>", "XML mal formado en el byte 3: referencia sin ';'"},
      {"referencia a NUL", "<a>&#0;</a>", "XML mal formado en el byte 3: referencia de carácter no válida"},
      {"referencia a sustituto", "<a>&#xD800;</a>", "XML mal formado en el byte 3: referencia de carácter no válida"},
      {"referencia enorme", "<a>&#x110000;</a>", "XML mal formado en el byte 3: referencia de carácter no válida"},
      {"referencia sin cifras", "<a>&#x;</a>", "XML mal formado en el byte 3: referencia de carácter no válida"},
      {"UTF-8 roto", "<a>\xC3(</a>", "XML mal formado en el byte 3: UTF-8 no válido"},
      {"UTF-8 demasiado largo", "<a>\xC0\xAF</a>", "XML mal formado en el byte 3: UTF-8 no válido"},
      {"control", "<a>\x01</a>", "XML mal formado en el byte 3: carácter no permitido U+0001"},
      {"no carácter", "<a>\xEF\xBF\xBE</a>", "XML mal formado en el byte 3: carácter no permitido U+FFFE"},
      {"control en atributo", "<a b='\x1F'/>", "XML mal formado en el byte 6: carácter no permitido U+001F"},
      {"fin de cdata en texto", "<a>x]]>y</a>", "XML mal formado en el byte 4: ']]>' en el texto"},
      {"guiones en comentario", "<a><!-- a -- b --></a>",
       "XML mal formado en el byte 10: '--' dentro de un comentario"},
      {"comentario sin cerrar", "<a><!-- a", "XML mal formado en el byte 9: fin inesperado"},
      {"cdata sin cerrar", "<a><![CDATA[x", "XML mal formado en el byte 13: fin inesperado"},
      {"nombre con dígito", "<1a/>", "XML mal formado en el byte 1: se esperaba un nombre"},
      {"etiqueta cortada", "<a", "XML mal formado en el byte 2: fin inesperado"},
      {"menor que solo", "<a></a><", "XML mal formado en el byte 8: fin inesperado"},
      {"valor sin comillas", "<a b=c/>", "XML mal formado en el byte 5: se esperaba una comilla"},
      {"sin igual", "<a b 'c'/>", "XML mal formado en el byte 5: se esperaba '='"},
      {"menor que en valor", "<a b='<'/>", "XML mal formado en el byte 6: '<' en el valor de un atributo"},
      {"valor sin cerrar", "<a b='x/>", "XML mal formado en el byte 9: fin inesperado"},
      {"atributos pegados", "<a b='1'c='2'/>", "XML mal formado en el byte 8: falta espacio antes del atributo"},
      {"barra suelta", "<a/ >", "XML mal formado en el byte 3: se esperaba '>'"},
      {"cierre con atributo", "<a></a b='1'>", "XML mal formado en el byte 7: se esperaba '>'"},
      {"instrucción pegada", "<?pi\x01?><a/>",
       "XML mal formado en el byte 4: se esperaba un espacio tras el destino de la instrucción"},
      {"instrucción sin cerrar", "<a><?pi x", "XML mal formado en el byte 9: fin inesperado"},
  };
  for (const caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = leerXML(c.entrada);
    ASSERT_FALSE(r.has_value());
    // The full message is compared, offset included, so rewording an error or noticing it at
    // another point changes the rows here.
    EXPECT_EQ(r.error().texto(), c.error);
  }
}

TEST(LeerXML, Arboles) {
  struct caso {
    const char* nombre;
    std::string entrada;
    std::string arbol;
  };
  // Literal white space in an attribute becomes spaces, with CR LF counted as one, but characters
  // given by reference stay: in "CR y tab literales" the first value reads "1 2 3" while the
  // second keeps its tab and CR. Prefixes without a declaration are accepted, as in "mismo local
  // con distinto prefijo". Declarations are kept apart from attributes and come out in map order,
  // so the default one is printed before x although it was written after it.
  const caso casos[] = {
      {"vacío", "<a/>", "a()"},
      {"texto y referencias", "<a>x &lt;&gt;&amp;&apos;&quot; &#65;&#x42;&#xe9;</a>", "a(\"x <>&'\\\" ABé\")"},
      {"cdata es texto", "<a><![CDATA[<b>&amp;]]></a>", "a(\"<b>&amp;\")"},
      {"fin de línea en texto", "<a>1\r\n2\r3\n4</a>", "a(\"1\\n2\\n3\\n4\")"},
      {"fin de línea en cdata", "<a><![CDATA[1\r\n2]]></a>", "a(\"1\\n2\")"},
      {"referencia a CR se queda", "<a>1&#13;&#xD;2</a>", "a(\"1\\r\\r2\")"},
      {"blancos dentro se guardan", "<a> <b/>\n</a>", "a(\" \" b() \"\\n\")"},
      {"comentarios fuera", "<a><!-- c --></a>", "a()"},
      {"prefijos", "<p:a xmlns:p='u'><p:b/><c/></p:a>", "p:a{\"p\"=\"u\"}(p:b() c())"},
      {"xml declarado como es", "<a xmlns:xml='http://www.w3.org/XML/1998/namespace' xml:lang='es'/>",
       "a[xml:lang=\"es\"]{\"xml\"=\"http://www.w3.org/XML/1998/namespace\"}()"},
      {"espacio por defecto vacío", "<a xmlns='u'><b xmlns=''/></a>", "a{\"\"=\"u\"}(b{\"\"=\"\"}())"},
      {"declaraciones fuera de atributos", "<a xmlns:x='1' b='2' xmlns='3' x:c='4'/>",
       "a[b=\"2\" x:c=\"4\"]{\"\"=\"3\" \"x\"=\"1\"}()"},
      {"mismo local con distinto prefijo", "<a p:b='1' q:b='2' b='3'/>", "a[p:b=\"1\" q:b=\"2\" b=\"3\"]()"},
      {"mismo local en dos espacios", "<a xmlns:p='urn:1' xmlns:q='urn:2' p:b='1' q:b='2'/>",
       "a[p:b=\"1\" q:b=\"2\"]{\"p\"=\"urn:1\" \"q\"=\"urn:2\"}()"},
      {"el mismo prefijo vuelto a declarar dentro", "<a xmlns:p='urn:1'><b xmlns:p='urn:2' p:c='1'/></a>",
       "a{\"p\"=\"urn:1\"}(b[p:c=\"1\"]{\"p\"=\"urn:2\"}())"},
      {"LF por referencia se queda", "<a b='&#10;'/>", "a[b=\"\\n\"]()"},
      {"LF literal es espacio", "<a b='3\n4'/>", "a[b=\"3 4\"]()"},
      {"CR LF literal es un espacio", "<a b='3\r\n4'/>", "a[b=\"3 4\"]()"},
      {"CR y tab literales", "<a b='1\r2\t3' c='&#9;&#13;'/>", "a[b=\"1 2 3\" c=\"\\t\\r\"]()"},
      {"espacios en la etiqueta", "<a\n\tb\r\n=\r\n'1'\n/>", "a[b=\"1\"]()"},
      {"comillas y mayor que", "<a b='\"&gt;>' c=\"'\"/>", "a[b=\"\\\">>\" c=\"'\"]()"},
      {"instrucciones dentro", "<a><?p  d  e ?><?q?></a>", "a(?p \"d  e \" ?q \"\")"},
      {"nombres no ASCII", "<año día='1'>ñ</año>", "año[día=\"1\"](\"ñ\")"},
  };
  for (const caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = leerXML(c.entrada);
    ASSERT_TRUE(r.has_value()) << r.error().texto();
    EXPECT_EQ(prueba::volcar(*r->raiz), c.arbol);
    // A root just read hangs from nothing; a caller may set this link to place the tree under
    // another node.
    EXPECT_EQ(r->raiz->padre, nullptr);
  }
}

TEST(LeerXML, CrudoYCierre) {
  struct caso {
    const char* nombre;
    std::string entrada;
    // The root element from its first "<" to its last ">", as UTF-8 even when the input was not.
    std::string crudo;
    // Offset of the root's closing tag in the input as given, or -1 when the root is an
    // empty-element tag and has none.
    long long cierre;
  };
  // Worked for the last row: the declaration takes 43 bytes, <r a=' brings it to 49, two high
  // bytes to 51, the quote and ">" to 53, two more to 55 and <b/> to 59. In the converted text the
  // same tag stands at 63, since each of the four high bytes became two.
  const caso casos[] = {
      {"elemento vacío de cuatro bytes", "<a/>", "<a/>", -1},
      {"vacío con espacio", "<a />", "<a />", -1},
      {"vacío con declaración y blancos", "<?xml version='1.0'?>\n<a b='1'/>\n", "<a b='1'/>", -1},
      {"latin1: el cierre en la entrada", kDeclaracionLatin1 + "<r>\xE9</r>", "<r>\xC3\xA9</r>", 47},
      {"utf-8: el cierre en bytes", "<?xml version='1.0' encoding='UTF-8'?><r>\xC3\xA9</r>", "<r>\xC3\xA9</r>", 43},
      {"con comentario y PI detrás", "<!--x--><a><b/></a ><?p?><!--y-->", "<a><b/></a >", 15},
      {"latin1 con varios bytes altos", "<?xml version='1.0' encoding='iso-8859-1'?><r a='\xF1\xF1'>\xE9\xE9<b/></r>",
       "<r a='\xC3\xB1\xC3\xB1'>\xC3\xA9\xC3\xA9<b/></r>", 59},
  };
  for (const caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = leerXML(c.entrada);
    ASSERT_TRUE(r.has_value()) << r.error().texto();
    EXPECT_EQ(r->crudo, c.crudo);
    EXPECT_EQ(r->cierre, c.cierre);
    if (c.cierre >= 0) {
      // Checks the offset against the original bytes and not the converted ones, apart from the
      // number in the table.
      EXPECT_EQ(c.entrada.substr(static_cast<std::size_t>(c.cierre), 2), "</");
    }
    // crudo lies inside the document's own copy, which outlives the input.
    EXPECT_NE(r->utf8.data(), c.entrada.data());
    // Both ends have to lie in the document's buffer; the end may coincide with its end.
    EXPECT_GE(r->crudo.data(), r->utf8.data());
    EXPECT_LE(r->crudo.data() + r->crudo.size(), r->utf8.data() + r->utf8.size());
  }
}

TEST(LeerXML, TomaLosBytesSinCopiarlos) {
  // 107 characters, too long for the small-string storage inside a std::string. A short string
  // would have its characters copied by the move, and the addresses could not match.
  std::string datos = "<a>" + std::string(100, 'x') + "</a>";
  // Taken before the move, because datos no longer owns the buffer afterwards.
  const char* const bytes = datos.data();
  const auto r = leerXML(std::move(datos));
  ASSERT_TRUE(r.has_value()) << r.error().texto();
  EXPECT_EQ(r->utf8.data(), bytes);
  // The document starts with its root, so both begin at the same byte.
  EXPECT_EQ(r->crudo.data(), bytes);
  // A converted input gets a buffer of its own.
  const auto c = leerXML(kDeclaracionLatin1 + "<r>\xE9</r>");
  ASSERT_TRUE(c.has_value()) << c.error().texto();
  EXPECT_EQ(c->utf8, kDeclaracionLatin1 + "<r>\xC3\xA9</r>");
  // Still counted in the input: in the converted bytes just compared the tag stands at 48.
  EXPECT_EQ(c->cierre, 47);
}

// Whether `v` lies inside `dentro` (a view into those very bytes, not a copy).
bool dentroDe(std::string_view v, std::string_view dentro) {
  // An empty view gives false, since its address says nothing about where it came from. The upper
  // bound is inclusive so that a view may end with the last byte.
  return !v.empty() && v.data() >= dentro.data() && v.data() + v.size() <= dentro.data() + dentro.size();
}

// A borrowed read takes bytes that live on; a temporary string does not.
template <class T>
constexpr bool sePresta = requires(T&& t) {
  // The forward keeps the kind of argument: with T = std::string the call receives a temporary,
  // with T = const std::string& a named string. The whole expression is only checked for being
  // valid, never run.
  velarta::leerXMLPrestado(std::forward<T>(t));
};
// The document of a borrowed read holds views into the argument; a temporary string would be gone
// at the end of the statement, so that call must not compile.
static_assert(!sePresta<std::string>);
static_assert(sePresta<const std::string&>);
static_assert(sePresta<std::string&>);
static_assert(sePresta<std::string_view>);
static_assert(sePresta<const char*>);

TEST(LeerXML, PrestadoSeQuedaEnLosBytesDelLlamador) {
  const std::string datos = "<?xml version='1.0'?><a b='1'>uno<c/></a>";
  const auto r = velarta::leerXMLPrestado(datos);
  ASSERT_TRUE(r.has_value()) << r.error().texto();
  // The same address, not merely equal text, is what shows that nothing was copied.
  EXPECT_EQ(r->utf8.data(), datos.data());
  EXPECT_EQ(r->utf8.size(), datos.size());
  // 21 is the length of the declaration ahead of the root.
  EXPECT_EQ(r->crudo.data(), datos.data() + 21);
  EXPECT_EQ(prueba::volcar(*r->raiz), "a[b=\"1\"](\"uno\" c())");
  EXPECT_TRUE(dentroDe(r->raiz->atributo("b"), datos));
  // A converted input has a UTF-8 copy of its own, so the tree does not
  // depend on the bytes given (the sanitizer build sees any use of them).
  std::optional<velarta::documento> convertido;
  {
    // Destroyed at the end of this block, before the tree is read again below.
    const std::string latin1 = kDeclaracionLatin1 + "<r a='\xF1'>\xE9</r>";
    auto c = velarta::leerXMLPrestado(latin1);
    ASSERT_TRUE(c.has_value()) << c.error().texto();
    EXPECT_NE(c->utf8.data(), latin1.data());
    // Moving the document must leave the views of its tree valid, as the checks after the block
    // read them.
    convertido = std::move(*c);
  }
  EXPECT_EQ(prueba::volcar(*convertido->raiz), "r[a=\"\u00f1\"](\"\u00e9\")");
  // 43 bytes of declaration, 6 of <r a=', one high byte, 2 to close the tag and one more high
  // byte: 53 in the Latin-1 input.
  EXPECT_EQ(convertido->cierre, 53);
  // The errors are leerXML's.
  EXPECT_EQ(velarta::leerXMLPrestado(" x").error().texto(), "no es un XML");
}

// Only what reading rewrites is copied; the rest of the tree points into the
// document's UTF-8 bytes, and a copy of the document outlives the original.
TEST(LeerXML, SoloSeCopiaLoReescrito) {
  // Outlives the document it is copied from, which ends with the inner block.
  std::optional<velarta::documento> copia;
  {
    const auto r = leerXML("<p:a xmlns:p='u' b='1' c='&amp;' d='x\ny'\n e='2'>t<![CDATA[d]]>z&lt;<?i w?></p:a>");
    ASSERT_TRUE(r.has_value()) << r.error().texto();
    const velarta::nodo& a = *r->raiz;
    EXPECT_TRUE(dentroDe(a.prefijo, r->utf8));
    EXPECT_TRUE(dentroDe(a.local, r->utf8));
    struct valor {
      const char* nombre;
      std::string_view esperado;
      // True when the value must point into the document's bytes, false when reading changed it
      // and it has to live elsewhere.
      bool vista;
    };
    // The literal LF makes the tag be read again; b and e read the same and
    // keep their views, d changes.
    const valor valores[] = {{"b", "1", true}, {"c", "&", false}, {"d", "x y", false}, {"e", "2", true}};
    for (const valor& v : valores) {
      SCOPED_TRACE(v.nombre);
      EXPECT_EQ(a.atributo(v.nombre), v.esperado);
      EXPECT_EQ(dentroDe(a.atributo(v.nombre), r->utf8), v.vista);
    }
    // Plain text, CDATA content, text with a reference and the instruction. Neighbouring runs of
    // text stay separate children; joining them would need a copy.
    ASSERT_EQ(a.hijos.size(), 4u);
    EXPECT_TRUE(dentroDe(std::get<std::string_view>(a.hijos[0]), r->utf8));  // t
    EXPECT_TRUE(dentroDe(std::get<std::string_view>(a.hijos[1]), r->utf8));  // the CDATA content
    // z&lt; is kept as written, a view too: nothing of the text is copied.
    EXPECT_EQ(std::get<velarta::textoEscrito>(a.hijos[2]).crudo, "z&lt;");
    EXPECT_TRUE(dentroDe(std::get<velarta::textoEscrito>(a.hijos[2]).crudo, r->utf8));
    EXPECT_TRUE(dentroDe(std::get<const velarta::instruccion*>(a.hijos[3])->datos, r->utf8));
    // Copies the document while the original still exists; what is read after the block has to
    // rest on what the copy itself keeps.
    copia = *r;
  }
  // Walks the whole copied tree, so a view left pointing into the destroyed original would be read
  // here.
  EXPECT_EQ(prueba::volcar(*copia->raiz),
            "p:a[b=\"1\" c=\"&\" d=\"x y\" e=\"2\"]{\"p\"=\"u\"}(\"t\" \"d\" \"z<\" ?i \"w\")");
}

// Rewritten texts and values of every size the store handles: smaller than a
// block, larger than the next block it would open, larger than its own-block
// threshold. Each must come back whole, and none may overrun its block (the
// sanitizer build sees an overrun even when the bytes happen to survive).
TEST(LeerXML, TextosReescritosDeCualquierLargo) {
  // Small sizes return after large ones, 3 after 70'000 and 10 after 300'000, so the store is also
  // tried with a short text just after it has served a long one.
  const std::size_t largos[] = {1, 1000, 1500, 5000, 20'000, 70'000, 3, 2000, 60'000, 300'000, 10};
  struct caso {
    const char* nombre;
    bool atributo;
    std::string marca;  // what forces the rewrite, as written
    std::string leida;  // and as read
  };
  const caso casos[] = {
      {"referencia en texto", false, "&amp;", "&"},
      {"CR LF en texto", false, "\r\n", "\n"},
      {"referencia en atributo", true, "&lt;", "<"},
      {"LF literal en atributo", true, "\n", " "},
  };
  for (const caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    std::string xml = "<r>";
    for (std::size_t i = 0; i < std::size(largos); ++i) {
      // Each size has its own letter, from a to k, so a value that ended up in another element's
      // place shows in the comparison.
      const std::string relleno(largos[i], static_cast<char>('a' + i));
      // The mark stands in front, so the whole filler follows a rewritten character. With "&amp;"
      // and 1000 letters, 1005 bytes are written and 1001 come back.
      xml += c.atributo ? "<e v='" + c.marca + relleno + "'/>" : "<e>" + c.marca + relleno + "</e>";
    }
    xml += "</r>";
    const auto r = leerXML(xml);
    ASSERT_TRUE(r.has_value()) << r.error().texto();
    // Every element must be there before the children are taken by index.
    ASSERT_EQ(r->raiz->hijos.size(), std::size(largos));
    for (std::size_t i = 0; i < std::size(largos); ++i) {
      SCOPED_TRACE(largos[i]);
      const velarta::nodo& e = *std::get<velarta::nodo*>(r->raiz->hijos[i]);
      const std::string esperado = c.leida + std::string(largos[i], static_cast<char>('a' + i));
      // An attribute is returned as a view and the text as a string; the conversion gives both
      // branches one type.
      EXPECT_EQ(c.atributo ? std::string(e.atributo("v")) : e.texto(), esperado);
    }
  }
}

TEST(LeerXML, Latin1PropiaNoEsWindows1252) {
  // In ISO-8859-1 the byte 0x80 is the control character U+0080; in windows-1252 it is the euro
  // sign. Decoders often treat the first name as the second, which would change the signed
  // characters of a document.
  const auto r = leerXML("<?xml version='1.0' encoding='Iso-8859-1'?><a b='\x80'>\x80</a>");
  ASSERT_TRUE(r.has_value()) << r.error().texto();
  EXPECT_EQ(prueba::volcar(*r->raiz), "a[b=\"\\u0080\"](\"\\u0080\")");
  const auto w = leerXML("<?xml version='1.0' encoding='windows-1252'?><a>\x80</a>");
  ASSERT_TRUE(w.has_value()) << w.error().texto();
  EXPECT_EQ(w->raiz->texto(), "\u20AC");
}

TEST(LeerXML, InstruccionesAntesDentroYDetras) {
  const auto r = leerXML("<?xml version='1.0'?>\n<?a x?>\n<!-- c -->\n<?b?><r><?c y z?></r>\n<?d w?>\n");
  ASSERT_TRUE(r.has_value()) << r.error().texto();
  // The XML declaration is not an instruction and the comment is dropped, so only a and b remain
  // from before the root.
  ASSERT_EQ(r->antes.size(), 2u);
  EXPECT_EQ(r->antes[0].destino, "a");
  EXPECT_EQ(r->antes[0].datos, "x");
  EXPECT_EQ(r->antes[1].destino, "b");
  // A target with nothing after it has empty data.
  EXPECT_EQ(r->antes[1].datos, "");
  EXPECT_EQ(prueba::volcar(*r->raiz), "r(?c \"y z\")");
  // Instructions inside the root are children of their element; only those outside it are kept in
  // antes and detras.
  ASSERT_EQ(r->detras.size(), 1u);
  EXPECT_EQ(r->detras[0].destino, "d");
  EXPECT_EQ(r->detras[0].datos, "w");
  // A target that begins with "xml" but is longer is not reserved.
  const auto x = leerXML("<?xml-stylesheet a?><r/>");
  ASSERT_TRUE(x.has_value()) << x.error().texto();
  ASSERT_EQ(x->antes.size(), 1u);
  EXPECT_EQ(x->antes[0].destino, "xml-stylesheet");
}

// One element inside the other: 2 gives "<e><e></e></e>", so the root is the first of the n
// levels.
std::string anidados(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "<e>";
  for (int i = 0; i < n; ++i) s += "</e>";
  return s;
}

TEST(LeerXML, MilNivelesSiMilUnoNo) {
  EXPECT_TRUE(leerXML(anidados(1000)).has_value());
  // One level too many gives the same message as too many elements.
  const auto r = leerXML(anidados(1001));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().texto(), "XML con demasiados elementos o niveles");
}

TEST(LeerXML, LimiteDeElementos) {
  // The root and 1,048,575 empty children are exactly the limit.
  std::string s = "<r>";
  // The string is left without its closing tag, so that the same start serves the read at the
  // limit and the one with a single element more.
  for (int i = 0; i < 1'048'575; ++i) s += "<e/>";
  const auto dentro = leerXML(s + "</r>");
  ASSERT_TRUE(dentro.has_value()) << dentro.error().texto();
  EXPECT_EQ(dentro->raiz->hijos.size(), 1'048'575u);
  const auto fuera = leerXML(s + "<e/></r>");
  ASSERT_FALSE(fuera.has_value());
  EXPECT_EQ(fuera.error().texto(), "XML con demasiados elementos o niveles");
}

TEST(Nodo, AmbitoComparteElMapaSinDeclaraciones) {
  const auto r = leerXML("<a xmlns='u' xmlns:p='v'><b><p:c xmlns:p='w' xmlns:q='x'/></b></a>");
  ASSERT_TRUE(r.has_value()) << r.error().texto();
  const auto& a = *r->raiz;
  const auto& b = *std::get<velarta::nodo*>(a.hijos[0]);
  const auto& c = *std::get<velarta::nodo*>(b.hijos[0]);
  const auto sa = a.ambito();
  EXPECT_EQ((velarta::espaciosXML{{"", "u"}, {"p", "v"}}), *sa);
  // A node without declarations returns its parent's map itself; the comparison is of pointers,
  // not of contents.
  EXPECT_EQ(b.sobre(sa), sa);  // the same map, not a copy
  // The scope of a can stand for that of b here, because b adds nothing to it.
  const auto sc = c.sobre(sa);
  // c rebinds p, adds q and takes over the default namespace.
  EXPECT_EQ((velarta::espaciosXML{{"", "u"}, {"p", "w"}, {"q", "x"}}), *sc);
  // Building the scope step by step from the parent's and asking the node for it directly must
  // agree.
  EXPECT_EQ(*c.ambito(), *sc);
  // c had to work on a copy: the map is shared, and writing to it would change the scope of a and
  // b.
  EXPECT_EQ((velarta::espaciosXML{{"", "u"}, {"p", "v"}}), *sa);  // unchanged
}

TEST(Nodo, AmbitoDeUnaRaizColocadaBajoOtroNodo) {
  auto doc = leerXML("<b xmlns:q='x'><c/></b>");
  ASSERT_TRUE(doc.has_value());
  velarta::nodo contexto;
  contexto.local = "ctx";
  // q is bound on both sides and r only here, which tells a binding that is overridden from one
  // that is inherited.
  contexto.espacios = std::make_shared<velarta::espaciosXML>(velarta::espaciosXML{{"q", "y"}, {"r", "z"}});
  doc->raiz->padre = &contexto;
  const auto& c = *std::get<velarta::nodo*>(doc->raiz->hijos[0]);
  // The root's own q wins over the one placed above it, and r comes down to the grandchild.
  EXPECT_EQ((velarta::espaciosXML{{"q", "x"}, {"r", "z"}}), *c.ambito());
  doc->raiz->padre = nullptr;
  // With the link removed r is gone at once: the scope follows the links at each call and does not
  // keep an earlier answer.
  EXPECT_EQ((velarta::espaciosXML{{"q", "x"}}), *c.ambito());
}

TEST(Nodo, BuscarAtributoYTexto) {
  const auto r =
      leerXML("<a Id='0'>uno<b Id='1'><c Id='2'/>no</b>dos<p:d p:Id='x' Id='3' Id2='y'/><?pi tres?>tres</a>");
  ASSERT_TRUE(r.has_value()) << r.error().texto();
  const auto& a = *r->raiz;
  // Joins only the text directly inside the element: "no" belongs to b, and the first "tres" is
  // the data of an instruction.
  EXPECT_EQ(a.texto(), "unodostres");
  EXPECT_EQ(a.atributo("Id"), "0");
  // A missing attribute reads as an empty string, so atributo alone cannot tell it from an empty
  // one.
  EXPECT_EQ(a.atributo("no"), "");
  // Captures v by copy, because the string passed in is a temporary that ends with the call.
  const auto conId = [](const std::string& v) { return [v](const velarta::nodo& n) { return n.atributo("Id") == v; }; };
  // The search starts with the node itself, before its descendants.
  EXPECT_EQ(a.buscar(conId("0")), &a);
  const velarta::nodo* c = a.buscar(conId("2"));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->local, "c");
  EXPECT_EQ(c->padre->local, "b");
  const velarta::nodo* d = a.buscar(conId("3"));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->local, "d");  // the prefixed p:Id is not "Id"
  // The value x exists only on p:Id, which must not count.
  EXPECT_EQ(a.buscar(conId("x")), nullptr);
  // Document order: the first match wins, depth first.
  const velarta::nodo* primero = a.buscar([](const velarta::nodo& n) { return n.padre != nullptr; });
  ASSERT_NE(primero, nullptr);
  EXPECT_EQ(primero->local, "b");
}

TEST(EnUnaLinea, ReescribeSoloConBlancosLiterales) {
  struct caso {
    const char* nombre;
    std::string etiqueta;
    std::vector<std::string> valores;
  };
  // What is literal turns into a space and what came by reference does not: in the last row the
  // tab typed in b becomes a space while &#9; stays a tab. CR LF counts as one line end, but two
  // CR are two.
  const caso casos[] = {
      {"sin blancos", "<a b='&#10;x'>", {"\nx"}},
      {"LF", "<a b='1\n2'>", {"1 2"}},
      {"CR LF es un espacio", "<a b='1\r\n2'>", {"1 2"}},
      {"dos CR", "<a b='1\r\r2'>", {"1  2"}},
      {"referencias se quedan", "<a\nb='\t&#9;' c='&#13;\n'>", {" \t", "\r "}},
  };
  for (const caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    velarta::lexico l(c.etiqueta);
    velarta::ficha f;
    ASSERT_TRUE(l.siguiente(f).value());
    // Changes the token in place, given the raw text of the same tag; the token read above
    // supplies the attributes.
    ASSERT_TRUE(velarta::enUnaLinea(f, c.etiqueta).has_value());
    ASSERT_EQ(f.atributos.size(), c.valores.size());
    for (std::size_t i = 0; i < c.valores.size(); ++i) EXPECT_EQ(f.atributos[i].valor(), c.valores[i]);
  }
}

TEST(EnUnaLinea, LecturaQueNoCoincide) {
  // A token whose raw text does not hold the same tag.
  velarta::lexico l("<a b='1'>");
  velarta::ficha f;
  ASSERT_TRUE(l.siguiente(f).value());
  // The raw text holds one attribute more than the token, so the second reading does not fit the
  // first.
  const auto otro = velarta::enUnaLinea(f, "<a\nb='1' c='2'>");
  ASSERT_FALSE(otro.has_value());
  EXPECT_EQ(otro.error().texto(), "etiqueta XML ilegible");
  // Text with no tag in it gives the same error as a tag that does not match.
  const auto texto = velarta::enUnaLinea(f, "hola\n");
  ASSERT_FALSE(texto.has_value());
  EXPECT_EQ(texto.error().texto(), "etiqueta XML ilegible");
  // Here the tag itself cannot be read, and the tokenizer's message comes through. Its offset
  // counts from the start of the raw text given: the reference begins at byte 6.
  const auto roto = velarta::enUnaLinea(f, "<a\nb='&z;'>");
  ASSERT_FALSE(roto.has_value());
  EXPECT_EQ(roto.error().texto(), "XML mal formado en el byte 6: entidad desconocida: \"z\"");
}

TEST(Lexico, OffsetsYVacios) {
  // An empty-element tag gives a start token, then an end token that consumes nothing.
  velarta::lexico l("<a><b/>t</a>");
  velarta::ficha f;
  struct paso {
    velarta::claseFicha clase;
    std::string local;
    // Total bytes used from the start of the input once the token has been returned, not the
    // length of that token.
    std::size_t consumidos;
  };
  // <a> ends at 3 and <b/> at 7. The end token for b is made up from the same tag, so the count
  // stays at 7; the text moves it to 8 and </a> to 12.
  const paso pasos[] = {
      {velarta::claseFicha::inicio, "a", 3}, {velarta::claseFicha::inicio, "b", 7}, {velarta::claseFicha::fin, "b", 7},
      {velarta::claseFicha::texto, "", 8},   {velarta::claseFicha::fin, "a", 12},
  };
  for (const paso& p : pasos) {
    ASSERT_TRUE(l.siguiente(f).value());
    EXPECT_EQ(f.clase, p.clase);
    // A text token has no name, so its local is not compared and the row leaves it empty.
    if (p.clase != velarta::claseFicha::texto) {
      EXPECT_EQ(f.local, p.local);
    }
    EXPECT_EQ(l.consumidos(), p.consumidos);
  }
  // At the end of the input siguiente returns false as an ordinary value, which is different from
  // an error.
  EXPECT_FALSE(l.siguiente(f).value());
}

}  // namespace

namespace {

TEST(LeerXML, HastaUnMillonDeAtributos) {
  // 1,048,576 attributes in all are read (spread over two elements and
  // counting the declarations); one more is refused.
  const auto documento = [](std::size_t total) {
    std::string xml = "<r xmlns:p='urn:p'><a";
    // Starts at 1 because the declaration on r already counts as one: a total of 3 gives xmlns:p,
    // a1 and a2.
    for (std::size_t i = 1; i < total; ++i) xml += " a" + std::to_string(i) + "=''";
    return xml + "/></r>";
  };
  const auto bien = velarta::leerXML(documento(1'048'576));
  ASSERT_TRUE(bien.has_value()) << bien.error().texto();
  // One less than the total, the missing one being the declaration on the root.
  EXPECT_EQ(std::get<velarta::nodo*>(bien->raiz->hijos[0])->atributos.size(), 1'048'575u);
  const auto mal = velarta::leerXML(documento(1'048'577));
  ASSERT_FALSE(mal.has_value());
  EXPECT_EQ(mal.error().texto(), "XML con demasiados atributos");
}

}  // namespace
