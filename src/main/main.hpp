// The entry point's logic: the data folder, the command dispatch and signing
// a file from the command line.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "general/entorno.hpp"
#include "general/orden.hpp"

namespace velarta {

inline constexpr const char* kNombre = "Velarta";
inline constexpr const char* kVersion = "0.9.5";

// The per-user data folder: VELARTA_DIR when non-empty, otherwise the
// system's per-user configuration folder joined with "velarta". It is
// created, with every missing parent, owner-only, and refused (the error of
// disco::comprobarCarpeta) when another user owns it or may write in it.
resultado_o<std::filesystem::path> carpeta(const entorno& e);

// Runs the command the arguments (without the program name) name. Output of
// the command goes to standard output; the caller reports the error.
resultado_o<void> ejecutar(const entorno& e, const std::vector<std::string>& argumentos);

// `firmar`/`cofirmar` FORMATO ENTRADA SALIDA [opción=valor …]: signs the input
// file with the identity of the environment and writes the output file.
resultado_o<void> firmarArchivo(const entorno& e, const std::filesystem::path& carpetaDatos,
                                const std::vector<std::string>& argumentos);

// `verificar` ARCHIVO [DATOS] [--json]: checks every signature of the file,
// prints the report; fails with firmaNoValida() or firmaIndeterminada()
// (exit status 2 or 3) when a signature is not valid or cannot be determined.
resultado_o<void> verificarArchivo(const entorno& e, const std::filesystem::path& carpetaDatos,
                                   const std::vector<std::string>& argumentos);

// `ampliar` FIRMA SALIDA nivel=T|LT|LTA [tsa=URL,…] [DATOS]: checks the
// signature with the verifier (refusing one that is not valid), then adds
// what the level needs, keeping every byte the signature had. Level T of
// CAdES today; the rest answers that it is not available yet.
resultado_o<void> ampliarArchivo(const entorno& e, const std::filesystem::path& datos,
                                 const std::vector<std::string>& argumentos);

// The order the command line asks for, without its data: operation, format,
// algorithm and options (with the stamp settings merged when `sello` says so,
// read from the data folder through `archivos`).
resultado_o<orden> ordenDeArgumentos(const std::filesystem::path& carpetaDatos,
                                     const std::vector<std::string>& argumentos, const disco& archivos = {});

// What the process does with the outcome of `ejecutar`: nothing on success;
// otherwise the message box of `e` when a browser started it (not in the
// single-origin mode), "velarta: " and the text on `err`. Returns the exit
// status.
int informar(const entorno& e, const std::vector<std::string>& argumentos, const resultado_o<void>& r,
             std::ostream& err);

// The usage error.
error errorDeUso();

}  // namespace velarta
