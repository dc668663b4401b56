// The npm "jose" library as a JWT peer over stdin/stdout: one JSON request per
// line, one JSON reply per line.
//   {"op":"sign","alg":...,"key":...,"header":{...},"payload":{...}} -> {"token":...}
//   {"op":"verify","alg":...,"key":...,"token":...,"now":seconds}
//       -> {"ok":true,"header":{...},"payload":{...}} or {"ok":false,"error":...}
// "key" is the HMAC secret (its UTF-8 bytes) or a PEM key (PKCS#8 private,
// SubjectPublicKeyInfo public).
import * as readline from 'node:readline';
import { SignJWT, jwtVerify, importPKCS8, importSPKI } from 'jose';

async function keyFor(alg, text, isPrivate) {
  if (alg.startsWith('HS')) return new TextEncoder().encode(text);
  return isPrivate ? importPKCS8(text, alg) : importSPKI(text, alg);
}

async function handle(request) {
  if (request.op === 'sign') {
    const key = await keyFor(request.alg, request.key, true);
    return { token: await new SignJWT(request.payload).setProtectedHeader(request.header).sign(key) };
  }
  if (request.op === 'verify') {
    const key = await keyFor(request.alg, request.key, false);
    const { payload, protectedHeader } = await jwtVerify(request.token, key, {
      algorithms: [request.alg],
      currentDate: new Date(request.now * 1000),
    });
    return { ok: true, header: protectedHeader, payload };
  }
  throw new Error('unknown op ' + request.op);
}

const lines = readline.createInterface({ input: process.stdin });
for await (const line of lines) {
  let reply;
  try {
    reply = await handle(JSON.parse(line));
  } catch (e) {
    reply = { ok: false, error: String(e && e.message ? e.message : e) };
  }
  process.stdout.write(JSON.stringify(reply) + '\n');
}
