#include "general/general.hpp"

#include "general/general_interno.hpp"
#include "pades/pades.hpp"
#include "general/opciones_firma.hpp"
#include "general/sellos.hpp"
#include "pades/sello.hpp"
#include "base/texto.hpp"
#include "base/unicode.hpp"
#include "xades/xades.hpp"

namespace velarta {

namespace {

// Inside a CAdES signature without `mode`, a document with a policy goes
// attached only while it is smaller than this.
constexpr std::size_t kDentroHasta = 1'048'576;

// The callers load the identity first; an unloaded one is their mistake,
// reported rather than dereferenced.
constexpr const char* kSinIdentidad = "no hay ningún certificado con el que firmar";
bool cargada(const firmante& f) { return f.clave && !f.cadena.empty(); }

resultado_o<void> firmarComoCAdES(const firmante& f, instante cuando, const orden& o, const opcionesCMS& c,
                                  const fuente& entrada, sumidero& destino) {
  if (!cargada(f)) return falla(kSinIdentidad);
  if (o.op == "cosign") return cofirmarCAdES(entrada, destino, *f.clave, f.cadena, c, cuando);
  return firmarCAdES(entrada, destino, *f.clave, f.cadena, c, cuando);
}

// XML is signed in memory: a file is read whole first.
resultado_o<void> firmarComoXML(const firmante& f, instante cuando, const opcionesXML& x, const fuente& entrada,
                                sumidero& destino) {
  std::string leido;
  std::string_view datos;
  if (const auto m = entrada.enMemoria()) {
    datos = *m;
  } else {
    auto todo = entrada.todo();
    if (!todo) return std::unexpected(todo.error());
    leido = std::move(*todo);
    datos = leido;
  }
  auto firmado = firmarXML(datos, *f.clave, f.cadena, x, cuando);
  if (!firmado) return std::unexpected(firmado.error());
  std::string().swap(leido);  // the document is not needed while the signature is written
  return destino.escribir(*firmado);
}

opcionesCMS cmsDe(const opcionesFirma& op, funcionHash h, std::optional<politica> pol, bool soloCert, bool esPDF,
                  std::uint64_t largo) {
  opcionesCMS c;
  c.hash = h;
  c.pol = std::move(pol);
  if (esPDF) {
    // The PDF road cuts the chain itself; signing time and content hints are
    // left out by the PDF signer, which sets enPDF.
    c.razon = op.sello.razon;
    c.lugar = op.sello.lugar;
    c.contacto = op.sello.contacto;
    c.campo = op.campoFirma;
    return c;
  }
  c.soloCert = soloCert;
  c.dentro =
      igualesSinCaso(op.modo, "implicit") || (op.modo.empty() && !op.politicaIntegrada.empty() && largo < kDentroHasta);
  return c;
}

resultado_o<void> comprobarPDF(const opciones& p, const opcionesFirma& op) {
  if (const auto& v = op.certificacion; !v.empty() && v != "0") {
    return falla("la firma que certifica (bloquea) el PDF todavía no se admite");
  }
  if (const auto& v = op.datosOcultos; !v.empty() && v != "false") {
    return falla("el sello con los datos ocultos todavía no se admite");
  }
  if (const auto& v = op.firmaVisible; !v.empty() && v != "optional") {
    return falla("la colocación manual del sello todavía no se admite");
  }
  if (auto conocidas = soloConocidas(p, kOpcionesPAdES); !conocidas) return conocidas;
  if (const auto& v = op.subfiltro; !v.empty() && v != "ETSI.CAdES.detached") {
    return falla("tipo de firma de PDF no admitido: " + mostrar(v));
  }
  return {};
}

resultado_o<opcionesXML> xmlDe(const orden& o, const opcionesFirma& op, funcionHash h, std::optional<politica> pol,
                               bool soloCert) {
  if (auto conocidas = soloConocidas(o.p, kOpcionesXAdES); !conocidas) return std::unexpected(conocidas.error());
  if (igualesSinCaso(op.modo, "explicit")) {
    return falla("la firma XML explícita está en desuso y no se admite");
  }
  opcionesXML x;
  // The references' default does not follow the signature's hash function.
  x.resumen = op.resumenReferencias;
  if (x.resumen.empty()) x.resumen = xades::kSha512;
  x.hash = h;
  x.pol = std::move(pol);
  x.rol = op.papeles;
  x.soloHoja = soloCert;
  x.cofirmar = o.op == "cosign";

  const std::string& escrito = op.colocacion;
  const std::string donde = mayusculasCompletas(escrito);
  if (donde == "XADES ENVELOPED") {
    x.donde = colocacion::envuelta;
  } else if (donde == "XADES DETACHED") {
    x.donde = colocacion::separada;
  } else if (donde == "XADES ENVELOPING" || donde.empty()) {
    x.donde = op.politicaIntegrada.empty() ? colocacion::envolvente : colocacion::separada;
  } else {
    return falla("tipo de firma XML no admitido: " + mostrar(escrito));
  }

  if (o.formato == "FacturaE") {
    x.donde = colocacion::facturae;
    if (x.cofirmar) return falla("una factura electrónica solo admite una firma");
    if (x.rol.empty()) x.rol = "emisor";
    if (!x.pol) x.pol = politicaFacturaE();
  }
  return x;
}

}  // namespace

opcionesCMS opcionesCMSDe(const orden& o, funcionHash h, std::optional<politica> pol, bool soloCert, bool esPDF) {
  return opcionesCMSDe(o, h, std::move(pol), soloCert, esPDF, o.datos.size());
}

opcionesCMS opcionesCMSDe(const orden& o, funcionHash h, std::optional<politica> pol, bool soloCert, bool esPDF,
                          std::uint64_t largo) {
  return cmsDe(opcionesFirmaDe(o.p), h, std::move(pol), soloCert, esPDF, largo);
}

resultado_o<opcionesXML> opcionesXMLDe(const orden& o, funcionHash h, std::optional<politica> pol, bool soloCert) {
  return xmlDe(o, opcionesFirmaDe(o.p), h, std::move(pol), soloCert);
}

resultado_o<std::string> firmar(const firmante& f, instante cuando, const orden& o, std::string_view sha256) {
  // The order without its data, which are read where they lie.
  orden sinDatos{o.op, o.formato, o.algoritmo, o.p, {}, o.sellar};
  const fuente entrada = sha256.empty() ? fuente::deBytes(o.datos) : fuente::deBytes(o.datos, std::string(sha256));
  return enMemoria([&](sumidero& destino) { return firmarDesde(f, cuando, std::move(sinDatos), entrada, destino); });
}

resultado_o<void> firmarDesde(const firmante& f, instante cuando, orden o, const fuente& entrada, sumidero& destino) {
  o.normalizar(entrada);
  if (o.op != "sign" && o.op != "cosign") return falla("operación no admitida: " + mostrar(o.op));
  auto h = hashDe(o.algoritmo);
  if (!h) return std::unexpected(h.error());
  if (entrada.largo() == 0) return falla("no llegan los datos que hay que firmar");
  // The options are read once here; the steps below take the record.
  const opcionesFirma op = opcionesFirmaDe(o.p);
  if (igualesSinCaso(op.perfil, "baseline")) {
    return falla("el perfil «baseline» todavía no se admite");
  }
  auto pol = politicaDe(op, o.formato);
  if (!pol) return std::unexpected(pol.error());
  const bool soloCert = op.soloCert();
  const bool nivelT = op.nivel == "T";
  if (!op.nivel.empty() && op.nivel != "B" && !nivelT) return falla("nivel de firma no admitido: " + mostrar(op.nivel));
  // The road gives the sealer (prepararNivel); an order without one was not prepared.
  if (nivelT && !o.sellar) return falla(formato(kNivelSinAutoridad, "T"));

  resultado_o<void> hecho;
  if (o.formato == "CAdES") {
    if (auto conocidas = soloConocidas(o.p, kOpcionesCAdES); !conocidas) return std::unexpected(conocidas.error());
    auto c = cmsDe(op, *h, std::move(*pol), soloCert, false, entrada.largo());
    if (nivelT) c.sellar = o.sellar;
    hecho = firmarComoCAdES(f, cuando, o, c, entrada, destino);
  } else if (o.formato == "PAdES") {
    // "cosign" on a PDF adds one more signature, like "sign".
    if (auto comprobado = comprobarPDF(o.p, op); !comprobado) return std::unexpected(comprobado.error());
    if (!cargada(f)) return falla(kSinIdentidad);
    auto estampa = selloDe(op.sello, f.cadena.front(), cuando);
    if (!estampa) return std::unexpected(estampa.error());
    const std::vector<certificado> cadena = soloCert ? std::vector<certificado>{f.cadena.front()} : f.cadena;
    auto c = cmsDe(op, *h, std::move(*pol), soloCert, true, entrada.largo());
    if (nivelT) c.sellar = o.sellar;
    hecho = firmarPDF(entrada, destino, *f.clave, cadena, *estampa, c, cuando);
  } else if (o.formato == "XAdES" || o.formato == "FacturaE") {
    auto x = xmlDe(o, op, *h, std::move(*pol), soloCert);
    if (!x) return std::unexpected(x.error());
    if (!cargada(f)) return falla(kSinIdentidad);
    if (nivelT) x->sellar = o.sellar;
    hecho = firmarComoXML(f, cuando, *x, entrada, destino);
  } else {
    return falla("formato de firma no admitido: " + mostrar(o.formato));
  }
  // A file that changed while it was read gave a signature of no version of
  // it; and a failure met on such a file (a PDF that no longer reads) is
  // that change.
  if (auto cambiado = entrada.comprobar(); !cambiado) return cambiado;
  return hecho;
}

namespace {

bool prohibidoEnNombre(char32_t c) {
  if (c == 0x2028 || c == 0x2029) return true;
  if (c < 0x80 && std::string_view("\\/:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos) return true;
  return esOtro(c);
}

// The extension for a name without one: the page's first, when it is plain.
std::string extensionPara(std::string_view lista, std::string_view datos) {
  const std::string_view primera = lista.substr(0, lista.find(','));
  const bool sencilla =
      !primera.empty() && primera.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") == std::string_view::npos;
  if (sencilla) return std::string(primera);
  if (pareceUnPDF(datos)) return "pdf";
  return pareceXML(datos) ? "xsig" : "csig";
}

}  // namespace

std::string nombreDe(std::string_view nombre, std::string_view extensiones, std::string_view datos) {
  std::string limpio;
  limpio.reserve(nombre.size());
  for (std::size_t i = 0; i < nombre.size();) {
    std::size_t largo = 0;
    // An invalid byte is read as U+FFFD and written as such: a file name
    // is always valid UTF-8.
    const char32_t c = leerRuna(nombre, i, largo);
    i += largo;
    if (prohibidoEnNombre(c)) {
      limpio += '_';
    } else {
      escribirRuna(limpio, c);
    }
  }
  const std::size_t inicio = limpio.find_first_not_of(" .");
  limpio =
      inicio == std::string::npos ? std::string() : limpio.substr(inicio, limpio.find_last_not_of(" .") + 1 - inicio);
  if (limpio.empty()) limpio = "firma";
  if (limpio.find('.') == std::string::npos) limpio += "." + extensionPara(extensiones, datos);

  // Keep the last 150 characters, so the extension survives.
  constexpr std::size_t kMaximo = 150;
  std::size_t caracteres = 0;
  for (std::size_t i = limpio.size(); i > 0; --i) {
    const bool continuacion = (static_cast<unsigned char>(limpio[i - 1]) & 0xC0) == 0x80;
    if (!continuacion && ++caracteres == kMaximo) return limpio.substr(i - 1);
  }
  return limpio;
}

}  // namespace velarta
