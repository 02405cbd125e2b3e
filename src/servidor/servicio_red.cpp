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
#include <list>

#include "base/texto.hpp"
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
// program buffer much; after it, a document in Base64 must fit.
constexpr std::size_t kLimiteInicial = 65536;
constexpr std::size_t kLimiteServido = 104857600;  // 100 MiB
constexpr std::size_t kHolgura = 65536;            // what one read may bring past a message's end
// Requests answered by the pool at once: one per connection is the most
// that can wait on the turn lock in normal use (a page opens one or two).
constexpr int kHilosDeTrabajo = 4;

class conversacion;

// One run of the service: the I/O context and everything its handlers share.
class ejecucion final {
 public:
  ejecucion(servicio& s, enlacePagina enlace) : s(s), enlace(std::move(enlace)) {}

  servicio& s;
  const enlacePagina enlace;
  asio::io_context ioc{1};
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor aceptor{ioc};
  asio::steady_timer espera{ioc};
  asio::thread_pool trabajo{kHilosDeTrabajo};  // after ioc: joined and gone before it
  std::atomic<bool> terminado{false};
  std::atomic<bool> conectado{false};
  std::optional<error> fallo;
  std::list<std::weak_ptr<conversacion>> vivas;  // I/O thread only
  // Why the last connection that was turned away did not get in, for the
  // notice when no page connects (I/O thread only).
  std::string rechazo;

  // Ends the run (I/O thread): no more connections, every open one closed,
  // the context stopped. The first call's outcome is kept.
  void terminar(std::optional<error> e);

  // The connected signal: sent without blocking from any thread; only the
  // first one stops the wait for a page.
  void avisarConectado() {
    if (!conectado.exchange(true)) asio::post(ioc, [this] { espera.cancel(); });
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

// The WebSocket message loop of one connection, from the handshake on.
class conversacion final : public std::enable_shared_from_this<conversacion> {
 public:
  conversacion(ejecucion& run, beast::ssl_stream<beast::tcp_stream>&& flujo, std::string origen)
      : run_(run), ws_(std::move(flujo)), origen_(std::move(origen)) {}

  void empezar(http::request<http::string_body> peticion) {
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout plazos{};
    plazos.handshake_timeout = run_.s.cabeceras;
    plazos.idle_timeout = websocket::stream_base::none();  // none once serving
    plazos.keep_alive_pings = false;
    ws_.set_option(plazos);
    ws_.read_message_max(kLimiteInicial);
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

  void leer() {
    ws_.async_read(entrada_, [yo = shared_from_this()](beast::error_code ec, std::size_t) { yo->alLeer(ec); });
  }

  void alLeer(beast::error_code ec) {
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
  void vigilar() {
    vigilando_ = true;
    ws_.async_read(vigia_, [yo = shared_from_this()](beast::error_code ec, std::size_t) {
      yo->vigilando_ = false;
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
  void trabajar(std::string_view mensaje) {
    if (run_.terminado) return;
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
    std::string replicaTexto = mensaje.starts_with("echo=") ? "OK" : replica(s.v, responder(s, origen_, mensaje));
    asio::post(run_.ioc, [yo = shared_from_this(), nueva, replicaTexto = std::move(replicaTexto)]() mutable {
      if (nueva) {
        yo->aceptada_ = true;
        yo->ws_.read_message_max(kLimiteServido);
        yo->reservar();
      }
      yo->escribir(std::move(replicaTexto));
    });
  }

  // Room for the largest message at once: untouched pages cost no memory,
  // and a message read into it is never copied to a larger buffer.
  void reservar() {
    entrada_.reserve(kLimiteServido + kHolgura);
  }

  void escribir(std::string texto) {
    // The request is answered: its bytes go, and so does the memory a large
    // one took.
    const bool grande = entrada_.size() > kLimiteInicial;
    entrada_.consume(entrada_.size());
    if (grande) {
      entrada_.shrink_to_fit();
      reservar();
    }
    salida_ = std::move(texto);
    ws_.text(true);
    ws_.async_write(asio::buffer(salida_), [yo = shared_from_this()](beast::error_code ec, std::size_t) {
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
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws_;
  const std::string origen_;
  http::request<http::string_body> peticion_;
  beast::flat_buffer entrada_;
  beast::flat_buffer vigia_;  // what comes while a request is answered
  std::string salida_;
  bool aceptada_ = false;  // I/O thread only
  bool vigilando_ = false;  // I/O thread only: the watching read is open
  bool guardado_ = false;   // I/O thread only: vigia_ holds a message
  bool ocupado_ = false;    // I/O thread only: a reply is being made
  std::atomic<bool> admitida_{false};  // this is the page the service serves
};

// One TLS connection up to its WebSocket handshake: TLS, the request's
// headers within the header timeout, then the Host, Origin and peer checks.
class llegada final : public std::enable_shared_from_this<llegada> {
 public:
  llegada(ejecucion& run, tcp::socket&& socket) : run_(run), flujo_(std::move(socket), run.tls) {}

  void empezar() {
    beast::get_lowest_layer(flujo_).expires_after(run_.s.cabeceras);
    flujo_.async_handshake(ssl::stream_base::server, [yo = shared_from_this()](beast::error_code ec) {
      if (ec) {
        // The browser's alert when it does not trust the local certificate.
        const std::string m = ec.message();
        if (m.find("unknown ca") != std::string::npos || m.find("bad certificate") != std::string::npos ||
            m.find("certificate unknown") != std::string::npos) {
          yo->run_.rechazo = "el navegador no acepta el certificado local de Velarta";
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
    auto c = std::make_shared<conversacion>(run_, std::move(flujo_), origen);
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
  beast::ssl_stream<beast::tcp_stream> flujo_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> lector_;
  http::response<http::string_body> respuesta_;
};

void ejecucion::aceptar() {
  aceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (terminado) return;
    if (!ec) {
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
  return falla(formato("listen tcp 127.0.0.1:%u: %s", static_cast<unsigned>(puerto), ec.message().c_str()));
}

// One certificate, TLS 1.2 at the least (RFC 8996 retires 1.0 and 1.1).
resultado_o<void> prepararTLS(ssl::context& tls, const identidadTLS& id) {
  tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                  ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  if (SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION) != 1) {
    return falla("no se puede exigir TLS 1.2");
  }
  beast::error_code ec;
  tls.use_certificate_chain(asio::buffer(id.certificadoPEM), ec);
  if (!ec) tls.use_private_key(asio::buffer(id.clavePEM), ssl::context::pem, ec);
  if (ec) return fallaCon("falta «velarta preparar»: %w", error(ec.message()));
  return {};
}

}  // namespace

resultado_o<void> atender(servicio& s, std::string_view enlace) {
  auto e = leerEnlace(enlace, s.origen);
  if (!e) return std::unexpected(e.error());
  ejecucion run(s, std::move(*e));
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
    run.terminar(error(run.rechazo.empty() ? std::string("la página no llegó a conectar")
                                           : "la página no llegó a conectar: " + run.rechazo));
  });
  run.ioc.run();
  // Requests still on the pool finish (a dialog is answered) before the
  // sockets they hold go with the context.
  run.trabajo.join();
  if (run.fallo) return falla(*run.fallo);
  return {};
}

}  // namespace velarta
