#include "sistema/cerrojo.hpp"

#include "base/texto.hpp"
#include "sistema/comun_windows.hpp"

namespace velarta::sistema {

namespace {

class cerrojoWindows final : public cerrojo {
 public:
  explicit cerrojoWindows(manija h) : h_(std::move(h)) {}

 private:
  manija h_;  // its close deletes the file
};

}  // namespace

resultado_o<std::unique_ptr<cerrojo>> tomarCerrojo(const std::filesystem::path& ruta) {
  manija h = manijaDe(CreateFileW(ruta.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (h) return std::unique_ptr<cerrojo>(new cerrojoWindows(std::move(h)));
  const DWORD codigo = GetLastError();
  // Open with no sharing by another handle, or deleted with the handle of a
  // holder that is closing it: held either way.
  if (codigo == ERROR_SHARING_VIOLATION || codigo == ERROR_ACCESS_DENIED) return std::unique_ptr<cerrojo>();
  return falla(formato("open %s: %s", utf8De(ruta.native()).c_str(), errorDeWindows(codigo).texto().c_str()));
}

}  // namespace velarta::sistema
