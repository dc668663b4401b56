// A second, independent authorization server for the OAuth 2 client tests: the npm
// package oidc-provider (pinned in package.json) with its client-credentials grant,
// behind TLS on 127.0.0.1 with a free port.
//
// Usage: node oidc_provider_fixture.mjs. The certificate comes from a test CA made
// now by tests/common/net_peers.py (SANs localhost and 127.0.0.1). Prints one JSON
// line {"port": N, "ca": path} once it listens, then serves until its standard input
// closes, and removes what it made.
//
// Token endpoint: POST /token. Clients, both for client_credentials with the scope
// "api:read":
//   svc-basic  secret "svc s3cret/+=:%", client_secret_basic (RFC 6749 2.3.1 form)
//   svc-post   secret "post-secret", client_secret_post
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import https from "node:https";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import Provider from "oidc-provider";

const folder = fs.mkdtempSync(path.join(os.tmpdir(), "vrxoidc"));
const common = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "common");
execFileSync("/usr/bin/python3", ["-c", "import sys, net_peers; net_peers.make_certificates(sys.argv[1])", folder],
             { cwd: common, env: { ...process.env, PYTHONPATH: common } });
const cleanUp = () => fs.rmSync(folder, { recursive: true, force: true });
const server = https.createServer({
  cert: fs.readFileSync(path.join(folder, "server.pem")),
  key: fs.readFileSync(path.join(folder, "server.key")),
});

server.listen(0, "127.0.0.1", () => {
  const port = server.address().port;
  const provider = new Provider(`https://127.0.0.1:${port}`, {
    clients: [
      {
        client_id: "svc-basic",
        client_secret: "svc s3cret/+=:%",
        grant_types: ["client_credentials"],
        redirect_uris: [],
        response_types: [],
        token_endpoint_auth_method: "client_secret_basic",
        scope: "api:read",
      },
      {
        client_id: "svc-post",
        client_secret: "post-secret",
        grant_types: ["client_credentials"],
        redirect_uris: [],
        response_types: [],
        token_endpoint_auth_method: "client_secret_post",
        scope: "api:read",
      },
    ],
    scopes: ["api:read"],
    features: {
      clientCredentials: { enabled: true },
      devInteractions: { enabled: false },
    },
    routes: { token: "/token" },
  });
  provider.proxy = false;
  server.on("request", provider.callback());
  console.log(JSON.stringify({ port, ca: path.join(folder, "ca.pem") }));
});

process.stdin.on("end", () => {
  cleanUp();
  process.exit(0);
});
process.stdin.resume();
