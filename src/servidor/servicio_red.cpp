// The network side of the web road, on Boost.Beast over OpenSSL: the
// listener, each connection's TLS handshake and request checks, and the
// WebSocket message loop. One I/O thread runs every socket; what may block
// (the turn lock, dialogs, signing) runs on a small pool, and its answer is
// posted back, so timers and cancellation keep working while a dialog waits.
#include <utility>  // Boost 1.74's coroutine header needs it first under g++ 12

#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <new>
#include <system_error>

#include "base/texto.hpp"
#include "base/causas.hpp"
#include "servidor/servicio.hpp"

namespace velarta {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// Before a connection has proven its session a message may not make the
// program buffer much; after it, a document in Base64 must fit. A limit, not
// a size: the buffer grows with what has arrived (kTrozo at first, then
// doubling), never with what a frame header claims.
constexpr std::size_t kLimiteInicial = 65536;
constexpr std::size_t kLimiteServido = 104857600;  // 100 MiB
constexpr std::size_t kTrozo = 65536;
// Requests answered by the pool at once: one per connection is the most
// that can wait on the turn lock in normal use (a page opens one or two).
constexpr int kHilosDeTrabajo = 4;
// WebSocket connections of one Origin open at once: a page uses one or two;
// one hostile page gets no more than this many buffers and turns in line.
constexpr int kConexionesPorPagina = 4;
// Connections still in TLS or their request's headers (each for at most the
// header timeout): more are closed at once, so descriptors never run out.
constexpr int kLlegadasALaVez = 64;
// After a failed accept (no descriptors left, say), the wait before the next.
constexpr auto kPausaTrasFallo = std::chrono::milliseconds(100);

// The socket's reads reported as they happen (Beast calls the policy after
// each read from the socket), so a message's time can start at its first
// bytes: the stream gives no other sign that a frame has begun.
class avisoDeLlegada final {
 public:
  std::function<void()> alLlegar;  // on the I/O thread; may be empty

 private:
  friend class beast::rate_policy_access;
  static constexpr std::size_t kTodo = (std::numeric_limits<std::size_t>::max)();
  std::size_t available_read_bytes() const noexcept { return kTodo; }
  std::size_t available_write_bytes() const noexcept { return kTodo; }
  void transfer_read_bytes(std::size_t n) const noexcept {
    if (n > 0 && alLlegar) alLlegar();
  }
  void transfer_write_bytes(std::size_t) const noexcept {}
  void on_timer() const noexcept {}
};

// A message's buffer (a dynamic buffer as Beast reads into): it grows with
// what arrives, through realloc, which moves a large block by remapping its
// pages instead of copying them, so growing a byte at a time costs no more
// than having reserved the whole. Bounded by `maximo`; what is consumed goes.
class bufferMensaje {  // not final: Asio's traits derive from it
 public:
  using const_buffers_type = asio::const_buffer;
  using mutable_buffers_type = asio::mutable_buffer;

  explicit bufferMensaje(std::size_t maximo) : max_(maximo) {}
  ~bufferMensaje() { std::free(p_); }
  bufferMensaje(const bufferMensaje&) = delete;
  bufferMensaje& operator=(const bufferMensaje&) = delete;

  std::size_t size() const noexcept { return fin_ - ini_; }
  std::size_t max_size() const noexcept { return max_; }
  std::size_t capacity() const noexcept { return cap_ - ini_; }
  const_buffers_type data() const noexcept { return {p_ + ini_, size()}; }

  mutable_buffers_type prepare(std::size_t n) {
    if (n > max_ - size()) throw std::length_error("mensaje demasiado largo");  // Beast's buffer_overflow
    if (ini_ > 0) {
      std::memmove(p_, p_ + ini_, size());
      fin_ -= ini_;
      ini_ = 0;
    }
    if (n > cap_ - fin_) {
      // Doubling, so a message costs few calls; fin_ + n <= max_ from the check above.
      const std::size_t nueva = std::min(std::max(fin_ + n, 2 * cap_), max_);
      void* q = std::realloc(p_, nueva);
      if (q == nullptr) throw std::bad_alloc();
      p_ = static_cast<char*>(q);
      cap_ = nueva;
    }
    return {p_ + fin_, n};
  }
  void commit(std::size_t n) noexcept { fin_ = std::min(fin_ + n, cap_); }
  void consume(std::size_t n) noexcept {
    if (n >= size())
      ini_ = fin_ = 0;
    else
      ini_ += n;
  }
  // Gives the memory back (after a large message).
  void soltar() noexcept {
    std::free(p_);
    p_ = nullptr;
    cap_ = ini_ = fin_ = 0;
  }

 private:
  const std::size_t max_;
  char* p_ = nullptr;
  std::size_t cap_ = 0, ini_ = 0, fin_ = 0;
};

using flujoTCP = beast::basic_stream<tcp, asio::any_io_executor, avisoDeLlegada>;
using flujoTLS = beast::ssl_stream<flujoTCP>;

class conversacion;

// One run of the service: the I/O context and everything its handlers share.
class ejecucion final {
 public:
  ejecucion(servicio& s, enlacePagina enlace) : s(s), enlace(std::move(enlace)) {}

  servicio& s;
  const enlacePagina enlace;
  // Before ioc: the connections its handlers still hold when it goes give
  // their places back here.
  std::mutex plazasM_;
  std::map<std::string, int> plazas_;  // open WebSocket connections per Origin
  std::atomic<int> llegadas{0};        // connections before their WebSocket handshake
  asio::io_context ioc{1};
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor aceptor{ioc};
  asio::steady_timer espera{ioc};
  asio::steady_timer pausa{ioc};               // after a failed accept
  asio::thread_pool trabajo{kHilosDeTrabajo};  // after ioc: joined and gone before it
  std::atomic<bool> terminado{false};
  std::atomic<bool> conectado{false};
  std::optional<error> fallo;
  std::list<std::weak_ptr<conversacion>> vivas;  // I/O thread only
  // Why the last connection that was turned away did not get in, for the
  // notice when no page connects (I/O thread only).
  std::string rechazo;

  // Takes one of the Origin's places (kConexionesPorPagina); false when all
  // are taken. `dejarPlaza` gives it back, from any thread.
  bool tomarPlaza(const std::string& origen) {
    const std::lock_guard<std::mutex> l(plazasM_);
    int& n = plazas_[origen];
    if (n >= kConexionesPorPagina) return false;
    ++n;
    return true;
  }
  void dejarPlaza(const std::string& origen) {
    const std::lock_guard<std::mutex> l(plazasM_);
    if (--plazas_[origen] <= 0) plazas_.erase(origen);
  }

  // Ends the run (I/O thread): no more connections, every open one closed,
  // the context stopped. The first call's outcome is kept.
  void terminar(std::optional<error> e);

  // The connected signal: sent without blocking from any thread; only the
  // first one stops the wait for a page.
  void avisarConectado() {
    if (conectado.exchange(true)) return;
    if (s.conectada) s.conectada();
    asio::post(ioc, [this] { espera.cancel(); });
  }

  void aceptar();
};

// Host and port of a Host header; a header without a port, or that does not
// split (too many colons), gives an empty host.
std::string anfitrionDe(std::string_view cabecera) {
  if (cabecera.starts_with('[')) {
    const std::size_t cierre = cabecera.find(']');
    if (cierre == std::string_view::npos || cierre + 1 >= cabecera.size() || cabecera[cierre + 1] != ':') return {};
    return std::string(cabecera.substr(1, cierre - 1));
  }
  const std::size_t dosPuntos = cabecera.find(':');
  if (dosPuntos == std::string_view::npos || cabecera.find(':', dosPuntos + 1) != std::string_view::npos) return {};
  return std::string(cabecera.substr(0, dosPuntos));
}

std::string textoDe(const tcp::endpoint& extremo) {
  return extremo.address().to_string() + ":" + std::to_string(extremo.port());
}

// The text a request gets when the machine cannot give it what it needs:
// the request ends, the service goes on.
error faltaDeRecursos(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) return error("no queda memoria para atender la petición");
  return error("no se ha podido atender la petición: faltan recursos en este equipo");
}

// The WebSocket message loop of one connection, from the handshake on.
class conversacion final : public std::enable_shared_from_this<conversacion> {
 public:
  conversacion(ejecucion& run, flujoTLS&& flujo, std::string origen)
      : run_(run), ws_(std::move(flujo)), origen_(std::move(origen)), plazo_(run.ioc) {}

  // Gives the Origin's place back; an accepted page whose loop was lost to
  // an exception ends the run as if it had closed.
  ~conversacion() {
    run_.dejarPlaza(origen_);
    if (aceptada_ && !run_.terminado) asio::post(run_.ioc, [&run = run_] { run.terminar(std::nullopt); });
  }

  void empezar(http::request<http::string_body> peticion) {
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout plazos{};
    plazos.handshake_timeout = run_.s.cabeceras;
    plazos.idle_timeout = websocket::stream_base::none();  // none once serving
    plazos.keep_alive_pings = false;
    ws_.set_option(plazos);
    ws_.read_message_max(kLimiteInicial);
    // The policy lives inside this object's stream: `this` outlives it.
    beast::get_lowest_layer(ws_).rate_policy().alLlegar = [this] { alLlegarBytes(); };
    // A ping or pong between messages is no message begun: its bytes do not
    // keep the time running (the next bytes start it again).
    ws_.control_callback([this](websocket::frame_type tipo, beast::string_view) {
      if (tipo != websocket::frame_type::close && esperando_ && (vigilando_ ? vigia_.size() : entrada_.size()) == 0) {
        empezado_ = false;
        plazo_.cancel();
      }
    });
    peticion_ = std::move(peticion);
    // Beast checks no Origin of its own: the checks before replace it.
    ws_.async_accept(peticion_, [yo = shared_from_this()](beast::error_code ec) { yo->alAceptar(ec); });
  }

  // Closes the socket without a closing handshake; waiting reads end.
  void cortar() {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

 private:
  void alAceptar(beast::error_code ec) {
    if (ec) return;
    if (run_.terminado) return cortar();
    run_.vivas.push_back(weak_from_this());
    leer();
  }

  // Waits for the next message with no time limit (a page may stay idle);
  // its time starts with its first bytes.
  void leer() {
    esperando_ = true;
    empezado_ = false;
    leerTrozo();
  }

  void leerTrozo() {
    // The room left first; when less than kTrozo remains, as much again as
    // has arrived, so the buffer doubles (asking for more than the room each
    // time would move the whole message at every read).
    const std::size_t libre = entrada_.capacity() - entrada_.size();
    const std::size_t trozo = libre >= kTrozo ? libre : std::max(kTrozo, entrada_.size());
    ws_.async_read_some(entrada_, trozo,
                        [yo = shared_from_this()](beast::error_code ec, std::size_t) { yo->alLeerTrozo(ec); });
  }

  void alLlegarBytes() {
    if (!esperando_ || empezado_) return;
    empezado_ = true;
    plazo_.expires_after(run_.s.mensaje);
    plazo_.async_wait([yo = shared_from_this()](beast::error_code ec) {
      // Too slow: the page sent the start of a message and not the rest.
      if (!ec && yo->esperando_ && yo->empezado_) yo->cortar();
    });
  }

  void alLeerTrozo(beast::error_code ec) {
    if (!ec && !ws_.is_message_done()) return leerTrozo();
    esperando_ = false;
    plazo_.cancel();
    if (ec) return acabar();
    tratar();
  }

  // The message in entrada_. It is read where it lies: the buffer is not
  // touched again until its reply has been sent.
  void tratar() {
    const std::string_view mensaje(static_cast<const char*>(entrada_.data().data()), entrada_.size());
    if (!sesionValida(mensaje, run_.enlace.sesion, run_.enlace.antiguo)) return rechazarSesion();
    ocupado_ = true;
    if (aceptada_ && mensaje.starts_with("echo=")) return escribir("OK");
    asio::post(run_.trabajo, [yo = shared_from_this(), mensaje] { yo->trabajar(mensaje); });
    vigilar();
  }

  // While a request is answered (a question may be on screen) a read stays
  // open, so that a page that goes is noticed at once: its dialogs go with
  // it, read as no. A message that comes meanwhile waits for the reply.
  // Its message, once begun, has the same time to arrive as any other.
  void vigilar() {
    vigilando_ = true;
    esperando_ = true;
    empezado_ = false;
    ws_.async_read(vigia_, [yo = shared_from_this()](beast::error_code ec, std::size_t) {
      yo->vigilando_ = false;
      yo->esperando_ = false;
      yo->plazo_.cancel();
      if (ec) {
        if (yo->admitida_ && yo->run_.s.v.retirar) yo->run_.s.v.retirar();
        return yo->acabar();
      }
      yo->guardado_ = true;
      if (!yo->ocupado_) yo->seguir();
    });
  }

  // After a reply: the message that came while it was made, the watching
  // read (which then reads the next one), or a new read.
  void seguir() {
    ocupado_ = false;
    if (vigilando_) return;
    if (!guardado_) return leer();
    guardado_ = false;
    const std::size_t n = vigia_.size();
    entrada_.commit(asio::buffer_copy(entrada_.prepare(n), vigia_.data()));
    vigia_.consume(n);
    tratar();
  }

  // On the pool: the first-page check and the request, under the turn lock.
  // Lack of memory or threads ends this request with an error, not the process.
  void trabajar(std::string_view mensaje) {
    if (run_.terminado) return;
    try {
      trabajarCon(mensaje);
    } catch (const std::exception& e) {
      const error fallo = faltaDeRecursos(e);
      run_.s.anotar(std::nullopt, error::envolver("%s: %w", fallo, {origen_}), origen_);
      asio::post(run_.ioc, [yo = shared_from_this(), texto = "err-00:=" + fallo.texto()]() mutable {
        yo->escribir(std::move(texto));
      });
    }
  }

  void trabajarCon(std::string_view mensaje) {
    servicio& s = run_.s;
    bool nueva = false;
    if (!aceptada_) {
      std::unique_lock<std::mutex> turno(s.turno);
      if (!s.primera.empty() && s.primera != origen_) {
        turno.unlock();
        s.anotar(std::nullopt, error("conexión rechazada: ya atiende a otra página: " + citar(origen_)), origen_);
        asio::post(run_.ioc, [yo = shared_from_this()] {
          yo->cortar();
          yo->acabar();
        });
        return;
      }
      s.primera = origen_;
      admitida_ = true;
      nueva = true;
      run_.avisarConectado();
    }
    std::string texto = mensaje.starts_with("echo=") ? "OK" : textoDeRespuesta(s.v, responder(s, origen_, mensaje));
    asio::post(run_.ioc, [yo = shared_from_this(), nueva, texto = std::move(texto)]() mutable {
      if (nueva) {
        yo->aceptada_ = true;
        yo->ws_.read_message_max(kLimiteServido);
      }
      yo->escribir(std::move(texto));
    });
  }

  void escribir(std::string texto) {
    // The request is answered: its bytes go, and so does the memory a large
    // one took.
    const bool grande = entrada_.capacity() > kLimiteInicial;
    entrada_.consume(entrada_.size());
    if (grande) entrada_.soltar();
    salida_ = std::move(texto);
    ws_.text(true);
    ws_.async_write(asio::buffer(salida_), [yo = shared_from_this()](beast::error_code ec, std::size_t) {
      yo->salida_ = std::string();
      if (ec) return yo->acabar();
      yo->seguir();
    });
  }

  void rechazarSesion() {
    // The connection closes after this: one record per connection.
    run_.s.anotar(std::nullopt, error("sesión incorrecta"), origen_);
    run_.rechazo = "llegó con la sesión de otro enlace, que atiende otro proceso de Velarta";
    entrada_.consume(entrada_.size());
    salida_ = "err-00:=sesión incorrecta";
    ws_.text(true);
    ws_.async_write(asio::buffer(salida_), [yo = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return yo->acabar();
      yo->ws_.async_close(websocket::close_reason(websocket::close_code::policy_error, "sesión incorrecta"),
                          [yo](beast::error_code) { yo->acabar(); });
    });
  }

  // The loop is over: the connection goes, and with an accepted page the run.
  void acabar() {
    cortar();
    if (aceptada_ || admitida_) run_.terminar(std::nullopt);
  }

  ejecucion& run_;
  websocket::stream<flujoTLS> ws_;
  const std::string origen_;
  http::request<http::string_body> peticion_;
  bufferMensaje entrada_{kLimiteServido + kTrozo};
  beast::flat_buffer vigia_;  // what comes while a request is answered
  std::string salida_;
  asio::steady_timer plazo_;           // for the message whose bytes have begun to arrive
  bool aceptada_ = false;              // I/O thread only
  bool esperando_ = false;             // a read of the next message is pending (I/O thread)
  bool empezado_ = false;              // its first bytes have arrived (I/O thread)
  bool vigilando_ = false;             // I/O thread only: the watching read is open
  bool guardado_ = false;              // I/O thread only: vigia_ holds a message
  bool ocupado_ = false;               // I/O thread only: a reply is being made
  std::atomic<bool> admitida_{false};  // this is the page the service serves
};

// One TLS connection up to its WebSocket handshake: TLS, the request's
// headers within the header timeout, then the Host, Origin and peer checks.
class llegada final : public std::enable_shared_from_this<llegada> {
 public:
  llegada(ejecucion& run, tcp::socket&& socket) : run_(run), flujo_(flujoTCP(std::move(socket)), run.tls) {
    ++run_.llegadas;
  }
  ~llegada() { --run_.llegadas; }

  void empezar() {
    beast::get_lowest_layer(flujo_).expires_after(run_.s.cabeceras);
    flujo_.async_handshake(ssl::stream_base::server, [yo = shared_from_this()](beast::error_code ec) {
      if (ec) {
        // The browser's alert when it does not trust the local certificate.
        const std::string m = ec.message();
        if (m.find("unknown ca") != std::string::npos || m.find("bad certificate") != std::string::npos ||
            m.find("certificate unknown") != std::string::npos) {
          yo->run_.rechazo = "el navegador no acepta el certificado local de Velarta";  // mensaje
        }
        return;
      }
      yo->lector_.emplace();
      yo->lector_->body_limit(kLimiteInicial);
      http::async_read(yo->flujo_, yo->buffer_, *yo->lector_,
                       [yo](beast::error_code ec, std::size_t) { yo->alLeer(ec); });
    });
  }

 private:
  void alLeer(beast::error_code ec) {
    if (ec || run_.terminado) return;
    http::request<http::string_body> peticion = lector_->release();
    const std::string origen(peticion[http::field::origin]);
    servicio& s = run_.s;
    if (anfitrionDe(std::string(peticion[http::field::host])) != "127.0.0.1" || !admite(s.origen, origen)) {
      s.anotar(std::nullopt, error("conexión rechazada: origen " + citar(origen)), origen);
      run_.rechazo = "no se admite su origen " + citar(origen);
      return negar(peticion.version(), "origen no admitido");
    }
    if (run_.enlace.antiguo) {
      beast::error_code e1, e2;
      const auto& socket = beast::get_lowest_layer(flujo_).socket();
      const tcp::endpoint par = socket.remote_endpoint(e1), local = socket.local_endpoint(e2);
      if (e1 || e2 || !s.mismaPersona || !s.mismaPersona(textoDe(par), textoDe(local))) {
        s.anotar(std::nullopt, error("conexión rechazada: no es un programa de este usuario"), origen);
        run_.rechazo = "la conexión no venía de un programa de este usuario";
        return negar(peticion.version(), "usuario no admitido");
      }
    }
    if (!run_.tomarPlaza(origen)) {
      s.anotar(std::nullopt, error("conexión rechazada: demasiadas conexiones a la vez de " + citar(origen)), origen);
      return negar(peticion.version(), "demasiadas conexiones");
    }
    std::shared_ptr<conversacion> c;
    try {
      c = std::make_shared<conversacion>(run_, std::move(flujo_), origen);
    } catch (...) {
      run_.dejarPlaza(origen);
      throw;
    }
    c->empezar(std::move(peticion));
  }

  // HTTP 403 with `motivo` as the body, then the connection is closed.
  void negar(unsigned version, const char* motivo) {
    respuesta_ = http::response<http::string_body>(http::status::forbidden, version);
    respuesta_.set(http::field::content_type, "text/plain; charset=utf-8");
    respuesta_.keep_alive(false);
    respuesta_.body() = motivo;
    respuesta_.prepare_payload();
    http::async_write(flujo_, respuesta_, [yo = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      yo->flujo_.async_shutdown([yo](beast::error_code) {});
    });
  }

  ejecucion& run_;
  flujoTLS flujo_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> lector_;
  http::response<http::string_body> respuesta_;
};

void ejecucion::aceptar() {
  aceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (terminado) return;
    if (ec) {
      // Out of descriptors, say: trying again at once would only spin.
      pausa.expires_after(kPausaTrasFallo);
      pausa.async_wait([this](beast::error_code e) {
        if (!e && !terminado) aceptar();
      });
      return;
    }
    if (llegadas < kLlegadasALaVez) {
      // Replies go out at once: Nagle's wait for an ACK that the peer
      // delays would add 40 ms to a reply written in two segments.
      beast::error_code ignorado;
      socket.set_option(tcp::no_delay(true), ignorado);
      if (s.sinHerencia) s.sinHerencia(static_cast<std::intptr_t>(socket.native_handle()));
      std::make_shared<llegada>(*this, std::move(socket))->empezar();
    }
    aceptar();
  });
}

void ejecucion::terminar(std::optional<error> e) {
  if (terminado.exchange(true)) return;
  fallo = std::move(e);
  beast::error_code ec;
  aceptor.close(ec);
  espera.cancel();
  pausa.cancel();
  for (const auto& v : vivas) {
    if (auto c = v.lock()) c->cortar();
  }
  ioc.stop();
}

resultado_o<void> escuchar(tcp::acceptor& aceptor, std::uint16_t puerto) {
  const tcp::endpoint extremo(asio::ip::make_address_v4("127.0.0.1"), puerto);
  beast::error_code ec;
  aceptor.open(extremo.protocol(), ec);
  if (!ec) aceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) aceptor.bind(extremo, ec);
  if (!ec) aceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) return {};
  beast::error_code cerrado;
  aceptor.close(cerrado);
  return falla(formato("listen tcp 127.0.0.1:%u: %s", static_cast<unsigned>(puerto), causa(ec).c_str()));
}

constexpr const char* kSuitesTLS12 =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-CHACHA20-POLY1305";

// One certificate, TLS 1.2 at the least (RFC 8996 retires 1.0 and 1.1).
resultado_o<void> prepararTLS(ssl::context& tls, const identidadTLS& id) {
  tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                  ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  if (SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION) != 1) {
    return falla("no se puede exigir TLS 1.2");
  }
  // TLS 1.2 with forward secrecy and an AEAD only (no CBC, no SHA-1 MAC);
  // TLS 1.3's suites are all of that kind and stay as OpenSSL has them.
  if (SSL_CTX_set_cipher_list(tls.native_handle(), kSuitesTLS12) != 1) {
    return falla("no se pueden elegir las suites de TLS 1.2");
  }
  beast::error_code ec;
  tls.use_certificate_chain(asio::buffer(id.certificadoPEM), ec);
  if (!ec) tls.use_private_key(asio::buffer(id.clavePEM), ssl::context::pem, ec);
  if (ec) return fallaCon("falta «velarta preparar»: %w", error(causa(ec)));
  return {};
}

}  // namespace

const error& paginaAusente() {
  static const error e("la página no llegó a conectar");  // mensaje
  return e;
}

resultado_o<void> atender(servicio& s, std::string_view enlace) {
  auto e = leerEnlace(enlace, s.origen);
  if (!e) return std::unexpected(e.error());
  std::optional<ejecucion> hecha;
  try {
    hecha.emplace(s, std::move(*e));  // its pool's threads
  } catch (const std::exception& x) {
    return fallaCon("no se puede abrir el servicio: %w", faltaDeRecursos(x));
  }
  ejecucion& run = *hecha;
  auto puerto = abrirPrimero(run.enlace.puertos, [&](std::uint16_t p) { return escuchar(run.aceptor, p); });
  if (!puerto) return std::unexpected(puerto.error());
  if (auto t = prepararTLS(run.tls, s.tls); !t) return t;
  if (s.sinHerencia) s.sinHerencia(static_cast<std::intptr_t>(run.aceptor.native_handle()));
  run.aceptar();
  if (s.abierto) s.abierto(*puerto);
  run.espera.expires_after(s.espera);
  run.espera.async_wait([&run](beast::error_code ec) {
    if (ec || run.conectado) return;
    // What is known of why, for the notice the user reads.
    run.terminar(run.rechazo.empty() ? paginaAusente() : error("la página no llegó a conectar: " + run.rechazo));
  });
  // A handler that runs out of memory takes its connection with it (the
  // handler and what it held are gone); the service goes on.
  for (;;) {
    try {
      run.ioc.run();
      break;
    } catch (const std::exception&) {
    }
  }
  // Requests still on the pool finish (a dialog is answered) before the
  // sockets they hold go with the context.
  run.trabajo.join();
  if (run.fallo) return falla(*run.fallo);
  return {};
}

}  // namespace velarta
