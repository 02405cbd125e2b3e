#include "sistema/raices.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace velarta::sistema {

namespace {

std::string leer(const std::filesystem::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<std::string> raicesDelSistema() {
  const std::filesystem::path carpeta = "/etc/ssl/certs";
  if (auto todo = leer(carpeta / "ca-certificates.crt"); !todo.empty()) return {std::move(todo)};
  std::vector<std::string> r;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(carpeta, ec))
    if (e.is_regular_file(ec)) r.push_back(leer(e.path()));
  return r;
}

}  // namespace velarta::sistema
