// Drives Debian's chromium through playwright-core: serves pagina.html over
// HTTPS from a test origin of its own, opens it with the loopback service's
// port and session, waits for the page to finish, writes what the page got
// into the output folder and takes a screenshot of it.
//
// node navegador.js PUERTO SESION CERT_ORIGEN CLAVE_ORIGEN HOME DATOS_JSON SALIDA [sin-confianza]
//
// With "sin-confianza" the HOME's NSS database does not trust the local
// authority: the page must load (its own origin is trusted) and fail to
// open the WebSocket, and nothing is written.
'use strict';
const fs = require('fs');
const https = require('https');
const net = require('net');
const path = require('path');
const { chromium } = require('playwright-core');

const [puerto, sesion, cert, clave, casa, datosJson, salida, modo] = process.argv.slice(2);
const sinConfianza = modo === 'sin-confianza';

// The service is started by the caller, as a browser would start it for the
// afirma:// link; the page is opened once it listens.
async function esperarPuerto(p) {
  for (let i = 0; i < 200; i++) {
    const abierto = await new Promise((bien) => {
      const s = net.connect(Number(p), '127.0.0.1', () => { s.destroy(); bien(true); });
      s.on('error', () => bien(false));
    });
    if (abierto) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('el servicio no escucha en ' + p);
}

async function principal() {
  const servidor = https.createServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(clave) }, (pet, res) => {
    if (pet.url === '/datos.json') {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(fs.readFileSync(datosJson));
    } else {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end(fs.readFileSync(path.join(__dirname, 'pagina.html')));
    }
  });
  await new Promise((bien) => servidor.listen(0, '127.0.0.1', bien));
  const origen = `https://sede.prueba:${servidor.address().port}`;
  await esperarPuerto(puerto);

  const navegador = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    env: { ...process.env, HOME: casa },
    // The test origin's name, resolved to this machine by the browser alone.
    args: ['--host-resolver-rules=MAP sede.prueba 127.0.0.1'],
  });
  try {
    const pagina = await navegador.newPage();
    await pagina.goto(`${origen}/?puerto=${puerto}&sesion=${encodeURIComponent(sesion)}`);
    await pagina.waitForFunction(() => window.resultado !== undefined, null, { timeout: 120000 });
    const r = await pagina.evaluate(() => window.resultado);
    if (sinConfianza) {
      if (r.error !== 'no conecta') throw new Error('sin confiar en la autoridad local la página obtuvo ' + JSON.stringify(r));
      return;
    }
    await pagina.screenshot({ path: path.join(salida, 'pagina.png'), fullPage: true });
    const filas = await pagina.$$eval('#filas tr', (trs) => trs.map((tr) => tr.innerText.replace(/\t/g, ' | ')));
    fs.writeFileSync(path.join(salida, 'filas.txt'), filas.join('\n') + '\n');
    fs.writeFileSync(path.join(salida, 'respuestas.json'), JSON.stringify({ origen, ...r }, null, 1));
    if (r.error) throw new Error(r.error);
  } finally {
    await navegador.close();
    servidor.close();
  }
}

principal().catch((e) => {
  console.error('navegador: ' + e.message);
  process.exit(1);
});
