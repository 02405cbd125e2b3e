// Decoding what a web page (or the command line, or sello.properties) sends,
// and encoding the replies to a page.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/archivo.hpp"
#include "base/error.hpp"
#include "general/orden.hpp"

namespace velarta {

// The scheme of the links a web page opens Velarta with.
inline constexpr std::string_view kEsquema = "afirma://";

// The parameters of an "afirma://OPERACION?…" (or "afirma://OPERACION/?…")
// link. Errors: "operación no admitida", "parámetro repetido: %.20q",
// "invalid URL escape %q". The values of dat, properties and ksb64 are kept
// as written; every other value is percent-decoded.
resultado_o<opciones> parametros(std::string_view enlace, std::string_view operacion);
// The same, with the value of dat left where it lies: the map holds no dat,
// and `dat` is set to its value as a view into `enlace` when it is there (a
// document may be tens of megabytes). The same errors, in the same order.
resultado_o<opciones> parametros(std::string_view enlace, std::string_view operacion,
                                 std::optional<std::string_view>& dat);

// A properties text: one "clave=valor" a line, "#" and "!" comments, "\n"
// and "\\" escapes in values, the last repeated key wins. Never fails.
opciones propiedades(std::string_view texto);

// The reply to a page: each item in URL-safe Base64 with padding, joined by "|".
std::string respuesta(const std::vector<std::string_view>& partes);

// Adds to `p` every setting of sello.properties in the data folder that `p`
// does not hold already; an unreadable file is the file system's error (or
// `archivos`' refusal of a file that is not a regular one of the user's own).
resultado_o<void> ponerSello(const std::filesystem::path& carpeta, opciones& p, const disco& archivos = {});

}  // namespace velarta
