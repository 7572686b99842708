// The protocol SDK's client in front of the executable's eLabFTW tool-server mode: it starts
// the stored command (`vexa-workbench --elabftw-mcp <credential id>`) the way an agent's
// configuration does, lists the tools and calls the stand-in tool server's "whoami", whose
// text reports how the process that answers was started. Used by the end-to-end tests,
// which import it from here so that the SDK resolves from this folder's node_modules.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

export async function askElabftwServer(command, env) {
  const transport = new StdioClientTransport({
    command: command[0],
    args: command.slice(1),
    env,
    stderr: "pipe",
  });
  let stderr = "";
  transport.stderr?.on("data", (chunk) => {
    stderr += chunk;
  });
  const client = new Client({ name: "elabftw-test", version: "1.0.0" });
  try {
    await client.connect(transport);
    const pid = transport.pid;
    const tools = (await client.listTools()).tools.map((tool) => tool.name);
    const called = await client.callTool({ name: "whoami", arguments: {} });
    return { pid, tools, report: JSON.parse(called.content[0].text) };
  } catch (error) {
    throw new Error(
      `the eLabFTW tool server did not answer (${error.message}); it wrote: ${stderr}`,
    );
  } finally {
    await client.close();
  }
}
