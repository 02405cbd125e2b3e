// Long-term validation data in a XAdES signature: CertificateValues and
// RevocationValues appended to its UnsignedSignatureProperties (ETSI EN
// 319 132-1 §5.5.1, §5.5.2), every existing byte left where it was.
//
// The document is walked with the tokenizer, which tells where each tag
// starts and ends, to find the one QualifyingProperties and its parts; the
// new text then goes in at one place.
#include <functional>
#include <utility>
#include <vector>

#include "base/base64.hpp"
#include "base/texto.hpp"
#include "xades/xades.hpp"
#include "xml/xml_lexico.hpp"

namespace velarta {

namespace {

// A tag as the document wrote it: [desde, hasta) of its bytes.
struct tramo {
  long long desde = -1, hasta = -1;
  bool vacio = false;  // an empty-element tag
  bool hay() const { return desde >= 0; }
};

// Where the parts of the signature's QualifyingProperties lie.
struct lugares {
  std::string prefijo;               // the QualifyingProperties' own, for the new elements
  int cuantas = 0;                   // QualifyingProperties seen
  long long finFirmadas = -1;        // just after </SignedProperties>
  tramo noFirmadas;                  // the UnsignedProperties start tag
  tramo propiedades;                 // the UnsignedSignatureProperties start tag
  long long cierrePropiedades = -1;  // the "<" of </UnsignedSignatureProperties>
};

struct marco {
  std::string_view prefijo, local;
  bool deXades = false;
  std::size_t enlaces = 0;  // namespace bindings in scope before this element
};

resultado_o<lugares> buscarLugares(std::string_view xml) {
  lugares l;
  lexico lx(xml);
  ficha f;
  std::vector<std::pair<std::string, std::string>> enlaces;  // prefix, namespace; the last wins
  std::vector<marco> pila;
  int dentro = 0;  // depth of the first QualifyingProperties while inside it
  const auto espacioDe = [&](std::string_view prefijo) -> std::string_view {
    for (auto i = enlaces.rbegin(); i != enlaces.rend(); ++i)
      if (i->first == prefijo) return i->second;
    return {};
  };
  for (;;) {
    const auto antes = static_cast<long long>(lx.consumidos());
    auto hay = lx.siguiente(f);
    if (!hay) return std::unexpected(hay.error());
    if (!*hay) break;
    if (f.clase == claseFicha::inicio) {
      marco m{f.prefijo, f.local, false, enlaces.size()};
      for (const auto& a : f.atributos) {
        if (a.prefijo == "xmlns") enlaces.emplace_back(std::string(a.local), std::string(a.valor()));
        if (a.prefijo.empty() && a.local == "xmlns") enlaces.emplace_back("", std::string(a.valor()));
      }
      m.deXades = espacioDe(f.prefijo) == xades::kXades;
      pila.push_back(m);
      const tramo t{antes, static_cast<long long>(lx.consumidos()), f.vacio};
      if (m.deXades && f.local == "QualifyingProperties" && ++l.cuantas == 1) {
        l.prefijo = std::string(f.prefijo);
        dentro = static_cast<int>(pila.size());
      } else if (dentro && m.deXades && f.local == "UnsignedProperties" && !l.noFirmadas.hay()) {
        l.noFirmadas = t;
      } else if (dentro && m.deXades && f.local == "UnsignedSignatureProperties" && !l.propiedades.hay()) {
        l.propiedades = t;
      }
    } else if (f.clase == claseFicha::fin) {
      if (pila.empty()) return falla("XML incompleto");
      const marco m = pila.back();
      if (m.prefijo != f.prefijo || m.local != f.local)
        return falla(formato(
            "etiqueta de cierre inesperada: %s",
            (f.prefijo.empty() ? std::string(f.local) : std::string(f.prefijo) + ":" + std::string(f.local)).c_str()));
      if (dentro && m.deXades && m.local == "SignedProperties" && l.finFirmadas < 0)
        l.finFirmadas = static_cast<long long>(lx.consumidos());
      if (dentro && m.deXades && m.local == "UnsignedSignatureProperties" && l.cierrePropiedades < 0 &&
          !l.propiedades.vacio)
        l.cierrePropiedades = antes;
      if (dentro == static_cast<int>(pila.size())) dentro = 0;
      enlaces.resize(m.enlaces);
      pila.pop_back();
    }
  }
  if (!pila.empty()) return falla("XML incompleto");
  return l;
}

std::string elemento(const std::string& p, std::string_view local, std::string_view dentro) {
  return "<" + p + std::string(local) + ">" + std::string(dentro) + "</" + p + std::string(local) + ">";
}

// The text of the new properties, with `p` the prefix and its colon.
std::string valores(const std::string& p, const std::vector<std::string>& certificados,
                    const std::vector<std::string>& crls, const std::vector<std::string>& ocsp) {
  std::string r;
  if (!certificados.empty()) {
    std::string dentro;
    for (const auto& c : certificados) dentro += elemento(p, "EncapsulatedX509Certificate", aBase64(c));
    r += elemento(p, "CertificateValues", dentro);
  }
  if (!crls.empty() || !ocsp.empty()) {
    std::string listas, respuestas;
    for (const auto& c : crls) listas += elemento(p, "EncapsulatedCRLValue", aBase64(c));
    for (const auto& o : ocsp) respuestas += elemento(p, "EncapsulatedOCSPValue", aBase64(o));
    std::string dentro;
    if (!listas.empty()) dentro += elemento(p, "CRLValues", listas);
    if (!respuestas.empty()) dentro += elemento(p, "OCSPValues", respuestas);
    r += elemento(p, "RevocationValues", dentro);
  }
  return r;
}

// An empty-element tag written again with `dentro` as its content.
std::string abierto(std::string_view xml, const tramo& t, const std::string& p, std::string_view local,
                    std::string_view dentro) {
  std::string_view etiqueta =
      xml.substr(static_cast<std::size_t>(t.desde), static_cast<std::size_t>(t.hasta - t.desde));
  etiqueta.remove_suffix(2);  // "/>"
  return std::string(etiqueta) + ">" + std::string(dentro) + "</" + p + std::string(local) + ">";
}

}  // namespace

resultado_o<std::string> anadirPropiedadesSinFirmar(
    std::string_view xml, const std::function<resultado_o<std::string>(std::string_view prefijo)>& texto) {
  auto cod = codificacionDe(xml);
  if (!cod) return std::unexpected(cod.error());
  if (*cod) return falla("solo se amplían firmas XAdES escritas en UTF-8");
  auto l = buscarLugares(xml);
  if (!l) return std::unexpected(l.error());
  if (l->cuantas == 0 || l->finFirmadas < 0) return falla("no es una firma XAdES que se pueda ampliar");
  if (l->cuantas > 1) return falla("el XML tiene más de una firma XAdES y no se sabe cuál ampliar");
  const std::string p = l->prefijo.empty() ? "" : l->prefijo + ":";
  auto nuevo = texto(p);
  if (!nuevo) return std::unexpected(nuevo.error());
  const auto poner = [&](long long desde, long long hasta, const std::string& t) {
    std::string r(xml.substr(0, static_cast<std::size_t>(desde)));
    r += t;
    r += xml.substr(static_cast<std::size_t>(hasta));
    return r;
  };
  if (l->propiedades.hay() && !l->propiedades.vacio) return poner(l->cierrePropiedades, l->cierrePropiedades, *nuevo);
  if (l->propiedades.hay())
    return poner(l->propiedades.desde, l->propiedades.hasta,
                 abierto(xml, l->propiedades, p, "UnsignedSignatureProperties", *nuevo));
  const std::string propiedades = elemento(p, "UnsignedSignatureProperties", *nuevo);
  if (l->noFirmadas.hay() && !l->noFirmadas.vacio) return poner(l->noFirmadas.hasta, l->noFirmadas.hasta, propiedades);
  if (l->noFirmadas.hay())
    return poner(l->noFirmadas.desde, l->noFirmadas.hasta,
                 abierto(xml, l->noFirmadas, p, "UnsignedProperties", propiedades));
  return poner(l->finFirmadas, l->finFirmadas, elemento(p, "UnsignedProperties", propiedades));
}

resultado_o<std::string> anadirValidacionXAdES(std::string_view xml, const std::vector<std::string>& certificados,
                                               const std::vector<std::string>& crls,
                                               const std::vector<std::string>& ocsp) {
  return anadirPropiedadesSinFirmar(xml, [&](std::string_view p) -> resultado_o<std::string> {
    return valores(std::string(p), certificados, crls, ocsp);
  });
}

}  // namespace velarta
