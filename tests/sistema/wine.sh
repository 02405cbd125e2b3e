#!/usr/bin/env bash
# wine.sh PROGRAM.exe [ARG…]: a Windows program under Wine with the address
# layout fixed where setarch can. Debian's Wine has no preloader to reserve
# its fixed address ranges before the loader maps anything: now and then a
# start with a random layout ends at once, with status 1 and no message.
if setarch -R true 2>/dev/null; then exec setarch -R wine "$@"; fi
exec wine "$@"
