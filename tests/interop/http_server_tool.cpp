// Our WebSocket HTTP server for the interop tests: listens on 127.0.0.1, echoes
// WebSocket messages, and prints one JSON line with its port (or the error that
// stopped its activation) followed by one line per event. It runs until its standard
// input closes.
//
// Options: --docroot DIR (DocumentRoot) --charset CS --upload DIR (uploads stored in
// files there and decoded; --min-size N) --max-post N (MaxPostBytes) --basic u=p,...
// (Basic authentication against these users) --forward URL (requests under /fwd/ go
// to URL with that prefix removed, the rest of the target as received) --sessions (sessions started automatically; GET
// /session answers the session's id and how often it was asked) --command-get (GET
// /hello answers "hello" from OnCommandGet) --read-empty N (ReadEmptySource)
// --tls-cert F --tls-key F (TLS on the port) --allow-non-auth (Authentication.AllowNonAuth)
// --host-names LIST (SecurityOptions.HostNamesAllowed).
#include "connections/vrxWebSocket.h"
#include "core/base/vrxBase_Helpers.h"
#include "ToolLines.h"

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

using namespace vrx;
using vrx::test::Json;
using vrx::test::Out;

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto server = TComponent::Create<TvrxWebSocketHTTPServer>();
  server->SetPort(0);
  server->HeartBeat().Enabled = false;
  std::string forwardURL;
  bool sessions = false, commandGet = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto next = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : std::string(); };
    if (a == "--docroot") server->SetDocumentRoot(next());
    else if (a == "--charset") server->Charset = next();
    else if (a == "--upload") {
      server->HTTPUploadFiles().StreamType = pstFileStream;
      server->HTTPUploadFiles().SaveDirectory = next();
    } else if (a == "--min-size") server->HTTPUploadFiles().MinSize = std::stoll(next());
    else if (a == "--max-post") server->SetMaxPostBytes(std::stoll(next()));
    else if (a == "--basic") {
      server->Authentication().Enabled = true;
      server->Authentication().Basic.Enabled = true;
      server->Authentication().AuthUsers = vrxSplitDelimited(next());
    } else if (a == "--forward") forwardURL = next();
    else if (a == "--sessions") sessions = true;
    else if (a == "--command-get") commandGet = true;
    else if (a == "--read-empty") server->ReadEmptySource = std::stoi(next());
    else if (a == "--allow-non-auth") server->Authentication().AllowNonAuth = true;
    else if (a == "--host-names") server->SecurityOptions().HostNamesAllowed = next();
    else if (a == "--tls-cert") server->SSLOptions().CertFile = next();
    else if (a == "--tls-key") server->SSLOptions().KeyFile = next();
  }
  if (!server->SSLOptions().CertFile.empty()) server->SetSSL(true);
  server->Bindings().push_back({"127.0.0.1", 0, Id_IPv4});

  server->OnConnect = [](const TvrxWSConnectionPtr& c) {
    Out("{\"event\":\"connect\",\"path\":" + Json(c->URL()) + "}");
  };
  server->OnException = [](const TvrxWSConnectionPtr&, const Exception& e) {
    Out("{\"event\":\"exception\",\"text\":" + Json(e.Message()) + "}");
  };
  server->OnMessage = [](const TvrxWSConnectionPtr& c, const std::string& aText) { c->WriteData(aText); };
  server->OnHTTPUploadReadInput = [](TComponent*, const std::string& aName, const std::string& aValue) {
    Out("{\"event\":\"field\",\"name\":" + Json(aName) + ",\"value\":" + Json(aValue) + "}");
  };
  server->OnHTTPUploadAfterSaveFile = [](TComponent*, const std::string& aName, const std::string& aPath) {
    Out("{\"event\":\"file\",\"name\":" + Json(aName) + ",\"path\":" + Json(aPath) + "}");
  };
  if (!forwardURL.empty()) {
    server->OnBeforeForwardHTTP = [forwardURL](const TvrxWSConnectionPtr&, const TIdHTTPRequestInfo& aRequest,
                                               TvrxWSServerForwardHTTP& aForward) {
      // The forwarder's Document is the target as received, query included.
      if (aForward.Document.rfind("/fwd/", 0) != 0) return;
      aForward.Enabled = true;
      aForward.URL = forwardURL;
      aForward.Document = aForward.Document.substr(4);
    };
    server->OnAfterForwardHTTP = [](const TvrxWSConnectionPtr&, const TIdHTTPRequestInfo&,
                                    const TIdHTTPResponseInfo& aResponse, std::exception_ptr E) {
      Out("{\"event\":\"forwarded\",\"status\":" + std::to_string(aResponse.ResponseNo) +
          ",\"error\":" + (E ? "true" : "false") + "}");
    };
  }
  if (sessions) {
    server->SetSessionState(true);
    server->SetAutoStartSession(true);
    server->OnSessionStart = [](TIdHTTPSession& s) { Out("{\"event\":\"session-start\"}"); };
  }
  server->OnCommandGet = [sessions, commandGet](TIdContext&, TIdHTTPRequestInfo& aRequest,
                                                TIdHTTPResponseInfo& aResponse) {
    if (sessions && aRequest.Document == "/session" && aRequest.Session) {
      const std::string count = aRequest.Session->Value("count");
      const std::string next = std::to_string(count.empty() ? 1 : std::stoi(count) + 1);
      aRequest.Session->SetValue("count", next);
      aResponse.ContentText = aRequest.Session->SessionID + " " + next;
      aResponse.ContentType = "text/plain";
    } else if (commandGet && aRequest.Document == "/hello") {
      aResponse.ContentText = "hello";
      aResponse.ContentType = "text/plain";
    } else {
      aResponse.ResponseNo = 404;
    }
  };

  try {
    server->SetActive(true);
  } catch (const std::exception& e) {
    Out("{\"error\":" + Json(e.what()) + "}");
    return 1;
  }
  Out("{\"ports\":[" + std::to_string(server->Bindings()[0].Port) + "],\"version\":" + Json(server->Version()) + "}");
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  server->SetActive(false);
  return 0;
}
