// Starts the tools relay exactly as an agent adapter would, from the launch description
// that prepare_acp_tools answers, and drives it with the Model Context Protocol SDK, which
// validates every answer. Usage: node mcp_peer.mjs '<McpServer JSON>' <protocol version>
// '<tools/call params JSON>'. Prints one JSON line: the negotiated version, the listed
// tool names and the call's result.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [serverText, version, callText] = process.argv.slice(2);
const server = JSON.parse(serverText);
const env = { ...process.env };
for (const entry of server.env) env[entry.name] = entry.value;

const transport = new StdioClientTransport({ command: server.command, args: server.args, env });
// The client offers the SDK's newest version; an older agent offers another one. The
// wrapper rewrites the offer on its way out, so every version's handshake is exercised.
const send = transport.send.bind(transport);
transport.send = (message, options) => {
  if (message.method === 'initialize') {
    message = { ...message, params: { ...message.params, protocolVersion: version } };
  }
  return send(message, options);
};

let negotiated = null;
transport.setProtocolVersion = (v) => {
  negotiated = v;
};

const client = new Client({ name: 'relay-test', version: '1.0.0' });
await client.connect(transport);
const listed = await client.listTools();
const call = JSON.parse(callText);
const result = await client.callTool(call);
process.stdout.write(
  JSON.stringify({
    negotiated,
    server: client.getServerVersion(),
    tools: listed.tools.map((t) => t.name),
    result,
  }) + '\n',
);
await client.close();
