// The measurements of bench/mcp.sh: node bench/mcp.mjs VELARTA TMP RAIZ.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';

const [velarta, tmp, raiz] = process.argv.slice(2);
const arranques = 50;
const peticiones = 1000;

// A server process with a line reader on its output: `pedir` sends one
// request and resolves with its response line.
function lanzar(programa, args, env) {
  const inicio = process.hrtime.bigint();
  const p = spawn(programa, args, { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const esperas = new Map();
  readline.createInterface({ input: p.stdout }).on('line', (linea) => {
    const id = JSON.parse(linea).id;
    const f = esperas.get(id);
    if (f) {
      esperas.delete(id);
      f(linea);
    }
  });
  let siguiente = 1;
  const pedir = (metodo, params) =>
    new Promise((resolver) => {
      const id = siguiente++;
      esperas.set(id, resolver);
      const m = { jsonrpc: '2.0', id, method: metodo };
      if (params) m.params = params;
      p.stdin.write(JSON.stringify(m) + '\n');
    });
  return { p, pedir, inicio };
}

const ms = (a, b) => Number(b - a) / 1e6;
const percentil = (v, q) => [...v].sort((a, b) => a - b)[Math.min(v.length - 1, Math.ceil(q * v.length) - 1)];
const inicial = { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'bench', version: '1' } };

async function arranque(lanzador) {
  const tiempos = [];
  for (let i = 0; i < arranques; i++) {
    const s = lanzador();
    await s.pedir('initialize', inicial);
    tiempos.push(ms(s.inicio, process.hrtime.bigint()));
    s.p.kill();
    await new Promise((r) => s.p.on('exit', r));
  }
  return tiempos;
}

function picoDeMemoria(pid) {
  const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmHWM:\s+(\d+) kB/);
  return m ? Number(m[1]) : 0;
}

// 1,000 requests while a tools/call waits; `abierto` resolves when it waits.
async function mientrasEspera(s, abierto) {
  await s.pedir('initialize', inicial);
  s.pedir('tools/call', { name: 'firmar', arguments: { documento: path.join(tmp, 'doc.pdf') } });
  await abierto();
  const tiempos = [];
  for (let i = 0; i < peticiones; i++) {
    const t0 = process.hrtime.bigint();
    await s.pedir(i % 2 ? 'tools/list' : 'ping');
    tiempos.push(ms(t0, process.hrtime.bigint()));
  }
  const pico = picoDeMemoria(s.p.pid);
  s.p.kill();
  return { tiempos, pico };
}

// Velarta's environment: a scripted zenity that keeps the dialog open.
const guion = path.join(tmp, 'guion');
fs.mkdirSync(guion, { recursive: true });
fs.mkdirSync(path.join(tmp, 'bin'), { recursive: true });
fs.copyFileSync(path.join(raiz, 'tests/datos_zenity/zenity'), path.join(tmp, 'bin/zenity'));
fs.chmodSync(path.join(tmp, 'bin/zenity'), 0o700);
fs.writeFileSync(path.join(guion, 'respuesta.1'), '1\n600\n');
fs.writeFileSync(path.join(tmp, 'doc.pdf'), '%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n');
const env = {
  PATH: `${path.join(tmp, 'bin')}:${process.env.PATH}`,
  VELARTA_DIR: path.join(tmp, 'datos'),
  VELARTA_P12: path.join(tmp, 'pki/firma.p12'),
  VELARTA_CLAVE: 'secreto',
  DISPLAY: ':99',
  ZENITY_GUION: guion,
};
const lanzarVelarta = () => lanzar(velarta, ['mcp'], env);

// The peer: the same tool list, from Velarta's own answer.
const listaDeVelarta = await (async () => {
  const s = lanzarVelarta();
  const r = JSON.parse(await s.pedir('tools/list')).result.tools;
  s.p.kill();
  return r;
})();
const lanzarPar = () => lanzar(process.execPath, [path.join(raiz, 'bench/mcp_par.mjs'), raiz, JSON.stringify(listaDeVelarta)], process.env);

const arranqueV = await arranque(lanzarVelarta);
const arranqueP = await arranque(lanzarPar);
const dialogo = async () => {
  while (!fs.existsSync(path.join(guion, 'llamada.1'))) await new Promise((r) => setTimeout(r, 10));
};
const v = await mientrasEspera(lanzarVelarta(), dialogo);
const par = await mientrasEspera(lanzarPar(), () => new Promise((r) => setTimeout(r, 50)));

const fila = (nombre, a, b) => {
  const [ma, mb] = [percentil(a, 0.5), percentil(b, 0.5)];
  const [pa, pb] = [percentil(a, 0.99), percentil(b, 0.99)];
  console.log(`${nombre.padEnd(34)} velarta ${ma.toFixed(3).padStart(8)} ms (p99 ${pa.toFixed(3)})   SDK ${mb.toFixed(3).padStart(8)} ms (p99 ${pb.toFixed(3)})   ${(ma / mb).toFixed(2)}×`);
};
fila(`arranque hasta initialize (${arranques})`, arranqueV, arranqueP);
fila(`ping/tools/list con diálogo (${peticiones})`, v.tiempos, par.tiempos);
console.log(`memoria pico (VmHWM)               velarta ${v.pico} KiB   SDK ${par.pico} KiB   ${(v.pico / par.pico).toFixed(2)}×`);
console.log('objetivos: ping/tools/list mediana ≤ 1 ms, p99 ≤ 5 ms; arranque ≤ 20 ms');
