// The page's side of bench/web.sh, on Node's `ws` (tests/e2e/web/node_modules):
//   node web_cliente.js PUERTO eco          1,000 echo round trips: median and 95th percentile (ms)
//   node web_cliente.js PUERTO firma MIB F  a CAdES sign request of MIB MiB of random bytes (also
//                                           written to F for the command line), best of three, and
//                                           an echo message of the same size for the transport alone
//   node web_cliente.js PUERTO eco MIB      only that echo message of MIB MiB, best of three (ms)
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const WebSocket = require('ws');

const [puerto, modo, mib, archivo] = process.argv.slice(2);
const ws = new WebSocket(`wss://127.0.0.1:${puerto}/`, {
  rejectUnauthorized: false,  // the benchmark's own throwaway identity
  origin: 'https://sede.example', perMessageDeflate: false, maxPayload: 0,
});
const sesion = 'idsession=bench-sesion';
const pedir = (m) => new Promise((bien) => { ws.once('message', (d) => bien(d.toString())); ws.send(m); });
const ms = (inicio) => Number(process.hrtime.bigint() - inicio) / 1e6;

async function mejorDe(m) {
  let mejor = Infinity;
  for (let i = 0; i < 3; i++) {
    const t = process.hrtime.bigint();
    const r = await pedir(m);
    if (r.startsWith('err') || r === 'CANCEL') throw new Error(r);
    mejor = Math.min(mejor, ms(t));
  }
  return mejor;
}

ws.on('open', async () => {
  await pedir(`echo=-${sesion}`);
  if (modo === 'eco' && mib) {
    const b64 = crypto.randomBytes(Number(mib) * 1024 * 1024).toString('base64url');
    console.log((await mejorDe(`echo=${b64}&${sesion}`)).toFixed(1));
  } else if (modo === 'eco') {
    const t = [];
    for (let i = 0; i < 1000; i++) {
      const inicio = process.hrtime.bigint();
      await pedir(`echo=-${sesion}`);
      t.push(ms(inicio));
    }
    t.sort((a, b) => a - b);
    console.log(`${t[500].toFixed(3)} ${t[950].toFixed(3)}`);
  } else {
    // A first small request loads the identity, as a page's first one does.
    await pedir(`afirma://sign?format=CAdES&algorithm=SHA256withRSA&dat=QQ==&${sesion}`);
    const datos = crypto.randomBytes(Number(mib) * 1024 * 1024);
    fs.writeFileSync(archivo, datos);
    const b64 = datos.toString('base64url');
    const firma = await mejorDe(`afirma://sign?format=CAdES&algorithm=SHA256withRSA&dat=${b64}&${sesion}`);
    const eco = await mejorDe(`echo=${b64}&${sesion}`);
    console.log(`${firma.toFixed(1)} ${eco.toFixed(1)} ${b64.length + 80}`);
  }
  ws.close();
});
