/*
 * Reads the root certificates from disk on each call: the bundle if it has content, otherwise one
 * string per regular file in the folder.
 */
#include "sistema/raices.hpp"

#include <filesystem>
#include <fstream>
#include <algorithm>

namespace velarta::sistema {

namespace {

// In one read: the bundle is some 200 KB, read on every verification.
std::string leer(const std::filesystem::path& ruta) {
  std::ifstream f(ruta, std::ios::binary | std::ios::ate);
  if (!f) return {};
  // Opened at the end, so tellg gives the size; its -1 on failure becomes 0.
  std::string r(static_cast<std::size_t>(std::max<std::streamoff>(f.tellg(), 0)), '\0');
  f.seekg(0);
  f.read(r.data(), static_cast<std::streamsize>(r.size()));
  r.resize(static_cast<std::size_t>(std::max<std::streamsize>(f.gcount(), 0)));
  return r;
}

}  // namespace

std::vector<std::string> raicesDelSistema() {
  const std::filesystem::path carpeta = "/etc/ssl/certs";
  if (auto todo = leer(carpeta / "ca-certificates.crt"); !todo.empty()) return {std::move(todo)};
  std::vector<std::string> r;
  std::error_code ec;
  // With ec, a folder that cannot be opened gives an empty loop, not an exception.
  for (const auto& e : std::filesystem::directory_iterator(carpeta, ec))
    if (e.is_regular_file(ec)) r.push_back(leer(e.path()));
  return r;
}

}  // namespace velarta::sistema
