/*
 * Reads and writes whole files and makes folders through a `disco`, whose optional functions take
 * over an operation when they are set. Where one is empty, the code falls back to `fuente` or to
 * std::filesystem calls made by path. A new file in a folder goes through `abrirCarpeta`, then
 * `crear` under a temporary name, then `nombrar` for the final one. Failures come back as values,
 * except in `borrar`, which drops them.
 */
#include "base/archivo.hpp"

#include <system_error>

#include "base/causas.hpp"
#include "base/fuente.hpp"

namespace velarta {

namespace fs = std::filesystem;

// Going through char8_t makes the path read the bytes as UTF-8 on every platform; from plain char,
// Windows would apply its code page.
fs::path rutaDeTexto(std::string_view texto) { return fs::path(std::u8string(texto.begin(), texto.end())); }

std::string utf8DeRuta(const fs::path& ruta) {
  const std::u8string u = ruta.u8string();
  return std::string(u.begin(), u.end());
}

resultado_o<std::string> leerArchivo(const fs::path& ruta) {
  auto f = fuente::abrir(ruta);
  if (!f) return std::unexpected(f.error());
  return f->todo();
}

resultado_o<std::string> leerPropio(const disco& d, const fs::path& ruta) {
  return d.leer ? d.leer(ruta, false) : leerArchivo(ruta);
}

resultado_o<std::string> leerDeDatos(const disco& d, const fs::path& ruta) {
  return d.leer ? d.leer(ruta, true) : leerArchivo(ruta);
}

resultado_o<void> escribirArchivo(const disco& d, const fs::path& ruta, std::string_view datos) {
  auto s = sumidero::haciaArchivo(d, ruta);
  if (!s) return std::unexpected(s.error());
  // A failed write returns before `terminar`, so a partial text is never finished.
  if (auto r = s->escribir(datos); !r) return r;
  return s->terminar();
}

// Works from the root down: for /a/b it tests /a, then /a/b. It stops at the first failure and
// leaves the folders already made; an empty path succeeds.
resultado_o<void> crearCarpetas(const disco& d, const fs::path& ruta) {
  fs::path hecho;
  for (const auto& parte : ruta) {
    hecho /= parte;
    if (!hecho.has_relative_path()) continue;  // the root itself
    std::error_code ec;
    // This follows links, so a link to a folder counts as existing. An error in `ec` is not
    // returned: creation is tried and reports its own.
    if (fs::is_directory(hecho, ec)) continue;
    auto creada = d.crearCarpeta(hecho);
    if (!creada) return creada;
  }
  return {};
}

}  // namespace velarta

namespace velarta {

namespace {

std::string textoDe(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

error errorDeRuta(const char* operacion, const fs::path& ruta, const std::error_code& ec) {
  // The parentheses build a std::string first; without them two char pointers would be added.
  return error(operacion + (" " + textoDe(ruta)) + ": " + causa(ec));
}

// An escritor that keeps the bytes and hands them to `disco::crear` at the
// end, for a stand-in without `abrirNuevo`.
class escritorEntero final : public escritor {
 public:
  escritorEntero(decltype(disco::crear) crear, fs::path ruta) : crear_(std::move(crear)), ruta_(std::move(ruta)) {}
  resultado_o<void> escribir(std::string_view datos) override {
    datos_.append(datos);
    return {};
  }
  // The first moment anything reaches `crear_`: a writer dropped before this leaves nothing
  // behind.
  resultado_o<void> cerrar() override { return crear_(ruta_, datos_); }

 private:
  decltype(disco::crear) crear_;
  fs::path ruta_;
  std::string datos_;
};

// The folder of a stand-in, worked by path.
class carpetaPorRuta final : public carpetaAbierta {
 public:
  carpetaPorRuta(disco d, fs::path ruta) : d_(std::move(d)), ruta_(std::move(ruta)) {}
  const fs::path& ruta() const override { return ruta_; }
  resultado_o<bool> ocupado(const fs::path& nombre) const override {
    std::error_code ec;
    // Does not follow links, so a dangling link still occupies its name. Not-found is tested
    // before the general `ec` because a missing name may set `ec` too.
    const auto st = fs::symlink_status(ruta_ / nombre, ec);
    if (ec == std::errc::filename_too_long) return falla(kNombreLargo);
    if (st.type() == fs::file_type::not_found) return false;
    if (ec) return falla(errorDeRuta("stat", ruta_ / nombre, ec));
    return true;
  }
  resultado_o<std::unique_ptr<escritor>> crear(const fs::path& temporal, const fs::path& nombre) override {
    if (d_.abrirNuevo) return d_.abrirNuevo(ruta_ / temporal, nombre);
    return std::unique_ptr<escritor>(std::make_unique<escritorEntero>(d_.crear, ruta_ / temporal));
  }
  resultado_o<void> nombrar(const fs::path& temporal, const fs::path& nombre) override {
    std::error_code ec;
    // A hard link fails if `nombre` exists, where a rename could replace it. On failure the
    // temporary stays for the caller to remove.
    fs::create_hard_link(ruta_ / temporal, ruta_ / nombre, ec);
    if (ec) return falla(errorDeRuta("link", ruta_ / nombre, ec));
    borrar(temporal);
    return {};
  }
  void borrar(const fs::path& temporal) override {
    std::error_code ec;
    fs::remove(ruta_ / temporal, ec);
  }

 private:
  disco d_;
  fs::path ruta_;
};

}  // namespace

resultado_o<documentoLeido> leerDocumento(const disco& d, const fs::path& ruta, std::uint64_t maximo) {
  if (d.leerDocumento) return d.leerDocumento(ruta, maximo);
  std::error_code ec;
  const auto st = fs::symlink_status(ruta, ec);
  if (ec) return falla(errorDeRuta("stat", ruta, ec));
  // A link is refused, being no regular file itself. `ec` is read last, after `file_size` has set
  // it.
  if (!fs::is_regular_file(st) || fs::file_size(ruta, ec) > maximo || ec) return falla(kNoEsDocumento);
  auto f = fuente::abrir(ruta);
  if (!f) return std::unexpected(f.error());
  // Measured again on the opened file, which may have grown since the first test; exactly `maximo`
  // bytes still pass.
  if (f->largo() > maximo) return falla(kNoEsDocumento);
  auto bytes = f->todo();
  if (!bytes) return std::unexpected(bytes.error());
  return documentoLeido{ruta, std::move(*bytes)};
}

resultado_o<std::shared_ptr<carpetaAbierta>> abrirCarpeta(const disco& d, const fs::path& ruta) {
  if (d.abrirCarpeta) return d.abrirCarpeta(ruta);
  std::error_code ec;
  // A link to a folder is refused as not_a_directory, unlike in `crearCarpetas`.
  if (!fs::is_directory(fs::symlink_status(ruta, ec))) {
    return falla(errorDeRuta("open", ruta, ec ? ec : std::make_error_code(std::errc::not_a_directory)));
  }
  return std::shared_ptr<carpetaAbierta>(std::make_shared<carpetaPorRuta>(d, ruta));
}

}  // namespace velarta
