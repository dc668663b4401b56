// The official gateway client, @discordjs/ws (with @discordjs/rest for the look-up),
// as a peer the Discord fixture's check (test_discord_fixture.py) drives line by
// line: commands on standard input, the client's events on standard output, one JSON
// object per line. The fixture's CA comes in through NODE_EXTRA_CA_CERTS.
//
// Commands:
//   {"cmd": "connect", "api": "https://localhost:P/api", "token": t, "intents": n}
//       a new manager (one shard, its own session store) and its connect
//   {"cmd": "destroy"}     ends the manager's connection
//   {"cmd": "status"}      -> {"event": "status", "value": <shard 0's status>}
// Events: {"event": "ready", "session_id"}, {"event": "resumed"},
//   {"event": "dispatch", "t", "s"}, {"event": "closed", "code"},
//   {"event": "error", "message"}, {"event": "heartbeat"}, {"event": "failed", "message"}
import readline from "node:readline";
import { REST } from "@discordjs/rest";
import { WebSocketManager, WebSocketShardEvents } from "@discordjs/ws";

let manager = null;

function emit(event) {
  process.stdout.write(JSON.stringify(event) + "\n");
}

async function connect(command) {
  if (manager) await manager.destroy();
  const rest = new REST({ api: command.api, version: "10" }).setToken(command.token);
  const sessions = new Map();
  manager = new WebSocketManager({
    token: command.token,
    intents: command.intents,
    rest,
    retrieveSessionInfo: (shardId) => sessions.get(shardId) ?? null,
    updateSessionInfo: (shardId, info) => (info ? sessions.set(shardId, info) : sessions.delete(shardId)),
  });
  manager.on(WebSocketShardEvents.Ready, (data) => emit({ event: "ready", session_id: data.session_id }));
  manager.on(WebSocketShardEvents.Resumed, () => emit({ event: "resumed" }));
  manager.on(WebSocketShardEvents.Dispatch, (payload) => emit({ event: "dispatch", t: payload.t, s: payload.s }));
  manager.on(WebSocketShardEvents.Closed, (code) => emit({ event: "closed", code }));
  manager.on(WebSocketShardEvents.Error, (error) => emit({ event: "error", message: String(error.message) }));
  manager.on(WebSocketShardEvents.HeartbeatComplete, () => emit({ event: "heartbeat" }));
  manager.connect().catch((error) => emit({ event: "failed", message: String(error && error.message) }));
}

const lines = readline.createInterface({ input: process.stdin });
for await (const line of lines) {
  if (!line.trim()) continue;
  const command = JSON.parse(line);
  try {
    if (command.cmd === "connect") {
      await connect(command);
    } else if (command.cmd === "destroy" && manager) {
      await manager.destroy();
      manager = null;
    } else if (command.cmd === "status") {
      const status = manager ? await manager.fetchStatus() : new Map();
      emit({ event: "status", value: status.get(0) ?? null });
    }
  } catch (error) {
    emit({ event: "failed", message: String(error && error.message) });
  }
}
if (manager) await manager.destroy();
process.exit(0);
