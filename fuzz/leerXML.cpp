// Feeds arbitrary bytes to the XML reader and, when a document comes out, to
// the canonicaliser and the node operations, which walk the whole tree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "xml/c14n.hpp"
#include "xml/xml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  const std::string_view entrada(reinterpret_cast<const char*>(datos), largo);
  (void)velarta::codificacionDe(entrada);
  const auto doc = velarta::leerXML(entrada);
  if (!doc) return 0;
  // Invariants the signer relies on.
  if (doc->crudo.empty() || doc->crudo.front() != '<' || doc->crudo.back() != '>') __builtin_trap();
  if (doc->cierre >= static_cast<long long>(largo)) __builtin_trap();
  if (doc->cierre >= 0 && entrada.substr(static_cast<std::size_t>(doc->cierre), 2) != "</") __builtin_trap();
  const auto entero = velarta::canonico(*doc);
  // The borrowed reading and the piecewise form give the same bytes.
  const auto prestado = velarta::leerXMLPrestado(entrada);
  if (!prestado) __builtin_trap();
  std::string trozos;
  const auto escrito = velarta::escribirCanonico(*prestado, nullptr, [&](std::string_view t) { trozos.append(t); });
  if (escrito.has_value() != entero.has_value()) __builtin_trap();
  if (entero && trozos != *entero) __builtin_trap();
  (void)velarta::canonico(*doc, [](const velarta::nodo& n) { return n.local == "Signature"; });
  (void)velarta::canonico(*doc->raiz);
  const velarta::nodo* hoja = doc->raiz->buscar([](const velarta::nodo& n) { return n.hijos.empty(); });
  if (hoja) {
    (void)hoja->ambito();
    (void)hoja->texto();
    (void)hoja->atributo("Id");
    (void)velarta::canonico(*hoja);
  }
  return 0;
}
