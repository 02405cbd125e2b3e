// The transport peer of bench/web.sh: a WebSocket server on Node's `ws` over
// TLS on 127.0.0.1 that answers "OK" to every message, as the service answers
// an echo, so the same client's echo of the same size can be timed against
// a server nobody here wrote.
//   node web_par.js CLAVE.pem CERT.pem   prints its port; ends with its connection
'use strict';
const fs = require('fs');
const https = require('https');
const WebSocket = require('ws');

const [clave, certificado] = process.argv.slice(2);
const servidor = https.createServer({key: fs.readFileSync(clave), cert: fs.readFileSync(certificado)});
const ws = new WebSocket.Server({server: servidor, maxPayload: 0, perMessageDeflate: false});
ws.on('connection', (s) => {
  s.on('message', () => s.send('OK'));
  s.on('close', () => process.exit(0));
});
servidor.listen(0, '127.0.0.1', () => console.log(`puerto ${servidor.address().port}`));
