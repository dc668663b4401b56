// Node's `ws` client against our echo server: prints one JSON object with what each
// scenario saw. Usage: node ws_node_client.mjs PORT
import { WebSocket } from "ws";

const port = process.argv[2];
const url = (path) => `ws://127.0.0.1:${port}${path}`;

function open(path, protocols, options = {}) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url(path), protocols, { maxPayload: 64 * 1024 * 1024, ...options });
    ws.binaryType = "nodebuffer";
    ws.once("upgrade", (response) => {
      ws.answeredExtensions = response.headers["sec-websocket-extensions"] || "";
    });
    ws.once("open", () => resolve(ws));
    ws.once("error", reject);
  });
}

function next(ws) {
  return new Promise((resolve, reject) => {
    ws.once("message", (data, isBinary) => resolve({ data, isBinary }));
    ws.once("close", (code) => reject(new Error(`closed ${code}`)));
  });
}

function closed(ws) {
  return new Promise((resolve) => ws.once("close", (code, reason) => resolve({ code, reason: reason.toString() })));
}

async function echoSizes(options) {
  const ws = await open("/node", [], options);
  const sizes = [0, 125, 126, 65535, 65536, 1 << 20, 16 << 20];
  const failed = [];
  for (const n of sizes) {
    const binary = Buffer.alloc(n, 7);
    for (let i = 0; i < n; i += 997) binary[i] = i & 0xff;
    ws.send(binary, { compress: true });
    const b = await next(ws);
    if (!b.isBinary || !b.data.equals(binary)) failed.push(`binary ${n}`);
    const text = "ß€x".repeat(Math.floor(n / 6));
    ws.send(text, { compress: true });
    const t = await next(ws);
    if (t.isBinary || t.data.toString() !== text) failed.push(`text ${n}`);
  }
  const extensions = ws.answeredExtensions;
  ws.close();
  await closed(ws);
  return { failed, extensions };
}

async function main() {
  const result = {};
  result.plain = await echoSizes({ perMessageDeflate: false });
  result.deflate = await echoSizes({ perMessageDeflate: { threshold: 0 } });
  result.noTakeOver = await echoSizes({
    perMessageDeflate: { threshold: 0, serverNoContextTakeover: true, clientNoContextTakeover: true },
  });
  result.windowBits = await echoSizes({ perMessageDeflate: { threshold: 0, serverMaxWindowBits: 10 } });

  const chat = await open("/chat", ["nothere", "chat"]);
  result.protocol = chat.protocol;
  // A message sent in three frames comes back whole.
  chat.send("frag", { fin: false });
  chat.send("ment", { fin: false });
  chat.send("ed", { fin: true });
  result.fragmented = (await next(chat)).data.toString();
  result.pong = await new Promise((resolve) => {
    chat.once("pong", (data) => resolve(data.toString()));
    chat.ping("are you there");
  });
  chat.close(4000, "bye");
  result.clientClose = await closed(chat);

  const server = await open("/close", []);
  server.send("!close 4001");
  result.serverClose = await closed(server);
  console.log(JSON.stringify(result));
}

main().catch((e) => {
  console.log(JSON.stringify({ error: String(e && e.stack ? e.stack : e) }));
  process.exit(1);
});
