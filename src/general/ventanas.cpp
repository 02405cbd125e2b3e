// The parts of asking the user that are the same on every system.
#include "general/ventanas.hpp"

#include <filesystem>

#include "base/archivo.hpp"
#include "base/texto.hpp"

namespace velarta {

namespace fs = std::filesystem;

namespace {

fs::path rutaDe(std::string_view utf8) { return rutaDeTexto(utf8); }

std::string nombreParaMostrar(std::string_view ruta) {
  // Only the last component of the path is kept. The replacement can go byte by byte because ":"
  // and "|" are ASCII and never occur inside a multibyte UTF-8 character: "/tmp/a|b:1.pdf" gives
  // "a_b_1.pdf".
  std::string nombre = utf8DeRuta(rutaDe(ruta).filename());
  for (char& c : nombre) {
    if (c == ':' || c == '|') c = '_';
  }
  return nombre;
}

}  // namespace

void ventanas::anunciar(std::string_view texto) const {
  if (informar)
    informar(texto);
  else if (avisar)
    avisar(texto);
}

resultado_o<void> ventanas::guardarEn(std::string_view nombre, std::string_view datos) const {
  // A table without this callback yields the empty path, so it ends as a cancellation instead of
  // calling an empty function.
  const std::string ruta = guardar ? guardar(nombre) : std::string();
  if (ruta.empty()) return falla(cancelado());
  auto escrito = escribirArchivo(archivos, rutaDe(ruta), datos);
  if (!escrito) return falla(privado(error::envolver("no se ha podido guardar el archivo: %w", escrito.error())));
  if (marcar) marcar(ruta);
  return {};
}

resultado_o<archivosLeidos> ventanas::leer(bool varios) const {
  const std::vector<std::string> elegidas = abrir ? abrir(varios) : std::vector<std::string>();
  if (elegidas.empty()) return falla(cancelado());
  archivosLeidos leidos;
  for (const std::string& ruta : elegidas) {
    auto contenido = leerArchivo(rutaDe(ruta));
    if (!contenido) return falla(privado(error::envolver("no se ha podido leer el archivo: %w", contenido.error())));
    // Both lists grow only after a successful read, which keeps a name and its contents at the
    // same index.
    leidos.nombres.push_back(nombreParaMostrar(ruta));
    leidos.contenidos.push_back(std::move(*contenido));
  }
  return leidos;
}

bool preguntarSinPrisa(const std::function<respuestaCronometrada()>& mostrar,
                       const std::function<std::chrono::steady_clock::time_point()>& ahora) {
  for (;;) {
    const respuestaCronometrada r = mostrar();
    if (!r.aceptada) return false;
    // The clock is read after the answer came back. The comparison is strict: an acceptance at
    // exactly 500 ms shows the question again, one at 501 ms counts.
    if (ahora() - r.aparecio > kReaccionMinima) return true;
  }
}

bool preguntarSinPrisa(const std::function<bool()>& mostrar,
                       const std::function<std::chrono::steady_clock::time_point()>& ahora) {
  const std::function<respuestaCronometrada()> cronometrada = [&] {
    // Taken before the box is asked for, so the time it needs to appear counts towards the 500 ms
    // here.
    const auto antes = ahora();
    return respuestaCronometrada{mostrar(), antes};
  };
  return preguntarSinPrisa(cronometrada, ahora);
}

bool preguntarSinPrisa(const std::function<bool()>& mostrar) {
  return preguntarSinPrisa(mostrar, [] { return std::chrono::steady_clock::now(); });
}

bool nombreAdmitido(std::string_view nombre) {
  std::size_t unidades = 1;  // the terminating zero
  for (std::size_t i = 0; i < nombre.size();) {
    std::size_t largo = 1;
    const char32_t c = leerRuna(nombre, i, largo);
    if (c == U'\0') return false;
    // Characters from U+10000 up take a surrogate pair in UTF-16. "a😀" counts 1 + 1 + 2 = 4 with
    // the terminator, and 259 plain letters are the longest that fit.
    unidades += c >= 0x10000 ? 2 : 1;
    i += largo;
  }
  return unidades <= kNombreMaximo;
}

}  // namespace velarta
