// The user's certificates on Linux: the NSS database of the user's browser
// and the PKCS#11 tokens the system registers, both read through PKCS#11 and
// offered to the same choice as the Windows store (p12/almacen.cpp).
#include "sistema/almacen_posix.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <set>
#include <system_error>
#include <tuple>

#include <openssl/x509v3.h>

#include "base/archivo.hpp"
#include "base/hora.hpp"
#include "base/texto.hpp"
#include "p12/identidad.hpp"
#include "sistema/preguntar_posix.hpp"
#include "sistema/sistema.hpp"

namespace velarta {

namespace fs = std::filesystem;

namespace {

constexpr const char* kIndique =
    "indique en VELARTA_P12 la ruta de un archivo PKCS#12 (.p12 o .pfx) con su certificado y su clave, y en "
    "VELARTA_CLAVE su contraseña";

std::string rutaEnTexto(const fs::path& ruta) {
  const auto u = ruta.u8string();
  return std::string(u.begin(), u.end());
}

// An authority by its basic constraints: it completes chains, never signs.
bool esAutoridad(const certificado& c) { return (X509_get_extension_flags(c.x509()) & EXFLAG_CA) != 0; }

// One certificate read from a token; its address is the store's contextoDeAlmacen.
struct entrada {
  pkcs11::ficha ficha;
  std::string id;
  certificado x;
  std::string origen;
};

class almacenLinux final : public operacionesDeAlmacen {
 public:
  explicit almacenLinux(const configuracionLinux& c) : c_(c) {}

  // Opens the modules and the database and reads every token's
  // certificates. The cards come first: a certificate both on a card and in
  // the database (a browser may keep a copy of a card's) is the card's.
  void leer() {
    for (const auto& m : c_.modulos) leerModulo(m, {}, false, c_.modulosOpcionales);
    if (!c_.baseDeDatos.empty()) {
      std::error_code ec;
      if (fs::is_regular_file(c_.baseDeDatos / "cert9.db", ec)) {
        const auto parametros = parametrosNSS(c_.baseDeDatos);
        if (!parametros) {
          problemas_.push_back(formato("la ruta %s no se puede abrir", rutaEnTexto(c_.baseDeDatos).c_str()));
        } else {
          leerModulo(c_.moduloNSS, *parametros, true, false);
        }
      }
    }
  }

  resultado_o<void> enumerar(
      std::string_view nombre,
      const std::function<void(contextoDeAlmacen, std::string_view der)>& visitar) const override {
    if (nombre == "ROOT") {
      for (const auto& x : raices_) visitar(nullptr, x.der());
      return {};
    }
    const bool autoridades = nombre == "CA";
    for (const auto& e : entradas_) {
      if (esAutoridad(e.x) == autoridades) visitar(&e, e.x.der());
    }
    return {};
  }

  contextoDeAlmacen duplicar(contextoDeAlmacen c) const override { return c; }

  resultado_o<std::optional<std::string>> seleccionar(const std::vector<contextoDeAlmacen>& contextos, std::string_view,
                                                      std::string_view) const override {
    if (!c_.elegir) return falla("no hay pantalla en la que elegir el certificado");
    std::vector<filaDeEleccion> filas;
    for (const contextoDeAlmacen ctx : contextos) {
      const entrada& e = *static_cast<const entrada*>(ctx);
      filas.push_back({e.x.nombreComunSujeto(), e.x.nombreComunEmisor(), diaUTC(e.x.hasta()), e.origen});
    }
    const auto i = c_.elegir(filas);
    if (!i) return std::optional<std::string>();
    if (*i >= contextos.size()) return falla("el certificado elegido no está en la lista");
    return std::optional<std::string>(static_cast<const entrada*>(contextos[*i])->x.der());
  }

  resultado_o<std::shared_ptr<const claveDelSistema>> clavePrivada(contextoDeAlmacen c) const override {
    const entrada& e = *static_cast<const entrada*>(c);
    return pkcs11::claveDe(e.ficha, e.id, c_.pedirPin);
  }

  std::string donde(contextoDeAlmacen c) const override { return static_cast<const entrada*>(c)->ficha.nombre(); }
  std::string origen(contextoDeAlmacen c) const override { return static_cast<const entrada*>(c)->origen; }

  std::string ninguno() const override {
    std::string texto;
    if (vistos_.empty()) {
      texto = lectoresVacios_.empty() ? formato("no hay ningún certificado de firma: %s", kIndique)  // mensaje
                                      : formato("no hay ninguna tarjeta en el lector «%s»: insértela, o %s",
                                                lectoresVacios_.front().c_str(), kIndique);
    } else {
      texto = "no hay ningún certificado de firma en vigor en ";  // mensaje
      for (std::size_t i = 0; i < vistos_.size(); ++i) {
        if (i > 0) texto += i + 1 == vistos_.size() ? " ni en " : ", ";
        texto += vistos_[i];
      }
    }
    for (const auto& p : problemas_) texto += "\n" + p;
    return texto;
  }

  void agregarRaices(std::vector<certificado> r) { raices_ = std::move(r); }

 private:
  void leerModulo(const std::string& ruta, const std::string& parametros, bool baseDeDatos, bool opcional) {
    auto m = pkcs11::modulo::abrir(ruta, parametros);
    if (!m) {
      if (!opcional) problemas_.push_back(m.error().texto());
      return;
    }
    auto vista = pkcs11::fichasDe(*m, baseDeDatos);
    if (!vista) {
      problemas_.push_back(vista.error().texto());
      return;
    }
    for (const auto& l : vista->lectoresVacios) lectoresVacios_.push_back(l);
    for (const auto& f : vista->fichas) {
      auto certificados = pkcs11::certificadosDe(f);
      if (!certificados) {
        problemas_.push_back(certificados.error().texto());
        continue;
      }
      // NSS's crypto-services token holds nothing of the user's.
      if (baseDeDatos && certificados->empty()) continue;
      vistos_.push_back(f.nombre());
      const std::string origen = baseDeDatos
                                     ? "base de datos de certificados del usuario (" + rutaEnTexto(c_.baseDeDatos) + ")"
                                     : formato("tarjeta «%s»", f.etiqueta.c_str());
      // A token gives its objects in no particular order: by CKA_ID, the
      // same list (and thumbprints) every time.
      std::sort(certificados->begin(), certificados->end(),
                [](const auto& a, const auto& b) { return std::tie(a.id, a.der) < std::tie(b.id, b.der); });
      for (auto& o : *certificados) {
        auto x = certificado::deDER(o.der);
        if (!x || !leidos_.insert(o.der).second) continue;
        entradas_.push_back(entrada{f, std::move(o.id), std::move(*x), origen});
      }
    }
  }

  const configuracionLinux& c_;
  std::deque<entrada> entradas_;  // a deque: the addresses stay put
  std::vector<certificado> raices_;
  std::set<std::string> leidos_;  // the DER of every certificate taken
  std::vector<std::string> vistos_, lectoresVacios_, problemas_;
};

// The certificates of a PEM bundle; none when it cannot be read.
std::vector<certificado> certificadosPEM(const fs::path& ruta) {
  std::vector<certificado> certificados;
  if (ruta.empty()) return certificados;
  auto texto = leerArchivo(ruta);
  if (!texto) return certificados;
  for (const auto& bloque : bloquesPEM(*texto)) {
    if (auto x = certificado::deDER(bloque)) certificados.push_back(std::move(*x));
  }
  return certificados;
}

}  // namespace

std::optional<std::string> parametrosNSS(const fs::path& carpeta) {
  const std::string ruta = rutaEnTexto(carpeta);
  if (ruta.find('\'') != std::string::npos || ruta.find('"') != std::string::npos) return std::nullopt;
  return "configdir='sql:" + ruta + "' certPrefix='' keyPrefix='' secmod='secmod.db' flags=readOnly";
}

fuenteDelAlmacen almacenDeLinux(configuracionLinux c) {
  return [c = std::move(c)](const std::vector<certificado>& extra, bool interactivo) -> resultado_o<firmante> {
    almacenLinux almacen(c);
    almacen.leer();
    almacen.agregarRaices(certificadosPEM(c.autoridades));
    return delAlmacen(almacen, c.velartaCert, c.ahora, extra, interactivo);
  };
}

fuenteDelAlmacen almacenDelSistema(std::string velartaCert, reloj ahora) {
  configuracionLinux c;
  c.velartaCert = std::move(velartaCert);
  c.ahora = std::move(ahora);
  if (const std::string casa = sistema::variable("HOME"); !casa.empty())
    c.baseDeDatos = fs::path(casa) / ".pki" / "nssdb";
  // VELARTA_PKCS11 names the token modules (separated by ":") in place of
  // the ones p11-kit registers, for a card whose module p11-kit does not know.
  const std::string nombrados = sistema::variable("VELARTA_PKCS11");
  if (nombrados.empty()) {
    // p11-kit's proxy: every module the system registers (OpenSC's cards
    // among them), in one; a system without it has no registered tokens.
    c.modulos = {"p11-kit-proxy.so"};
    c.modulosOpcionales = true;
  } else {
    for (std::size_t i = 0; i <= nombrados.size();) {
      std::size_t fin = nombrados.find(':', i);
      if (fin == std::string::npos) fin = nombrados.size();
      if (fin > i) c.modulos.push_back(nombrados.substr(i, fin - i));
      i = fin + 1;
    }
  }
  c.autoridades = "/etc/ssl/certs/ca-certificates.crt";
  c.pedirPin = pedirSecreto;
  c.elegir = elegirCertificado;
  return almacenDeLinux(std::move(c));
}

}  // namespace velarta
