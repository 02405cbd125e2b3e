#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds the program twice
# (optimised, and with AddressSanitizer + UndefinedBehaviorSanitizer), runs
# every test against each build, with VELARTA_WINDOWS=1 the Windows pass
# (velarta.exe built with MinGW-w64 and tested under Wine), then builds the fuzzers and runs each
# briefly on its seeds. The suites run before the fuzz build is made, so a failing fuzz
# toolchain cannot hide their results.
# "scripts/test.sh windows" runs the Windows pass alone.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

trabajos=$(nproc)
segundos_fuzz=${VELARTA_FUZZ_SEGUNDOS:-10}
fallos=0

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

# The Windows pass: velarta.exe and the unit tests cross-built with MinGW-w64,
# the unit tests run under Wine, then the end-to-end tests of the Linux build
# run against velarta.exe through Wine (headless), and the message boxes
# under xvfb-run. In a subshell, with a scratch WINEPREFIX removed at the end.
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
  # One server for the whole pass (-p: it stays when no process is left).
  wineserver -p && wineboot -i >/dev/null 2>&1 || { echo "Windows: Wine no arranca"; exit 1; }
  echo "== Windows: compilación"
  construir build/windows -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DVELARTA_WINDOWS_DEPS="$deps" || { echo "Windows: la compilación ha fallado"; exit 1; }
  echo "   $((SECONDS - inicio)) s"
  fallo=0
  echo "== Windows: pruebas unitarias bajo Wine"
  # Now and then, with many at once, a Wine process ends at its start before
  # the test prints a line (a failure in 0.01 s with no output): a case gets a
  # second run, and one that fails twice is a failure.
  ctest --test-dir build/windows -j "$trabajos" --repeat until-pass:2 --output-on-failure || fallo=1
  export VELARTA_WINE=1 VELARTA_BIN=$PWD/tests/windows/velarta-wine.sh VELARTA_EXE=$PWD/build/windows/velarta.exe \
    VELARTA_PRUEBA_WINDOWS=$PWD/build/windows/ventanas_prueba.exe
  echo "== Windows: velarta.exe bajo Wine, pruebas de extremo a extremo"
  # Left out here by name, as they cannot hold for velarta.exe under Wine:
  # OrdenMcp and OrdenAutomatico answer their windows with a scripted zenity
  # on PATH (velarta.exe shows Windows boxes); HostilSistema checks POSIX modes,
  # FIFOs, another user's files and a signal in the middle of a write.
  soloLinux='^(VentanasDeWindows|OrdenMcp|OrdenAutomatico|HostilSistema)\.'
  ctest --test-dir build/normal -L 'e2e|main' -E "$soloLinux" -j "$trabajos" --output-on-failure || fallo=1
  echo "== Windows: ventanas bajo xvfb-run"
  # A server of its own: one started without a screen would keep none.
  wineserver -k 2>/dev/null || true
  xvfb-run -a -s '-screen 0 1024x768x24' \
    ctest --test-dir build/normal -R '^VentanasDeWindows' --output-on-failure || fallo=1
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
ctest --test-dir build/asan -j "$trabajos" --output-on-failure || fallos=$((fallos + 1))
echo "== pruebas"
ctest --test-dir build/normal -j "$trabajos" --output-on-failure || fallos=$((fallos + 1))

# The Windows pass is not yet steady enough to gate every run (now and then a
# Wine process dies at its start when many start at once, and one end-to-end
# case has hung under Wine once): the whole suite runs it with VELARTA_WINDOWS=1,
# and "scripts/test.sh windows" runs it alone.
if [ "${VELARTA_WINDOWS:-0}" = 1 ]; then
  pasadaWindows || fallos=$((fallos + 1))
else
  echo "== Windows: pasada no pedida (VELARTA_WINDOWS=1 la ejecuta)"
fi

echo "== fuzzers"
if construir build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELARTA_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19; then
  hallados=0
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
      echo "fuzz $nombre: FALLO"; tail -n 40 "$cuerpo.log"; fallos=$((fallos + 1))
    fi
    rm -rf "$cuerpo" "$cuerpo.log"
  done
  if [ "$hallados" -eq 0 ]; then echo "fuzzers: no hay ninguno en build/fuzz"; fallos=$((fallos + 1)); fi
else
  echo "fuzzers: la compilación ha fallado"; fallos=$((fallos + 1))
fi

if [ "$fallos" -ne 0 ]; then
  echo "test.sh: $fallos grupos con fallos" >&2
  exit 1
fi
