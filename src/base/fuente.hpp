// Where the data of a signature come from and where its result goes, so that
// a file larger than memory is signed in pieces: a source is bytes in memory
// (the web road, whose messages come whole) or a file read piece by piece; a
// sink is bytes in memory or the whole-or-nothing output file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/archivo.hpp"
#include "base/error.hpp"

namespace velarta {

// The text of a file that gave other bytes than it announced, or whose size
// or time changed between the opening and the end of the signature.
inline constexpr const char* kArchivoCambiado = "el archivo ha cambiado mientras se firmaba";

// The bytes to sign. Read through positions, never mapped into memory: a
// file that shrinks while it is read gives kArchivoCambiado, not a crash.
class fuente final {
 public:
  // Bytes in memory, borrowed: they must outlive the fuente.
  static fuente deBytes(std::string_view bytes);
  // The same, with their SHA-256 (32 bytes) already computed by the caller,
  // who showed it to the user and logs it: a signature that digests the
  // bytes with SHA-256 takes it instead of reading them once more.
  static fuente deBytes(std::string_view bytes, std::string sha256);
  // The file `ruta`. A regular file with a size is read in pieces when they
  // are needed; anything else (a pipe, a /proc file, which announces 0 bytes)
  // is read to its end at once and kept in memory. Errors: "read %s: is a
  // directory", "open %s: …" and "read %s: …" with the file system's text.
  static resultado_o<fuente> abrir(const std::filesystem::path& ruta);
  // The same, calling `trasLeer` with the position reached after each piece
  // read from the file, so that a test can change the file between two
  // reads as another process might.
  static resultado_o<fuente> abrir(const std::filesystem::path& ruta, std::function<void(std::uint64_t)> trasLeer);

  fuente(fuente&&) noexcept;
  fuente& operator=(fuente&&) noexcept;
  ~fuente();

  std::uint64_t largo() const { return largo_; }
  // The bytes, when they are in memory.
  std::optional<std::string_view> enMemoria() const;
  // The SHA-256 handed to deBytes, when there is one.
  std::optional<std::string_view> sha256() const;
  // The file's path, when the bytes are read from a file.
  std::optional<std::filesystem::path> ruta() const;

  // Hands the bytes [desde, desde + n) to `pieza`, in order, in pieces of
  // at most 1 MiB (in one piece when in memory). Errors: kArchivoCambiado
  // when the file gives fewer bytes, the first error of `pieza`.
  resultado_o<void> recorrer(std::uint64_t desde, std::uint64_t n,
                             const std::function<resultado_o<void>(std::string_view)>& pieza) const;
  // The bytes [desde, desde + n) as one string (for small parts).
  resultado_o<std::string> leer(std::uint64_t desde, std::uint64_t n) const;
  // Every byte as one string.
  resultado_o<std::string> todo() const;
  // Nothing when a file still has the size and modification time it had
  // when it was opened; kArchivoCambiado otherwise.
  resultado_o<void> comprobar() const;

 private:
  struct archivo;
  fuente() = default;
  std::string propios_;  // what was read at once
  bool enPropios_ = false;
  std::string_view memoria_;  // the bytes in memory, when there is no file
  std::string sha256_;        // their SHA-256, when the caller gave it
  std::unique_ptr<archivo> archivo_;
  std::uint64_t largo_ = 0;
  std::function<void(std::uint64_t)> trasLeer_;
};

// The signed bytes. A file sink writes to a new owner-only file beside the
// target, created through `disco`, which takes the target's name only at
// `terminar`; a sink dropped before that removes it, so a failed signature
// leaves nothing behind.
class sumidero final {
 public:
  static sumidero memoria();
  // The temporary file is created at the first write (or at `terminar`),
  // whose errors are then those of creating it.
  static resultado_o<sumidero> haciaArchivo(const disco& d, const std::filesystem::path& destino);
  // A new file `nombre` (one path element) in the opened folder `carpeta`:
  // written to a temporary name there, and given `nombre` at `terminar` only
  // when no file has taken it meanwhile (then it fails, leaving what has the
  // name as it is: "link %s: ya existe").
  static sumidero enCarpeta(std::shared_ptr<carpetaAbierta> carpeta, const std::filesystem::path& nombre);

  sumidero(sumidero&&) noexcept;
  sumidero& operator=(sumidero&&) noexcept;
  ~sumidero();

  // Appends `bytes`. Errors: the file system's.
  resultado_o<void> escribir(std::string_view bytes);
  // The number of bytes written so far.
  std::uint64_t escrito() const { return escrito_; }
  // A hint: `n` bytes are coming (a memory sink reserves them).
  void reservar(std::uint64_t n);
  // What was written, to read it again before `terminar`: the bytes of a
  // memory sink, or the path of the file, flushed.
  resultado_o<std::string_view> escritoEnMemoria() const;
  resultado_o<std::filesystem::path> rutaEscrita();
  bool esArchivo() const { return static_cast<bool>(archivo_); }
  // A file sink: closes the file and gives it the target's name. Errors:
  // the file system's, "rename %s: …".
  resultado_o<void> terminar();
  // A memory sink: hands the bytes over.
  std::string tomar() { return std::move(memoria_); }

 private:
  struct destino;
  sumidero() = default;
  resultado_o<void> vaciar();
  resultado_o<void> abrirSiHaceFalta();
  std::string memoria_;  // a memory sink's bytes, or a file sink's buffer
  std::unique_ptr<destino> archivo_;
  std::uint64_t escrito_ = 0;
};

// The temporary name beside `ruta` a whole-or-nothing write goes to first
// (the same folder, so the final rename does not cross file systems).
std::filesystem::path rutaTemporal(const std::filesystem::path& ruta);

// The in-memory form of a streaming writer: what `escribir` writes to a
// memory sink, or its error.
template <class Escritor>
resultado_o<std::string> enMemoria(Escritor&& escribir) {
  auto s = sumidero::memoria();
  if (auto r = escribir(s); !r) return std::unexpected(r.error());
  return s.tomar();
}

}  // namespace velarta
