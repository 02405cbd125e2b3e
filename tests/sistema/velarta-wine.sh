#!/usr/bin/env bash
# velarta.exe through Wine, standing in for the Linux program in the
# end-to-end tests (VELARTA_BIN=this script, VELARTA_EXE=the executable).
# The arguments and environment cross into Windows in UTF-8.
export LC_ALL=C.UTF-8 WINEDEBUG=${WINEDEBUG:--all}
exec "$(dirname "$0")/wine.sh" "${VELARTA_EXE:?VELARTA_EXE no está definido}" "$@"
