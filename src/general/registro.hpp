// The signature log, registro.jsonl in the data folder: one JSON line per
// signature made for a web page or an assistant, and on the web road per
// failed, declined or refused request too. Only ever appended; the program
// never reads it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/archivo.hpp"
#include "base/error.hpp"
#include "base/hora.hpp"
#include "base/json.hpp"
#include "general/orden.hpp"

namespace velarta {

// The outcome of one signature, as logged. The members keep the capitalised
// names they are written with, in this order.
struct resultado {
  std::string Formato;     // normalised format: "PAdES", "XAdES", "FacturaE", "CAdES"
  std::string Documento;   // SHA-256 of the data signed, 64 lower-case hex digits
  std::string Firmado;     // SHA-256 of the signed output, the same form
  std::int64_t Bytes = 0;  // length of the data signed
};

// The SHA-256 of `bytes` as 64 lower-case hexadecimal digits: the form of
// Documento and Firmado.
std::string huellaDe(std::string_view bytes);

// The resultado of a signature just made: `firmado` is the output, `o` the
// order that was signed (its format is normalised here on a copy).
resultado anota(std::string_view firmado, const orden& o);
// The same with the SHA-256 of o.datos (32 bytes) already computed.
resultado anota(std::string_view firmado, const orden& o, std::string_view sha256);

// The JSON object of `r`: Formato, Documento, Firmado, Bytes in that order.
json::valor aJSON(const resultado& r);

// The web road's writer: the signature's resultado or none, the error or
// none ("https://sede.example: cancelado por el usuario"), and the page's
// origin (its Origin header) when known, "" otherwise.
using anotadorPagina = std::function<void(const std::optional<resultado>& firma, const std::optional<error>& fallo,
                                          std::string_view origen)>;

// The assistant road's writer: the resultado, the document's full path, and
// whether the signature was made without asking.
using anotadorAsistente = std::function<void(const resultado& firma, std::string_view archivo, bool automatica)>;

// The open log. Each record is appended with one write to a file opened in
// append mode, so records from several tasks never interleave within a line.
// Write failures are ignored: logging never makes an operation fail.
class registro final {
 public:
  // Appends {"error": …, "firma": …, "hora": …, "origen": …}; "error" only
  // with `fallo`, "firma" null without `firma`, "origen" only when not empty.
  void anotarPagina(const std::optional<resultado>& firma, const std::optional<error>& fallo,
                    std::string_view origen = {}) const;

  // Appends {"archivo", "asistente": true, "automatica", "firma", "hora"}.
  void anotarAsistente(const resultado& firma, std::string_view archivo, bool automatica) const;

  // The same writers as callbacks, for the services; they keep their own
  // copy of the log's place.
  anotadorPagina paraPagina() const;
  anotadorAsistente paraAsistente() const;

  const std::filesystem::path& ruta() const { return ruta_; }

 private:
  friend resultado_o<registro> abrirRegistro(const std::filesystem::path& carpetaDatos, const disco& d, reloj hora);
  registro(std::filesystem::path ruta, const disco& d, reloj hora)
      : ruta_(std::move(ruta)), anadir_(d.anadir), hora_(std::move(hora)) {}
  void escribir(const json::valor& linea) const;

  std::filesystem::path ruta_;
  // The file kept open for the service's life; shared by every copy of the
  // writers, and closed when the last goes. Absent when the disco cannot
  // keep one open: then each record is appended by name through anadir_.
  std::shared_ptr<anexo> abierto_;
  std::function<resultado_o<void>(const std::filesystem::path&, std::string_view)> anadir_;
  reloj hora_;
};

// Opens registro.jsonl in the data folder `carpetaDatos` for appending through `d`,
// creating it owner-only (0600) when missing; an existing log is left as it
// is. It stays open while any writer made from it lives (d.abrirAnexo), so
// a log renamed meanwhile keeps every record. Each record's "hora" is read
// from `hora`. Errors: the file system's ("open …/registro.jsonl: Permission
// denied"), and d's refusals of a file that is not the user's own ordinary
// file ("no se escribe en …/registro.jsonl: es de otro usuario").
resultado_o<registro> abrirRegistro(const std::filesystem::path& carpetaDatos, const disco& d, reloj hora);

}  // namespace velarta
