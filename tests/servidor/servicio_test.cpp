// The rules of the web service that need no network: the link, the ports,
// the Origin, the session, the refusal count and the replies.
#include "servidor/servicio.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace {

using velarta::error;
using velarta::respuestaDeSede;
using velarta::resultado;

TEST(Enlace, VersionSesionYPuertos) {
  struct caso {
    const char* nombre;
    std::string enlace;
    // The single origin the service is bound to, or empty for none. When it is set, version 3
    // links are refused.
    std::string origen;
    std::string error;  // empty: accepted
    // This field and the ports are compared only when the link is accepted.
    bool antiguo = false;
    std::string puertos = "";
  };
  // A version 3 link may lack both ports and session, and then gets port 63117; version 4 needs a
  // session of at least eight characters. The version is compared whole, so "4x" fails, and an
  // overlong one is cut to eight characters before it appears in the message.
  const caso casos[] = {
      {"4", "afirma://websocket?v=4&ports=2000&idsession=12345678", "", "", false, "2000"},
      {"4.1 con barra", "afirma://websocket/?v=4.1&ports=2000&idsession=12345678", "", "", false, "2000"},
      {"5", "afirma://websocket?v=5&ports=2000&idsession=12345678", "", "versión del protocolo no admitida: \"5\""},
      {"4x", "afirma://websocket?v=4x&ports=2000&idsession=12345678", "", "versión del protocolo no admitida: \"4x\""},
      {"sin v", "afirma://websocket?ports=2000&idsession=12345678", "", "versión del protocolo no admitida: \"\""},
      {"v larga se corta a 8", "afirma://websocket?v=123456789012&idsession=12345678", "",
       "versión del protocolo no admitida: \"12345678\""},
      {"3 sin puertos ni sesión", "afirma://websocket?v=3", "", "", true, "63117"},
      {"3 con puertos", "afirma://websocket?v=3&ports=2001", "", "", true, "2001"},
      {"3 con VELARTA_SOLO", "afirma://websocket?v=3", "https://lexnet.justicia.es",
       "versión del protocolo no admitida: \"3\""},
      {"sesión de 7", "afirma://websocket?v=4&ports=2000&idsession=1234567", "", "falta el identificador de sesión"},
      {"sin sesión", "afirma://websocket?v=4&ports=2000", "", "falta el identificador de sesión"},
      {"otra operación", "afirma://sign?v=4&ports=2000&idsession=12345678", "", "operación no admitida"},
      {"sesión con escape", "afirma://websocket?v=4&ports=2000&idsession=%41BCDEFGH", "", "", false, "2000"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = velarta::leerEnlace(c.enlace, c.origen);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().texto(), c.error);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().texto();
    EXPECT_EQ(r->antiguo, c.antiguo);
    EXPECT_EQ(r->puertos, c.puertos);
  }
  // The escape is decoded before the session is stored: "%41BCDEFGH" has ten characters in the
  // link and becomes the eight of "ABCDEFGH".
  EXPECT_EQ(velarta::leerEnlace("afirma://websocket?v=4&ports=1&idsession=%41BCDEFGH", "")->sesion, "ABCDEFGH");
}

// Entries are validated one at a time, just before they are tried, so a bad entry matters only if
// no earlier port has opened.
TEST(Puertos, EnOrdenHastaElPrimeroQueAbre) {
  struct caso {
    const char* nombre;
    std::string puertos;
    std::vector<std::uint16_t> abren;
    std::string error;  // empty: the first port of `abren` tried
    std::vector<std::uint16_t> probados;
  };
  // With "2000,xx" and 2000 free, the bad entry is never reached; with "2000, 2001" and 2000 busy,
  // the second entry fails because its leading space is kept. The accepted range runs from 1024 to
  // 65535, and an entry is cut to eight characters, so "123456789" is reported as "12345678".
  const caso casos[] = {
      {"uno", "2000", {2000}, "", {2000}},
      {"el segundo abre", "2000,2001", {2001}, "", {2000, 2001}},
      {"el primero abre y el segundo no es número", "2000,xx", {2000}, "", {2000}},
      {"el que no es número va primero", "xx,2000", {2000}, "puerto no válido: \"xx\"", {}},
      {"70000", "70000", {}, "puerto no válido: \"70000\"", {}},
      {"1023", "1023", {}, "puerto no válido: \"1023\"", {}},
      {"1024 y 65535", "1024,65535", {65535}, "", {1024, 65535}},
      {"espacio sin recortar", "2000, 2001", {2001}, "puerto no válido: \" 2001\"", {2000}},
      {"signo", "+2000", {2000}, "puerto no válido: \"+2000\"", {}},
      {"vacío", "", {}, "puerto no válido: \"\"", {}},
      {"entrada larga se corta", "123456789", {}, "puerto no válido: \"12345678\"", {}},
      {"ninguno abre", "2000,2001", {}, "no se ha podido abrir ninguno de los puertos: ocupado 2001", {2000, 2001}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    std::vector<std::uint16_t> probados;
    const auto r = velarta::abrirPrimero(c.puertos, [&](std::uint16_t p) -> velarta::resultado_o<void> {
      // The attempt is recorded before its outcome is decided, so busy ports show up in the list
      // as well.
      probados.push_back(p);
      for (auto a : c.abren) {
        if (a == p) return {};
      }
      // The port in this text tells which failure survives: when 2000 and 2001 are both busy, the
      // final error quotes "ocupado 2001", the last one.
      return velarta::falla("ocupado " + std::to_string(p));
    });
    EXPECT_EQ(probados, c.probados);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().texto();
      // The search stops at the first success, so the returned port must be the last one tried.
      EXPECT_EQ(*r, probados.back());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().texto(), c.error);
    }
  }
}

TEST(Origen, LaReglaDelOrigen) {
  struct caso {
    const char* cabecera;
    bool admitido;
  };
  const caso casos[] = {
      {"https://sede.example", true},
      {"https://sede.example:8443", true},
      {"https://SEDE.example", true},
      {"https://127.0.0.1:9000", true},
      {"https://sede.example/", false},
      {"https://sede.example/ruta", false},
      {"https://sede.example?x", false},
      {"https://sede.example#x", false},
      {"https://ana@sede.example", false},
      {"http://sede.example", false},
      {"HTTPS://sede.example", false},
      {"https://sede example", false},
      {"https://sede.example:84a", false},
      {"https://:8443", false},
      {"https://", false},
      {"https://sede~.example", false},
      {"https://sede%2e.example", false},
      {"", false},
      {"null", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.cabecera);
    EXPECT_EQ(velarta::admite("", c.cabecera), c.admitido);
  }
  // A fixed origin replaces the general rule with an exact comparison: another valid https origin
  // fails, and so does the same host with the default port 443 spelled out.
  EXPECT_TRUE(velarta::admite("https://lexnet.justicia.es", "https://lexnet.justicia.es"));
  EXPECT_FALSE(velarta::admite("https://lexnet.justicia.es", "https://sede.example"));
  EXPECT_FALSE(velarta::admite("https://lexnet.justicia.es", "https://lexnet.justicia.es:443"));
}

TEST(Sesion, LaSesionDeUnMensaje) {
  struct caso {
    const char* mensaje;
    const char* sesion;
  };
  // The value runs from the first "idsession=" to the next "&" or the end, and one closing "@EOF"
  // is removed, so "a@EOF@EOF" gives "a@EOF". The key is found even inside a longer name such as
  // "xidsession", and with two sessions the first wins.
  const caso casos[] = {
      {"echo=-idsession=abcdefgh", "abcdefgh"},
      {"echo=-idsession=abcdefgh@EOF", "abcdefgh"},
      {"afirma://sign?op=sign&idsession=abcdefgh&dat=QQ", "abcdefgh"},
      {"afirma://sign?idsession=abcdefgh@EOF&dat=QQ", "abcdefgh"},
      {"idsession=@EOF", ""},
      {"idsession=EOF", "EOF"},
      {"idsession=a@EOF@EOF", "a@EOF"},
      {"sin sesión", ""},
      {"idsession=uno&idsession=dos", "uno"},
      {"afirma://sign?dat=QUJD==&idsession=abc", "abc"},
      {"afirma://sign?dat=aWRzZXNzaW9u==&xidsession=abc", "abc"},
      {"idsession", ""},
      {"=idsession=a", "a"},
      {"dsession=a", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.mensaje);
    EXPECT_EQ(velarta::sesionDe(c.mensaje), c.sesion);
  }
  // Without the last flag the session must be present and equal; one differing or missing
  // character is enough to fail.
  EXPECT_TRUE(velarta::sesionValida("echo=-idsession=abcdefgh", "abcdefgh", false));
  EXPECT_FALSE(velarta::sesionValida("echo=-idsession=abcdefgi", "abcdefgh", false));
  EXPECT_FALSE(velarta::sesionValida("echo=-idsession=abcdefg", "abcdefgh", false));
  EXPECT_FALSE(velarta::sesionValida("echo=", "abcdefgh", false));
  // With the flag set, a message that carries no session is accepted whatever the expected one is,
  // but a session that does appear must still match.
  EXPECT_TRUE(velarta::sesionValida("echo=", "", true));
  EXPECT_TRUE(velarta::sesionValida("echo=", "abcdefgh", true));
  EXPECT_FALSE(velarta::sesionValida("echo=-idsession=otra", "", true));
}

// A service whose page handler answers from a script and records what the
// log was given.
struct servicioGuionado {
  // The callbacks set in the constructor capture this, so the object has to stay where it was
  // built; a copy would keep writing into the original.
  velarta::servicio s;
  // One entry is consumed per handler call. Taking the front of an empty deque is undefined, so a
  // test must script at least as many replies as messages that reach a handler.
  std::deque<respuestaDeSede> guion;
  // Filled only from inside the handlers, so its size tells how many messages got past the refusal
  // count.
  std::vector<std::string> mensajes;
  std::vector<std::string> anotado;  // "firma HASH" or "error TEXT"
  std::vector<std::string> avisos;
  std::vector<std::string> origenes;  // the origin of each record, in order

  servicioGuionado() {
    // The clock is frozen, which keeps elapsed time out of the results.
    s.ahora = [] { return velarta::instante{}; };
    s.anotar = [this](const std::optional<resultado>& r, const std::optional<error>& e, std::string_view origen) {
      // The error is read whenever there is no result, so a call must bring one of the two.
      anotado.push_back(r ? "firma " + r->Firmado : "error " + e->texto());
      origenes.emplace_back(origen);
    };
    s.sede = [this](std::string_view, std::string_view m, velarta::instante) {
      mensajes.emplace_back(m);
      respuestaDeSede c = guion.front();
      guion.pop_front();
      return c;
    };
    // Both handlers share the script and the message list, so the tests read the same with or
    // without a fixed origin.
    s.solo = [this](std::string_view m, velarta::instante) {
      mensajes.emplace_back(m);
      respuestaDeSede c = guion.front();
      guion.pop_front();
      return c;
    };
    s.v.avisar = [this](std::string_view t) { avisos.emplace_back(t); };
  }
};

// Builds a successful reply with one signature per given hash. The hash lands in Firmado, the
// field the log lines show; the other fields are constant filler.
respuestaDeSede bien(std::string respuesta, std::vector<std::string> firmas = {}) {
  respuestaDeSede c;
  c.respuesta = std::move(respuesta);
  for (auto& f : firmas) c.firmas.push_back(resultado{"CAdES", "d", f, 1});
  return c;
}

// Builds a failed reply with no text and no signatures; a test that needs a signature next to the
// failure adds it afterwards.
respuestaDeSede mal(error e) {
  respuestaDeSede c;
  c.fallo = std::move(e);
  return c;
}

TEST(Responder, TresNegativasSeguidasYLaCuartaNoPregunta) {
  servicioGuionado g;
  for (int i = 0; i < 3; ++i) g.guion.push_back(mal(velarta::cancelado()));
  for (int i = 0; i < 3; ++i) {
    const auto r = velarta::responder(g.s, "https://sede.example", "m" + std::to_string(i));
    EXPECT_EQ(velarta::textoDeRespuesta(g.s.v, r), "CANCEL");
  }
  // No reply is scripted for this message: after three refusals in a row the service must answer
  // CANCEL by itself, without calling the handler.
  const auto cuarta = velarta::responder(g.s, "https://sede.example", "m3");
  EXPECT_EQ(velarta::textoDeRespuesta(g.s.v, cuarta), "CANCEL");
  EXPECT_EQ(g.mensajes, (std::vector<std::string>{"m0", "m1", "m2"}));
  // Three records for four messages, so the automatic refusal leaves no trace in the log.
  EXPECT_EQ(g.anotado, std::vector<std::string>(3, "error https://sede.example: cancelado por el usuario"));
}

TEST(Responder, OtroFalloOUnaFirmaPonenLaCuentaACero) {
  struct caso {
    const char* nombre;
    respuestaDeSede intermedia;
  };
  const caso casos[] = {
      {"una firma", bien("r", {"h"})},
      {"otro fallo", mal(error("no llegan los datos que hay que firmar"))},
      {"cancelado envuelto cuenta", mal(error::envolver("algo: %w", velarta::cancelado()))},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    servicioGuionado g;
    // Two refusals, the case under test, then two more refusals and a success. If the middle reply
    // resets the count it goes 1, 2, 0, 1, 2 and the sixth message gets "fin". If it counts as a
    // refusal the limit is hit at the third message, and the last three get CANCEL with the script
    // untouched.
    g.guion = {mal(velarta::cancelado()), mal(velarta::cancelado()), c.intermedia,
               mal(velarta::cancelado()), mal(velarta::cancelado()), bien("fin")};
    std::vector<std::string> replicas;
    for (int i = 0; i < 6; ++i)
      replicas.push_back(velarta::textoDeRespuesta(g.s.v, velarta::responder(g.s, "https://o", "m")));
    // Wrapping with %w keeps the cause reachable, so es still recognises the cancellation inside
    // "algo: ...", and that case counts as a refusal.
    const bool cuenta = c.intermedia.fallo && c.intermedia.fallo->es(velarta::cancelado());
    EXPECT_EQ(g.mensajes.size(), cuenta ? 3u : 6u);
    EXPECT_EQ(replicas.back(), cuenta ? "CANCEL" : "fin");
  }
}

TEST(Responder, LasRespuestasYElRegistro) {
  struct caso {
    const char* nombre;
    respuestaDeSede c;
    std::string replica;
    std::vector<std::string> anotado;
    std::vector<std::string> avisos;
  };
  // A plain error goes to the page in full after "err-00:=". A private one reaches the page as a
  // generic sentence, while its detail, here a local path, goes to the log and to the user's
  // notice.
  const caso casos[] = {
      {"éxito con dos firmas", bien("R|S", {"a", "b"}), "R|S", {"firma a", "firma b"}, {}},
      {"éxito sin firma", bien("SAVE_OK"), "SAVE_OK", {}, {}},
      {"error",
       mal(error("opciones ilegibles")),
       "err-00:=opciones ilegibles",
       {"error https://o: opciones ilegibles"},
       {}},
      {"privado",
       mal(velarta::privado(error("open /home/ana/x: Permission denied"))),
       "err-00:=no se ha podido completar en este equipo",
       {"error https://o: open /home/ana/x: Permission denied"},
       {"No se ha podido completar: open /home/ana/x: Permission denied"}},
      {"fallo con firma",
       [] {
         // The signature was made before the failure, so it is logged first and the error after
         // it, although the page receives only the error.
         respuestaDeSede c = mal(velarta::privado(error("no se ha podido guardar el archivo: lleno")));
         c.firmas.push_back(resultado{"CAdES", "d", "f", 1});
         return c;
       }(),
       "err-00:=no se ha podido completar en este equipo",
       {"firma f", "error https://o: no se ha podido guardar el archivo: lleno"},
       {"No se ha podido completar: no se ha podido guardar el archivo: lleno"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    servicioGuionado g;
    g.guion = {c.c};
    EXPECT_EQ(velarta::textoDeRespuesta(g.s.v, velarta::responder(g.s, "https://o", "m")), c.replica);
    EXPECT_EQ(g.anotado, c.anotado);
    EXPECT_EQ(g.avisos, c.avisos);
  }
}

// With a fixed origin the refusal limit does not apply: four cancellations in a row are followed
// by a fifth message that still reaches the handler and is signed.
TEST(Responder, UnSoloOrigenNoCuentaNegativasYAnotaUnaVez) {
  servicioGuionado g;
  g.s.origen = "https://lexnet.justicia.es";
  for (int i = 0; i < 4; ++i) g.guion.push_back(mal(velarta::cancelado()));
  g.guion.push_back(bien("C|F", {"h"}));
  for (int i = 0; i < 4; ++i) velarta::responder(g.s, "https://lexnet.justicia.es", "m");
  EXPECT_EQ(*velarta::responder(g.s, "https://lexnet.justicia.es", "m"), "C|F");
  EXPECT_EQ(g.mensajes.size(), 5u);
  // The records lack the origin prefix seen in the tests without a fixed origin, and there is
  // exactly one for each message.
  std::vector<std::string> esperado(4, "error cancelado por el usuario");
  esperado.push_back("firma h");
  EXPECT_EQ(g.anotado, esperado);
}

}  // namespace
