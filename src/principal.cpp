// velarta: the process entry point.
#include <string>
#include <vector>

#include "main.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> argumentos(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto r = velarta::ejecutar(argumentos);
  return velarta::informar(argumentos, r, velarta::escritorio(), stderr);
}
