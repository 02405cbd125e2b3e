#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds the program twice
# (optimised, and with AddressSanitizer + UndefinedBehaviorSanitizer), runs
# every test against each build, runs the Windows pass (velarta.exe built with
# MinGW-w64 and tested under Wine; VELARTA_WINDOWS=0 leaves it out), then
# builds the fuzzers and runs each briefly on its seeds. The suites run before
# the fuzz build is made, so a failing fuzz toolchain cannot hide their results.
# "scripts/test.sh windows" runs the Windows pass alone. VELARTA_TRABAJOS sets
# the parallel jobs (by default, the CPUs this process may use).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

trabajos=${VELARTA_TRABAJOS:-$(nproc)}  # nproc counts only the CPUs this process may use (taskset)
segundos_fuzz=${VELARTA_FUZZ_SEGUNDOS:-10}
fallos=0
pasados=()
fallidos=()
paso() { pasados+=("$1"); }
falla() { fallidos+=("$1"); fallos=$((fallos + 1)); }

construir() {  # carpeta, opciones de cmake…
  local carpeta=$1
  shift
  local registro
  registro=$(mktemp)
  if ! cmake -S . -B "$carpeta" -G Ninja "$@" >"$registro" 2>&1; then
    cat "$registro"; rm -f "$registro"
    return 1
  fi
  rm -f "$registro"
  cmake --build "$carpeta" -j "$trabajos"
}

# Wine for a run of tests, in the WINEPREFIX of the environment: one server
# for the whole run (-p: it stays, and so do the services wineboot starts,
# when no process is left), its standard streams and theirs on /dev/null, so
# that no test's pipe is held by them.
arrancarWine() {
  wineserver -p </dev/null >/dev/null 2>&1 && sinAzar wineboot </dev/null >/dev/null 2>&1
}

# A Wine program with the address layout fixed, where setarch can: Debian's
# Wine has no preloader, and now and then a start with a random layout ends
# at once (tests/sistema/wine.sh and tests/CMakeLists.txt do the same).
sinAzar() {
  if setarch -R true 2>/dev/null; then setarch -R "$@"; else "$@"; fi
}

# The desktop for that run: Wine starts explorer.exe /desktop for the first
# process that needs it, hands it that process's standard error, and ends it
# a second after its last user. Started by ventanas_prueba.exe here, it has
# no test's pipe and stays to the end. $1: a file for its "listo".
abrirEscritorio() {
  sinAzar wine build/windows/ventanas_prueba.exe escritorio </dev/null >"$1" 2>/dev/null &
  local i
  for i in $(seq 600); do
    grep -q listo "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# The Windows pass: velarta.exe and the unit tests cross-built with MinGW-w64,
# the unit tests run under Wine, then the end-to-end tests of the Linux build
# run against velarta.exe through Wine (headless), and the message boxes
# under xvfb-run. In a subshell, with a scratch WINEPREFIX removed at the end.
# Every ctest has a --timeout, so a hang fails the pass instead of blocking it.
pasadaWindows() (
  inicio=$SECONDS
  unset DISPLAY WAYLAND_DISPLAY
  echo "== Windows: dependencias (scripts/windows-deps.sh)"
  deps=$(bash scripts/windows-deps.sh) || { echo "Windows: no se han podido construir las dependencias"; exit 1; }
  echo "   $((SECONDS - inicio)) s"
  prefijo=$(mktemp -d "${TMPDIR:-/tmp}/velarta-wine.XXXXXXXX")
  trap 'wineserver -k 2>/dev/null || true; rm -rf "$prefijo"' EXIT
  export WINEPREFIX=$prefijo/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
  mkdir -p "$WINEPREFIX"
  # The prefix is made whole before anything runs in it: wineboot -i returns
  # while what it set going still writes the prefix, so its own server is
  # waited for (-w), which ends only after all of that has ended.
  { sinAzar wineboot -i </dev/null >/dev/null 2>&1 && wineserver -w && arrancarWine; } ||
    { echo "Windows: Wine no arranca"; exit 1; }
  echo "== Windows: compilación"
  construir build/windows -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DVELARTA_WINDOWS_DEPS="$deps" || { echo "Windows: la compilación ha fallado"; exit 1; }
  echo "   $((SECONDS - inicio)) s"
  abrirEscritorio "$prefijo/escritorio" || { echo "Windows: el escritorio de Wine no arranca"; exit 1; }
  fallo=0
  echo "== Windows: pruebas unitarias bajo Wine"
  ctest --test-dir build/windows -j "$trabajos" --timeout 300 --output-on-failure || fallo=1
  echo "   $((SECONDS - inicio)) s"
  export VELARTA_WINE=1 VELARTA_BIN=$PWD/tests/sistema/velarta-wine.sh VELARTA_EXE=$PWD/build/windows/velarta.exe \
    VELARTA_PRUEBA_WINDOWS=$PWD/build/windows/ventanas_prueba.exe
  echo "== Windows: velarta.exe bajo Wine, pruebas de extremo a extremo"
  # Left out by name, as they cannot hold for velarta.exe under Wine: the
  # list and its reasons are in tests/CMakeLists.txt, beside the tests the
  # Windows build leaves out.
  soloLinux=$(cat build/normal/solo_linux.txt)
  ctest --test-dir build/normal -L 'e2e|main' -E "$soloLinux" -j "$trabajos" --timeout 300 --output-on-failure ||
    fallo=1
  echo "   $((SECONDS - inicio)) s"
  echo "== Windows: ventanas bajo xvfb-run"
  # A server and a desktop of their own: those started without a screen
  # would keep none.
  wineserver -k 2>/dev/null || true
  wineserver -w
  xvfb-run -a -s '-screen 0 1024x768x24' bash -c "$(declare -f sinAzar arrancarWine abrirEscritorio)
    arrancarWine && abrirEscritorio \"\$1\" || { echo 'Windows: Wine no arranca bajo xvfb-run'; exit 1; }
    ctest --test-dir build/normal -R '^VentanasDeWindows' --timeout 300 --output-on-failure" _ "$prefijo/escritorio-x" ||
    fallo=1
  echo "== Windows: las capturas de la guía (scripts/capturas.sh con velarta.exe)"
  wineserver -k 2>/dev/null || true
  wineserver -w
  bash tests/capturas_test.sh "$PWD/build/normal/velarta" "$PWD" "$PWD/build/windows/velarta.exe" || fallo=1
  echo "   pasada de Windows: $((SECONDS - inicio)) s"
  exit "$fallo"
)
echo "== compilación optimizada"
construir build/normal -DCMAKE_BUILD_TYPE=RelWithDebInfo

# "scripts/test.sh windows": only what the Windows pass needs, and the pass.
if [ "${1:-}" = windows ]; then
  pasadaWindows
  exit
fi
echo "== compilación con sanitizers"
construir build/asan -DCMAKE_BUILD_TYPE=Debug -DVELARTA_SANITIZE=ON

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
echo "== pruebas con sanitizers"
ctest --test-dir build/asan -j "$trabajos" --output-on-failure && paso "pruebas con sanitizers" || falla "pruebas con sanitizers"
echo "== pruebas"
ctest --test-dir build/normal -j "$trabajos" --output-on-failure && paso "pruebas" || falla "pruebas"

# VELARTA_WINDOWS=0 leaves the Windows pass out (a machine without Wine or
# MinGW-w64 at hand); CI runs it.
if [ "${VELARTA_WINDOWS:-1}" != 0 ]; then
  pasadaWindows && paso "Windows" || falla "Windows"
else
  echo "== Windows: pasada omitida (VELARTA_WINDOWS=0)"
fi

echo "== fuzzers"
if construir build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELARTA_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19; then
  hallados=0
  fuzz_fallidos=0
  for f in build/fuzz/fuzz_*; do
    [ -x "$f" ] || continue
    hallados=$((hallados + 1))
    nombre=${f##*/fuzz_}
    semillas=fuzz/semillas/$nombre
    cuerpo=$(mktemp -d)
    echo "== fuzz $nombre ($segundos_fuzz s)"
    carpetas=("$cuerpo")
    [ -d "$semillas" ] && carpetas+=("$semillas")
    if ! "$f" -max_total_time="$segundos_fuzz" -timeout=10 -rss_limit_mb=2048 "${carpetas[@]}" >"$cuerpo.log" 2>&1; then
      echo "fuzz $nombre: FALLO"; tail -n 40 "$cuerpo.log"; falla "fuzz $nombre"; fuzz_fallidos=$((fuzz_fallidos + 1))
    fi
    rm -rf "$cuerpo" "$cuerpo.log"
  done
  if [ "$hallados" -eq 0 ]; then echo "fuzzers: no hay ninguno en build/fuzz"; falla "fuzzers"; fi
  if [ "$hallados" -gt 0 ] && [ "$fuzz_fallidos" -eq 0 ]; then paso "$hallados fuzzers"; fi
else
  echo "fuzzers: la compilación ha fallado"; falla "compilación de los fuzzers"
fi

# One closing line: what ran and whether it passed.
lista() { local IFS='|'; local t="$*"; echo "${t//|/, }"; }
if [ "$fallos" -ne 0 ]; then
  echo "test.sh: FALLA ($(lista "${fallidos[@]}")); pasa: $(lista "${pasados[@]}")"
  exit 1
fi
echo "test.sh: todo pasa ($(lista "${pasados[@]}"))"
