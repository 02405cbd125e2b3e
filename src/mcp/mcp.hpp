// The assistant connector: a Model Context Protocol server speaking JSON-RPC
// 2.0, one message a line, on an input and an output stream (the command
// `mcp` gives it standard input and output). It offers three tools: show the
// certificate (`certificado`), explain what a signature would do (`revisar`)
// and sign a document into a new file (`firmar`), which waits for the user's
// yes in a window unless automatic signing covers the paths.
//
// The reading loop answers every method itself, in order; tool calls run on
// a few threads of the connector's own, so `ping`, `tools/list` and
// cancellations are answered while a tool waits for the user.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/archivo.hpp"
#include "base/error.hpp"
#include "base/hora.hpp"
#include "base/json.hpp"
#include "base/leerjson.hpp"
#include "general/entorno.hpp"
#include "general/orden.hpp"
#include "general/registro.hpp"
#include "general/ventanas.hpp"
#include "p12/firmante.hpp"

namespace velarta {

// The one protocol version that a versioned request (one whose "_meta" names
// "io.modelcontextprotocol/protocolVersion") may ask for.
inline constexpr const char* kVersionConMarcas = "2026-07-28";

// A line of input may hold at most this many bytes, its line end included:
// a bound on what one message can make the connector hold.
inline constexpr std::size_t kLineaMaxima = 1 << 20;

// Documents are read whole, no further than their checked size: at most 100 MiB.
inline constexpr std::uintmax_t kDocumentoMaximo = 100u << 20;

// A cancellation mark that a child shares with its parents: a child is
// cancelled when it or any parent is. Copies share the mark.
class contexto final {
 public:
  contexto();
  contexto hijo() const;
  void cancelar() const;
  bool cancelado() const;
  bool operator==(const contexto& otro) const { return n_ == otro.n_; }

 private:
  struct nodo {
    std::atomic<bool> marcado{false};
    std::shared_ptr<const nodo> padre;
  };
  std::shared_ptr<nodo> n_;
};

// The error of a call whose context was cancelled (never sent: a cancelled
// call gets no response).
const error& llamadaCancelada();

// `texto` with every identity number (a DNI: 8 digits and a letter; an
// NIE-style number: X, Y, Z, K, L or M, 7 digits and a letter; an optional
// hyphen before the letter; either case; ASCII word boundaries) as "***".
std::string enmascarar(std::string_view texto);

// A tool's data as a tool result: {"content": [{"type": "text", "text": the
// data indented one space a level}], "structuredContent": the data}.
json::valor datosMCP(const json::valor& datos);

// A checked signing task (see conector::hacerEncargo).
struct encargo {
  orden o;                                  // normalised; the document's bytes, as opened and checked, in o.datos
  std::string ruta;                         // the document actually opened (its final path)
  std::string salida;                       // the new file: its opened folder's path joined with `nombre`
  std::shared_ptr<carpetaAbierta> carpeta;  // the output folder, opened once
  std::filesystem::path nombre;             // the new file's name in it
  std::size_t paginas = 0;                  // pages of a readable PDF; 0 otherwise
};

// At most this many tool calls run at once, each on a thread of the
// connector's own; further calls wait their turn, up to kLlamadasEnEspera,
// and beyond that are refused (kDemasiadasLlamadas): what one assistant can
// make the process hold stays bounded.
inline constexpr std::size_t kHilosDeLlamadas = 8;
inline constexpr std::size_t kLlamadasEnEspera = 256;
inline constexpr int kCodigoSinRecursos = -32000;
inline constexpr const char* kDemasiadasLlamadas =  // mensaje
    "demasiadas llamadas a la vez: espere a que terminen las que están en curso";
inline constexpr const char* kSinRecursos = "faltan memoria o hilos del sistema para atender la llamada";

// At the end of the input, how long the connector waits for running calls
// (a signature being written finishes, logged; the rest see the
// cancellation) before it gives up on them.
inline constexpr std::chrono::seconds kEsperaAlFinal{5};

// What a connector is given: its settings, fixed for its life.
struct ajustesConector {
  std::filesystem::path dir;                                  // the data folder
  ventanas v;                                                 // the dialogs
  std::function<bool()> puede;                                // whether there is a screen on which to ask
  std::function<resultado_o<firmante>(bool dialogo)> cargar;  // the identity
  anotadorAsistente anotar;                                   // the signature log
  std::ostream* salida = nullptr;                             // where responses go
  reloj ahora;                                                // the present
  disco archivos;                                    // owner-only create-if-absent, documents and folders opened once
  reglaDeRutas rutas;                                // local paths of this system
  std::function<std::vector<std::string>()> raices;  // the system's trusted roots, for `verificar`
  consultaHTTP red;                                  // the HTTP client, for level T
};

// Made with std::make_shared: each tool call's task keeps it alive.
class conector final : public std::enable_shared_from_this<conector> {
 public:
  conector() = default;
  explicit conector(ajustesConector a) : ajustes(std::move(a)) {}
  ~conector();
  conector(const conector&) = delete;
  conector& operator=(const conector&) = delete;

  ajustesConector ajustes;

  // Reads `entrada` line by line until its end, handling each message; at
  // the end (or at a line over kLineaMaxima) every tool call is cancelled,
  // those waiting for a thread are dropped, and the running ones are waited
  // for up to kEsperaAlFinal (see `quedanLlamadas`). A stream that fails
  // reads as ended. Error: "línea de entrada de más de 1 MiB".
  resultado_o<void> atiende(const contexto& padre, std::istream& entrada);

  // Handles one decoded message; `id` is the request's id as compact JSON
  // text spelt as written, absent for a notification; `params` is the value
  // of "params" (or nullptr) and `paramsEscritos` its compact text.
  void reparte(const contexto& ctx, const std::optional<std::string>& id, const std::string& metodo,
               const valorJSON* params, std::string_view paramsEscritos);

  // Writes one response line under `escribe`: the result (with the server
  // marks when asked) or the error.
  void responder(const std::optional<std::string>& id, bool marcas, const std::optional<json::valor>& resultado,
                 const std::optional<json::valor>& fallo);

  // Runs one tool: "certificado", "revisar" or "firmar".
  resultado_o<json::valor> llama(const contexto& ctx, std::string_view herramienta, const valorJSON* argumentos);

  // The tool `verificar`: every signature of `documento` (and the signed
  // file `datos` of a detached one), through the path rule, read-only; the
  // report as JSON with identity numbers masked.
  resultado_o<json::valor> verificarDocumento(const valorJSON* argumentos);

  // Checks the arguments of `revisar`/`firmar` and builds the task: the
  // document opened and read once, the output folder opened once.
  resultado_o<encargo> hacerEncargo(const valorJSON* argumentos);

  // Signs the task, asking the user unless `automatica`; holds `turno`.
  resultado_o<json::valor> firma(const contexto& ctx, const encargo& e, bool automatica);

  // Waits until no tool call is running or waiting.
  void esperar();

  // Whether a tool call was still running when `atiende` stopped waiting
  // (stuck in a dialog): its thread is alive, so the process must end
  // without running the destructors of static objects it may still use.
  bool quedanLlamadas();

 private:
  struct llamadaPendiente {
    contexto ctx;
    std::string id;
    bool marcas = false;
    std::string herramienta;
    std::optional<valorJSON> argumentos;
  };
  void atenderLinea(const std::string& linea);
  resultado_o<json::valor> datosDelCertificado();
  json::valor revisar(const encargo& e, bool automatica) const;
  void ejecutarLlamada(llamadaPendiente p);
  void olvidar(const std::string& id, const contexto& ctx);
  // Queues a call for the threads; the text of the refusal (the caller
  // answers it) when the queue is full or no thread can be had, else null.
  const char* encolar(llamadaPendiente p);
  void trabajar();
  void terminarLlamadas();

  std::mutex escribe_;
  std::mutex turno_;
  cuentaDeNegativas negativas_;  // under turno_
  std::mutex vivas_;
  std::map<std::string, contexto> enCurso_;  // under vivas_
  contexto raiz_;

  std::mutex tareas_;  // guards what follows
  std::condition_variable hayTrabajo_;
  std::condition_variable sinTareas_;
  std::deque<llamadaPendiente> cola_;
  std::vector<std::thread> hilos_;
  std::size_t libres_ = 0;     // threads waiting for work
  std::size_t corriendo_ = 0;  // calls being run
  bool parar_ = false;
};

// Page count of a PDF; 0 when it cannot be read.
std::size_t paginasDe(std::string_view datos);

// The whole `mcp` command: opens the signature log of `carpetaDatos` (its error is
// returned), builds the connector from `e`, and serves `entrada`/`salida`
// until the end of the input.
resultado_o<void> conectarAsistente(const entorno& e, const std::filesystem::path& carpetaDatos, std::istream& entrada,
                                    std::ostream& salida);

}  // namespace velarta
