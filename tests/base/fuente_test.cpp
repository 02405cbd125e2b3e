/*
 * Exercises the reading and writing of documents that may be too large to hold in memory. A fuente
 * reads from a file in pieces, or from bytes in memory in one piece, and reports a file that
 * changed after it was opened. A sumidero gathers what is written under a temporary name and gives
 * the file its real name only at terminar(); dropped earlier, it leaves nothing behind. The tests
 * use real files in temporary folders, and replace single steps of the disk to reach the fallback
 * ways of writing.
 */
#include "base/fuente.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "base/apoyo.hpp"

namespace {

namespace fs = std::filesystem;
using velarta::fuente;
using velarta::resultado_o;
using velarta::sumidero;

// Bytes that differ at every position, so a piece out of place shows.
std::string patron(std::size_t n) {
  std::string s(n, '\0');
  // 131 is odd, so the first term takes 256 different values before it repeats, and i / 251 breaks
  // that period: position 0 holds 0 and position 256 holds 1. Two pieces exactly 1 MiB apart
  // differ as well, since the second term has then moved on by 4177 or 4178, which is 81 or 82
  // modulo 256.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return s;
}

// Joins the pieces that recorrer hands over for the range. If mayor is given it ends as the
// largest piece size; it is only ever raised, so the caller has to start it at 0.
std::string recorrido(const fuente& f, std::uint64_t desde, std::uint64_t n, std::size_t* mayor = nullptr) {
  std::string r;
  auto hecho = f.recorrer(desde, n, [&](std::string_view p) -> resultado_o<void> {
    if (mayor) *mayor = std::max(*mayor, p.size());
    r.append(p);
    return {};
  });
  // An ASSERT would return without a value, which does not compile in a function that returns a
  // string, so a failure is noted and the partial text is returned.
  EXPECT_TRUE(hecho) << hecho.error().texto();
  return r;
}

std::vector<std::string> nombresEn(const fs::path& carpeta) {
  std::vector<std::string> r;
  for (const auto& e : fs::directory_iterator(carpeta)) r.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted to be comparable with an
  // expected list.
  std::sort(r.begin(), r.end());
  return r;
}

TEST(Fuente, UnArchivoSeLeePorTrozosComoEsta) {
  const prueba::carpetaTemporal t;
  // Sizes around the 1 MiB piece, so a piece boundary falls inside and at the end.
  for (const std::size_t n : {std::size_t{1}, std::size_t{1} << 20, (std::size_t{1} << 20) + 1, std::size_t{3} << 20}) {
    SCOPED_TRACE(n);
    const std::string datos = patron(n);
    prueba::escribir(t / "doc", datos);
    auto f = fuente::abrir(t / "doc");
    ASSERT_TRUE(f) << f.error().texto();
    EXPECT_EQ(f->largo(), n);
    EXPECT_FALSE(f->enMemoria());
    EXPECT_EQ(f->ruta(), t / "doc");
    std::size_t mayor = 0;
    EXPECT_EQ(recorrido(*f, 0, n, &mayor), datos);
    EXPECT_LE(mayor, std::size_t{1} << 20);
    // Reads out of order seek where they must.
    EXPECT_EQ(*f->leer(n / 2, n - n / 2), datos.substr(n / 2));
    // Goes back to the start after the read of the second half. The minimum keeps the request
    // inside the file when n is 1.
    EXPECT_EQ(*f->leer(0, std::min<std::size_t>(n, 5)), datos.substr(0, 5));
    EXPECT_TRUE(f->comprobar());
  }
}

// A source made from bytes only borrows them, so datos has to outlive f. The range asked for
// arrives as a single piece, however long it is.
TEST(Fuente, LosBytesEnMemoriaVanEnUnTrozo) {
  const std::string datos = patron(5000);
  const auto f = fuente::deBytes(datos);
  EXPECT_EQ(f.largo(), datos.size());
  ASSERT_TRUE(f.enMemoria());
  EXPECT_EQ(f.enMemoria()->data(), datos.data()) << "prestados, no copiados";
  std::size_t mayor = 0;
  EXPECT_EQ(recorrido(f, 10, 4000, &mayor), datos.substr(10, 4000));
  EXPECT_EQ(mayor, 4000u);
  // Bytes 4999 and 5000 are asked for, but the last one is 4999. A range that runs past the end is
  // an error rather than a short result, with the same text as for a changed file.
  const auto fuera = f.leer(4999, 2);
  ASSERT_FALSE(fuera);
  EXPECT_EQ(fuera.error().texto(), velarta::kArchivoCambiado);
}

TEST(Fuente, ElResumenDadoLoDevuelveSoloQuienLoRecibio) {
  const std::string datos = "bytes en memoria";
  // Not computed from datos, so the equality below shows that the given value is returned as it
  // is.
  const std::string sha256(32, '\x11');
  const auto con = fuente::deBytes(datos, sha256);
  ASSERT_TRUE(con.sha256().has_value());
  EXPECT_EQ(*con.sha256(), sha256);
  EXPECT_EQ(con.enMemoria().value_or(""), datos);
  EXPECT_EQ(con.largo(), datos.size());
  EXPECT_FALSE(fuente::deBytes(datos).sha256().has_value());
  EXPECT_FALSE(fuente::deBytes(datos, "").sha256().has_value());
  prueba::carpetaTemporal t;
  prueba::escribir(t / "a", datos);
  auto archivo = fuente::abrir(t / "a");
  ASSERT_TRUE(archivo.has_value()) << archivo.error().texto();
  EXPECT_FALSE(archivo->sha256().has_value());
}

TEST(Fuente, UnArchivoQueMenguaMientrasSeLeeEsUnError) {
  const prueba::carpetaTemporal t;
  const std::size_t n = 3 << 20;
  prueba::escribir(t / "doc", patron(n));
  // Another process cuts the file after the first piece.
  auto f = fuente::abrir(t / "doc", [&](std::uint64_t leido) {
    // The hook receives the bytes read so far. At 1048576 the file is cut to 1500000 bytes, so
    // only 451424 of the second piece remain and the read comes up short.
    if (leido == 1 << 20) fs::resize_file(t / "doc", 1500000);
  });
  ASSERT_TRUE(f);
  std::size_t trozos = 0;
  const auto r = f->recorrer(0, n, [&](std::string_view) -> resultado_o<void> {
    ++trozos;
    return {};
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto(), "el archivo ha cambiado mientras se firmaba");
  EXPECT_EQ(trozos, 1u) << "the short piece is never handed over";
  EXPECT_EQ(f->comprobar().error().texto(), "el archivo ha cambiado mientras se firmaba");
}

// Here all the bytes were read without trouble, so only comprobar() can notice the change. The
// second case keeps the size at 100 and moves the time, which a check of the size alone would
// miss.
TEST(Fuente, UnArchivoQueCreceOCambiaDeHoraNoPasaLaComprobacion) {
  const prueba::carpetaTemporal t;
  struct caso {
    const char* nombre;
    std::function<void(const fs::path&)> cambiar;
  };
  const caso casos[] = {
      {"crece", [](const fs::path& p) { fs::resize_file(p, 200); }},
      {"otra hora", [](const fs::path& p) { fs::last_write_time(p, fs::last_write_time(p) - std::chrono::hours(1)); }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Written anew for each case, since the one before left the file with another size; the source
    // has to be opened after this, or the rewrite itself would count as a change.
    prueba::escribir(t / "doc", patron(100));
    auto f = fuente::abrir(t / "doc");
    ASSERT_TRUE(f);
    EXPECT_EQ(recorrido(*f, 0, 100), patron(100));
    c.cambiar(t / "doc");
    const auto r = f->comprobar();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texto(), "el archivo ha cambiado mientras se firmaba");
  }
}

TEST(Fuente, UnaTuberiaSeLeeHastaSuFin) {
  const prueba::carpetaTemporal t;
  const fs::path tubo = t / "tubo";
  ASSERT_EQ(mkfifo(tubo.c_str(), 0600), 0);
  const std::string datos = patron(300000);  // more than a pipe holds at once
  // Opening a pipe waits until the other end is open too, so the writer needs its own thread:
  // writing here first would block forever.
  std::thread escritor([&] { prueba::escribir(tubo, datos); });
  auto f = fuente::abrir(tubo);
  // Joined before the first ASSERT, because one that returned early would destroy a running
  // std::thread and end the process. Joining before abrir would hang, as the writer waits for a
  // reader.
  escritor.join();
  ASSERT_TRUE(f) << f.error().texto();
  EXPECT_EQ(f->largo(), datos.size());
  // A pipe can be read only once, so abrir has already taken it to its end and kept the bytes;
  // largo() is known only because of that.
  ASSERT_TRUE(f->enMemoria());
  EXPECT_EQ(*f->enMemoria(), datos);
  EXPECT_TRUE(f->comprobar());
}

TEST(Fuente, UnArchivoDeProcQueAnunciaCeroBytesSeLeeEntero) {
  std::error_code ec;
  ASSERT_EQ(fs::file_size("/proc/cpuinfo", ec), 0u) << "the kernel announces no size";
  auto f = fuente::abrir("/proc/cpuinfo");
  ASSERT_TRUE(f) << f.error().texto();
  EXPECT_GT(f->largo(), 0u);
  ASSERT_TRUE(f->enMemoria());
  EXPECT_TRUE(f->enMemoria()->starts_with("processor")) << *f->enMemoria();
  EXPECT_EQ(*velarta::leerArchivo("/proc/self/cmdline"), prueba::leer("/proc/self/cmdline"));
}

// The text starts with the step that failed. Linux lets a folder be opened for reading and refuses
// only the read, so that case says "read" and not "open".
TEST(Fuente, LosErroresDeAbrirLlevanElTextoDelSistema) {
  const prueba::carpetaTemporal t;
  const struct {
    const char* nombre;
    fs::path ruta;
    std::string error;
  } casos[] = {
      {"no existe", t / "nada", "open " + (t / "nada").string() + ": no existe ese archivo ni esa carpeta"},
      {"carpeta", t.ruta(), "read " + t.ruta().string() + ": es una carpeta"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto f = fuente::abrir(c.ruta);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().texto(), c.error);
  }
}

TEST(Sumidero, ElArchivoSoloTomaSuNombreAlTerminar) {
  const prueba::carpetaTemporal t;
  prueba::escribir(t / "salida", "lo de antes");
  const std::string datos = patron(3 << 20);
  auto s = sumidero::haciaArchivo(prueba::disco(), t / "salida");
  ASSERT_TRUE(s);
  // Small writes are gathered, large ones go straight out; the order stays.
  ASSERT_TRUE(s->escribir(std::string_view(datos).substr(0, 10)));
  ASSERT_TRUE(s->escribir(std::string_view(datos).substr(10, 2 << 20)));
  ASSERT_TRUE(s->escribir(std::string_view(datos).substr(10 + (2 << 20))));
  EXPECT_EQ(s->escrito(), datos.size());
  // The old content stays readable under the final name until terminar().
  EXPECT_EQ(prueba::leer(t / "salida"), "lo de antes");
  auto ruta = s->rutaEscrita();
  ASSERT_TRUE(ruta);
  EXPECT_EQ(prueba::leer(*ruta), datos) << "what was written can be read back before the end";
  struct stat st {};
  ASSERT_EQ(stat(ruta->c_str(), &st), 0);
  // The temporary file holds the document before it is finished, so only its owner may read or
  // write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(s->terminar());
  EXPECT_EQ(prueba::leer(t / "salida"), datos);
  EXPECT_EQ(nombresEn(t.ruta()), std::vector<std::string>{"salida"});
}

// The destructor of a sink that never reached terminar() removes its temporary file; the inner
// blocks are there to run it before the folder is listed.
TEST(Sumidero, UnaFirmaQueNoTerminaNoDejaNada) {
  const prueba::carpetaTemporal t;
  {
    auto s = sumidero::haciaArchivo(prueba::disco(), t / "salida");
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->escribir(patron(2 << 20)));
    EXPECT_EQ(nombresEn(t.ruta()).size(), 1u) << "the temporary file";
  }
  EXPECT_TRUE(nombresEn(t.ruta()).empty());
  {
    // Nothing written: no file is ever made.
    auto s = sumidero::haciaArchivo(prueba::disco(), t / "salida");
    ASSERT_TRUE(s);
  }
  EXPECT_TRUE(nombresEn(t.ruta()).empty());
}

TEST(Sumidero, SinEscritorElDiscoRecibeElArchivoEnteroAlFinal) {
  const prueba::carpetaTemporal t;
  velarta::disco d = prueba::disco();
  d.abrirNuevo = nullptr;  // a stand-in with the three whole-file steps only
  std::vector<std::size_t> creados;
  // A copy of the real step, taken before d.crear is replaced; calling d.crear from inside the
  // lambda could end up calling the lambda itself.
  const auto crear = d.crear;
  d.crear = [&](const fs::path& r, std::string_view b) {
    creados.push_back(b.size());
    return crear(r, b);
  };
  auto s = sumidero::haciaArchivo(d, t / "salida");
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->escribir("uno "));
  ASSERT_TRUE(s->escribir("dos"));
  EXPECT_EQ(*s->escritoEnMemoria(), "uno dos");
  EXPECT_TRUE(creados.empty());
  ASSERT_TRUE(s->terminar());
  // One call with all 7 bytes, "uno " and "dos" together. The braces make a list with the single
  // element 7, not seven zeros.
  EXPECT_EQ(creados, std::vector<std::size_t>{7});
  EXPECT_EQ(prueba::leer(t / "salida"), "uno dos");
}

TEST(Sumidero, UnaCarpetaQueNoExisteFallaAlPrimerEscrito) {
  const prueba::carpetaTemporal t;
  auto s = sumidero::haciaArchivo(prueba::disco(), t / "no" / "salida");
  ASSERT_TRUE(s);
  // Creating the sink succeeds even though the folder is missing. The file is made at the first
  // write, so one byte is enough to bring out the error.
  const auto r = s->escribir("x");
  ASSERT_FALSE(r);
  // The error names the file asked for, not the temporary one.
  EXPECT_EQ(r.error().texto(), "open " + (t / "no" / "salida").string() + ": no existe ese archivo ni esa carpeta");
}

}  // namespace

namespace {

// Unlike haciaArchivo, which replaces an existing file, a sink made with enCarpeta refuses to
// finish if its name is taken. Both ways of reaching the folder have to behave alike.
TEST(Sumidero, UnArchivoNuevoNoReemplazaLoQueOcupaSuNombre) {
  const prueba::carpetaTemporal t;
  velarta::disco porRuta = prueba::disco();
  porRuta.abrirCarpeta = nullptr;  // the portable form of a stand-in
  porRuta.abrirNuevo = nullptr;
  const struct {
    const char* nombre;
    velarta::disco d;
  } casos[] = {
      {"carpeta del sistema", prueba::disco()},
      {"carpeta por ruta", porRuta},
  };
  const std::string datos = patron(3 << 20);
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // The second case finds the file left by the first, which would make libre fail. Removing a
    // file that is not there is no error.
    fs::remove(t / "salida");
    auto carpeta = velarta::abrirCarpeta(c.d, t.ruta());
    ASSERT_TRUE(carpeta) << carpeta.error().texto();
    auto libre = sumidero::enCarpeta(*carpeta, "salida");
    ASSERT_TRUE(libre.escribir(datos));
    ASSERT_TRUE(libre.terminar());
    EXPECT_EQ(prueba::leer(t / "salida"), datos);

    // Someone else took the name while the signature was being written.
    auto tarde = sumidero::enCarpeta(*carpeta, "salida");
    ASSERT_TRUE(tarde.escribir("otra cosa"));
    // Writing works although the name is taken; the clash shows only at the last step, the link.
    // Linking fails if the name exists, where a rename would replace the file.
    const auto r = tarde.terminar();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texto(), "link " + (t / "salida").string() + ": ya existe");
    EXPECT_EQ(prueba::leer(t / "salida"), datos);
    // Checked while tarde is still alive: the failed terminar() has already removed the temporary
    // file, without waiting for the destructor.
    EXPECT_EQ(nombresEn(t.ruta()), std::vector<std::string>{"salida"});

    // A sink dropped before its end leaves nothing.
    {
      auto dejado = sumidero::enCarpeta(*carpeta, "otra");
      ASSERT_TRUE(dejado.escribir(datos));
    }
    EXPECT_EQ(nombresEn(t.ruta()), std::vector<std::string>{"salida"});
  }
}

}  // namespace
