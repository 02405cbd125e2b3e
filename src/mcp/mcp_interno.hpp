// What only the connector's own files and its tests need: the fixed texts
// and objects of the protocol.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace velarta {

// The instructions that `initialize` and `server/discover` give the assistant.
extern const char* const kInstrucciones;

// {"type": "text", "text": texto}.
json::valor contenidoDeTexto(std::string texto);

// The "error" member of a response: code, message and, when given, data.
json::valor errorMCP(int codigo, std::string_view mensaje, std::optional<json::valor> datos = std::nullopt);

// serverInfo: name, title, version, websiteUrl.
const json::valor& identidadDelServidor();

// The three tools, each with name, title, description, inputSchema and
// annotations in that order.
const json::valor& listaDeHerramientas();

// The result of `initialize` for the version the client asked for: that one
// when it is one this server speaks, otherwise the latest.
json::valor resultadoInicial(std::string_view pedida);

// The result of `server/discover`, without the server marks.
json::valor resultadoDescubrir();

}  // namespace velarta
