// The entry: the format chosen from the content (as AUTO chooses it when
// signing), the CAdES content digested in one pass for every hash its
// signers use, and the shared exit values.
#include "verificar/verificar.hpp"

#include <algorithm>

#include "verificar/verificar_interno.hpp"

namespace velarta {

namespace {

// The four white-space characters of XML 1.0; std::isspace would accept more and depend on the
// locale.
bool esBlanco(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// "PDF", "XML" or "CMS" from the first bytes: a PDF header, a '<' after
// white space (and a byte-order mark), or anything else.
resultado_o<std::string> clase(const fuente& f) {
  // A shorter file is read only up to its length. An empty one, or one with 4096 blanks in front,
  // finds no '<' and ends as CMS, where the parser has the last word.
  auto inicio = f.leer(0, std::min<std::uint64_t>(f.largo(), 4096));
  if (!inicio) return std::unexpected(inicio.error());
  std::string_view s = *inicio;
  if (s.starts_with("%PDF-")) return std::string("PDF");
  if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  const auto i = std::find_if_not(s.begin(), s.end(), esBlanco);
  if (i != s.end() && *i == '<') return std::string("XML");
  return std::string("CMS");
}

// One digest is opened per hash, the signed content is fed to all of them in a single pass, and
// the finished values go to comprobarFirmantes by hash.
resultado_o<std::vector<firmaVerificada>> verificarCAdES(const fuente& f, const fuente* datos,
                                                         const almacenDeConfianza& a) {
  auto cms = leerCMS(f);
  if (!cms) return std::unexpected(cms.error());
  const auto hashes = hashesDe(*cms);
  std::vector<resumidor> r;
  // `r` keeps the order of `hashes`: the loop that finishes the digests pairs them by index.
  for (const auto h : hashes) r.emplace_back(h);
  const auto anadir = [&r](std::string_view pieza) -> resultado_o<void> {
    for (auto& x : r) x.anadir(pieza);
    return {};
  };
  std::string cubre;
  bool sinContenido = false;
  // Content carried by the signature, in memory or still in the file, comes before `datos`; a data
  // file given with such a signature is not read.
  if (cms->contenido) {
    anadir(*cms->contenido);
    cubre = "el contenido que va dentro de la firma";
  } else if (cms->enArchivo) {
    if (auto leido = f.recorrer(cms->enArchivo->first, cms->enArchivo->second, anadir); !leido)
      return std::unexpected(leido.error());
    cubre = "el contenido que va dentro de la firma";
  } else if (datos) {
    if (auto leido = datos->recorrer(0, datos->largo(), anadir); !leido) return std::unexpected(leido.error());
    cubre = "el archivo de datos entero";
  } else {
    sinContenido = true;
  }
  std::map<funcionHash, std::string> resumenes;
  // With `sinContenido` these are digests of no bytes; the branch below returns before they could
  // be compared with anything.
  for (std::size_t i = 0; i < hashes.size(); ++i) resumenes[hashes[i]] = r[i].terminar();
  std::vector<firmaVerificada> salida;
  if (sinContenido) {
    // Each signer gets its own undetermined verdict, so two co-signers give two entries and not
    // one error for the file.
    for (std::size_t i = 0; i < cms->firmantes.size(); ++i) {
      firmaVerificada v;
      v.formato = "CAdES";
      fallar(v, veredicto::indeterminada, "La firma no lleva dentro lo firmado y no se ha dado el archivo de datos.",
             "Repita la orden con el archivo firmado detrás: velarta verificar FIRMA DATOS.");
      salida.push_back(std::move(v));
    }
    return salida;
  }
  comprobarFirmantes(*cms, resumenes, a, false, std::nullopt, cubre, salida);
  return salida;
}

}  // namespace

// Errors are returned only when the input cannot be read or holds no signature; a bad signature is
// a verdict inside the report.
resultado_o<informeVerificacion> verificarFirmas(const fuente& archivo, const fuente* datos, const confianza& c) {
  const almacenDeConfianza a(c);
  auto tipo = clase(archivo);
  if (!tipo) return std::unexpected(tipo.error());
  informeVerificacion i;
  resultado_o<std::vector<firmaVerificada>> firmas;
  if (*tipo == "PDF") {
    i.formato = "PAdES";
    firmas = verificarPDF(archivo, a);
  } else if (*tipo == "XML") {
    // Unlike the other two branches, XML is loaded whole, so it has to fit in memory.
    auto todo = archivo.todo();
    if (!todo) return std::unexpected(todo.error());
    i.formato = "XAdES";
    firmas = verificarXML(*todo, datos, a);
    // The first signature's own format replaces the general name, as when it is a FacturaE.
    if (firmas && !firmas->empty()) i.formato = firmas->front().formato;
  } else {
    i.formato = "CAdES";
    firmas = verificarCAdES(archivo, datos, a);
    // clase sends here whatever is neither PDF nor XML, so this error means that no format fits.
    // It is recognised by its text: rewording that message where it is made means changing it here
    // too.
    if (!firmas && firmas.error().texto() == "no es una firma CAdES")
      return falla("no es una firma CAdES, XAdES ni PAdES");
  }
  if (!firmas) return std::unexpected(firmas.error());
  if (firmas->empty()) return falla("el archivo no contiene ninguna firma");
  // Done after the last read of the source; if it fails, the verdicts already reached are dropped.
  if (auto r = archivo.comprobar(); !r) return std::unexpected(r.error());
  i.firmas = std::move(*firmas);
  return i;
}

// There is no default case, so compilers that check enum switches can warn when a verdict is
// added.
std::string_view textoDe(veredicto v) {
  switch (v) {
    case veredicto::valida: return "Firma válida";
    case veredicto::noValida: return "Firma no válida";
    case veredicto::indeterminada: break;
  }
  return "No se puede determinar";
}

// An empty report would give valida, but verificarFirmas returns an error instead of one.
veredicto peor(const informeVerificacion& i) {
  veredicto r = veredicto::valida;
  for (const auto& f : i.firmas) {
    if (f.resultado == veredicto::noValida) return veredicto::noValida;
    // The loop goes on, because a later noValida still outweighs this: valida, indeterminada,
    // noValida gives noValida.
    if (f.resultado == veredicto::indeterminada) r = veredicto::indeterminada;
  }
  return r;
}

namespace {

// A file of the data folder, "" when it is not there.
resultado_o<std::string> opcional(const disco& d, const std::filesystem::path& ruta) {
  // With the error code, exists does not throw; a path it cannot examine gives false and is taken
  // as absent.
  std::error_code ec;
  if (!std::filesystem::exists(ruta, ec)) return std::string();
  return leerDeDatos(d, ruta);
}

}  // namespace

resultado_o<confianza> confianzaDeLaCarpeta(const disco& d, const std::filesystem::path& carpetaDatos,
                                            std::vector<std::string> raices, instante ahora) {
  confianza c;
  c.raices = std::move(raices);
  c.ahora = ahora;
  auto anclas = opcional(d, carpetaDatos / "confianza.pem");
  if (!anclas) return std::unexpected(anclas.error());
  auto cadena = opcional(d, carpetaDatos / "cadena.pem");
  if (!cadena) return std::unexpected(cadena.error());
  // An absent file and an empty one both arrive as "", and neither adds an entry.
  if (!anclas->empty()) c.anclas.push_back(std::move(*anclas));
  if (!cadena->empty()) c.intermedias.push_back(std::move(*cadena));
  return c;
}

// The local static is built on the first call and keeps one address until the process ends;
// callers must pass on the reference, since a copy would not match by identity.
const error& firmaNoValida() {
  static const error e("hay una firma que no es válida");
  return e;
}

// A separate object from firmaNoValida, so the two exit statuses can be told apart by address.
const error& firmaIndeterminada() {
  static const error e("hay una firma cuya validez no se puede determinar");
  return e;
}

}  // namespace velarta
