// A scripted agent for the agent host tests.
//
// In "protocol" mode it is a real agent built with the protocol SDK: it answers
// initialize, session/new and session/prompt, and the text of each prompt chooses what
// the turn does (see `turns` below). The SDK parses every request the host forwards or
// writes itself against the protocol's schemas, so a malformed frame is answered with an
// error instead of a result.
//
// The other modes misbehave on purpose, writing raw bytes the SDK would never produce.
import { agent, ndJsonStream, methods } from "@agentclientprotocol/sdk";
import { Readable, Writable } from "node:stream";
import fs from "node:fs";
import nodePath from "node:path";

const mode = process.argv[2] ?? "protocol";
const arg = process.argv[3];
const out = (text) => new Promise((resolve) => process.stdout.write(text, resolve));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const hold = () => setInterval(() => {}, 1 << 30);

async function raw() {
  switch (mode) {
    case "frame": {
      // One line of exactly N bytes including its line feed, then a marker line.
      const n = Number(arg);
      const body = '{"jsonrpc":"2.0","method":"x/pad","params":{"p":"';
      const tail = '"}}\n';
      await out(body + "a".repeat(n - body.length - tail.length) + tail);
      await out('{"jsonrpc":"2.0","method":"x/after"}\n');
      return hold();
    }
    case "badutf8":
      await out(Buffer.from([0x7b, 0xff, 0xfe, 0x7d, 0x0a]));
      return hold();
    case "nonjson":
      await out("this is not json\r\n\r\n\n");
      await out('{"jsonrpc":"2.0","method":"x/last"}');  // no line feed, then the end
      return;
    case "request-ids": {
      // Agent requests whose ids are the number 1, the string "1", then the number 1 again.
      await out('{"jsonrpc":"2.0","id":1,"method":"fs/read_text_file","params":{}}\n');
      await out('{"jsonrpc":"2.0","id":"1","method":"fs/read_text_file","params":{}}\n');
      await sleep(Number(arg ?? 0));
      await out('{"jsonrpc":"2.0","id":1,"method":"fs/read_text_file","params":{}}\n');
      return hold();
    }
    case "long-id": {
      // An id whose JSON text is 258 bytes (accepted), then one of 259 (refused).
      await out(`{"jsonrpc":"2.0","id":"${"x".repeat(256)}","method":"x/q"}\n`);
      await out(`{"jsonrpc":"2.0","id":"${"y".repeat(257)}","method":"x/q"}\n`);
      return hold();
    }
    case "many-requests": {
      const n = Number(arg);
      let text = "";
      for (let i = 0; i < n; i++) text += `{"jsonrpc":"2.0","id":${i},"method":"x/q"}\n`;
      await out(text);
      return hold();
    }
    case "notifications": {
      // A burst of N notifications written at once, as an agent streams a long reply: the
      // window must hand every one to the page, in order.
      const n = Number(arg);
      let text = "";
      for (let i = 0; i < n; i++) text += `{"jsonrpc":"2.0","method":"x/n","params":{"i":${i}}}\n`;
      await out(text);
      return hold();
    }
    case "options": {
      const n = Number(arg);
      const options = [];
      for (let i = 0; i < n; i++) options.push({ optionId: `o${i}`, name: "x", kind: "other" });
      await out(JSON.stringify({ jsonrpc: "2.0", id: 7, method: "session/request_permission",
        params: { sessionId: "s", options, toolCall: { toolCallId: "t" } } }) + "\n");
      return hold();
    }
    case "stderr-exit": {
      process.stderr.write(arg ?? "  boom: the agent could not start  \n");
      process.exitCode = 3;
      return;
    }
    case "stderr-signal": {
      await new Promise((r) => process.stderr.write("\n  killed by its own hand \n", r));
      process.kill(process.pid, "SIGKILL");
      return hold();
    }
    case "stderr-flood": {
      // 5,000 bytes in 1,024-byte chunks, numbered so the tail can be checked.
      let all = "";
      for (let i = 0; all.length < 5000; i++) all += String(i % 10);
      for (let i = 0; i < all.length; i += 1024) {
        await new Promise((r) => process.stderr.write(all.slice(i, i + 1024), r));
        await sleep(20);
      }
      return;
    }
    case "deaf": {
      // Never reads its standard input, but keeps talking.
      for (let i = 0; ; i++) {
        await out(`{"jsonrpc":"2.0","method":"x/tick","params":{"i":${i}}}\n`);
        await sleep(5);
      }
    }
    case "flood": {
      // N small session updates as fast as the pipe takes them, then waits.
      const n = Number(arg);
      const line = '{"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"x"}}}}\n';
      const batch = line.repeat(1000);
      for (let i = 0; i < n / 1000; i++) {
        if (!process.stdout.write(batch)) await new Promise((r) => process.stdout.once("drain", r));
      }
      await out('{"jsonrpc":"2.0","method":"x/done"}\n');
      return hold();
    }
    default:
      throw new Error(`unknown mode ${mode}`);
  }
}

// What each prompt text makes the turn do.
async function runTurn(ctx, sessionId, text, cancelled, context = "") {
  const update = (u) => ctx.client.notify(methods.client.session.update, { sessionId, update: u });
  if (text === "plain") {
    await update({ sessionUpdate: "agent_message_chunk", content: { type: "text", text: "hello " } });
    await update({ sessionUpdate: "agent_message_chunk", content: { type: "text", text: "world" } });
    return { stopReason: "end_turn" };
  }
  if (text === "chunks") {
    // 40,001 bytes, then 40,000 bytes of two-byte characters, then more: the host keeps
    // 65,536 bytes at most, cut on a character boundary.
    await update({ sessionUpdate: "agent_message_chunk", content: { type: "text", text: "a" + "\u00e9".repeat(20000) } });
    await update({ sessionUpdate: "agent_message_chunk", content: { type: "text", text: "\u00e9".repeat(20000) } });
    await update({ sessionUpdate: "agent_message_chunk", content: { type: "text", text: "ignored" } });
    return { stopReason: "end_turn" };
  }
  if (text === "wait") {
    await cancelled;
    return { stopReason: "cancelled" };
  }
  if (text.startsWith("edit:")) {
    // An editing call that needs no permission: writes the named file (folders made as
    // needed) and reports the path the way editing tools do, relative to the workspace.
    const path = text.slice("edit:".length);
    await update({ sessionUpdate: "tool_call", toolCallId: "edit-1", title: "Edit", kind: "edit",
      status: "in_progress", rawInput: { path } });
    fs.mkdirSync(nodePath.dirname(`${process.cwd()}/${path}`), { recursive: true });
    fs.appendFileSync(`${process.cwd()}/${path}`, "line\n");
    await update({ sessionUpdate: "tool_call_update", toolCallId: "edit-1", status: "completed" });
    return { stopReason: "end_turn" };
  }
  if (text.startsWith("tool")) {
    // A shell call that asks permission; "tool:write" writes a file in the workspace.
    const command = text === "tool:write" ? "python3 make_output.py" : "python3 run.py";
    await update({ sessionUpdate: "tool_call", toolCallId: "call-1", title: "Shell", kind: "execute",
      status: "pending", rawInput: { command } });
    const answer = await ctx.client.request(methods.client.session.requestPermission, {
      sessionId,
      toolCall: { toolCallId: "call-1", title: "Shell", kind: "execute", rawInput: { command } },
      options: [
        { optionId: "once", name: "Allow once", kind: "allow_once" },
        { optionId: "always", name: "Always allow", kind: "allow_always" },
        { optionId: "reject", name: "Reject", kind: "reject_once" },
      ],
    });
    const allowed = answer.outcome.outcome === "selected" && answer.outcome.optionId !== "reject";
    if (!allowed) {
      await update({ sessionUpdate: "tool_call_update", toolCallId: "call-1", status: "failed" });
      return { stopReason: "cancelled" };
    }
    await update({ sessionUpdate: "tool_call_update", toolCallId: "call-1", status: "in_progress" });
    if (text === "tool:write") fs.writeFileSync(`${process.cwd()}/output.txt`, "result\n");
    await update({ sessionUpdate: "tool_call_update", toolCallId: "call-1", status: "completed",
      content: [{ type: "content", content: { type: "text", text: "ran" } }] });
    await update({ sessionUpdate: "agent_message_chunk", content: { type: "text", text: "done" } });
    return { stopReason: "end_turn" };
  }
  if (/^propose(-stale|-connector)?:/.test(text)) {
    // A builder's answer to a live editor: the form the turn's context carries, changed by the
    // JSON after "propose:", in one fenced block for the revision the context names. The
    // second form, "propose-stale:", answers to another revision; "propose-connector:" answers
    // the connector form.
    const revision = /^editor_revision: (.*)$/m.exec(context)?.[1] ?? "";
    const form = JSON.parse(/^Current form \(JSON\): (\{.*\})/m.exec(context)?.[1] ?? "{}");
    const stale = text.startsWith("propose-stale:");
    const changes = JSON.parse(text.slice(text.indexOf(":") + 1) || "{}");
    const block = { editor_revision: stale ? `${revision}-old` : revision, editor_draft: { ...form, ...changes } };
    const label = text.startsWith("propose-connector:") ? "quamor-connector-proposal" : "quamor-agent-proposal";
    const answer = `I updated the form.\n\n\`\`\`${label}\n${JSON.stringify(block)}\n\`\`\`\n\nSave when ready.`;
    await update({ sessionUpdate: "agent_message_chunk", content: { type: "text", text: answer } });
    return { stopReason: "end_turn" };
  }
  return { stopReason: "refusal" };
}

function protocol() {
  const cancels = new Map();  // sessionId -> resolve of the running turn's cancellation
  let sessions = 0;
  const app = agent({ name: "scripted" })
    // Session system prompts are accepted (and ignored), so Quamor's own agents may run here.
    .onRequest(methods.agent.initialize, () => ({ protocolVersion: 1, agentCapabilities: { sessionCapabilities: { systemPrompt: {} } } }))
    .onRequest(methods.agent.session.new, () => ({ sessionId: `s-${++sessions}` }))
    // The modes a role profile asks for are accepted; they change nothing here.
    .onRequest(methods.agent.session.setMode, () => ({}))
    .onRequest(methods.agent.session.prompt, async (ctx) => {
      const { sessionId, prompt } = ctx.params;
      // A turn's context, when the host sends one, comes as a text block before the prompt's.
      const texts = prompt.filter((b) => b.type === "text").map((b) => b.text);
      if (process.env.SCRIPTED_AGENT_LOG) fs.appendFileSync(process.env.SCRIPTED_AGENT_LOG, `${JSON.stringify(prompt)}\n`);
      const text = texts[texts.length - 1] ?? "";
      const context = texts.length > 1 ? texts[0] : "";
      const cancelled = new Promise((resolve) => cancels.set(sessionId, resolve));
      try {
        return await runTurn(ctx, sessionId, text, cancelled, context);
      } finally {
        cancels.delete(sessionId);
      }
    })
    .onNotification(methods.agent.session.cancel, (ctx) => {
      cancels.get(ctx.params.sessionId)?.();
    });
  const input = Readable.toWeb(process.stdin);
  const output = Writable.toWeb(process.stdout);
  app.connect(ndJsonStream(output, input));
}

if (mode === "protocol") protocol();
else await raw();
