// Long-term validation data in a PDF: one incremental update (ISO 32000-1
// 7.5.6) adding the Document Security Store (ISO 32000-2 §12.8.4.3, ETSI EN
// 319 142-1 §5.4.2) as streams of certificates, OCSP responses and CRLs, a
// new catalog that names it, and a cross-reference section like the input's
// last one. The input stays the untouched prefix.
#include <algorithm>

#include "base/texto.hpp"
#include "pades/pades.hpp"
#include "pades/pades_interno.hpp"

namespace velarta {

namespace {

struct objetoNuevo {
  int numero;
  std::string cuerpo;
};

std::string flujo(std::string_view datos) {
  std::string r = formato("<< /Length %zu >>\nstream\n", datos.size());
  r += datos;
  return r + "\nendstream";
}

resultado_o<void> anadirSinExcepciones(const fuente& entrada, sumidero& s, const std::vector<std::string>& certificados,
                                       const std::vector<std::string>& crls, const std::vector<std::string>& ocsp) {
  const std::size_t largo = static_cast<std::size_t>(entrada.largo());
  auto d = abrirParaActualizar(entrada);
  if (!d) return std::unexpected(d.error());
  auto previa = ultimaTabla(entrada, largo);
  if (!previa) return std::unexpected(previa.error());
  const auto catalogo = d->catalogo();
  if (!catalogo.esDiccionario()) return falla("PDF ilegible: el catálogo no es un diccionario");

  // A store the file has already keeps what it lists (VRI and the rest too);
  // the new streams go after its own.
  const auto viejo = catalogo.clave("DSS");
  int siguiente = d->mayorObjeto() + 1;
  std::vector<objetoNuevo> nuevos;
  const auto lista = [&](std::string_view clave, const std::vector<std::string>& datos) {
    std::string r = elementos(viejo.clave(clave));
    for (const auto& x : datos) {
      nuevos.push_back({siguiente, flujo(x)});
      r += referencia(siguiente++) + " ";
    }
    return r.empty() ? std::string() : formato("/%s [", std::string(clave).c_str()) + r + "] ";
  };
  std::string dss = "<< /Type /DSS " + entradas(viejo, {"Type", "Certs", "OCSPs", "CRLs"});
  dss += lista("Certs", certificados);
  dss += lista("OCSPs", ocsp);
  dss += lista("CRLs", crls);
  dss += ">>";
  const int numeroDSS = siguiente++;
  nuevos.push_back({numeroDSS, std::move(dss)});
  const int numeroCatalogo = siguiente++;
  std::string cat = "<< ";
  if (catalogo.tiene("Type")) cat += "/Type " + catalogo.clave("Type").texto() + " ";
  cat += entradas(catalogo, {"Type", "DSS"}) + "/DSS " + referencia(numeroDSS) + " >>";
  nuevos.push_back({numeroCatalogo, std::move(cat)});
  const int numeroFlujo = previa->flujo ? siguiente++ : 0;
  const std::string copiado = trailerCopiado(d->trailer());
  if (auto e = pdf::estado(*d); !e) return std::unexpected(e.error());

  std::string out = "\n";
  std::vector<posicion> pos;
  for (const auto& o : nuevos) {
    out += '\n';
    pos.push_back({o.numero, 0, largo + out.size()});
    out += formato("%d 0 obj\n", o.numero) + o.cuerpo + "\nendobj\n";
  }
  const cierreDeTabla cierre{numeroCatalogo, numeroFlujo, previa->desplazamiento, copiado, largo};
  if (numeroFlujo)
    escribirFlujo(out, std::move(pos), cierre);
  else
    escribirTabla(out, std::move(pos), cierre);

  resumidor sinUso(funcionHash::sha256);
  if (auto r = copiarEntrada(entrada, largo, s, sinUso); !r) return r;
  if (auto r = s.escribir(out); !r) return r;
  // What was written must read back with its store.
  auto escrito = loEscrito(s);
  if (!escrito) return std::unexpected(escrito.error());
  auto nuevo = abrirPDF(*escrito);
  if (!nuevo) return std::unexpected(nuevo.error());
  const bool conDSS = nuevo->catalogo().clave("DSS").esDiccionario();
  if (auto e = pdf::estado(*nuevo); !e) return std::unexpected(e.error());
  if (!conDSS) return falla("PDF ilegible: el almacén de validación no se lee");
  return {};
}

}  // namespace

resultado_o<void> anadirValidacionPAdES(const fuente& entrada, sumidero& s,
                                        const std::vector<std::string>& certificados,
                                        const std::vector<std::string>& crls, const std::vector<std::string>& ocsp) {
  try {
    return anadirSinExcepciones(entrada, s, certificados, crls, ocsp);
  } catch (const std::exception& e) {
    return falla(formato("PDF ilegible: %s", e.what()));
  }
}

}  // namespace velarta
