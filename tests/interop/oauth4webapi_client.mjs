// npm oauth4webapi (pinned in package.json) as the application of our OAuth 2
// authorization server, with curl as the user's browser: one scenario per run.
//
//   node oauth4webapi_client.mjs '<json>'
//
// The JSON names the server ("server": https://127.0.0.1:<port>), the client
// ("client_id", "secret", "auth": basic | post | none, "redirect_uri"), the user of
// the sign-in page ("user", "password") and the scenario ("scenario"). The CA comes
// from NODE_EXTRA_CA_CERTS (Node's fetch) and "ca" (curl). Prints one JSON line with
// what the scenario saw; a failure of oauth4webapi is reported as {"failed": ...}
// with the error's class, OAuth error code and HTTP status.
import { execFileSync } from "node:child_process";
import * as oauth from "oauth4webapi";

const config = JSON.parse(process.argv[2]);
const as = {
  issuer: config.server,
  authorization_endpoint: `${config.server}/vrx/oauth2/auth`,
  token_endpoint: `${config.server}/vrx/oauth2/token`,
};
const client = { client_id: config.client_id };
const authentication = (secret) =>
  config.auth === "basic" ? oauth.ClientSecretBasic(secret)
  : config.auth === "post" ? oauth.ClientSecretPost(secret)
  : oauth.None();
const clientAuth = authentication(config.secret);

// One request as a browser makes it: redirects not followed.
function curl(url, form) {
  const args = ["-s", "--max-time", "20", "--cacert", config.ca, "-D", "-", "-o", "-"];
  for (const [name, value] of Object.entries(form || {})) args.push("--data-urlencode", `${name}=${value}`);
  const out = execFileSync("curl", [...args, url], { encoding: "utf8" });
  const split = out.indexOf("\r\n\r\n");
  const head = out.slice(0, split).split("\r\n");
  const headers = {};
  for (const line of head.slice(1)) {
    const colon = line.indexOf(":");
    headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
  }
  return { status: Number(head[0].split(" ")[1]), headers, body: out.slice(split + 4) };
}

// The user's part: the sign-in page, the form; the browser's answer (the redirect).
function signIn(authorizationUrl) {
  const page = curl(authorizationUrl.href);
  if (page.status !== 200) return page;
  const id = /name="id" value="([0-9a-f]{64})"/.exec(page.body)[1];
  return curl(as.authorization_endpoint, {
    request_type: "sign-in", id, username: config.user, password: config.password,
  });
}

async function authorize(extra = {}) {
  const verifier = oauth.generateRandomCodeVerifier();
  const state = oauth.generateRandomState();
  const url = new URL(as.authorization_endpoint);
  const params = {
    client_id: client.client_id, redirect_uri: config.redirect_uri, response_type: "code", scope: "read write",
    state, code_challenge: await oauth.calculatePKCECodeChallenge(verifier), code_challenge_method: "S256", ...extra,
  };
  for (const [name, value] of Object.entries(params)) url.searchParams.set(name, value);
  return { verifier, state, answer: signIn(url) };
}

async function exchange(callback, state, verifier) {
  const params = oauth.validateAuthResponse(as, client, new URL(callback), state);
  const response = await oauth.authorizationCodeGrantRequest(as, client, clientAuth, params, config.redirect_uri,
                                                              verifier);
  return oauth.processAuthorizationCodeResponse(as, client, response);
}

async function resource(token) {
  const response = await oauth.protectedResourceRequest(token, "GET", new URL(`${config.server}/resource`));
  return { status: response.status, body: await response.text() };
}

async function failure(promise) {
  try {
    await promise;
    return { failed: null };
  } catch (e) {
    let error = e.error;
    if (!error && e.response) error = (await e.response.json().catch(() => ({}))).error;
    return { failed: e.constructor.name, error: error ?? e.code, status: e.status ?? null };
  }
}

const scenarios = {
  // The code grant with PKCE, the resource, a refresh.
  async code() {
    const { verifier, state, answer } = await authorize();
    const token = await exchange(answer.headers.location, state, verifier);
    const first = await resource(token.access_token);
    const refreshed = await oauth.processRefreshTokenResponse(
      as, client, await oauth.refreshTokenGrantRequest(as, client, clientAuth, token.refresh_token));
    return {
      token_type: token.token_type, expires_in: token.expires_in, scope: token.scope,
      has_refresh_token: typeof token.refresh_token === "string", resource: first,
      refreshed_differs: refreshed.access_token !== token.access_token,
      old_token: (await resource(token.access_token)).status, new_token: await resource(refreshed.access_token),
    };
  },
  async credentials() {
    const token = await oauth.processClientCredentialsResponse(
      as, client, await oauth.clientCredentialsGrantRequest(as, client, clientAuth, { scope: "read" }));
    return { scope: token.scope, has_refresh_token: "refresh_token" in token, resource: await resource(token.access_token) };
  },
  // The client's secret, but not quite.
  async wrong_secret() {
    return failure((async () => oauth.processClientCredentialsResponse(
      as, client, await oauth.clientCredentialsGrantRequest(as, client, authentication(`${config.secret}x`), {})))());
  },
  // The same code twice: the second exchange fails and takes back the first token.
  async replay() {
    const { verifier, state, answer } = await authorize();
    const token = await exchange(answer.headers.location, state, verifier);
    const before = (await resource(token.access_token)).status;
    const again = await failure(exchange(answer.headers.location, state, verifier));
    return { before, again, after: (await resource(token.access_token)).status };
  },
  // The challenge was sent, the verifier is not.
  async missing_verifier() {
    const { state, answer } = await authorize();
    return failure(exchange(answer.headers.location, state, oauth.nopkce));
  },
  // The redirect carries a state that is not this authorization's.
  async bad_state() {
    const { verifier, answer } = await authorize();
    return failure(exchange(answer.headers.location, oauth.generateRandomState(), verifier));
  },
  // An unregistered redirect URI: our server shows an error page, never a redirect.
  async unregistered_redirect() {
    const { answer } = await authorize({ redirect_uri: "https://attacker.example/callback" });
    return { status: answer.status, location: answer.headers.location ?? null };
  },
};

try {
  console.log(JSON.stringify(await scenarios[config.scenario]()));
} catch (e) {
  console.log(JSON.stringify({ crashed: `${e.constructor.name}: ${e.message}` }));
  process.exitCode = 1;
}
