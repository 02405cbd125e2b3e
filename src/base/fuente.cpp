#include "base/fuente.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <system_error>

#include "base/causas.hpp"
#include "base/texto.hpp"

namespace velarta {

namespace fs = std::filesystem;

namespace {

// Large enough that a read or a write call costs little per byte, small
// enough to stay out of the peak memory of a large signature.
constexpr std::size_t kPieza = 1 << 20;

std::string textoDeRuta(const fs::path& ruta) { return ruta.string(); }

}  // namespace

// ---- fuente ------------------------------------------------------------------

struct fuente::archivo {
  std::ifstream f;
  fs::path ruta;
  // The modification time at opening, which comprobar compares with the current one.
  fs::file_time_type hora;
  std::uint64_t posicion = 0;  // where the next read of `f` starts
  std::string pieza;           // the buffer pieces are read into
};

// The moves and the destructor are defined here because archivo is an incomplete type in the
// header, and unique_ptr needs the whole type to delete it.
fuente::fuente(fuente&&) noexcept = default;
fuente& fuente::operator=(fuente&&) noexcept = default;
fuente::~fuente() = default;

fuente fuente::deBytes(std::string_view bytes) {
  fuente r;
  r.memoria_ = bytes;
  r.largo_ = bytes.size();
  return r;
}

fuente fuente::deBytes(std::string_view bytes, std::string sha256) {
  fuente r = deBytes(bytes);
  r.sha256_ = std::move(sha256);
  return r;
}

std::optional<std::string_view> fuente::sha256() const {
  // An empty string stands for "no digest given", so no separate flag is kept.
  if (sha256_.empty()) return std::nullopt;
  return std::string_view(sha256_);
}

resultado_o<fuente> fuente::abrir(const fs::path& ruta) {
  std::error_code ec;
  const auto estado = fs::status(ruta, ec);
  // Checked before opening, since on some systems a directory opens as a stream and fails only
  // when read. If status itself fails, both type tests are false and the open below reports the
  // error.
  if (fs::is_directory(estado)) {
    return falla(
        formato("read %s: %s", textoDeRuta(ruta).c_str(), causa(static_cast<int>(std::errc::is_a_directory)).c_str()));
  }
  std::ifstream entrada(ruta, std::ios::binary);
  if (!entrada) return falla(formato("open %s: %s", textoDeRuta(ruta).c_str(), causa(errno).c_str()));
  fuente r;
  if (fs::is_regular_file(estado)) {
    const auto tamano = fs::file_size(ruta, ec);
    const auto hora = ec ? fs::file_time_type() : fs::last_write_time(ruta, ec);
    // A zero size, or a failure to get the size or time, falls through to reading everything at
    // once with the stream already open.
    if (!ec && tamano > 0) {
      r.archivo_ = std::make_unique<archivo>(archivo{std::move(entrada), ruta, hora, 0, {}});
      r.largo_ = tamano;
      return r;
    }
  }
  // A pipe or a /proc file announces no size (or a wrong one): what it
  // holds is whatever it gives until its end.
  std::string datos;
  std::string pieza(64 * 1024, '\0');
  // The last read usually comes up short and sets the fail state, so gcount decides whether there
  // are still bytes to keep. With 100 KiB of data, the first turn appends 64 KiB, the second 36
  // KiB, and the third gets 0 and ends the loop.
  while (entrada.read(pieza.data(), static_cast<std::streamsize>(pieza.size())) || entrada.gcount() > 0) {
    datos.append(pieza.data(), static_cast<std::size_t>(entrada.gcount()));
  }
  if (entrada.bad()) return falla(formato("read %s: %s", textoDeRuta(ruta).c_str(), causa(errno).c_str()));
  // Taken before the move on the next line, which leaves datos without its contents.
  r.largo_ = datos.size();
  r.propios_ = std::move(datos);
  r.memoria_ = {};
  r.archivo_.reset();
  // A flag rather than a view into propios_: moving a fuente may relocate a short string's
  // characters, so enMemoria makes the view afresh on each call.
  r.enPropios_ = true;
  return r;
}

resultado_o<fuente> fuente::abrir(const fs::path& ruta, std::function<void(std::uint64_t)> trasLeer) {
  auto r = abrir(ruta);
  // Set after opening, so data that abrir reads whole never triggers the callback; only the file
  // reads in recorrer do.
  if (r) r->trasLeer_ = std::move(trasLeer);
  return r;
}

std::optional<std::string_view> fuente::enMemoria() const {
  if (archivo_) return std::nullopt;
  if (enPropios_) return std::string_view(propios_);
  return memoria_;
}

std::optional<fs::path> fuente::ruta() const {
  if (!archivo_) return std::nullopt;
  return archivo_->ruta;
}

resultado_o<void> fuente::recorrer(std::uint64_t desde, std::uint64_t n,
                                   const std::function<resultado_o<void>(std::string_view)>& pieza) const {
  // Written as a subtraction so that desde + n cannot overflow. With largo_ 10 and desde 8, n may
  // be at most 2.
  if (desde > largo_ || n > largo_ - desde) return falla(kArchivoCambiado);
  // For an empty range the callback is not called, just as the file loop below would not run.
  if (const auto m = enMemoria()) return n == 0 ? resultado_o<void>{} : pieza(m->substr(desde, n));
  archivo& a = *archivo_;
  if (a.pieza.size() < kPieza) a.pieza.resize(kPieza);
  // Consecutive ranges continue without a seek. The clear comes first because seekg does nothing
  // on a stream whose fail bit is set.
  if (a.posicion != desde) {
    a.f.clear();
    a.f.seekg(static_cast<std::streamoff>(desde));
    a.posicion = desde;
  }
  while (n > 0) {
    const std::size_t quiero = static_cast<std::size_t>(std::min<std::uint64_t>(n, kPieza));
    a.f.read(a.pieza.data(), static_cast<std::streamsize>(quiero));
    const auto leidos = static_cast<std::size_t>(std::max<std::streamsize>(a.f.gcount(), 0));
    a.posicion += leidos;
    if (leidos != quiero) {
      a.f.clear();
      // No valid start equals this value, since desde cannot exceed largo_, so the next call is
      // forced to seek.
      a.posicion = ~std::uint64_t{0};  // seek again before the next read
      return falla(kArchivoCambiado);
    }
    if (trasLeer_) trasLeer_(a.posicion);
    // The view points into the shared buffer and holds only until the next read, so the callback
    // must copy what it wants to keep. An error from it stops the loop with the position still
    // correct.
    if (auto r = pieza(std::string_view(a.pieza.data(), leidos)); !r) return r;
    n -= leidos;
  }
  return {};
}

resultado_o<std::string> fuente::leer(std::uint64_t desde, std::uint64_t n) const {
  std::string r;
  // Reserves only for a valid range, so an absurd n is refused by recorrer instead of being
  // allocated first.
  if (desde <= largo_ && n <= largo_ - desde) r.reserve(static_cast<std::size_t>(n));
  auto hecho = recorrer(desde, n, [&r](std::string_view p) -> resultado_o<void> {
    r.append(p);
    return {};
  });
  if (!hecho) return std::unexpected(hecho.error());
  return r;
}

resultado_o<std::string> fuente::todo() const { return leer(0, largo_); }

resultado_o<void> fuente::comprobar() const {
  if (!archivo_) return {};
  std::error_code ec;
  const auto tamano = fs::file_size(archivo_->ruta, ec);
  if (ec || tamano != largo_) return falla(kArchivoCambiado);
  const auto hora = fs::last_write_time(archivo_->ruta, ec);
  if (ec || hora != archivo_->hora) return falla(kArchivoCambiado);
  return {};
}

// ---- sumidero ----------------------------------------------------------------

struct sumidero::destino {
  std::function<resultado_o<void>(const fs::path&, std::string_view)> crear;  // without a writer
  decltype(disco::abrirNuevo) abrirNuevo;
  std::shared_ptr<carpetaAbierta> carpeta;  // a new file in an opened folder
  std::unique_ptr<escritor> w;              // absent: the bytes stay in memory until `terminar`
  fs::path temporal;
  fs::path destino;
  bool terminado = false;
};

sumidero::sumidero(sumidero&&) noexcept = default;
sumidero& sumidero::operator=(sumidero&&) noexcept = default;

sumidero::~sumidero() {
  if (!archivo_ || archivo_->terminado) return;
  // Noted before the writer is released, because w also tells whether a temporary file exists to
  // be removed.
  const bool creado = static_cast<bool>(archivo_->w);
  archivo_->w.reset();  // closes it
  if (!creado) return;
  if (archivo_->carpeta) {
    archivo_->carpeta->borrar(archivo_->temporal);
    return;
  }
  std::error_code ec;
  fs::remove(archivo_->temporal, ec);
}

sumidero sumidero::memoria() { return sumidero(); }

resultado_o<sumidero> sumidero::haciaArchivo(const disco& d, const fs::path& destino) {
  sumidero s;
  s.archivo_ = std::make_unique<sumidero::destino>();
  s.archivo_->crear = d.crear;
  s.archivo_->temporal = rutaTemporal(destino);
  s.archivo_->destino = destino;
  s.archivo_->abrirNuevo = d.abrirNuevo;
  return s;
}

sumidero sumidero::enCarpeta(std::shared_ptr<carpetaAbierta> carpeta, const fs::path& nombre) {
  sumidero s;
  s.archivo_ = std::make_unique<sumidero::destino>();
  // Only the file name is kept, since the folder object takes names relative to itself.
  s.archivo_->temporal = rutaTemporal(nombre).filename();
  s.archivo_->destino = nombre;
  s.archivo_->carpeta = std::move(carpeta);
  return s;
}

resultado_o<void> sumidero::abrirSiHaceFalta() {
  // The file is made at the first write, so a signature that fails before
  // writing anything fails as it always did, without touching the folder.
  if (!archivo_ || archivo_->w || !(archivo_->abrirNuevo || archivo_->carpeta)) return {};
  auto w = archivo_->carpeta
               ? archivo_->carpeta->crear(archivo_->temporal, archivo_->carpeta->ruta() / archivo_->destino)
               : archivo_->abrirNuevo(archivo_->temporal, archivo_->destino);
  if (!w) return std::unexpected(w.error());
  archivo_->w = std::move(*w);
  return {};
}

resultado_o<void> sumidero::vaciar() {
  if (!archivo_ || !archivo_->w || memoria_.empty()) return {};
  auto r = archivo_->w->escribir(memoria_);
  // Emptied even when the write failed, so the same bytes are never sent twice.
  memoria_.clear();
  return r;
}

resultado_o<void> sumidero::escribir(std::string_view bytes) {
  if (auto r = abrirSiHaceFalta(); !r) return r;
  // Counts bytes accepted, including those still in the buffer.
  escrito_ += bytes.size();
  if (!archivo_ || !archivo_->w) {
    memoria_.append(bytes);
    return {};
  }
  // Small pieces (DER headers) are gathered; large ones go straight out.
  if (bytes.size() >= kPieza / 2) {
    // The buffered bytes precede these, so they must go out first to keep the order.
    if (auto r = vaciar(); !r) return r;
    return archivo_->w->escribir(bytes);
  }
  // Keeps the buffer within kPieza: with 700 KiB waiting, a 400 KiB piece would pass 1024 KiB, so
  // the 700 go out first.
  if (memoria_.size() + bytes.size() > kPieza) {
    if (auto r = vaciar(); !r) return r;
  }
  if (memoria_.capacity() < kPieza) memoria_.reserve(kPieza);
  memoria_.append(bytes);
  return {};
}

void sumidero::reservar(std::uint64_t n) {
  // A sink that streams to a file ignores the hint, because its buffer never needs the whole
  // output.
  if (!archivo_ || (!archivo_->w && !archivo_->abrirNuevo && !archivo_->carpeta))
    memoria_.reserve(static_cast<std::size_t>(memoria_.size() + n));
}

resultado_o<std::string_view> sumidero::escritoEnMemoria() const {
  if (archivo_ && (archivo_->w || archivo_->abrirNuevo || archivo_->carpeta))
    return falla("la salida está en un archivo");
  return std::string_view(memoria_);
}

resultado_o<fs::path> sumidero::rutaEscrita() {
  // Creates the file even if nothing has been written yet, so the returned path exists. It is the
  // temporary path, valid until terminar renames it.
  if (auto r = abrirSiHaceFalta(); !r) return std::unexpected(r.error());
  if (!archivo_ || !archivo_->w) return falla("la salida está en memoria");
  if (auto r = vaciar(); !r) return std::unexpected(r.error());
  return archivo_->temporal;
}

resultado_o<void> sumidero::terminar() {
  if (!archivo_ || archivo_->terminado) return {};
  if (auto r = abrirSiHaceFalta(); !r) return r;
  if (archivo_->w) {
    // Flush, close and rename must follow this order, so that the target's name appears only on a
    // complete file. On a failure here terminado stays false and the destructor removes the
    // temporary.
    if (auto r = vaciar(); !r) return r;
    if (auto r = archivo_->w->cerrar(); !r) return r;
  } else {
    if (auto r = archivo_->crear(archivo_->temporal, memoria_); !r) return r;
    memoria_.clear();
    archivo_->w.reset();
  }
  if (archivo_->carpeta) {
    auto r = archivo_->carpeta->nombrar(archivo_->temporal, archivo_->destino);
    if (!r) archivo_->carpeta->borrar(archivo_->temporal);
    // Set on failure too, as the temporary has already been removed and the destructor must not
    // act again.
    archivo_->terminado = true;
    return r;
  }
  std::error_code ec;
  fs::rename(archivo_->temporal, archivo_->destino, ec);
  if (ec) {
    fs::remove(archivo_->temporal);
    archivo_->terminado = true;
    return falla(formato("rename %s: %s", textoDeRuta(archivo_->destino).c_str(), causa(ec).c_str()));
  }
  archivo_->terminado = true;
  return {};
}

fs::path rutaTemporal(const fs::path& ruta) {
  static std::atomic<unsigned> contador{0};
  std::random_device azar;
  const fs::path carpeta = ruta.has_parent_path() ? ruta.parent_path() : fs::path(".");
  // Short, so that every name the folder admits can still be written.
  return carpeta / formato(".velarta.%08x%04x.tmp", azar(), contador++ & 0xffff);
}

}  // namespace velarta
