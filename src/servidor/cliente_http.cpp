// One HTTP/1.1 exchange on Boost.Beast over OpenSSL, run on an io_context of
// its own: every step is asynchronous so that one deadline covers the whole
// exchange (Beast's stream timeouts apply only to asynchronous operations),
// and the name lookup, which nothing can interrupt, is waited for only until then.
#include <utility>  // Boost 1.74's coroutine header needs it first under g++ 12

#include "servidor/cliente_http.hpp"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/causas.hpp"
#include "base/texto.hpp"

namespace velarta {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using reloj = std::chrono::steady_clock;

bool esIP(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// The category is looked at before the value, because the same number means different things in
// different categories.
std::string causaDe(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category())
    return causa(std::error_code(ec.value(), std::system_category()));
  if (ec.category() == asio::error::get_netdb_category() || ec.category() == asio::error::get_addrinfo_category())
    return "el nombre no existe o no se puede resolver";
  // What is left, such as TLS or HTTP parsing errors, is told by its number alone.
  return "error de red " + std::to_string(ec.value());
}

// Runs the loop until the operation started by `iniciar` completes.
template <class Iniciar>
boost::system::error_code esperar(asio::io_context& ioc, Iniciar&& iniciar) {
  bool hecho = false;
  // Stays an error if the loop runs out of work before the operation ends.
  boost::system::error_code resultado = asio::error::operation_aborted;
  // Connecting also delivers an endpoint, and reading or writing a byte count; the handler accepts
  // them and keeps only the error. It refers to the local variables above, so it has to run while
  // this function is still waiting.
  iniciar([&](boost::system::error_code ec, auto&&...) {
    resultado = ec;
    hecho = true;
  });
  // Handlers run one at a time on the calling thread, and the loop ends as soon as the awaited one
  // has run.
  while (!hecho && ioc.run_one() > 0) {
  }
  return resultado;
}

// The trust of the HTTPS client: the roots given, loaded once.
class raicesTLS final {
 public:
  explicit raicesTLS(std::function<std::vector<std::string>()> dame) : dame_(std::move(dame)) {}

  void cargar(ssl::context& ctx) {
    // Concurrent first calls wait for a single load. Afterwards `textos_` is only read, so it
    // needs no lock. If `dame_` throws, the flag stays unset and the next exchange tries again.
    std::call_once(una_, [this] {
      if (dame_) textos_ = dame_();
    });
    // The store belongs to `ctx`, which is new in each exchange, so the certificates are parsed
    // and added again every time; only the texts are kept.
    X509_STORE* almacen = SSL_CTX_get_cert_store(ctx.native_handle());
    bool alguna = false;
    for (const auto& t : textos_) {
      // A PEM text may hold several certificates and is read to its end; any other text is taken
      // as one certificate in DER.
      if (t.find("-----BEGIN") != std::string::npos) {
        BIO* b = BIO_new_mem_buf(t.data(), static_cast<int>(t.size()));
        while (X509* x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr)) {
          // The store takes its own reference, so the certificate is released right after. One
          // that cannot be added is skipped without failing the exchange.
          alguna |= X509_STORE_add_cert(almacen, x) == 1;
          X509_free(x);
        }
        BIO_free(b);
      } else {
        const auto* p = reinterpret_cast<const unsigned char*>(t.data());
        if (X509* x = d2i_X509(nullptr, &p, static_cast<long>(t.size()))) {
          alguna |= X509_STORE_add_cert(almacen, x) == 1;
          X509_free(x);
        }
      }
    }
    // The PEM loop always ends with an error in the queue, and a TLS call needs an empty queue to
    // report its own result correctly.
    ERR_clear_error();
    // OpenSSL's default locations are used only when not one certificate was added; a single
    // usable root is enough to rely on the given ones alone.
    if (!alguna) ctx.set_default_verify_paths();
  }

 private:
  std::function<std::vector<std::string>()> dame_;
  std::once_flag una_;
  std::vector<std::string> textos_;
};

// One request and its answer. The object holds the loop, the address and the deadline, and hacer
// drives the steps in order: connect, TLS handshake if the address asks for it, send, read.
class intercambio final {
 public:
  // The time starts counting here, so the lookup, connection, handshake and transfer share one
  // allowance instead of having one each.
  intercambio(std::string_view url, const direccionHTTP& d) : url_(url), d_(d), fin_(reloj::now() + kPlazoHTTP) {}

  resultado_o<std::string> hacer(raicesTLS& raices, std::string_view tipo, std::string_view cuerpo) {
    beast::tcp_stream tcpStream(ioc_);
    // An absolute time, set once: it stays in force for every later operation, also after the
    // stream is moved into the TLS one.
    tcpStream.expires_at(fin_);
    if (auto r = conectar(tcpStream); !r) return std::unexpected(r.error());
    const auto peticion = pedir(tipo, cuerpo);
    if (!d_.tls) return intercambiar(tcpStream, peticion);
    ssl::context ctx(ssl::context::tls_client);
    // Without this the handshake would succeed whatever certificate the server presents.
    ctx.set_verify_mode(ssl::verify_peer);
    raices.cargar(ctx);
    beast::ssl_stream<beast::tcp_stream> tlsStream(std::move(tcpStream), ctx);
    SSL* s = tlsStream.native_handle();
    // A valid chain only shows that some trusted authority issued the certificate; this ties it to
    // the host requested. An IP address is matched against the certificate's addresses and sent
    // without SNI, which admits only names. A name is sent as SNI, so the server can pick its
    // certificate, and then matched.
    if (esIP(d_.host)) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s), d_.host.c_str());
    } else {
      SSL_set_tlsext_host_name(s, d_.host.c_str());
      SSL_set1_host(s, d_.host.c_str());
    }
    const auto ec = esperar(ioc_, [&](auto h) { tlsStream.async_handshake(ssl::stream_base::client, h); });
    if (ec) {
      // Tested first, because a handshake that ran out of time can leave the verification result
      // at OK and would be blamed on the server.
      if (vencido()) return falla(formato("%s: no responde en %d segundos", url_.c_str(), segundos()));
      // When verification is what failed, its own text, such as an expired certificate, says more
      // than the handshake error.
      const long v = SSL_get_verify_result(s);
      const std::string motivo =
          v != X509_V_OK ? X509_verify_cert_error_string(v) : std::string("el servidor no completa el saludo TLS");
      ERR_clear_error();
      return falla(formato("%s: la conexión segura falla (%s)", url_.c_str(), motivo.c_str()));
    }
    return intercambiar(tlsStream, peticion);
  }

 private:
  // Asks the clock instead of an error code, for steps where a late failure may arrive under a
  // different code.
  bool vencido() const { return reloj::now() >= fin_; }
  static int segundos() { return static_cast<int>(kPlazoHTTP.count()); }

  // The name's addresses, by the deadline. The system's lookup
  // (getaddrinfo) cannot be stopped, and waits as long as the system's
  // resolver settings say (tens of seconds with a silent name server): it
  // runs in a thread of its own, left to end alone when the deadline passes.
  resultado_o<tcp::resolver::results_type> resolver() const {
    using resultado = std::pair<boost::system::error_code, tcp::resolver::results_type>;
    // The promise is shared so that it outlives this call: if the deadline passes first, the
    // thread still has somewhere to leave its result.
    auto promesa = std::make_shared<std::promise<resultado>>();
    auto futuro = promesa->get_future();
    try {
      // The thread gets copies of the host and port and a loop of its own, because this object may
      // be gone when the lookup ends.
      std::thread([promesa, host = d_.host, puerto = d_.puerto] {
        asio::io_context propio;
        tcp::resolver r(propio);
        boost::system::error_code ec;
        auto destinos = r.resolve(host, puerto, ec);
        promesa->set_value({ec, std::move(destinos)});
      }).detach();
    } catch (const std::system_error& e) {
      // Reached when the system cannot start another thread.
      return falla(formato("%s: no se encuentra el servidor (%s)", url_.c_str(), causa(e.code()).c_str()));
    }
    if (futuro.wait_until(fin_) != std::future_status::ready)
      return falla(formato("%s: no responde en %d segundos", url_.c_str(), segundos()));
    auto [ec, destinos] = futuro.get();
    if (ec) return falla(formato("%s: no se encuentra el servidor (%s)", url_.c_str(), causaDe(ec).c_str()));
    return destinos;
  }

  resultado_o<void> conectar(beast::tcp_stream& stream) {
    auto resueltos = resolver();
    if (!resueltos) return std::unexpected(resueltos.error());
    const auto destinos = std::move(*resueltos);
    // The addresses are tried in turn until one accepts, all within the same deadline.
    const auto e2 = esperar(ioc_, [&](auto h) { stream.async_connect(destinos, h); });
    if (e2) {
      if (e2 == beast::error::timeout)
        return falla(formato("%s: no responde en %d segundos", url_.c_str(), segundos()));
      return falla(formato("%s: no se puede conectar (%s)", url_.c_str(), causaDe(e2).c_str()));
    }
    return {};
  }

  // An empty `tipo` selects GET, and `cuerpo` is then ignored; any other value makes a POST with
  // that content type.
  http::request<http::string_body> pedir(std::string_view tipo, std::string_view cuerpo) const {
    http::request<http::string_body> req{tipo.empty() ? http::verb::get : http::verb::post, d_.ruta, 11};
    const bool porDefecto = d_.puerto == (d_.tls ? "443" : "80");
    // partirDireccion removed the brackets of an IPv6 address; they return here so its colons are
    // not taken for the port's. Host "::1" with port "8080" gives "[::1]:8080", while "localhost"
    // on its scheme's default port goes without one.
    const std::string host = d_.host.find(':') != std::string::npos ? "[" + d_.host + "]" : d_.host;
    req.set(http::field::host, porDefecto ? host : host + ":" + d_.puerto);
    req.set(http::field::user_agent, "Velarta");
    // The connection serves a single exchange, so the server is told not to keep it open.
    req.set(http::field::connection, "close");
    if (!tipo.empty()) {
      req.set(http::field::content_type, std::string(tipo));
      req.body() = std::string(cuerpo);
    }
    // Works out Content-Length from the body, so it has to come after the body is set.
    req.prepare_payload();
    return req;
  }

  template <class Flujo>
  resultado_o<std::string> intercambiar(Flujo& flujo, const http::request<http::string_body>& req) {
    auto ec = esperar(ioc_, [&](auto h) { http::async_write(flujo, req, h); });
    if (ec) return fallo(ec, "%s: no se puede enviar la petición (%s)");
    // Shared by both reads: body bytes that arrive along with the header wait here for the second
    // one.
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> p;
    p.body_limit(kMaximoRespuestaHTTP);
    // The header first: Boost 1.74's parser, reading eagerly, can drop the
    // body_limit error of a Content-Length when body bytes came in the same
    // read, so the announced length is compared here too.
    const auto demasiado = [&] { return falla(formato("%s: la respuesta es demasiado grande", url_.c_str())); };
    const auto grande = [](const boost::system::error_code& e) {
      return e == http::error::body_limit || e == http::error::buffer_overflow || e == http::error::header_limit;
    };
    ec = esperar(ioc_, [&](auto h) { http::async_read_header(flujo, buffer, p, h); });
    // An answer that announces no length, such as a chunked one, counts as 0 here and is held to
    // the limit while its body is read.
    if (grande(ec) || (!ec && p.content_length().value_or(0) > kMaximoRespuestaHTTP)) return demasiado();
    if (ec) return fallo(ec, "%s: la respuesta no se puede leer (%s)");
    // An answer with no body is complete once its header is, and there is nothing more to wait
    // for.
    if (!p.is_done()) ec = esperar(ioc_, [&](auto h) { http::async_read(flujo, buffer, p, h); });
    if (grande(ec)) return demasiado();
    if (ec) return fallo(ec, "%s: la respuesta no se puede leer (%s)");
    auto res = p.release();
    if (res.body().size() > kMaximoRespuestaHTTP) return demasiado();
    // Only 200 counts as success. Redirects are not followed: a 301 comes back as an error with
    // its number and reason.
    if (res.result() != http::status::ok) {
      const std::string estado = formato("%u %s", res.result_int(), citar(std::string(res.reason()), 60).c_str());
      return falla(formato("%s: responde %s", url_.c_str(), estado.c_str()));
    }
    return std::move(res.body());
  }

  // `plantilla` must have two %s, first the address and then the cause. It is used only when
  // neither the deadline nor a closed connection explains the error.
  std::unexpected<error> fallo(const boost::system::error_code& ec, const char* plantilla) {
    if (ec == beast::error::timeout || vencido())
      return falla(formato("%s: no responde en %d segundos", url_.c_str(), segundos()));
    if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
        ec == asio::ssl::error::stream_truncated)
      return falla(formato("%s: cierra la conexión sin responder", url_.c_str()));
    return falla(formato(plantilla, url_.c_str(), causaDe(ec).c_str()));
  }

  asio::io_context ioc_;
  std::string url_;
  direccionHTTP d_;
  // Measured on the steady clock, so a change of the system's time neither shortens nor extends
  // the wait.
  reloj::time_point fin_;
};

// Refuses control characters, spaces and DEL, since the address goes into the request line and the
// Host header, where a line break or space would change the structure. Bytes from 0x80 up pass,
// thanks to the unsigned type.
bool limpio(std::string_view s) {
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace

resultado_o<direccionHTTP> partirDireccion(std::string_view url) {
  direccionHTTP d;
  std::string_view resto;
  const std::string esquema = minusculas(url.substr(0, 8));
  if (esquema.starts_with("https://")) {
    d.tls = true;
    resto = url.substr(8);
  } else if (esquema.starts_with("http://")) {
    resto = url.substr(7);
  } else {
    return falla(formato("dirección no admitida: %s (solo http:// y https://)", citar(url, 100).c_str()));
  }
  const auto malEscrita = [&] { return falla(formato("dirección mal escrita: %s", citar(url, 100).c_str())); };
  // A fragment is meant for the reader of a page and is not sent to servers, so an address with
  // one is refused instead of trimmed.
  if (!limpio(url) || url.find('#') != std::string_view::npos) return malEscrita();
  const auto barra = resto.find_first_of("/?");
  std::string_view autoridad = resto.substr(0, barra);
  d.ruta = barra == std::string_view::npos ? "/" : std::string(resto.substr(barra));
  if (d.ruta.front() == '?') d.ruta.insert(d.ruta.begin(), '/');
  if (autoridad.find('@') != std::string_view::npos) return malEscrita();
  std::string_view puerto;
  // For "[::1]:8080" the host is "::1", without brackets, and the port "8080". After the closing
  // bracket only a colon or the end is accepted.
  if (autoridad.starts_with("[")) {
    const auto cierre = autoridad.find(']');
    if (cierre == std::string_view::npos) return malEscrita();
    d.host = std::string(autoridad.substr(1, cierre - 1));
    const auto tras = autoridad.substr(cierre + 1);
    if (!tras.empty() && !tras.starts_with(":")) return malEscrita();
    if (!tras.empty()) puerto = tras.substr(1);
  } else {
    const auto dos = autoridad.find(':');
    d.host = std::string(autoridad.substr(0, dos));
    if (dos != std::string_view::npos) puerto = autoridad.substr(dos + 1);
    // A second colon means an IPv6 address without brackets, where the port could not be told
    // apart.
    if (puerto.find(':') != std::string_view::npos) return malEscrita();
  }
  if (d.host.empty()) return malEscrita();
  // Refuses "localhost:", whose colon promises a port that is not there, instead of falling back
  // to the default.
  if (puerto.empty() && autoridad.ends_with(":")) return malEscrita();
  if (!puerto.empty()) {
    // Five digits at most keep the conversion within an int: the largest is 99999, which the range
    // check then refuses.
    if (puerto.size() > 5 || puerto.find_first_not_of("0123456789") != std::string_view::npos) return malEscrita();
    const int n = std::stoi(std::string(puerto));
    if (n < 1 || n > 65535) return malEscrita();
    // Written back from the number to drop leading zeros: "00080" becomes "80", which pedir
    // recognises as the default port of http.
    d.puerto = std::to_string(n);
  } else {
    d.puerto = d.tls ? "443" : "80";
  }
  return d;
}

// Copies of the returned function share one raicesTLS, so the roots are loaded once for all of
// them. Each call has its own loop, connection and deadline.
consultaHTTP clienteHTTP(std::function<std::vector<std::string>()> raices) {
  auto confianza = std::make_shared<raicesTLS>(std::move(raices));
  return [confianza](std::string_view url, std::string_view tipo, std::string_view cuerpo) -> resultado_o<std::string> {
    auto d = partirDireccion(url);
    if (!d) return std::unexpected(d.error());
    intercambio i(url, *d);
    return i.hacer(*confianza, tipo, cuerpo);
  };
}

}  // namespace velarta
