#!/usr/bin/env bash
# velarta mcp against a server made with the official MCP TypeScript SDK (bench/mcp_par.mjs, the
# same three tools, its `firmar` waiting as on a dialog), each on its own standard input and output:
#   start-up: from starting the process to the `initialize` response (median and 99th percentile);
#   while a `firmar` waits on a dialog (a scripted zenity that does not answer): 1,000 requests,
#   `ping` and `tools/list` by turns, one after the other: median and 99th percentile;
#   the peak memory (VmHWM) of each server.
# Targets: ping/tools/list median ≤ 1 ms and p99 ≤ 5 ms; start-up ≤ 20 ms.
set -euo pipefail
source "$(dirname "$0")/comun.sh"
compilacion=$raiz/build/bench-mcp

bash "$raiz/scripts/deps.sh"
compilar "$compilacion" velarta

trabajo mcp
node "$raiz/bench/mcp.mjs" "$compilacion/velarta" "$tmp" "$raiz"
