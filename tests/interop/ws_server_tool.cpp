// Our WebSocket server for the interop tests: listens on loopback, echoes every text
// and binary message as it came, and prints one JSON line with its ports (or the
// error that stopped its activation) followed by one line per event. It runs until
// its standard input closes.
//
// Options: --bind IP (repeatable; 127.0.0.1 when none) --port N (0: the system picks)
// --protocols a,b --origins LIST --host-names LIST --deflate --head-timeout MS --head-bytes N --no-hixie
// --tls-cert F --tls-key F --tls-password P --tls-ca F --tls-version 1.2|1.3
// --tls-verify-clients (ask clients for a certificate, check one that comes)
// --tls-require-client-cert (ask, and refuse a client without one) --tls-no-verify --pool N --max-threads N
// --heartbeat INTERVAL,TIMEOUT --raw-tcp (OnUnknownProtocol accepts and echoes)
// --reject-all (OnTCPConnect refuses) --documents (JavaScript and HTML documents)
// --flash DOMAIN,PORTS (the policy answer) --auth-users u=p,... (URL, Basic and
// session authentication against these users) --max-body N (request body limit)
// --sse (event streams with XHR posts) --bearer TOKEN (a token component that accepts
// exactly this bearer token).
// A text "!close CODE [REASON]" makes the server close with that code; "!drop" makes
// it drop the link without a close frame; "!subscribe CHANNEL" subscribes the
// connection; "!broadcast CHANNEL|PROTOCOL|EXCLUDE|INCLUDE|SIZE|TEXT" broadcasts TEXT
// (repeated up to SIZE bytes when SIZE is above 0) with comma lists of GUIDs; "!stats"
// answers the process's heap bytes in use, resident memory and thread count as JSON;
// "!ping TEXT" pings the connection with TEXT (an "event: Ping" on an event stream).
// --write-timeout MS sets how long a write may stall before its connection is dropped;
// --free-interval S how often the connections that ended are freed; --clean-disconnect
// sends the close frame with its code before a violation drops the link.
#include "connections/server/vrxWebSocket_Server.h"

#include "ToolLines.h"

#include <malloc.h>

#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// From the AddressSanitizer run-time (its header is not installed with g++).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace vrx;
using test::Json;
using test::Out;

namespace {

// Bytes the allocator has handed out and not yet taken back: what the server holds,
// whatever the allocator keeps cached (AddressSanitizer counts a freed block as freed
// when it enters quarantine).
size_t HeapBytesInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

// "{"heap":BYTES,"rss_kib":N,"threads":N}" for the load tests.
std::string ProcessStats() {
  long rss = 0, threads = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) rss = std::stol(line.substr(6));
    if (line.rfind("Threads:", 0) == 0) threads = std::stol(line.substr(8));
  }
  return "{\"heap\":" + std::to_string(HeapBytesInUse()) + ",\"rss_kib\":" + std::to_string(rss) +
         ",\"threads\":" + std::to_string(threads) + "}";
}

// A token checker that accepts one fixed bearer token, standing in for the JWT and
// OAuth 2 components.
class TFixedToken : public TvrxHTTPComponentServerAuthToken_Base {
public:
  using TvrxHTTPComponentServerAuthToken_Base::TvrxHTTPComponentServerAuthToken_Base;
  std::string Token;
  bool IsRequestTokenValid(const TvrxWSConnectionPtr&, const TvrxHeaderLines& aHeaders) override {
    return !Token.empty() && vrxGetBearerToken(aHeaders) == Token;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto server = TComponent::Create<TvrxWSServer>();
  std::vector<std::string> binds;
  std::string protocols;
  bool rawTCP = false, rejectAll = false;
  server->SetPort(0);
  server->HeartBeat().Enabled = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto next = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : std::string(); };
    if (a == "--bind") binds.push_back(next());
    else if (a == "--port") server->SetPort(std::stoi(next()));
    else if (a == "--protocols") protocols = next();
    else if (a == "--origins") server->SecurityOptions().OriginsAllowed = next();
    else if (a == "--host-names") server->SecurityOptions().HostNamesAllowed = next();
    else if (a == "--head-timeout") server->Options().RequestHeadTimeOutMs = std::stoi(next());
    else if (a == "--head-bytes") server->Options().MaxRequestHeadBytes = std::stoi(next());
    else if (a == "--no-hixie") server->Specifications().Drafts.Hixie76 = false;
    else if (a == "--deflate") server->Extensions().PerMessage_Deflate().SetEnabled(true);
    else if (a == "--tls-cert") server->SSLOptions().CertFile = next();
    else if (a == "--tls-key") server->SSLOptions().KeyFile = next();
    else if (a == "--tls-password") server->SSLOptions().Password = next();
    else if (a == "--tls-ca") server->SSLOptions().RootCertFile = next();
    else if (a == "--tls-version") {
      const std::string v = next();
      server->SSLOptions().Version = v == "1.2" ? tls1_2 : v == "1.3" ? tls1_3 : tlsUndefined;
    } else if (a == "--tls-verify-clients") server->SSLOptions().VerifyCertificate = true;
    else if (a == "--tls-require-client-cert") {
      server->SSLOptions().VerifyCertificate = true;
      server->SSLOptions().VerifyCertificate_Options.FailIfNoCertificate = true;
    }
    else if (a == "--tls-no-verify") server->SSLOptions().VerifyCertificate = false;
    else if (a == "--pool") {
      server->SetThreadPool(true);
      server->ThreadPoolOptions().PoolSize = std::stoi(next());
    } else if (a == "--max-threads") {
      server->SetThreadPool(true);
      server->ThreadPoolOptions().MaxThreads = std::stoi(next());
    } else if (a == "--heartbeat") {
      const std::string v = next();
      server->HeartBeat().Enabled = true;
      server->HeartBeat().Interval = std::stoi(v.substr(0, v.find(',')));
      server->HeartBeat().Timeout = std::stoi(v.substr(v.find(',') + 1));
    } else if (a == "--raw-tcp") rawTCP = true;
    else if (a == "--reject-all") rejectAll = true;
    else if (a == "--documents") {
      server->Options().JavascriptFiles = true;
      server->Options().HTMLFiles = true;
    } else if (a == "--flash") {
      const std::string v = next();
      server->FallBack().Flash.Enabled = true;
      server->FallBack().Flash.Domain = v.substr(0, v.find(','));
      server->FallBack().Flash.Ports = v.substr(v.find(',') + 1);
    } else if (a == "--auth-users") {
      server->Authentication().Enabled = true;
      server->Authentication().URL.Enabled = true;
      server->Authentication().Basic.Enabled = true;
      server->Authentication().Session.Enabled = true;
      server->Authentication().AuthUsers = vrxSplitDelimited(next());
    } else if (a == "--bearer") {
      auto* token = TComponent::CreateOwned<TFixedToken>(server.get());
      token->Token = next();
      server->Authentication().Enabled = true;
      server->Authentication().JWT.JWT = token;
    } else if (a == "--sse") server->FallBack().ServerSentEvents.Enabled = true;
    else if (a == "--clean-disconnect") server->Options().CleanDisconnect = true;
    else if (a == "--free-interval") server->Optimizations().ConnectionsFree.Interval = std::stoi(next());
    else if (a == "--write-timeout") server->Options().WriteTimeOut = std::stoi(next());
    else if (a == "--max-body") server->Decision().MaxRequestBodyBytes = std::stoll(next());
  }
  if (!server->SSLOptions().CertFile.empty()) server->SetSSL(true);
  if (binds.empty()) binds.push_back("127.0.0.1");
  for (const std::string& ip : binds)
    server->Bindings().push_back({ip, 0, ip.find(':') != std::string::npos ? Id_IPv6 : Id_IPv4});

  server->OnConnect = [](const TvrxWSConnectionPtr& c) {
    Out("{\"event\":\"connect\",\"protocol\":" + Json(c->Protocol) + ",\"path\":" + Json(c->URL()) +
        ",\"guid\":" + Json(c->Guid()) + "}");
  };
  server->OnDisconnect = [](const TvrxWSConnectionPtr& c, int32_t aCode) {
    Out("{\"event\":\"disconnect\",\"code\":" + std::to_string(aCode) + ",\"guid\":" + Json(c->Guid()) + "}");
  };
  server->OnException = [](const TvrxWSConnectionPtr&, const Exception& e) {
    Out("{\"event\":\"exception\",\"text\":" + Json(e.Message()) + "}");
  };
  TvrxWSServer* srv = server.get();
  server->OnMessage = [srv](const TvrxWSConnectionPtr& c, const std::string& aText) {
    if (aText.rfind("!close ", 0) == 0) {
      const std::string rest = aText.substr(7);
      c->SetCloseReason(rest.find(' ') == std::string::npos ? "" : rest.substr(rest.find(' ') + 1));
      c->Close(std::stoi(rest.substr(0, rest.find(' '))));
    } else if (aText.rfind("!subscribe ", 0) == 0) {
      if (auto* n = dynamic_cast<TvrxWSConnectionServer*>(c.get())) n->DoSubscribe(aText.substr(11));
      c->WriteData("subscribed");
    } else if (aText.rfind("!broadcast ", 0) == 0) {
      const std::vector<std::string> f = vrxSplitDelimited(aText.substr(11), '|');
      if (f.size() < 6) return;
      std::string text = f[5];
      const size_t size = std::stoul(f[4]);
      while (!text.empty() && text.size() < size) text += text;
      if (size > 0 && text.size() > size) text.resize(size);
      TvrxStringList exclude, include;
      for (const std::string& g : vrxSplitDelimited(f[2])) if (!g.empty()) exclude.push_back(g);
      for (const std::string& g : vrxSplitDelimited(f[3])) if (!g.empty()) include.push_back(g);
      // From a thread of its own: the sender's connection thread is not held while
      // the broadcast waits for slow readers.
      std::thread([server = srv, text, f, exclude, include] {
        server->Broadcast(text, f[0], f[1], exclude, include);
        Out("{\"event\":\"broadcast-done\"}");
      }).detach();
    } else if (aText.rfind("!ping ", 0) == 0) {
      c->Ping(aText.substr(6));
    } else if (aText == "!stats") {
      c->WriteData(ProcessStats());
    } else if (aText == "!drop") {
      c->Disconnect();
    } else {
      c->WriteData(aText);
    }
  };
  server->OnBinary = [](const TvrxWSConnectionPtr& c, const TvrxBytesStream& aData) { c->WriteData(aData); };
  if (rawTCP) {
    server->OnUnknownProtocol = [](const TvrxWSConnectionPtr& c, bool& aAccept) {
      aAccept = true;
      Out("{\"event\":\"raw\"}");
    };
  }
  if (rejectAll) server->OnTCPConnect = [](const TvrxWSConnectionPtr&, bool& aAccept) { aAccept = false; };
  for (const std::string& p : vrxSplitDelimited(protocols))
    if (!p.empty()) server->RegisterProtocol(p);

  try {
    server->SetActive(true);
  } catch (const std::exception& e) {
    Out("{\"error\":" + Json(e.what()) + "}");
    return 1;
  }
  std::string ports;
  for (const TIdSocketHandle& b : server->Bindings())
    ports += (ports.empty() ? "" : ",") + std::to_string(b.Port);
  Out("{\"ports\":[" + ports + "]}");
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  server->SetActive(false);
  return 0;
}
