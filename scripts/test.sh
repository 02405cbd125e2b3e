#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds the program twice
# (optimised, and with AddressSanitizer + UndefinedBehaviorSanitizer), runs
# every test against each build, then builds the fuzzers and runs each briefly
# on its seeds. The suites run before the fuzz build is made, so a failing fuzz
# toolchain cannot hide their results.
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

echo "== compilación optimizada"
construir build/normal -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== compilación con sanitizers"
construir build/asan -DCMAKE_BUILD_TYPE=Debug -DVELARTA_SANITIZE=ON

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
echo "== pruebas con sanitizers"
ctest --test-dir build/asan -j "$trabajos" --output-on-failure || fallos=$((fallos + 1))
echo "== pruebas"
ctest --test-dir build/normal -j "$trabajos" --output-on-failure || fallos=$((fallos + 1))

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
