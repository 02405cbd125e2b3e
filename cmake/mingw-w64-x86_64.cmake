# Cross-compiling for 64-bit Windows with Debian's MinGW-w64, posix thread
# model (std::thread and std::mutex over winpthreads).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DVELARTA_WINDOWS_DEPS=DIR
# DIR is what scripts/windows-deps.sh printed (also read from the environment
# variable of the same name).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_AR ${triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${triple}-ranlib CACHE FILEPATH "")

if(NOT VELARTA_WINDOWS_DEPS AND DEFINED ENV{VELARTA_WINDOWS_DEPS})
  set(VELARTA_WINDOWS_DEPS "$ENV{VELARTA_WINDOWS_DEPS}")
endif()
# try_compile projects read this file again: hand them the same folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELARTA_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${VELARTA_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(VELARTA_WINDOWS_DEPS)
  # pkg-config sees only the Windows libraries, never the host's.
  set(ENV{PKG_CONFIG_LIBDIR} "${VELARTA_WINDOWS_DEPS}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(OPENSSL_ROOT_DIR ${VELARTA_WINDOWS_DEPS})
  # Boost's headers (Beast, Asio) from the folder of header-only libraries.
  set(Boost_INCLUDE_DIR "${VELARTA_WINDOWS_DEPS}/cabeceras" CACHE PATH "Boost headers for Windows")
  set(OPENSSL_USE_STATIC_LIBS ON)
endif()

# printf and friends as C99 has them (%zu, %lld), not as msvcrt.
set(CMAKE_C_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")
# GCC 12 warns of overlapping copies inside std::string at -O3 that cannot
# happen (GCC bug 105329).
set(CMAKE_CXX_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1 -Wno-restrict")

# One self-contained executable: the C and C++ runtimes and winpthreads
# linked in, no DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Windows programs built here run on this machine through Wine.
find_program(VELARTA_WINE NAMES wine wine64)
if(VELARTA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELARTA_WINE})
endif()
