// The JSON-RPC side of the connector: lines in, messages dispatched, one
// response line out per request; the tool calls themselves are in
// herramientas.cpp.
#include "mcp/mcp.hpp"

#include <regex>
#include <new>
#include <system_error>
#include <thread>

#include <openssl/crypto.h>

#include "base/texto.hpp"
#include "base/unicode.hpp"
#include "mcp/mcp_interno.hpp"

namespace velarta {

namespace {

// The line reader: a line ends at LF, a CR before it is dropped, the last
// line may lack its LF. At most kLineaMaxima bytes a line, its end included.
enum class lectura { linea, fin, larga };

lectura leerLinea(std::streambuf& sb, std::string& linea) {
  linea.clear();
  for (;;) {
    const int c = sb.sbumpc();
    if (c == std::char_traits<char>::eof()) {
      if (linea.empty()) return lectura::fin;
      break;
    }
    if (linea.size() + 1 > kLineaMaxima) return lectura::larga;
    if (c == '\n') break;
    linea += static_cast<char>(c);
  }
  if (!linea.empty() && linea.back() == '\r') linea.pop_back();
  return lectura::linea;
}

const std::vector<campoJSON>& camposPeticion() {
  static const std::vector<campoJSON> campos = {{"jsonrpc", tipoJSON::texto},
                                                {"id", tipoJSON::cualquiera},
                                                {"method", tipoJSON::texto},
                                                {"params", tipoJSON::cualquiera}};
  return campos;
}

const std::vector<campoJSON>& camposParametros() {
  static const std::vector<campoJSON> campos = {{"_meta", tipoJSON::mapa},        {"protocolVersion", tipoJSON::texto},
                                                {"clientInfo", tipoJSON::objeto}, {"requestId", tipoJSON::cualquiera},
                                                {"name", tipoJSON::texto},        {"arguments", tipoJSON::cualquiera}};
  return campos;
}

// The members of `params` that can be read, each on its own, into
// `legibles` (which the reader then points into): a notification goes on
// with what was read, so a "requestId" beside a "name" that is not text
// still cancels.
std::optional<lectorJSON> leerLoQueSePueda(const valorJSON& params, valorJSON& legibles) {
  if (!params.is_object()) return std::nullopt;
  legibles = valorJSON::object();
  for (auto m = params.begin(); m != params.end(); ++m) {
    valorJSON uno = valorJSON::object();
    uno[m.key()] = m.value();
    if (lectorJSON::leer(uno, camposParametros())) legibles[m.key()] = m.value();
  }
  auto l = lectorJSON::leer(legibles, camposParametros());
  if (!l) return std::nullopt;
  return std::move(*l);
}

constexpr const char* kClaveVersion = "io.modelcontextprotocol/protocolVersion";

// The -32022 error of a versioned request that asks for another version.
json::valor versionNoAdmitida(const valorJSON& pedida) {
  const std::string texto = pedida.is_string() ? pedida.get<std::string>() : std::string();
  return errorMCP(
      -32022, "Unsupported protocol version",
      json::valor::mapa().con("supported", json::valor::lista({kVersionConMarcas})).con("requested", texto));
}

// Ids are kept as they were written (a number's spelling included), as
// compact JSON text: the key of a running call, and what goes back in its
// response. The reader gives values, not their text, so the text of a
// member is found again in the line, which the reader has already checked.
std::size_t saltarBlancos(std::string_view s, std::size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  return i;
}

std::size_t saltarCadena(std::string_view s, std::size_t i) {
  for (++i; i < s.size() && s[i] != '"'; ++i) {
    if (s[i] == '\\') ++i;
  }
  return i + 1;
}

std::size_t saltarValor(std::string_view s, std::size_t i) {
  if (i < s.size() && s[i] == '"') return saltarCadena(s, i);
  if (i < s.size() && (s[i] == '{' || s[i] == '[')) {
    int nivel = 0;
    while (i < s.size()) {
      if (s[i] == '"') {
        i = saltarCadena(s, i);
        continue;
      }
      if (s[i] == '{' || s[i] == '[') ++nivel;
      if ((s[i] == '}' || s[i] == ']') && --nivel == 0) return i + 1;
      ++i;
    }
    return i;
  }
  while (i < s.size() && std::string_view(",}] \t\r\n").find(s[i]) == std::string_view::npos) ++i;
  return i;
}

// The text of the value of member number `n` of the object written in `texto`.
std::string_view valorEscrito(std::string_view texto, std::size_t n) {
  std::size_t i = saltarBlancos(texto, 0) + 1;  // past "{"
  for (std::size_t k = 0; i < texto.size(); ++k) {
    i = saltarBlancos(texto, saltarCadena(texto, saltarBlancos(texto, i)));
    const std::size_t inicio = saltarBlancos(texto, i + 1);  // past ":"
    const std::size_t fin = saltarValor(texto, inicio);
    if (k == n) return texto.substr(inicio, fin - inicio);
    i = saltarBlancos(texto, fin) + 1;  // past ","
  }
  return {};
}

// `miembro`, a value of the object `objeto` written as `texto`, as compact
// JSON text spelt as written.
std::string textoDe(std::string_view texto, const valorJSON& objeto, const valorJSON* miembro) {
  std::size_t n = 0;
  for (auto m = objeto.begin(); m != objeto.end(); ++m, ++n) {
    if (&*m != miembro) continue;
    if (auto c = json::valor::crudo(valorEscrito(texto, n))) return c->compacto();
    break;
  }
  return miembro->dump();
}

bool esHerramienta(const std::string& nombre) {
  return nombre == "certificado" || nombre == "revisar" || nombre == "firmar" || nombre == "verificar";
}

}  // namespace

contexto::contexto() : n_(std::make_shared<nodo>()) {}

contexto contexto::hijo() const {
  contexto c;
  c.n_->padre = n_;
  return c;
}

void contexto::cancelar() const { n_->marcado = true; }

bool contexto::cancelado() const {
  for (const nodo* n = n_.get(); n != nullptr; n = n->padre.get()) {
    if (n->marcado) return true;
  }
  return false;
}

const error& llamadaCancelada() {
  static const error e("la llamada se ha cancelado");
  return e;
}

std::string enmascarar(std::string_view texto) {
  // ECMAScript over bytes: \b and [0-9] are ASCII-only, as in RE2, so a
  // letter of another script next to the number is a boundary.
  static const std::regex numero(R"(\b([XYZKLM][0-9]{7}|[0-9]{8})-?[A-Z]\b)",
                                 std::regex::ECMAScript | std::regex::icase);
  return std::regex_replace(std::string(texto), numero, "***");
}

json::valor datosMCP(const json::valor& datos) {
  return json::valor::mapa()
      .con("content", json::valor::lista({contenidoDeTexto(datos.sangrado())}))
      .con("structuredContent", datos);
}

json::valor contenidoDeTexto(std::string texto) {
  return json::valor::registro().con("type", "text").con("text", std::move(texto));
}

json::valor errorMCP(int codigo, std::string_view mensaje, std::optional<json::valor> datos) {
  auto e = json::valor::registro().con("code", codigo).con("message", mensaje);
  if (datos) e.con("data", std::move(*datos));
  return e;
}

resultado_o<void> conector::atiende(const contexto& padre, std::istream& entrada) {
  raiz_ = padre.hijo();
  {
    const std::lock_guard<std::mutex> l(tareas_);
    parar_ = false;
  }
  std::streambuf* sb = entrada.rdbuf();
  std::string linea;
  resultado_o<void> fin;
  for (;;) {
    const lectura l = sb == nullptr ? lectura::fin : leerLinea(*sb, linea);
    if (l == lectura::fin) break;
    if (l == lectura::larga) {
      fin = falla("línea de entrada de más de 1 MiB");
      break;
    }
    if (recortarBlancos(linea).empty()) continue;
    try {
      atenderLinea(linea);
    } catch (const std::bad_alloc&) {
      // Lack of memory ends this message, not the connector.
      responder(std::nullopt, false, std::nullopt, errorMCP(kCodigoSinRecursos, kSinRecursos));
    } catch (const std::system_error&) {
      responder(std::nullopt, false, std::nullopt, errorMCP(kCodigoSinRecursos, kSinRecursos));
    }
  }
  // Every call sees the end: those waiting for a thread are dropped, those
  // running are given a moment (a signature being written is finished and
  // logged).
  raiz_.cancelar();
  terminarLlamadas();
  return fin;
}

void conector::atenderLinea(const std::string& linea) {
  // The JSON reader takes a NUL for the end of its input: what follows it
  // would go unread, so a line holding one is no message at all (JSON has
  // no place for a raw NUL).
  const auto v = linea.find('\0') == std::string::npos ? leerJSON(linea) : falla("NUL");  // no es un mensaje
  const auto m = v ? lectorJSON::leer(*v, camposPeticion()) : resultado_o<lectorJSON>(std::unexpected(v.error()));
  if (!m) {
    responder(std::nullopt, false, std::nullopt, errorMCP(-32700, "no es un mensaje JSON-RPC"));
    return;
  }
  std::optional<std::string> id;
  if (m->esta("id")) id = textoDe(linea, *v, m->crudo("id"));
  const valorJSON* params = m->crudo("params");
  reparte(raiz_, id, m->texto("method"), params, params == nullptr ? std::string() : textoDe(linea, *v, params));
}

void conector::reparte(const contexto& ctx, const std::optional<std::string>& id, const std::string& metodo,
                       const valorJSON* params, std::string_view paramsEscritos) {
  std::optional<lectorJSON> p;
  valorJSON legibles;  // what a notification could read of its params
  if (params != nullptr && !params->is_null()) {
    auto l = lectorJSON::leer(*params, camposParametros());
    if (l) {
      p = std::move(*l);
    } else if (id) {
      responder(id, false, std::nullopt, errorMCP(-32602, "parámetros ilegibles"));
      return;
    } else {
      p = leerLoQueSePueda(*params, legibles);
    }
  }
  if (!id) {
    if (metodo != "notifications/cancelled" || !p || !p->esta("requestId")) return;
    const valorJSON* pedida = p->crudo("requestId");
    // Read from `legibles`: the same member of `params` has its text.
    for (auto m = legibles.begin(); legibles.is_object() && m != legibles.end(); ++m) {
      if (&*m == pedida) pedida = &*params->find(m.key());
    }
    const std::string clave = textoDe(paramsEscritos, *params, pedida);
    const std::lock_guard<std::mutex> l(vivas_);
    if (const auto c = enCurso_.find(clave); c != enCurso_.end()) c->second.cancelar();
    return;
  }
  bool marcas = false;
  if (p) {
    const auto meta = p->mapa("_meta");
    if (const auto v = meta.find(kClaveVersion); v != meta.end()) {
      marcas = true;
      if (!v->second->is_string() || v->second->get<std::string>() != kVersionConMarcas) {
        responder(id, false, std::nullopt, versionNoAdmitida(*v->second));
        return;
      }
    }
  }
  if (metodo == "initialize") {
    responder(id, false, resultadoInicial(p ? p->texto("protocolVersion") : std::string()), std::nullopt);
  } else if (metodo == "ping") {
    responder(id, marcas, json::valor::mapa(), std::nullopt);
  } else if (metodo == "tools/list") {
    auto r = json::valor::mapa().con("tools", listaDeHerramientas());
    if (marcas) r.con("ttlMs", 3600000).con("cacheScope", "public");
    responder(id, marcas, std::move(r), std::nullopt);
  } else if (metodo == "server/discover") {
    responder(id, true, resultadoDescubrir(), std::nullopt);
  } else if (metodo == "tools/call") {
    const std::string nombre = p ? p->texto("name") : std::string();
    if (!esHerramienta(nombre)) {
      responder(id, false, std::nullopt, errorMCP(-32602, "herramienta desconocida"));
      return;
    }
    std::optional<valorJSON> argumentos;
    if (p && p->crudo("arguments") != nullptr) argumentos = *p->crudo("arguments");
    const contexto llamada = ctx.hijo();
    {
      const std::lock_guard<std::mutex> l(vivas_);
      enCurso_.insert_or_assign(*id, llamada);
    }
    if (const char* refusal = encolar({llamada, *id, marcas, nombre, std::move(argumentos)})) {
      olvidar(*id, llamada);
      responder(id, false, std::nullopt, errorMCP(kCodigoSinRecursos, refusal));
    }
  } else {
    responder(id, false, std::nullopt, errorMCP(-32601, "método no admitido"));
  }
}

void conector::olvidar(const std::string& id, const contexto& ctx) {
  const std::lock_guard<std::mutex> l(vivas_);
  // A later call may have taken the same id: only this call's entry goes.
  if (const auto c = enCurso_.find(id); c != enCurso_.end() && c->second == ctx) enCurso_.erase(c);
}

const char* conector::encolar(llamadaPendiente p) {
  std::unique_lock<std::mutex> l(tareas_);
  if (parar_) return kSinRecursos;
  if (cola_.size() >= kLlamadasEnEspera) return kDemasiadasLlamadas;
  if (libres_ == 0 && hilos_.size() < kHilosDeLlamadas) {
    try {
      hilos_.emplace_back(&conector::trabajar, this);
    } catch (const std::exception&) {
      // No thread to be had (a thread limit, no memory): the calls wait for
      // the threads there are, or, with none, this one is refused.
      if (hilos_.empty()) return kSinRecursos;
    }
  }
  try {
    cola_.push_back(std::move(p));
  } catch (const std::bad_alloc&) {
    return kSinRecursos;
  }
  hayTrabajo_.notify_one();
  return nullptr;
}

void conector::trabajar() {
  std::unique_lock<std::mutex> l(tareas_);
  for (;;) {
    ++libres_;
    hayTrabajo_.wait(l, [this] { return parar_ || !cola_.empty(); });
    --libres_;
    if (cola_.empty()) break;  // told to stop, nothing left
    llamadaPendiente p = std::move(cola_.front());
    cola_.pop_front();
    ++corriendo_;
    l.unlock();
    ejecutarLlamada(std::move(p));
    // What OpenSSL keeps for this thread goes after each call, as it would
    // with a thread per call: whoever waits for the calls sees it freed.
    OPENSSL_thread_stop();
    l.lock();
    --corriendo_;
    sinTareas_.notify_all();
  }
}

void conector::ejecutarLlamada(llamadaPendiente p) {
  // A call cancelled while it waited for a thread is not run at all.
  std::optional<resultado_o<json::valor>> r;
  if (!p.ctx.cancelado()) {
    try {
      r = llama(p.ctx, p.herramienta, p.argumentos ? &*p.argumentos : nullptr);
    } catch (const std::bad_alloc&) {
      r = falla(kSinRecursos);
    } catch (const std::system_error&) {  // no thread, no lock for a library below
      r = falla(kSinRecursos);
    }
  }
  const bool cancelada = p.ctx.cancelado();
  olvidar(p.id, p.ctx);
  // A cancelled request gets no response, even when its work was done.
  if (cancelada || !r) return;
  try {
    json::valor resultado =
        *r ? **r
           : json::valor::mapa()
                 .con("content", json::valor::lista({contenidoDeTexto(enmascarar(r->error().texto()))}))
                 .con("isError", true);
    responder(p.id, p.marcas, std::move(resultado), std::nullopt);
  } catch (const std::bad_alloc&) {
    responder(p.id, false, std::nullopt, errorMCP(kCodigoSinRecursos, kSinRecursos));
  }
}

void conector::esperar() {
  std::unique_lock<std::mutex> l(tareas_);
  sinTareas_.wait(l, [this] { return corriendo_ == 0 && cola_.empty(); });
}

void conector::terminarLlamadas() {
  std::unique_lock<std::mutex> l(tareas_);
  // Dropped unanswered: their requests are cancelled.
  std::deque<llamadaPendiente> dejadas;
  dejadas.swap(cola_);
  parar_ = true;
  hayTrabajo_.notify_all();
  sinTareas_.wait_for(l, kEsperaAlFinal, [this] { return corriendo_ == 0; });
  if (corriendo_ > 0) return;  // a call stuck in a dialog: see quedanLlamadas
  std::vector<std::thread> hilos;
  hilos.swap(hilos_);
  l.unlock();
  for (auto& h : hilos) h.join();
  for (const auto& p : dejadas) olvidar(p.id, p.ctx);
}

bool conector::quedanLlamadas() {
  const std::lock_guard<std::mutex> l(tareas_);
  return !hilos_.empty();
}

conector::~conector() {
  {
    const std::lock_guard<std::mutex> l(tareas_);
    parar_ = true;
    cola_.clear();
  }
  hayTrabajo_.notify_all();
  for (auto& h : hilos_) {
    if (h.joinable()) h.join();
  }
}

void conector::responder(const std::optional<std::string>& id, bool marcas, const std::optional<json::valor>& resultado,
                         const std::optional<json::valor>& fallo) {
  json::valor idCrudo;
  if (id) {
    auto c = json::valor::crudo(*id);
    if (c) idCrudo = std::move(*c);
  }
  auto respuesta = json::valor::mapa().con("jsonrpc", "2.0").con("id", std::move(idCrudo));
  if (fallo) {
    respuesta.con("error", *fallo);
  } else {
    json::valor r = resultado ? *resultado : json::valor::mapa();
    if (marcas) {
      r.con("resultType", "complete")
          .con("_meta", json::valor::mapa().con("io.modelcontextprotocol/serverInfo", identidadDelServidor()));
    }
    respuesta.con("result", std::move(r));
  }
  std::string linea = respuesta.compacto();
  linea += '\n';
  const std::lock_guard<std::mutex> l(escribe_);
  std::ostream* salida = ajustes.salida;
  if (salida == nullptr) return;
  // A failure to write is not reported: the assistant has gone.
  salida->write(linea.data(), static_cast<std::streamsize>(linea.size()));
  salida->flush();
}

}  // namespace velarta
