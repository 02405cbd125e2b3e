/*
 * Exercises the signature log from the building of a record to the bytes that reach the disk. A
 * record is made from an order and its signed output, turned into JSON in a fixed member order,
 * and appended as one line to registro.jsonl through the page or the assistant entry points. Many
 * tests open the log over prueba::disco() in a temporary folder, write to it, then read the file
 * back with lineas and parse what they find. The last test swaps the disk's functions for ones
 * that capture the appends in memory, so it can count opens as well as records.
 */
#include "general/registro.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/apoyo.hpp"
#include "base/zona_horaria.hpp"

namespace {

// The real clock is handed to the log, so a time it writes can be bracketed by readings taken
// before and after the call.
velarta::instante ahora() { return std::chrono::system_clock::now(); }

using nlohmann::ordered_json;
using velarta::resultado;

using prueba::zonaHoraria;

// Returns the lines without their newline: "a\nb\n" is cut at 1 and then at 3, giving "a" and "b",
// and an empty file gives no lines. A last piece with no newline is reported as a failure and left
// out, because a record must end its line.
std::vector<std::string> lineas(const std::filesystem::path& ruta) {
  const std::string texto = prueba::leer(ruta);
  std::vector<std::string> todas;
  std::size_t i = 0;
  while (i < texto.size()) {
    const std::size_t fin = texto.find('\n', i);
    if (fin == std::string::npos) {
      ADD_FAILURE() << "la última línea no termina en \\n";
      break;
    }
    todas.push_back(texto.substr(i, fin - i));
    i = fin + 1;
  }
  return todas;
}

// Key order is meaningful here because ordered_json keeps members as they stand in the text; the
// default json type would sort them and hide a wrong order.
std::vector<std::string> claves(const ordered_json& objeto) {
  std::vector<std::string> nombres;
  for (const auto& [clave, valor] : objeto.items()) nombres.push_back(clave);
  return nombres;
}

// The digests of the two results use four different letters, so a swap of fields or of records
// shows up in a comparison. Their 64 characters match the length of a SHA-256 in hexadecimal.
const resultado kPrimera{"CAdES", std::string(64, 'a'), std::string(64, 'b'), 12};
const resultado kSegunda{"PAdES", std::string(64, 'c'), std::string(64, 'd'), 1048576};

// The key comparison covers order as well as presence. An ASSERT here leaves just this helper, so
// the calling test goes on with its own checks.
void comprobarFirma(const ordered_json& firma, const resultado& r) {
  ASSERT_TRUE(firma.is_object());
  EXPECT_EQ(claves(firma), std::vector<std::string>({"Formato", "Documento", "Firmado", "Bytes"}));
  EXPECT_EQ(firma["Formato"], r.Formato);
  EXPECT_EQ(firma["Documento"], r.Documento);
  EXPECT_EQ(firma["Firmado"], r.Firmado);
  ASSERT_TRUE(firma["Bytes"].is_number_integer());
  EXPECT_EQ(firma["Bytes"].get<std::int64_t>(), r.Bytes);
}

// SHA-256 as the openssl command line writes it: 64 lower-case hex digits.
std::string sha256ConOpenSSL(const std::string& datos) {
  prueba::carpetaTemporal t;
  prueba::escribir(t / "d", datos);
  const auto s = prueba::ejecutarPrograma("openssl", {"dgst", "-sha256", "-r", (t / "d").string()});
  EXPECT_EQ(s.codigo, 0) << s.err;
  // With -r openssl prints the digest first and then a space and the file name, so cutting at the
  // first space leaves the digits alone.
  return s.out.substr(0, s.out.find(' '));
}

TEST(Registro, AnotaNormalizaElFormatoYResumeDatosYFirma) {
  // Format names are matched without regard to case, and AUTO is settled by the data: "%PDF-1.4
  // contenido" gives PAdES, while text that is neither XML nor PDF gives CAdES. The last case
  // shows that empty data still yields a full record, with Bytes at 0.
  const struct {
    const char* formato;
    std::string datos;
    const char* normalizado;
  } casos[] = {
      {"cades", "un documento cualquiera", "CAdES"},
      {"Adobe PDF", "%PDF-1.7\n%%EOF\n", "PAdES"},
      {"XAdES Detached", "<a/>", "XAdES"},
      {"AUTO", "%PDF-1.4 contenido", "PAdES"},
      {"auto", "no es XML ni PDF", "CAdES"},
      {"facturae", "<fe:Facturae xmlns:fe=\"x\"/>", "FacturaE"},
      {"CAdES", "", "CAdES"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.formato);
    velarta::orden o;
    o.op = "sign";
    o.formato = c.formato;
    o.algoritmo = "SHA256withRSA";
    o.datos = c.datos;
    // The signed text differs from the data even when the data is empty, so the two digests can't
    // be mistaken for each other.
    const std::string firmado = "firma de " + c.datos;
    const resultado r = velarta::anota(firmado, o);
    EXPECT_EQ(r.Formato, c.normalizado);
    EXPECT_EQ(r.Documento, sha256ConOpenSSL(c.datos));
    EXPECT_EQ(r.Firmado, sha256ConOpenSSL(firmado));
    EXPECT_EQ(r.Bytes, static_cast<std::int64_t>(c.datos.size()));
    EXPECT_EQ(o.formato, c.formato);  // the caller's order is not touched

    // With the data's digest handed in: the same record; a digest that is
    // not the data's shows that it is the one written, not a new one.
    const resultado dado = velarta::anota(firmado, o, velarta::resumenDeDatos(o));
    EXPECT_EQ(velarta::aJSON(dado).compacto(), velarta::aJSON(r).compacto());
    // The digest is passed as 32 raw bytes, not as hexadecimal; each byte 0xab must come out as
    // the two characters "ab", 64 in all.
    const resultado otro = velarta::anota(firmado, o, std::string(32, '\xab'));
    std::string ab;
    for (int i = 0; i < 32; ++i) ab += "ab";
    EXPECT_EQ(otro.Documento, ab);
    EXPECT_EQ(otro.Formato, c.normalizado);
    EXPECT_EQ(otro.Firmado, r.Firmado);
    EXPECT_EQ(otro.Bytes, r.Bytes);
  }
}

TEST(Registro, HuellaDeEnHexadecimal) {
  // FIPS 180-2 examples, and the openssl command line for bytes of every value.
  EXPECT_EQ(velarta::huellaDe("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(velarta::huellaDe(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The fixed digests above need no external program, so they are checked first; what follows runs
  // openssl.
  PRUEBA_CON_HERRAMIENTAS_DE_LINUX();
  std::string todos;
  // Covers the zero byte and those above 127, which a C string or a signed char conversion could
  // spoil.
  for (int i = 0; i < 256; ++i) todos += static_cast<char>(i);
  EXPECT_EQ(velarta::huellaDe(todos), sha256ConOpenSSL(todos));
}

// Comparing the whole text pins the member order, the lack of spaces and Bytes being written as a
// number without quotes.
TEST(Registro, ElResultadoEnJSONVaEnSuOrden) {
  EXPECT_EQ(velarta::aJSON(kSegunda).compacto(), "{\"Formato\":\"PAdES\",\"Documento\":\"" + kSegunda.Documento +
                                                     "\",\"Firmado\":\"" + kSegunda.Firmado + "\",\"Bytes\":1048576}");
}

TEST(Registro, AbrirCreaElArchivoSoloParaElUsuario) {
  prueba::carpetaTemporal t;
  auto r = velarta::abrirRegistro(t.ruta(), prueba::disco(), ahora);
  ASSERT_TRUE(r.has_value()) << r.error().texto();
  EXPECT_EQ(r->ruta(), t / "registro.jsonl");
  struct stat st {};
  ASSERT_EQ(stat((t / "registro.jsonl").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // st_mode also holds the file type, so the mask keeps the permission bits alone: 0600 lets the
  // owner read and write and gives group and others nothing.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
}

TEST(Registro, AbrirUnRegistroQueExisteSoloAnade) {
  prueba::carpetaTemporal t;
  // The earlier line does not have the shape of a record, so finding it intact shows that opening
  // neither truncates nor rewrites the file.
  prueba::escribir(t / "registro.jsonl", "{\"previa\":1}\n");
  auto r = velarta::abrirRegistro(t.ruta(), prueba::disco(), ahora);
  ASSERT_TRUE(r.has_value());
  r->anotarPagina(kPrimera, std::nullopt);
  const auto l = lineas(t / "registro.jsonl");
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0], "{\"previa\":1}");
}

// Opening creates the file but not its folder. The error names the operation, the full path and
// the reason.
TEST(Registro, AbrirEnUnaCarpetaQueNoExisteDaElErrorDelSistema) {
  prueba::carpetaTemporal t;
  auto r = velarta::abrirRegistro(t / "falta", prueba::disco(), ahora);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().texto(),
            "open " + (t / "falta" / "registro.jsonl").string() + ": no existe ese archivo ni esa carpeta");
}

// Two signatures and one refusal for a page: three lines, read back and
// compared field by field, the keys of each in byte order.
TEST(Registro, DosFirmasYUnRechazoDeUnaPagina) {
  // Kept as a named object so that it lives until the test ends; the times checked below must be
  // written with a final Z.
  const zonaHoraria utc("UTC0");
  prueba::carpetaTemporal t;
  auto r = velarta::abrirRegistro(t.ruta(), prueba::disco(), ahora);
  ASSERT_TRUE(r.has_value());
  const auto antes = std::chrono::system_clock::now();
  const velarta::anotadorPagina anotar = r->paraPagina();
  anotar(kPrimera, std::nullopt, "https://sede.example");
  anotar(kSegunda, std::nullopt, "");
  anotar(std::nullopt, velarta::error::envolver("https://sede.example: %w", velarta::cancelado()),
         "https://sede.example");
  const auto despues = std::chrono::system_clock::now();

  const auto l = lineas(t / "registro.jsonl");
  ASSERT_EQ(l.size(), 3u);
  std::vector<ordered_json> leidas;
  for (const auto& linea : l) leidas.push_back(ordered_json::parse(linea));

  // The page's origin is the last member, left out when not known.
  EXPECT_EQ(claves(leidas[0]), std::vector<std::string>({"firma", "hora", "origen"}));
  EXPECT_EQ(leidas[0]["origen"], "https://sede.example");
  comprobarFirma(leidas[0]["firma"], kPrimera);
  // An empty origin leaves the key out instead of writing an empty string.
  EXPECT_EQ(claves(leidas[1]), std::vector<std::string>({"firma", "hora"}));
  comprobarFirma(leidas[1]["firma"], kSegunda);
  EXPECT_EQ(claves(leidas[2]), std::vector<std::string>({"error", "firma", "hora", "origen"}));
  // A refusal keeps the firma key with a null value, so a reader can rely on it being there; the
  // error key is what the successful records lack.
  EXPECT_TRUE(leidas[2]["firma"].is_null());
  EXPECT_EQ(leidas[2]["error"], "https://sede.example: cancelado por el usuario");

  for (const auto& linea : leidas) {
    const std::string hora = linea["hora"];
    std::tm tm{};
    ASSERT_NE(strptime(hora.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm), nullptr) << hora;
    // strptime ignores text after the match and accepts fields of one digit, so the length of 20
    // is what pins the exact form, as in 2024-01-02T03:04:05Z.
    EXPECT_EQ(hora.size(), 20u) << hora;
    // timegm reads the fields as UTC, whereas mktime would apply the local zone.
    const auto instante = std::chrono::system_clock::from_time_t(timegm(&tm));
    EXPECT_LE(instante, despues);
    // Records hold whole seconds, so the lower bound is rounded down too: a write at 5.7 s reads
    // back as 5, which is before a start at 5.3 s.
    EXPECT_GE(instante, std::chrono::floor<std::chrono::seconds>(antes));
  }
  // The bytes of a whole line: compact, keys sorted, the result in order.
  EXPECT_EQ(l[0], "{\"firma\":{\"Formato\":\"CAdES\",\"Documento\":\"" + kPrimera.Documento + "\",\"Firmado\":\"" +
                      kPrimera.Firmado + "\",\"Bytes\":12},\"hora\":\"" + leidas[0]["hora"].get<std::string>() +
                      "\",\"origen\":\"https://sede.example\"}");
}

TEST(Registro, UnaFirmaParaUnAsistente) {
  prueba::carpetaTemporal t;
  auto r = velarta::abrirRegistro(t.ruta(), prueba::disco(), ahora);
  ASSERT_TRUE(r.has_value());
  const std::string archivo = "/home/ana/Facturas & <recibos>/f.xml";
  // One record goes through the callable and the next through the method directly; both must
  // produce lines with the same keys.
  r->paraAsistente()(kPrimera, archivo, false);
  r->anotarAsistente(kSegunda, "/a.pdf", true);

  const auto l = lineas(t / "registro.jsonl");
  ASSERT_EQ(l.size(), 2u);
  EXPECT_NE(l[0].find(R"("archivo":"/home/ana/Facturas \u0026 \u003crecibos\u003e/f.xml")"), std::string::npos) << l[0];
  EXPECT_EQ(l[0].find('&'), std::string::npos);
  const struct {
    ordered_json linea;
    std::string archivo;
    bool automatica;
    resultado firma;
  } casos[] = {{ordered_json::parse(l[0]), archivo, false, kPrimera},
               {ordered_json::parse(l[1]), "/a.pdf", true, kSegunda}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.archivo);
    EXPECT_EQ(claves(c.linea), std::vector<std::string>({"archivo", "asistente", "automatica", "firma", "hora"}));
    EXPECT_EQ(c.linea["archivo"], c.archivo);
    EXPECT_EQ(c.linea["asistente"], true);
    EXPECT_EQ(c.linea["automatica"], c.automatica);
    comprobarFirma(c.linea["firma"], c.firma);
  }
}

TEST(Registro, UnFalloAlEscribirSeIgnora) {
  prueba::carpetaTemporal t;
  std::filesystem::create_directories(t / "datos");
  auto r = velarta::abrirRegistro(t / "datos", prueba::disco(), ahora);
  ASSERT_TRUE(r.has_value());
  // The folder goes away after a successful open, so the calls below meet the loss while
  // recording. An exception would fail the test, and the last check shows that the folder is not
  // created again.
  std::filesystem::remove_all(t / "datos");
  r->anotarPagina(kPrimera, std::nullopt);
  r->anotarAsistente(kPrimera, "/a", false);
  EXPECT_FALSE(std::filesystem::exists(t / "datos"));
}

// Records from several tasks at once stay whole lines: one write each.
TEST(Registro, VariasTareasNoMezclanLineas) {
  prueba::carpetaTemporal t;
  auto r = velarta::abrirRegistro(t.ruta(), prueba::disco(), ahora);
  ASSERT_TRUE(r.has_value());
  // Long records make it likelier that a record written in pieces would be seen mixed with
  // another.
  const std::string largo(8000, 'x');
  std::vector<std::thread> tareas;
  for (int k = 0; k < 4; ++k) {
    // k is captured by value because the loop changes it; the rest is captured by reference, which
    // holds because the threads are joined before those locals go away.
    tareas.emplace_back([&, k] {
      for (int i = 0; i < 50; ++i) {
        r->anotarPagina(std::nullopt, velarta::error(std::to_string(k) + ":" + largo));
      }
    });
  }
  for (auto& tarea : tareas) tarea.join();
  const auto l = lineas(t / "registro.jsonl");
  ASSERT_EQ(l.size(), 200u);
  std::map<std::string, int> porTarea;
  for (const auto& linea : l) {
    const auto j = ordered_json::parse(linea);
    const std::string e = j["error"];
    // The prefix "0:" plus 8000 letters makes 8002 characters, so a lost or foreign piece changes
    // the size. The first character then identifies the task, which works while k has one digit.
    ASSERT_EQ(e.size(), 2 + largo.size());
    ++porTarea[e.substr(0, 1)];
  }
  EXPECT_EQ(porTarea, (std::map<std::string, int>{{"0", 50}, {"1", 50}, {"2", 50}, {"3", 50}}));
}

}  // namespace

namespace {

// A disco that keeps its log open: counts the opens and keeps what each
// record appended, and never appends by name.
struct anexoDePrueba final : velarta::anexo {
  // Not owned: the vector must outlive the object, which the log may keep for as long as it is
  // open.
  std::vector<std::string>* escrito;
  explicit anexoDePrueba(std::vector<std::string>* e) : escrito(e) {}
  velarta::resultado_o<void> anadir(std::string_view datos) override {
    // One element per call, so the vector's size is the number of appends and not just of lines.
    escrito->emplace_back(datos);
    return {};
  }
};

TEST(Registro, ElRegistroSeAbreUnaVezYQuedaAbierto) {
  int aperturas = 0, porNombre = 0;
  std::vector<std::string> escrito;
  velarta::disco d = prueba::disco();
  // Appending by name is replaced by a counter that must stay at zero: with an open handle
  // available, the log has to write through it.
  d.anadir = [&](const std::filesystem::path&, std::string_view) -> velarta::resultado_o<void> {
    ++porNombre;
    return {};
  };
  d.abrirAnexo = [&](const std::filesystem::path& ruta) -> velarta::resultado_o<std::shared_ptr<velarta::anexo>> {
    EXPECT_EQ(ruta.filename(), "registro.jsonl");
    ++aperturas;
    return std::make_shared<anexoDePrueba>(&escrito);
  };
  prueba::carpetaTemporal t;
  {
    // The log and both callables end with this block, so the counts below also include whatever
    // their destruction might do.
    auto r = velarta::abrirRegistro(t.ruta(), d, ahora);
    ASSERT_TRUE(r.has_value()) << r.error().texto();
    const auto pagina = r->paraPagina();
    const auto asistente = r->paraAsistente();
    pagina(kPrimera, std::nullopt, "https://sede.example");
    asistente(kSegunda, "/docs/a.pdf", true);
    pagina(std::nullopt, velarta::error("https://sede.example: cancelado por el usuario"), "https://sede.example");
  }
  EXPECT_EQ(aperturas, 1);
  EXPECT_EQ(porNombre, 0);
  ASSERT_EQ(escrito.size(), 3u);
  // Each append must carry a complete record with its newline, not a fragment.
  for (const auto& linea : escrito) EXPECT_TRUE(linea.ends_with("}\n")) << linea;
  EXPECT_NE(escrito[2].find("cancelado por el usuario"), std::string::npos);

  // What keeps it from opening is the service's error.
  d.abrirAnexo = [](const std::filesystem::path& ruta) -> velarta::resultado_o<std::shared_ptr<velarta::anexo>> {
    return velarta::falla("no se escribe en " + ruta.string() + ": es de otro usuario");
  };
  auto r = velarta::abrirRegistro(t.ruta(), d, ahora);
  ASSERT_FALSE(r.has_value());
  // The disk's message comes back word for word, with no prefix added.
  EXPECT_EQ(r.error().texto(), "no se escribe en " + (t / "registro.jsonl").string() + ": es de otro usuario");
}

}  // namespace
