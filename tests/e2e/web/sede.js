// The test origin of the desktop test: serves escritorio.html and the
// documents over HTTPS on 127.0.0.1, writes each body the page posts to
// CARPETA/NOMBRE, and prints its port once listening.
//
// node sede.js CERT CLAVE DATOS_JSON CARPETA
'use strict';
const fs = require('fs');
const https = require('https');
const path = require('path');

const [cert, clave, datosJson, carpeta] = process.argv.slice(2);
const servidor = https.createServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(clave) }, (pet, res) => {
  if (pet.method === 'POST') {
    const nombre = path.basename(pet.url);
    const trozos = [];
    pet.on('data', (t) => trozos.push(t));
    pet.on('end', () => {
      fs.appendFileSync(path.join(carpeta, nombre), Buffer.concat(trozos));
      res.end('ok');
    });
    return;
  }
  if (pet.url === '/datos.json') {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(fs.readFileSync(datosJson));
    return;
  }
  // As signing sites serve their pages: not kept in the back-forward cache,
  // so that leaving the page ends its connections (a cached page keeps its
  // WebSocket open).
  res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
  res.end(fs.readFileSync(path.join(__dirname, 'escritorio.html')));
});
servidor.listen(0, '127.0.0.1', () => console.log(servidor.address().port));
