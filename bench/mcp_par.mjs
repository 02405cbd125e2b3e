// The peer of bench/mcp.sh: an MCP server on standard input and output made
// with the official TypeScript SDK, with the same three tools; its `firmar`
// waits without end, as Velarta's waits on the user's dialog.
import path from 'node:path';

const sdk = path.join(process.argv[2], 'tests/e2e/mcp/node_modules/@modelcontextprotocol/sdk/dist/esm');
const { Server } = await import(path.join(sdk, 'server/index.js'));
const { StdioServerTransport } = await import(path.join(sdk, 'server/stdio.js'));
const { ListToolsRequestSchema, CallToolRequestSchema } = await import(path.join(sdk, 'types.js'));

const herramientas = JSON.parse(process.argv[3]);
const servidor = new Server({ name: 'par', version: '1.0.0' }, { capabilities: { tools: {} } });
servidor.setRequestHandler(ListToolsRequestSchema, async () => ({ tools: herramientas }));
servidor.setRequestHandler(CallToolRequestSchema, () => new Promise(() => {}));
await servidor.connect(new StdioServerTransport());
