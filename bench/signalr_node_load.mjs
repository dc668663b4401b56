// The official JavaScript SignalR client on one hub connection, the peer of
// signalr_bench.cpp.
//
//   node signalr_node_load.mjs <node_modules folder> <hub URL>
//     Connects (negotiation, WebSockets, JSON protocol), prints "ok", then reads one
//     command per line and answers with one line:
//       run <in flight> <count>   <count> invocations of Echo(1) with <in flight> of
//                                 them outstanding at any time   -> elapsed nanoseconds
//       close                     stops the connection           -> "ok"
//     Any failure answers "error <text>".
import { createRequire } from 'node:module';
import readline from 'node:readline';

const [modules, url] = process.argv.slice(2);
const require = createRequire(modules.replace(/\/?$/, '/'));
const signalR = require('@microsoft/signalr');

const connection = new signalR.HubConnectionBuilder()
  .withUrl(url, { transport: signalR.HttpTransportType.WebSockets })
  .configureLogging(signalR.LogLevel.None)
  .build();

async function run(inFlight, count) {
  let left = count;
  const worker = async () => {
    while (left > 0) {
      --left;
      const result = await connection.invoke('Echo', 1);
      if (result !== 1) throw new Error(`Echo answered ${JSON.stringify(result)}`);
    }
  };
  const start = process.hrtime.bigint();
  const workers = [];
  for (let i = 0; i < Math.min(inFlight, count); ++i) workers.push(worker());
  await Promise.all(workers);
  return process.hrtime.bigint() - start;
}

try {
  await connection.start();
  console.log('ok');
} catch (e) {
  console.log(`error ${String(e).replace(/\n/g, ' ')}`);
  process.exit(1);
}

const lines = readline.createInterface({ input: process.stdin });
for await (const line of lines) {
  const [command, a, b] = line.trim().split(/\s+/);
  try {
    if (command === 'run') {
      console.log(String(await run(Number(a), Number(b))));
    } else if (command === 'close') {
      await connection.stop();
      console.log('ok');
      break;
    } else {
      console.log(`error unknown command ${command}`);
    }
  } catch (e) {
    console.log(`error ${String(e).replace(/\n/g, ' ')}`);
  }
}
process.exit(0);
