#include "general/sesiones.hpp"

#include <system_error>

#include "base/texto.hpp"
#include "der/resumen.hpp"

namespace velarta {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCarpeta = "sesiones";
constexpr std::string_view kCerrojo = ".cerrojo";
constexpr std::string_view kMarca = ".atendida";
// Half the digest: ample to keep the sessions of one user apart.
constexpr std::size_t kCifras = 32;

// What earlier processes left in `carpeta`: a lock whose holder has gone is
// taken and let go (which removes it), an old mark goes.
void limpiar(const disco& d, const fs::path& carpeta, instante ahora) {
  std::error_code ec;
  const auto limite = std::chrono::file_clock::from_sys(ahora - kVidaDeMarca);
  for (fs::directory_iterator i(carpeta, ec), fin; !ec && i != fin; i.increment(ec)) {
    const fs::path& ruta = i->path();
    const std::string nombre = utf8DeRuta(ruta.filename());
    if (nombre.ends_with(kCerrojo)) {
      (void)d.tomarCerrojo(ruta);  // held by a live process: left; otherwise removed as it goes
    } else if (nombre.ends_with(kMarca)) {
      std::error_code e2;
      const auto cuando = fs::last_write_time(ruta, e2);
      if (!e2 && cuando < limite) fs::remove(ruta, e2);
    }
  }
}

}  // namespace

std::string nombreDeSesion(std::string_view sesion) {
  return enHex(resumir(funcionHash::sha256, sesion)).substr(0, kCifras);
}

sesionDePagina sesionDePagina::tomar(const disco& d, const fs::path& carpetaDatos, std::string_view sesion, instante ahora) {
  sesionDePagina s;
  if (!d.tomarCerrojo || sesion.empty()) return s;
  const fs::path carpeta = carpetaDatos / kCarpeta;
  if (!crearCarpetas(d, carpeta)) return s;
  const std::string nombre = nombreDeSesion(sesion);
  limpiar(d, carpeta, ahora);
  auto c = d.tomarCerrojo(carpeta / (nombre + std::string(kCerrojo)));
  if (!c) return s;
  if (!*c) {
    s.estado_ = estadoDeSesion::ocupada;
    return s;
  }
  s.d_ = d;
  s.cerrojo_ = std::move(*c);
  s.marca_ = carpeta / (nombre + std::string(kMarca));
  std::error_code ec;
  if (fs::exists(s.marca_, ec)) s.estado_ = estadoDeSesion::atendida;
  return s;
}

void sesionDePagina::marcarAtendida() const {
  if (marca_.empty()) return;
  (void)escribirArchivo(d_, marca_, "atendida\n");
}

}  // namespace velarta
