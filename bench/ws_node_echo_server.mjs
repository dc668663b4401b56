// The Node ws peer of the WebSocket load benchmark: an echo server on the `ws`
// package pinned in tests/interop (run `npm ci` there first).
// Usage: node ws_node_echo_server.mjs PORT   Prints "listening PORT".
import { createRequire } from "module";

const require = createRequire(new URL("../tests/interop/package.json", import.meta.url));
const { WebSocketServer } = require("ws");

const server = new WebSocketServer({ host: "127.0.0.1", port: Number(process.argv[2] || 0), perMessageDeflate: false });
server.on("listening", () => console.log(`listening ${server.address().port}`));
server.on("connection", (ws) => {
  ws.on("message", (data, isBinary) => ws.send(data, { binary: isBinary }));
});
