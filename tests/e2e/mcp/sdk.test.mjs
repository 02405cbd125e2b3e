// `velarta mcp` driven by the official MCP TypeScript SDK client, started
// exactly as the assistant configuration mcpServers.json (shown in
// docs/desarrollo.md) says, with a scripted zenity (tests/datos_zenity) answering the
// dialogs. The signed files are checked with pdfsig and qpdf.
//
// Environment (set by ctest): VELARTA_BIN (the built program), VELARTA_FUENTES
// (the source tree), VELARTA_PKI (the build's test PKI; made when missing).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const binario = process.env.VELARTA_BIN;
const fuentes = process.env.VELARTA_FUENTES;
const aqui = path.join(fuentes, 'tests', 'e2e', 'mcp');

let t, datos, docs, guion, pki, nss;

// ---- Set-up ---------------------------------------------------------------

function laPKI() {
  const dada = process.env.VELARTA_PKI;
  if (dada && fs.existsSync(path.join(dada, 'dni.p12'))) return dada;
  const propia = path.join(t, 'pki');
  execFileSync('bash', [path.join(fuentes, 'tests', 'pki.sh'), propia]);
  return propia;
}

// A PDF of `paginas` empty pages, with a correct cross-reference table.
function pdfDe(paginas) {
  const objetos = ['<< /Type /Catalog /Pages 2 0 R >>'];
  const hijos = [];
  for (let i = 0; i < paginas; i++) hijos.push(`${3 + i} 0 R`);
  objetos.push(`<< /Type /Pages /Kids [${hijos.join(' ')}] /Count ${paginas} >>`);
  for (let i = 0; i < paginas; i++) objetos.push('<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>');
  let pdf = '%PDF-1.4\n';
  const posiciones = [];
  objetos.forEach((o, i) => {
    posiciones.push(pdf.length);
    pdf += `${i + 1} 0 obj\n${o}\nendobj\n`;
  });
  const xref = pdf.length;
  pdf += `xref\n0 ${objetos.length + 1}\n0000000000 65535 f \n`;
  for (const p of posiciones) pdf += `${String(p).padStart(10, '0')} 00000 n \n`;
  pdf += `trailer\n<< /Size ${objetos.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(pdf, 'latin1');
}

// The environment the configuration's command runs in: the test's data
// folder and identity, and the scripted zenity first on PATH.
function entorno() {
  return {
    PATH: `${path.join(t, 'bin')}:${path.dirname(binario)}:${process.env.PATH}`,
    HOME: t,
    VELARTA_DIR: datos,
    VELARTA_P12: path.join(pki, 'dni.p12'),
    VELARTA_CLAVE: 'secreto',
    DISPLAY: ':99',
    ZENITY_GUION: guion,
    TZ: 'UTC0',
  };
}

// How zenity call number `n` answers: exit status and seconds to wait.
function responder(n, codigo, segundos) {
  fs.writeFileSync(path.join(guion, `respuesta.${n}`), `${codigo}\n${segundos}\n`);
}

function llamadasZenity() {
  const llamadas = [];
  for (let n = 1; fs.existsSync(path.join(guion, `llamada.${n}`)); n++) {
    llamadas.push(fs.readFileSync(path.join(guion, `llamada.${n}`), 'utf8').split('\0').slice(0, -1));
  }
  return llamadas;
}

function velarta(args) {
  return spawnSync(binario, args, { env: entorno(), encoding: 'utf8' });
}

function configuracion() {
  return JSON.parse(fs.readFileSync(path.join(aqui, 'mcpServers.json'), 'utf8')).mcpServers.velarta;
}

// A client connected to the server the configuration names.
async function conectar() {
  const c = configuracion();
  const transporte = new StdioClientTransport({ command: c.command, args: c.args, env: entorno(), stderr: 'pipe' });
  const cliente = new Client({ name: 'pruebas-velarta', version: '1.0.0' });
  cliente.errores = [];
  cliente.onerror = (e) => cliente.errores.push(e);
  await cliente.connect(transporte);
  return cliente;
}

function registro() {
  const ruta = path.join(datos, 'registro.jsonl');
  if (!fs.existsSync(ruta)) return [];
  return fs.readFileSync(ruta, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

function sha256(b) {
  return createHash('sha256').update(b).digest('hex');
}

// pdfsig with the test root trusted, and qpdf --check.
function comprobarPDF(ruta) {
  const s = spawnSync('pdfsig', ['-nssdir', nss, ruta], { encoding: 'utf8' });
  assert.equal(s.status, 0, s.stderr);
  assert.match(s.stdout, /Signature Validation: Signature is Valid\./);
  assert.match(s.stdout, /Signer Certificate Common Name: PEREZ GARCIA, ANA - 12345678Z/);
  const q = spawnSync('qpdf', ['--check', ruta], { encoding: 'utf8' });
  assert.equal(q.status, 0, q.stdout + q.stderr);
}

const texto = (r) => r.content[0].text;

before(() => {
  t = fs.mkdtempSync(path.join(os.tmpdir(), 'velarta-mcp-'));
  datos = path.join(t, 'datos');
  docs = path.join(t, 'docs');
  guion = path.join(t, 'guion');
  nss = path.join(t, 'nss');
  for (const d of [datos, docs, guion, nss, path.join(t, 'bin')]) fs.mkdirSync(d, { recursive: true });
  fs.copyFileSync(path.join(fuentes, 'tests', 'datos_zenity', 'zenity'), path.join(t, 'bin', 'zenity'));
  fs.chmodSync(path.join(t, 'bin', 'zenity'), 0o700);
  pki = laPKI();
  execFileSync('certutil', ['-N', '--empty-password', '-d', nss]);
  execFileSync('certutil', ['-A', '-n', 'raiz', '-t', 'CT,C,C', '-i', path.join(pki, 'raiz.pem'), '-d', nss]);
  fs.writeFileSync(path.join(docs, 'doc.pdf'), pdfDe(3));
});

after(() => fs.rmSync(t, { recursive: true, force: true }));

// ---- The configuration -----------------------------------------------------

test('las notas de desarrollo muestran la misma configuración que arranca el servidor', () => {
  const notas = fs.readFileSync(path.join(fuentes, 'docs', 'desarrollo.md'), 'utf8');
  const bloques = [...notas.matchAll(/```json\n([\s\S]*?)```/g)].map((m) => m[1]).filter((b) => b.includes('mcpServers'));
  assert.equal(bloques.length, 1);
  assert.deepEqual(JSON.parse(bloques[0]), JSON.parse(fs.readFileSync(path.join(aqui, 'mcpServers.json'), 'utf8')));
});

// ---- One session: what an assistant sees and does --------------------------

const esquemaDocumento = {
  type: 'object',
  additionalProperties: false,
  required: ['documento'],
  properties: {
    documento: { type: 'string', description: 'Ruta completa del archivo que se va a firmar' },
    salida: {
      type: 'string',
      description: 'Ruta completa del archivo firmado. Si no se indica, el mismo nombre terminado en -firmado, en la misma carpeta',
    },
    formato: {
      type: 'string',
      enum: ['AUTO', 'PAdES', 'XAdES', 'FacturaE', 'CAdES'],
      default: 'AUTO',
      description: 'AUTO elige PAdES para un PDF, XAdES o FacturaE para un XML y CAdES para lo demás',
    },
    cofirmar: { type: 'boolean', default: false, description: 'true para añadir una firma a un documento que ya está firmado' },
    sello: { type: 'boolean', default: false, description: 'true para poner en el PDF el sello visible que el usuario tiene configurado' },
    campo: {
      type: 'string',
      description: 'Nombre del campo de firma vacío de un PDF preparado para firmarlo (un formulario); la firma lo rellena en vez de añadir un campo nuevo',
    },
    nivel: {
      type: 'string',
      enum: ['B', 'T'],
      default: 'B',
      description: 'T añade un sello de tiempo de la autoridad que el usuario tiene configurada (sellos.properties); por ahora solo en CAdES',
    },
  },
};

test('una sesión: certificado, revisar y firmar con y sin firma automática', async () => {
  const cliente = await conectar();
  try {
    const servidor = cliente.getServerVersion();
    assert.equal(servidor.name, 'velarta');
    assert.equal(servidor.version, '0.9.5');
    assert.equal(servidor.title, 'Velarta');
    assert.match(cliente.getInstructions(), /^Velarta firma documentos con el certificado digital del usuario\./);
    assert.deepEqual(cliente.getServerCapabilities(), { tools: {} });

    const { tools } = await cliente.listTools();
    assert.deepEqual(tools.map((h) => h.name), ['certificado', 'revisar', 'firmar', 'verificar']);
    assert.deepEqual(tools[3].annotations, { readOnlyHint: true, openWorldHint: false });
    assert.deepEqual(tools[3].inputSchema.required, ['documento']);
    assert.deepEqual(tools[0].inputSchema, { type: 'object', additionalProperties: false });
    assert.deepEqual(tools[1].inputSchema, esquemaDocumento);
    assert.deepEqual(tools[2].inputSchema, esquemaDocumento);
    assert.deepEqual(tools[0].annotations, { readOnlyHint: true, openWorldHint: false });
    assert.deepEqual(tools[1].annotations, { readOnlyHint: true, openWorldHint: false });
    assert.deepEqual(tools[2].annotations, { readOnlyHint: false, destructiveHint: true, idempotentHint: false, openWorldHint: false });
    assert.equal(tools[2].title, 'Firmar un documento');

    // The holder's name with its identity number masked.
    const cert = await cliente.callTool({ name: 'certificado', arguments: {} });
    assert.equal(cert.isError, undefined);
    assert.equal(cert.structuredContent.titular, 'PEREZ GARCIA, ANA - ***');
    assert.equal(cert.structuredContent.emisor, 'Autoridad intermedia de pruebas');
    assert.equal(cert.structuredContent.firma_automatica, 'desactivada');
    assert.deepEqual(JSON.parse(texto(cert)), cert.structuredContent);
    assert.ok(!texto(cert).includes('12345678Z'));

    // Reviewing a 3-page PDF.
    const pdf = fs.readFileSync(path.join(docs, 'doc.pdf'));
    const rev = await cliente.callTool({ name: 'revisar', arguments: { documento: path.join(docs, 'doc.pdf') } });
    assert.deepEqual(rev.structuredContent, {
      documento: path.join(docs, 'doc.pdf'),
      huella_sha256: sha256(pdf),
      paginas: 3,
      pedira_confirmacion: true,
      se_guardaria_en: path.join(docs, 'doc-firmado.pdf'),
      tipo: 'Un PDF de 1 KB (firma PAdES)',
    });
    assert.equal(llamadasZenity().length, 0);

    // Automatic signing for the folder, set from the command line after its confirmation.
    responder(1, 0, '0.6');
    const auto = velarta(['automatico', docs]);
    assert.equal(auto.status, 0, auto.stderr);
    assert.equal(auto.stdout, `Firma automática para asistentes: activada para ${docs}\n`);
    assert.ok(llamadasZenity()[0].includes(
      '--text=Va a activar la firma automática.\n\nLos asistentes de IA podrán firmar con su certificado, SIN PREGUNTARLE, ' +
        `cualquier documento de esta carpeta y sus subcarpetas:\n${docs}\n\nCada firma tendrá los mismos efectos que si la ` +
        'hiciera usted. Quedarán anotadas en el registro.\n\nPara desactivarla: velarta automatico no\n\n¿Activar?'));

    const firmada = await cliente.callTool({ name: 'firmar', arguments: { documento: path.join(docs, 'doc.pdf') } });
    assert.equal(firmada.isError, undefined, texto(firmada));
    const salida = path.join(docs, 'doc-firmado.pdf');
    assert.equal(firmada.structuredContent.automatica, true);
    assert.equal(firmada.structuredContent.archivo, salida);
    assert.equal(firmada.structuredContent.formato, 'PAdES');
    assert.equal(firmada.structuredContent.huella_documento, sha256(pdf));
    assert.equal(firmada.structuredContent.huella_firmado, sha256(fs.readFileSync(salida)));
    assert.equal(fs.statSync(salida).mode & 0o777, 0o600);
    assert.equal(llamadasZenity().length, 1, 'sin diálogo');
    comprobarPDF(salida);
    // verificar only reads: no dialog, and the holder's identity number masked.
    fs.copyFileSync(path.join(pki, 'raiz.pem'), path.join(datos, 'confianza.pem'));
    const v = await cliente.callTool({ name: 'verificar', arguments: { documento: salida } });
    assert.equal(v.isError, undefined, texto(v));
    assert.equal(v.structuredContent.resultado, 'valida');
    assert.equal(v.structuredContent.firmas[0].formato, 'PAdES');
    assert.equal(v.structuredContent.firmas[0].firmante.nombre, 'PEREZ GARCIA, ANA - ***');
    assert.equal(v.structuredContent.firmas[0].firmante.nif, '***');
    assert.ok(!texto(v).includes('12345678Z'));
    assert.equal(llamadasZenity().length, 1, 'sin diálogo');
    const relativa = await cliente.callTool({ name: 'verificar', arguments: { documento: 'doc-firmado.pdf' } });
    assert.equal(relativa.isError, true);
    let lineas = registro();
    assert.equal(lineas.length, 1);
    assert.equal(lineas[0].archivo, path.join(docs, 'doc.pdf'));
    assert.equal(lineas[0].asistente, true);
    assert.equal(lineas[0].automatica, true);
    assert.equal(lineas[0].firma.Formato, 'PAdES');
    assert.equal(lineas[0].firma.Firmado, sha256(fs.readFileSync(salida)));

    // Off again: the next signature waits for the user's yes.
    const no = velarta(['automatico', 'no']);
    assert.equal(no.stdout, 'Firma automática para asistentes: desactivada\n');
    responder(2, 0, '0.6');
    const otra = path.join(docs, 'doc-2.pdf');
    const confirmada = await cliente.callTool({ name: 'firmar', arguments: { documento: path.join(docs, 'doc.pdf'), salida: otra } });
    assert.equal(confirmada.isError, undefined, texto(confirmada));
    assert.equal(confirmada.structuredContent.automatica, false);
    comprobarPDF(otra);
    const pregunta = llamadasZenity()[1].find((a) => a.startsWith('--text='));
    assert.ok(pregunta.startsWith(`--text=Un asistente solicita la firma de:\n${path.join(docs, 'doc.pdf')}\n\nUn PDF de 1 KB (firma PAdES)\nPáginas: 3\nHuella: `), pregunta);
    assert.ok(pregunta.endsWith(`\n\nSe guardará en:\n${otra}\n\nCertificado: PEREZ GARCIA, ANA - 12345678Z\n\n¿Firmar?`), pregunta);
    lineas = registro();
    assert.equal(lineas.length, 2);
    assert.equal(lineas[1].automatica, false);
    assert.equal(lineas[1].asistente, true);

    // An output that exists is refused before any dialog, and left as it was.
    const antes = fs.readFileSync(otra);
    const existe = await cliente.callTool({ name: 'firmar', arguments: { documento: path.join(docs, 'doc.pdf'), salida: otra } });
    assert.equal(existe.isError, true);
    assert.equal(texto(existe), `ya existe ${otra}: indique otra salida`);
    assert.ok(fs.readFileSync(otra).equals(antes));
    assert.equal(llamadasZenity().length, 2);

    // Three noes; the fourth call is refused without a dialog.
    for (let n = 3; n <= 5; n++) {
      responder(n, 1, '0');
      const r = await cliente.callTool({ name: 'firmar', arguments: { documento: path.join(docs, 'doc.pdf'), salida: path.join(docs, `no-${n}.pdf`) } });
      assert.equal(r.isError, true);
      assert.equal(texto(r), 'el usuario ha rechazado la firma: no insista salvo que él lo pida');
      assert.ok(!fs.existsSync(path.join(docs, `no-${n}.pdf`)));
    }
    const cuarta = await cliente.callTool({ name: 'firmar', arguments: { documento: path.join(docs, 'doc.pdf'), salida: path.join(docs, 'no-6.pdf') } });
    assert.equal(texto(cuarta), 'el usuario ha rechazado varias firmas seguidas: no se le volverá a preguntar en esta sesión');
    assert.equal(llamadasZenity().length, 5);
    assert.equal(registro().length, 2);
    assert.deepEqual(cliente.errores, []);
  } finally {
    await cliente.close();
  }
});

// ---- Cancelling a call that waits on the dialog -----------------------------

test('una llamada cancelada mientras espera al diálogo no responde ni firma', async () => {
  const cliente = await conectar();
  try {
    const n = llamadasZenity().length + 1;
    responder(n, 0, '2');  // the user would say yes, two seconds later
    const aborto = new AbortController();
    const salida = path.join(docs, 'cancelada.pdf');
    const llamada = cliente.callTool({ name: 'firmar', arguments: { documento: path.join(docs, 'doc.pdf'), salida } }, undefined, { signal: aborto.signal });
    while (llamadasZenity().length < n) await new Promise((r) => setTimeout(r, 20));
    aborto.abort('el usuario lo pide');
    await assert.rejects(llamada);
    await cliente.ping();  // answered while the dialog is still open
    await new Promise((r) => setTimeout(r, 3000));  // the dialog has been answered by now
    await cliente.ping();
    assert.ok(!fs.existsSync(salida));
    assert.equal(registro().length, 2);
    assert.deepEqual(cliente.errores, [], 'ninguna respuesta tardía');
  } finally {
    await cliente.close();
  }
});
