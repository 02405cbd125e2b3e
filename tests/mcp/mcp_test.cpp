// The JSON-RPC side of the connector, line in and bytes out: parse errors,
// dispatch, the versioned-request rule, cancellation by id text, the line
// limit, and the masking of identity numbers.
#include "mcp/mcp.hpp"

#include <gtest/gtest.h>

#include <future>
#include <sstream>

#include "base/json.hpp"
#include "mcp/apoyo_mcp.hpp"
#include "mcp/mcp_interno.hpp"

namespace {

// The rule of the system these tests run on, for the paths of their own folder.
velarta::reglaDeRutas rutasDeAqui() {
  // The path rule is handed to the benches that sign files, so the folders they create are judged
  // by the system's own rule.
  return prueba::kPruebasDeWindows ? velarta::reglaWindows() : velarta::reglaPosix();
}

using prueba::banco;
using velarta::enmascarar;

// Appears in two places of the expected output: inside the `_meta` of versioned answers and as
// `serverInfo` in the `initialize` result.
const std::string kIdentidad =
    R"({"name":"velarta","title":"Velarta","version":"0.9.5","websiteUrl":"https://velarta.es/asistentes"})";
// Built from kIdentidad when the program starts, so it must stay below it: constants of one file
// are initialised in the order they are written.
const std::string kMeta = R"("_meta":{"io.modelcontextprotocol/serverInfo":)" + kIdentidad + "}";
// Kept apart from kMeta because result members are expected in alphabetical order, and others such
// as `cacheScope` or `content` fall between `_meta` and `resultType`.
const std::string kTipo = R"("resultType":"complete")";
// Joins the two marks directly, which fits only a result with nothing else in it, such as that of
// ping.
const std::string kMarcas = kMeta + "," + kTipo;
// The id is null even when the refused line holds a readable one: `{"id":1,"method":5}` gets
// exactly this text. It has no line end, so each expectation adds its own.
const std::string kNoJSON =
    R"({"error":{"code":-32700,"message":"no es un mensaje JSON-RPC"},"id":null,"jsonrpc":"2.0"})";
// A bare member without braces, to be placed inside `params` next to others. Its presence there is
// what makes a request versioned.
const std::string kVersionada = R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"})";

// Runs `entrada` through a connector on a closed input (no tool calls
// here: those are cancelled by the end of input) and returns its output.
std::string correr(const std::string& entrada) {
  auto c = std::make_shared<velarta::conector>();
  std::ostringstream out;
  // Sends the responses to memory, so that a test can compare the whole output byte for byte.
  c->ajustes.salida = &out;
  std::istringstream in(entrada);
  // Reaching the end of the input counts as success, also when the last line has no line end.
  // EXPECT is used since a gtest ASSERT cannot stand in a function that returns a value.
  EXPECT_TRUE(c->atiende(velarta::contexto(), in));
  // Pending work is waited for before the text is taken, so nothing can be written after the copy
  // is made.
  c->esperar();
  return out.str();
}

// Each case runs on a fresh connector and compares the complete output, so an empty `salida`
// demands silence, as for blank lines and notifications, even one with bad parameters. Where a
// request has several faults the table also fixes which one wins: an unknown method with a version
// that is not text is answered with -32022, not -32601.
TEST(Conector, RespuestasExactas) {
  // Encoded with the JSON writer under test rather than typed out, so a change in the wording of
  // the instructions does not break the cases; they check where the text goes.
  const std::string instrucciones = velarta::json::cadena(velarta::kInstrucciones);
  const struct {
    const char* nombre;
    // A std::string and not a `const char*`, because two cases hold a NUL byte and need an
    // explicit length. The message is 24 bytes, so two of them with the NUL and the line end make
    // 24 + 1 + 24 + 1 = 50, and one makes 24 + 1 + 1 = 26. If such a message is edited, its length
    // must change too, or the input is cut or read past its literal.
    std::string entrada;
    std::string salida;
  } casos[] = {
      {"línea vacía", "\n", ""},
      {"solo blancos", " \t\r\n", ""},
      {"una lista", "[1]\n", kNoJSON + "\n"},
      {"JSON cortado", "{\n", kNoJSON + "\n"},
      {"datos detrás",
       R"({"id":1,"method":"ping"} x)"
       "\n",
       kNoJSON + "\n"},
      {"method que no es texto",
       R"({"id":1,"method":5})"
       "\n",
       kNoJSON + "\n"},
      {"jsonrpc que no es texto",
       R"({"jsonrpc":2,"id":1,"method":"ping"})"
       "\n",
       kNoJSON + "\n"},
      {"ping",
       R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
       "\n",
       R"({"id":1,"jsonrpc":"2.0","result":{}})"
       "\n"},
      {"ping con CR LF y sin el último LF", "{\"id\":\"a\",\"method\":\"ping\"}\r\n{\"id\":2,\"method\":\"ping\"}",
       "{\"id\":\"a\",\"jsonrpc\":\"2.0\",\"result\":{}}\n{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n"},
      {"id nulo es una petición",
       R"({"id":null,"method":"ping"})"
       "\n",
       R"({"id":null,"jsonrpc":"2.0","result":{}})"
       "\n"},
      {"id compuesto, devuelto compacto",
       R"({"id":[1, {"b":2}],"method":"ping"})"
       "\n",
       R"({"id":[1,{"b":2}],"jsonrpc":"2.0","result":{}})"
       "\n"},
      {"números tal como se escribieron",
       R"({"id": 1E2 ,"method":"ping"})"
       "\n",
       R"({"id":1E2,"jsonrpc":"2.0","result":{}})"
       "\n"},
      {"números grandes",
       R"({"id":123456789012345678901234567890.50,"method":"ping"})"
       "\n",
       R"({"id":123456789012345678901234567890.50,"jsonrpc":"2.0","result":{}})"
       "\n"},
      {"ids repetidos: gana el último",
       R"({"id":"a","ID":[ "b" ],"method":"ping"})"
       "\n",
       R"({"id":["b"],"jsonrpc":"2.0","result":{}})"
       "\n"},
      {"texto con escapes",
       R"({"id":"a\"}\u00e9","method":"ping"})"
       "\n",
       R"({"id":"a\"}\u00e9","jsonrpc":"2.0","result":{}})"
       "\n"},
      {"nombres sin distinguir mayúsculas",
       R"({"ID":3,"Method":"ping"})"
       "\n",
       R"({"id":3,"jsonrpc":"2.0","result":{}})"
       "\n"},
      {"método desconocido",
       R"({"id":1,"method":"resources/list"})"
       "\n",
       R"({"error":{"code":-32601,"message":"método no admitido"},"id":1,"jsonrpc":"2.0"})"
       "\n"},
      {"parámetros que no son objeto",
       R"({"id":1,"method":"ping","params":[1]})"
       "\n",
       R"({"error":{"code":-32602,"message":"parámetros ilegibles"},"id":1,"jsonrpc":"2.0"})"
       "\n"},
      {"parámetros con un miembro de otro tipo",
       R"({"id":1,"method":"initialize","params":{"protocolVersion":5}})"
       "\n",
       R"({"error":{"code":-32602,"message":"parámetros ilegibles"},"id":1,"jsonrpc":"2.0"})"
       "\n"},
      {"parámetros nulos",
       R"({"id":1,"method":"ping","params":null})"
       "\n",
       R"({"id":1,"jsonrpc":"2.0","result":{}})"
       "\n"},
      {"herramienta en otras letras",
       R"({"id":1,"method":"tools/call","params":{"name":"Firmar"}})"
       "\n",
       R"({"error":{"code":-32602,"message":"herramienta desconocida"},"id":1,"jsonrpc":"2.0"})"
       "\n"},
      {"herramienta sin nombre",
       R"({"id":1,"method":"tools/call"})"
       "\n",
       R"({"error":{"code":-32602,"message":"herramienta desconocida"},"id":1,"jsonrpc":"2.0"})"
       "\n"},
      {"notificación desconocida",
       R"({"method":"notifications/initialized"})"
       "\n",
       ""},
      {"cancelación de nada",
       R"({"method":"notifications/cancelled","params":{"requestId":9}})"
       "\n",
       ""},
      {"notificación con parámetros ilegibles",
       R"({"method":"notifications/cancelled","params":[1]})"
       "\n",
       ""},
      // JSON has no raw NUL: what follows one is not ignored, the line is refused.
      {"bytes tras un NUL",
       std::string(R"({"id":1,"method":"ping"})"
                   "\0"
                   R"({"id":2,"method":"ping"})"
                   "\n",
                   50),
       kNoJSON + "\n"},
      {"un NUL tras el mensaje",
       std::string(R"({"id":1,"method":"ping"})"
                   "\0\n",
                   26),
       kNoJSON + "\n"},
      {"initialize 2024-11-05",
       R"({"id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})"
       "\n",
       R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"instructions":)" + instrucciones +
           R"(,"protocolVersion":"2024-11-05","serverInfo":)" + kIdentidad + "}}\n"},
      {"initialize de otra versión",
       R"({"id":1,"method":"initialize","params":{"protocolVersion":"2099-01-01"}})"
       "\n",
       R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"instructions":)" + instrucciones +
           R"(,"protocolVersion":"2025-11-25","serverInfo":)" + kIdentidad + "}}\n"},
      {"ping versionado", R"({"id":1,"method":"ping","params":{)" + kVersionada + "}}\n",
       R"({"id":1,"jsonrpc":"2.0","result":{)" + kMarcas + "}}\n"},
      {"ping de otra versión",
       R"({"id":1,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-06-18"}}})"
       "\n",
       R"({"error":{"code":-32022,"message":"Unsupported protocol version","data":{"requested":"2025-06-18","supported":["2026-07-28"]}},"id":1,"jsonrpc":"2.0"})"
       "\n"},
      {"versión que no es texto",
       R"({"id":1,"method":"nada","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":20260728}}})"
       "\n",
       R"({"error":{"code":-32022,"message":"Unsupported protocol version","data":{"requested":"","supported":["2026-07-28"]}},"id":1,"jsonrpc":"2.0"})"
       "\n"},
      {"initialize versionado no lleva marcas", R"({"id":1,"method":"initialize","params":{)" + kVersionada + "}}\n",
       R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"instructions":)" + instrucciones +
           R"(,"protocolVersion":"2025-11-25","serverInfo":)" + kIdentidad + "}}\n"},
      {"server/discover",
       R"({"id":1,"method":"server/discover"})"
       "\n",
       R"({"id":1,"jsonrpc":"2.0","result":{)" + kMeta +
           R"(,"cacheScope":"public","capabilities":{"tools":{}},"instructions":)" + instrucciones + "," + kTipo +
           R"(,"supportedVersions":["2026-07-28"],"ttlMs":3600000}})"
           "\n"},
      {"escapes de HTML",
       R"({"id":"<&>","method":"ping"})"
       "\n",
       R"({"id":"\u003c\u0026\u003e","jsonrpc":"2.0","result":{}})"
       "\n"},
  };
  for (const auto& c : casos) {
    // Names the case in a failure message; without it a mismatch in the loop would only show the
    // shared line.
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(correr(c.entrada), c.salida);
  }
}

TEST(Conector, ListaDeHerramientasCompactaYConMarcasSiEsVersionada) {
  // Taken from the function itself, so the first two comparisons check only what surrounds the
  // list. The checks on its start, middle and end are what tie its contents to fixed bytes.
  const std::string lista = velarta::listaDeHerramientas().compacto();
  EXPECT_EQ(correr(R"({"id":1,"method":"tools/list"})"
                   "\n"),
            R"({"id":1,"jsonrpc":"2.0","result":{"tools":)" + lista + "}}\n");
  // The versioned answer gains the two marks and also `cacheScope` and `ttlMs`. Alphabetical order
  // puts `tools` after `resultType` and before `ttlMs`, hence the split pieces.
  EXPECT_EQ(correr(R"({"id":1,"method":"tools/list","params":{)" + kVersionada + "}}\n"),
            R"({"id":1,"jsonrpc":"2.0","result":{)" + kMeta + R"(,"cacheScope":"public",)" + kTipo + R"(,"tools":)" +
                lista +
                R"(,"ttlMs":3600000}})"
                "\n");
  // The fixed list, byte for byte where it starts and ends.
  EXPECT_TRUE(lista.starts_with(
      R"([{"name":"certificado","title":"Certificado que se usará","description":"Dice con qué certificado se firmará, quién lo emite, cuándo caduca y dónde se guarda (archivo, base de datos de certificados o tarjeta). No firma nada.","inputSchema":{"type":"object","additionalProperties":false},"annotations":{"readOnlyHint":true,"openWorldHint":false}},{"name":"revisar",)"));
  // The entry just before `verificar` must be declared as not read-only, destructive and not
  // repeatable. Clients can read these hints, so losing one would change what they are told about
  // the tool.
  EXPECT_NE(
      lista.find(
          R"("annotations":{"readOnlyHint":false,"destructiveHint":true,"idempotentHint":false,"openWorldHint":false}},{"name":"verificar",)"),
      std::string::npos);
  EXPECT_TRUE(lista.ends_with(R"("annotations":{"readOnlyHint":true,"openWorldHint":false}}])"));
}

TEST(Conector, LineaDeUnMiB) {
  // 1 MiB with the line end: still read (and refused as JSON).
  auto c = std::make_shared<velarta::conector>();
  // One connector and one stream serve the three inputs, so the test also shows that `atiende` can
  // be called again after it has ended with an error.
  std::ostringstream out;
  c->ajustes.salida = &out;
  // The limit counts the line end: kLineaMaxima - 3 blanks, two brackets and the LF give exactly
  // kLineaMaxima bytes. The brackets matter, since a line of blanks alone gets no answer and could
  // not be told from one that was dropped.
  std::istringstream bien(std::string(velarta::kLineaMaxima - 3, ' ') + "[]\n");
  EXPECT_TRUE(c->atiende(velarta::contexto(), bien));
  EXPECT_EQ(out.str(), kNoJSON + "\n");
  // One byte more ends the loop with the reader's error; what follows is not read.
  std::istringstream larga(std::string(velarta::kLineaMaxima - 2, ' ') + "[]\n" +
                           R"({"id":1,"method":"ping"})"
                           "\n");
  // Empties the text left by the previous input; otherwise the check for no output would see the
  // earlier refusal.
  out.str("");
  const auto r = c->atiende(velarta::contexto(), larga);
  // ASSERT stops here on success, as there would be no error to read in the next check.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto(), "línea de entrada de más de 1 MiB");
  // Empty output covers two things: the long line gets no JSON-RPC error, and the ping behind it
  // is not answered.
  EXPECT_EQ(out.str(), "");
  // The last line may fill the whole MiB when it has no line end.
  std::istringstream ultima(std::string(velarta::kLineaMaxima - 2, ' ') + "[]");
  // Here the content itself takes kLineaMaxima bytes, one more than in the first input, but no LF
  // follows, so the total is the same.
  out.str("");
  EXPECT_TRUE(c->atiende(velarta::contexto(), ultima));
  EXPECT_EQ(out.str(), kNoJSON + "\n");
}

// Two forms are masked, in either letter case: eight digits and a letter, or X, Y or K with seven
// digits and a letter, each with an optional hyphen before the last letter. The form alone
// decides. The control letter for X1234567 is L (1234567 mod 23 is 19), yet `x1234567-a` is masked
// too. The surrounding text must stay as it was.
TEST(Mascara, NumerosDeIdentidad) {
  const struct {
    const char* entrada;
    const char* salida;
  } casos[] = {
      {"DNI 12345678Z de Ana", "DNI *** de Ana"},
      {"x1234567-a", "***"},
      {"NIE Y1234567X, K7654321-b", "NIE ***, ***"},
      {"12345678-z", "***"},
      {"123456789Z", "123456789Z"},    // nine digits: no boundary after eight
      {"A12345678Z", "A12345678Z"},    // a letter before: no boundary
      {"12345678Z9", "12345678Z9"},    // a digit after
      {"12345678_Z", "12345678_Z"},    // "_" is a word character
      {"é12345678Zé", "é***é"},        // non-ASCII letters are not word characters
      {"W1234567X", "W1234567X"},      // W is not an NIE letter
      {"1234567X", "1234567X"},        // seven digits alone
      {"12345678ñ", "12345678ñ"},      // the letter is ASCII
      {"12345678--Z", "12345678--Z"},  // one hyphen at most
      {"", ""},
  };
  for (const auto& c : casos) {
    // The input itself serves as the label of the case.
    SCOPED_TRACE(c.entrada);
    EXPECT_EQ(enmascarar(c.entrada), c.salida);
  }
}

TEST(DatosMCP, TextoSangradoYContenidoEstructurado) {
  // `b` is added before `a` on purpose: both forms of the output must list `a` first, whatever the
  // order of insertion.
  const auto datos = velarta::json::valor::mapa().con("b", 1).con("a", velarta::json::valor::mapa().con("c", true));
  // The same data goes out twice: as text indented by one space per level, whose line breaks and
  // quotes are escaped inside the JSON string, and as a compact object under `structuredContent`.
  EXPECT_EQ(velarta::datosMCP(datos).compacto(),
            R"({"content":[{"type":"text","text":"{\n \"a\": {\n  \"c\": true\n },\n \"b\": 1\n}"}],)"
            R"("structuredContent":{"a":{"c":true},"b":1}})");
}

// A tool call whose arguments are refused answers with the masked error; the
// same id written another way does not cancel it.
TEST(Conector, ErrorDeHerramientaEnmascarado) {
  banco b;
  // The id is passed as JSON text, so "7" here is the number 7 in the message; a text id would
  // need its own quotes.
  b.enviar(prueba::llamada("7", "revisar", R"({"documento":"/no/existe/12345678Z.pdf"})"));
  const auto r = b.respuestas(1);
  ASSERT_EQ(r.size(), 1u);
  // The number is masked inside a path, since the slash before it and the dot after it are both
  // word boundaries. The failure travels as a result with `isError`, not as a JSON-RPC error,
  // which is what an unknown tool name gets.
  EXPECT_EQ(r[0], R"({"id":7,"jsonrpc":"2.0","result":{"content":[{"type":"text","text":"no se ha podido leer el )"
                  R"(documento: lstat /no/existe/***.pdf: no existe ese archivo ni esa carpeta"}],"isError":true}})");
}

TEST(Conector, ErrorDeHerramientaVersionadoLlevaMarcas) {
  banco b;
  // The version goes in `params` beside `name` and `arguments`, not inside the arguments. The
  // unknown argument `x` is what makes the tool refuse.
  b.enviar(R"({"id":"v","method":"tools/call","params":{"name":"revisar","arguments":{"x":1},)" + kVersionada + "}}");
  const auto r = b.respuestas(1);
  ASSERT_EQ(r.size(), 1u);
  // A failed tool call is still a complete result, so it carries both marks, with `content` and
  // `isError` sorted between them.
  EXPECT_EQ(r[0], R"({"id":"v","jsonrpc":"2.0","result":{)" + kMeta +
                      R"(,"content":[{"type":"text","text":"argumentos no válidos: solo documento, salida, formato, )"
                      R"(cofirmar y sello"}],"isError":true,)" +
                      kTipo + "}}");
}

// A call waiting on the dialog: ping is answered meanwhile; a cancellation
// naming it by another JSON text ("5" for 5, 100 for 1E2) does nothing; the
// same text cancels it and it gets no response, although the user said yes.
void cancelarPorTexto(const std::string& id, const std::string& otro, std::string cancelacion = "") {
  // The default cancellation has a blank on each side of the id, so `{"requestId": 5 }` has to
  // match a call sent with `5`: blanks around the value are not part of its text.
  if (cancelacion.empty()) cancelacion = R"({"requestId": )" + id + " }";
  banco b("firma.p12", rutasDeAqui());
  prueba::escribir(b.t / "a.txt", "hola");
  // Guards the two flags below, which are shared by the test and the dialog callback.
  std::mutex m;
  std::condition_variable cv;
  bool preguntado = false, soltar = false;
  // Stands in for the user: it reports that the question was asked, then holds the call until the
  // test sets `soltar`, and answers yes.
  b.responder = [&](std::string_view) {
    std::unique_lock<std::mutex> l(m);
    preguntado = true;
    cv.notify_all();
    // The predicate makes the wait hold through spurious wake-ups and return at once if `soltar`
    // is already set.
    cv.wait(l, [&] { return soltar; });
    return true;
  };
  // The id is inserted exactly as given, so `1E2` reaches the connector in that spelling. The path
  // goes through the JSON writer because a Windows path has backslashes that need escaping.
  b.enviar(prueba::llamada(id, "firmar", R"({"documento":)" + velarta::json::cadena((b.t / "a.txt").string()) + "}"));
  {
    std::unique_lock<std::mutex> l(m);
    // Going on only once the dialog is open makes sure that the cancellations meet a running call.
    // The time limit turns a call that never asks into a failure instead of a hang.
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(20), [&] { return preguntado; }));
  }
  b.enviar(R"({"method":"notifications/cancelled","params":{"requestId":)" + otro + "}}");
  // The call is still held in its dialog, so this answer can only come if reading goes on while a
  // tool waits.
  b.enviar(R"({"id":6,"method":"ping"})");
  ASSERT_EQ(b.respuestas(1), std::vector<std::string>{R"({"id":6,"jsonrpc":"2.0","result":{}})"});
  b.enviar(R"({"method":"notifications/cancelled","params":)" + cancelacion + "}");
  // This ping is a marker: it comes after the cancellation in the input, so its answer shows that
  // the cancellation has been read.
  b.enviar(R"({"id":8,"method":"ping"})");
  // Called for its wait alone. The dialog must not be released before the second ping is answered,
  // or the user's yes could overtake the cancellation.
  b.respuestas(2);
  {
    // The flag is changed under the mutex so that the callback cannot miss the wake-up between
    // testing it and going to sleep.
    const std::lock_guard<std::mutex> l(m);
    soltar = true;
    cv.notify_all();
  }
  // Lets the released call finish before the last ping is sent, so any response it wrote would
  // stand in the output ahead of that of id 9.
  b.c->esperar();
  b.enviar(R"({"id":9,"method":"ping"})");
  // The count covers the output from its beginning, so the pings 6 and 8 appear again. A response
  // from the cancelled call would take the third place and break the equality.
  EXPECT_EQ(b.respuestas(3), (std::vector<std::string>{R"({"id":6,"jsonrpc":"2.0","result":{}})",
                                                       R"({"id":8,"jsonrpc":"2.0","result":{}})",
                                                       R"({"id":9,"jsonrpc":"2.0","result":{}})"}));
  // Nothing was signed: the cancellation is seen after the answer.
  EXPECT_FALSE(std::filesystem::exists(b.t / "a-firmado.csig"));
  EXPECT_TRUE(b.registro().empty());
}

TEST(Conector, CancelacionPorElTextoDelId) {
  {
    SCOPED_TRACE("5 y \"5\"");
    // The number 5 and the text "5" are different ids in JSON-RPC.
    cancelarPorTexto("5", R"("5")");
  }
  {
    SCOPED_TRACE("1E2 y 100");
    // Equal as numbers but not as text, so a comparison of parsed values would confuse them.
    cancelarPorTexto("1E2", "100");
  }
  // A notification goes on with what could be read: a "name" that is not
  // text leaves the "requestId" beside it, before or after it.
  {
    SCOPED_TRACE("con un nombre ilegible detrás");
    // The third argument replaces the default cancellation. The same unreadable parameters in a
    // request would be refused with -32602; a notification has no response, so whatever was
    // readable is used.
    cancelarPorTexto("5", R"("5")", R"({"requestId":5,"name":7})");
  }
  {
    SCOPED_TRACE("con un nombre ilegible delante");
    // The bad member comes first here, so reading must not stop at the first one that fails.
    cancelarPorTexto("1E2", "100", R"({"name":[],"requestId":1E2})");
  }
}

// A cancellation that names no running call changes nothing for the call
// that runs: it answers.
TEST(Conector, UnaCancelacionAjenaNoDetieneLaLlamada) {
  banco b("firma.p12", rutasDeAqui());
  prueba::escribir(b.t / "a.txt", "hola");
  std::promise<void> preguntado;
  std::promise<bool> respuesta;
  // Holds the dialog until the test gives the user's answer. `preguntado` can be set only once, a
  // second time throws, so the call is expected to ask a single question.
  auto futura = respuesta.get_future().share();
  b.responder = [&](std::string_view) {
    preguntado.set_value();
    return futura.get();
  };
  b.enviar(prueba::llamada("1", "firmar", R"({"documento":)" + velarta::json::cadena((b.t / "a.txt").string()) + "}"));
  ASSERT_EQ(preguntado.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // Sent while call 1 is held in its dialog; no call has the id 2.
  b.enviar(R"({"method":"notifications/cancelled","params":{"requestId":2}})");
  respuesta.set_value(true);
  const auto r = b.respuestas(1);
  ASSERT_EQ(r.size(), 1u);
  // Only the start is compared. It is enough to tell success from failure, since a tool error
  // carries a plain sentence there and not an indented object.
  EXPECT_TRUE(
      r[0].starts_with(R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"type":"text","text":"{\n \"archivo\": )"))
      << r[0];
  // Proves that signing really takes place under this name, which gives meaning to the tests that
  // require the same file to be absent.
  EXPECT_TRUE(std::filesystem::exists(b.t / "a-firmado.csig"));
}

// The end of the input while a dialog is open: the loop stops waiting for it
// after a bounded time and that call never answers.
TEST(Conector, FinDeEntradaConUnDialogoAbierto) {
  banco b("firma.p12", rutasDeAqui());
  prueba::escribir(b.t / "a.txt", "hola");
  std::promise<void> preguntado;
  std::promise<bool> respuesta;
  auto futura = respuesta.get_future().share();
  b.responder = [&](std::string_view) {
    preguntado.set_value();
    return futura.get();
  };
  b.enviar(prueba::llamada("1", "firmar", R"({"documento":)" + velarta::json::cadena((b.t / "a.txt").string()) + "}"));
  ASSERT_EQ(preguntado.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // The input ends with the callback still blocked, so this returns only because the wait for open
  // calls is bounded.
  b.cerrar();
  EXPECT_TRUE(b.fin);
  // The yes comes too late to count, but it must be given before `esperar`: the callback would
  // otherwise stay blocked and the call could not finish.
  respuesta.set_value(true);
  b.c->esperar();
  // Checked after the call has finished, so a late response would be seen here.
  EXPECT_EQ(b.todo(), "");
  EXPECT_FALSE(std::filesystem::exists(b.t / "a-firmado.csig"));
}

}  // namespace
