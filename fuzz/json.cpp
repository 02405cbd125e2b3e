// The JSON writer against nlohmann's reader: every string, whatever its
// bytes, must come back as the same text with each byte that is not UTF-8
// read as U+FFFD; raw JSON is accepted exactly when it is JSON, and its
// compact and indented forms read back as the same value.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/texto.hpp"

namespace {

void comprobar(bool condicion) {
  if (!condicion) std::abort();
}

void cadenas(std::string_view entrada) {
  const std::string escrito = velarta::json::cadena(entrada);
  for (const char c : escrito) {
    const auto b = static_cast<unsigned char>(c);
    comprobar(b >= 0x20 && c != '<' && c != '>' && c != '&');
  }
  comprobar(escrito.find("\xe2\x80\xa8") == std::string::npos && escrito.find("\xe2\x80\xa9") == std::string::npos);
  std::string esperado;
  for (std::size_t i = 0; i < entrada.size();) {
    std::size_t largo = 1;
    velarta::escribirRuna(esperado, velarta::leerRuna(entrada, i, largo));
    i += largo;
  }
  comprobar(nlohmann::json::parse(escrito).get<std::string>() == esperado);
}

void crudo(std::string_view entrada) {
  auto v = velarta::json::valor::crudo(entrada);
  // nlohmann stops reading at a zero byte; JSON never holds one.
  const bool esJSON = entrada.find('\0') == std::string_view::npos && nlohmann::json::accept(entrada);
  comprobar(v.has_value() == esJSON);
  if (!v) return;
  const auto original = nlohmann::json::parse(entrada);
  comprobar(nlohmann::json::parse(v->compacto()) == original);
  comprobar(nlohmann::json::parse(v->sangrado()) == original);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  const std::string_view entrada(reinterpret_cast<const char*>(datos), largo);
  cadenas(entrada);
  crudo(entrada);
  return 0;
}
