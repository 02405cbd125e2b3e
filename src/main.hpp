// The entry point's logic: the data folder, the command dispatch and signing
// a file from the command line.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "error.hpp"
#include "orden.hpp"
#include "windows/preguntar.hpp"

namespace velarta {

inline constexpr const char* kNombre = "Velarta";
inline constexpr const char* kVersion = "0.9.5";

// The per-user data folder: VELARTA_DIR when non-empty, otherwise the
// system's per-user configuration folder joined with "velarta". It is
// created, with every missing parent, owner-only.
resultado_o<std::filesystem::path> carpeta();

// Runs the command the arguments (without the program name) name. Output of
// the command goes to standard output; the caller reports the error.
resultado_o<void> ejecutar(const std::vector<std::string>& argumentos);

// `firmar`/`cofirmar` FORMATO ENTRADA SALIDA [opción=valor …]: signs the input
// file with the identity of the environment and writes the output file.
resultado_o<void> firmarArchivo(const std::filesystem::path& datos, const std::vector<std::string>& argumentos);

// The order the command line asks for, without its data: operation, format,
// algorithm and options (with the stamp settings merged when `sello` says so).
resultado_o<orden> ordenDeArgumentos(const std::filesystem::path& datos, const std::vector<std::string>& argumentos);

// What the process does with the outcome of `ejecutar`: nothing on success;
// otherwise the message box when a browser started it, "velarta: " and the
// text on `err`. Returns the exit status.
int informar(const std::vector<std::string>& argumentos, const resultado_o<void>& r, const ventanas& v,
             std::FILE* err);

// The usage error.
error errorDeUso();

}  // namespace velarta
