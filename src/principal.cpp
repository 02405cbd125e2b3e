// velarta: the process entry point.
#include <string>
#include <vector>

#include "main.hpp"
#include "windows/sistema.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> argumentos = velarta::sistema::argumentos(argc, argv);
  const auto r = velarta::ejecutar(argumentos);
  return velarta::informar(argumentos, r, velarta::escritorio(), stderr);
}
