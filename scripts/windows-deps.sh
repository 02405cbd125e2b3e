#!/usr/bin/env bash
# Builds the libraries velarta.exe links, for 64-bit Windows (MinGW-w64, posix
# thread model), from Debian's own source packages: OpenSSL 3.0 (static, no
# loadable modules, so the legacy provider lives inside libcrypto),
# libjpeg-turbo, qpdf over OpenSSL, utf8proc and GoogleTest; zlib comes from
# Debian's libz-mingw-w64-dev. The Boost and nlohmann-json headers are
# reached through an include folder of their own, never through /usr/include.
#
# The result is cached outside the clone, in
#   ${XDG_CACHE_HOME:-$HOME/.cache}/velarta/windows-KEY
# where KEY digests this script, the toolchain file, the source versions and
# the compilers, so a second run builds nothing. Prints the folder on standard output (the
# progress goes to standard error). VELARTA_TRABAJOS sets the parallel jobs.
set -euo pipefail

raiz=$(cd "$(dirname "$0")/.." && pwd)
trabajos=${VELARTA_TRABAJOS:-$(nproc)}
fuentes=(openssl libjpeg-turbo qpdf utf8proc googletest)
objetivo=x86_64-w64-mingw32
cc=$objetivo-gcc-posix
cxx=$objetivo-g++-posix

# Progress on the standard error the script was given (fd 3); each build's
# own output goes to its log, shown only when it fails.
exec 3>&2
di() { echo "windows-deps: $*" >&3; }
paso() {
  local registro=$obra/$1.log
  if ! "$1" >"$registro" 2>&1; then
    tail -n 80 "$registro" >&3
    di "$1 ha fallado (registro completo arriba, últimas 80 líneas)"
    exit 1
  fi
}

# A deb-src entry for the same archive as the binary packages, added once.
asegurarFuentes() {
  if apt-get source --print-uris -qq zlib >/dev/null 2>&1; then return; fi
  local lista=/etc/apt/sources.list.d/velarta-fuentes.sources
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$lista"
  else
    . /etc/os-release
    printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s\nComponents: main\n' \
      "$VERSION_CODENAME" >"$lista"
  fi
  di "añadida la entrada deb-src $lista"
  apt-get update -qq -o DPkg::Lock::Timeout=600 >&2
}

# The source versions apt knows of a package, newest first. A mirror may list
# a version whose files it lacks, so the fetch goes down this list.
versionesDe() {
  apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -u |
    python3 -c 'import sys, functools, subprocess
v = [l.strip() for l in sys.stdin if l.strip()]
cmp = lambda a, b: -1 if subprocess.run(["dpkg", "--compare-versions", a, "lt", b]).returncode == 0 else 1
print("\n".join(sorted(v, key=functools.cmp_to_key(cmp), reverse=True)))'
}

asegurarFuentes
versiones=""
for f in "${fuentes[@]}"; do versiones+="$f $(versionesDe "$f" | tr '\n' ' ')"; done
versiones+=$(dpkg-query -W -f='${Version} ' g++-mingw-w64-x86-64-posix libz-mingw-w64-dev libboost-dev nlohmann-json3-dev)
# The toolchain file builds the libraries too: it is part of the key.
clave=$( (cat "$0" "$raiz/cmake/mingw-w64-x86_64.cmake"; echo "$versiones") | sha256sum | cut -c1-16)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/velarta
destino=$cache/windows-$clave
if [ -f "$destino/listo" ]; then
  di "en caché: $destino"
  echo "$destino"
  exit 0
fi

mkdir -p "$cache"
obra=$(mktemp -d "$cache/obra-XXXXXX")
trap 'rm -rf "$obra"' EXIT
pre=$obra/prefijo
mkdir -p "$pre"
di "construyendo en $obra ($versiones)"

traer() {  # paquete → carpeta de las fuentes, con los parches de Debian aplicados
  local d=$obra/src-$1
  local v
  for v in $(versionesDe "$1"); do
    rm -rf "$d"
    mkdir -p "$d"
    if (cd "$d" && apt-get source -qq "$1=$v" >"$d.log" 2>&1); then
      di "fuentes de $1 $v"
      find "$d" -mindepth 1 -maxdepth 1 -type d | head -n 1
      return 0
    fi
  done
  cat "$d.log" >&3
  return 1
}

cmakeWindows() {  # fuentes, carpeta, opciones…
  local s=$1 b=$2
  shift 2
  cmake -S "$s" -B "$b" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$raiz/cmake/mingw-w64-x86_64.cmake" -DVELARTA_WINDOWS_DEPS="$pre" \
    -DCMAKE_INSTALL_PREFIX="$pre" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF "$@" >&2
}

# OpenSSL reads openssl.cnf from OPENSSLDIR when it starts: on the user's
# machine that must be a folder only administrators write (not a path of
# this build machine, which any user could create on their drive), and with
# no-dso no configuration can make it load a library.
construirOpenssl() {
  # Configure would put a drive-letter path under the prefix: the folders
  # compiled in are given to make instead.
  local s ssl="C:/Program Files/Common Files/SSL"
  s=$(traer openssl)
  di "OpenSSL"
  (cd "$s" &&
    CC=$cc AR=$objetivo-ar RANLIB=$objetivo-ranlib RC=$objetivo-windres \
      ./Configure mingw64 no-shared no-module no-dso no-tests --prefix="$pre" --libdir=lib >&2 &&
    make -s -j "$trabajos" build_libs OPENSSLDIR="$ssl" ENGINESDIR="$ssl/engines-3" MODULESDIR="$ssl/ossl-modules" >&2 &&
    make -s install_dev >&2)
}

construirJpeg() {
  local s
  s=$(traer libjpeg-turbo)
  di "libjpeg-turbo"
  cmakeWindows "$s" "$obra/b-jpeg" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF
  cmake --build "$obra/b-jpeg" -j "$trabajos" --target jpeg-static >&2
  install -d "$pre/include" "$pre/lib"
  install -m 644 "$s"/jpeglib.h "$s"/jmorecfg.h "$s"/jerror.h "$obra/b-jpeg"/jconfig.h "$pre/include/"
  install -m 644 "$obra/b-jpeg/libjpeg.a" "$pre/lib/"
}

construirQpdf() {
  local s
  s=$(traer qpdf)
  di "qpdf"
  cmakeWindows "$s" "$obra/b-qpdf" -DREQUIRE_CRYPTO_OPENSSL=ON -DUSE_IMPLICIT_CRYPTO=OFF \
    -DDEFAULT_CRYPTO=openssl -DBUILD_STATIC_LIBS=ON -DBUILD_DOC=OFF -DINSTALL_EXAMPLES=OFF \
    -DOPENSSL_USE_STATIC_LIBS=ON -DOPENSSL_ROOT_DIR="$pre" -DLIBJPEG_H_PATH="$pre/include" \
    -DLIBJPEG_LIB_PATH="$pre/lib/libjpeg.a"
  cmake --build "$obra/b-qpdf" -j "$trabajos" --target libqpdf >&2
  install -d "$pre/include/qpdf" "$pre/lib/pkgconfig"
  install -m 644 "$s"/include/qpdf/*.h "$s"/include/qpdf/*.hh "$pre/include/qpdf/"
  install -m 644 "$obra/b-qpdf/libqpdf/libqpdf.a" "$pre/lib/"
  local version
  version=$(sed -n 's/^ *VERSION \([0-9.]*\).*/\1/p' "$s/CMakeLists.txt" | head -n 1)
  cat >"$pre/lib/pkgconfig/libqpdf.pc" <<PC
prefix=$pre
Name: libqpdf
Description: PDF transformation library (static, OpenSSL crypto)
Version: $version
Libs: -L\${prefix}/lib -lqpdf -ljpeg -lz
Requires.private: libcrypto
Cflags: -I\${prefix}/include
PC
}

construirUtf8proc() {
  local s
  s=$(traer utf8proc)
  di "utf8proc"
  cmakeWindows "$s" "$obra/b-utf8proc" -DUTF8PROC_INSTALL=ON
  cmake --build "$obra/b-utf8proc" -j "$trabajos" >&2
  cmake --install "$obra/b-utf8proc" >&2
  # A static utf8proc wants UTF8PROC_STATIC, or its header asks for a DLL import.
  sed -i 's/^Cflags: \(.*\)$/Cflags: \1 -DUTF8PROC_STATIC/' "$pre"/lib/pkgconfig/libutf8proc.pc
}

construirGtest() {
  local s
  s=$(traer googletest)
  di "GoogleTest"
  cmakeWindows "$s" "$obra/b-gtest" -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON
  cmake --build "$obra/b-gtest" -j "$trabajos" >&2
  cmake --install "$obra/b-gtest" >&2
}

# Header-only libraries: a folder of their own holding only them.
cabeceras() {
  install -d "$pre/cabeceras"
  cp -a /usr/include/nlohmann "$pre/cabeceras/"
  ln -s /usr/include/boost "$pre/cabeceras/boost"
  local cm=$pre/lib/cmake/nlohmann_json
  install -d "$cm"
  local version
  version=$(dpkg-query -W -f='${Version}' nlohmann-json3-dev | sed 's/-.*//')
  cat >"$cm/nlohmann_jsonConfig.cmake" <<CM
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "$pre/cabeceras")
endif()
CM
  cat >"$cm/nlohmann_jsonConfigVersion.cmake" <<CM
set(PACKAGE_VERSION "$version")
if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
else()
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
endif()
CM
}

paso cabeceras
paso construirOpenssl
paso construirJpeg
paso construirUtf8proc
paso construirGtest
paso construirQpdf

# The prefix's paths are baked into the .pc and cmake files: build in place
# under its final name.
echo "$versiones" >"$pre/versiones"
rm -rf "$destino"
mv "$pre" "$destino"
grep -rl "$pre" "$destino" --include='*.pc' --include='*.cmake' | xargs -r sed -i "s|$pre|$destino|g"
touch "$destino/listo"
di "listo: $destino"
echo "$destino"
