// The real Socket.IO servers the Socket.IO and FXCM APIs are held against, each a
// program on 127.0.0.1 with a control channel (tests/interop/socketio_server_fixture.mjs
// for npm socket.io 4.8.4 and 2.5.1, tests/interop/socketio_python_fixture.py for
// Debian's python3-socketio 5.7.2), and a WebSocket client with a Socket.IO API whose
// events are recorded.
#pragma once

#include "../../../common/PeerCheck.h"
#include "../../../common/PeerProcess.h"
#include "../../../connections/client/WSClientTestSupport.h"

#include "apis/streams/vrxWebSocket_APIs.h"
#include "core/base/vrxBase_Encoding.h"
#include "core/base/vrxJSON.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifndef VRX_TEST_CA_DIR
#define VRX_TEST_CA_DIR ""
#endif

namespace vrx::test {

enum TSocketIOServerKind { sioNode4, sioNode2, sioPython };

inline const char* ServerName(TSocketIOServerKind aKind) {
  switch (aKind) {
    case sioNode4: return "npm socket.io 4.8.4";
    case sioNode2: return "npm socket.io 2.5.1";
    default: return "python3-socketio 5.7.2";
  }
}

// Why a server cannot run here (its packages are missing); empty when it can.
inline std::string ServerMissing(TSocketIOServerKind aKind) {
  const std::string data = VRX_TEST_DATA;
  switch (aKind) {
    case sioNode4:
      return std::filesystem::exists(data + "/interop/node_modules/socket.io") ? "" : "npm ci in tests/interop";
    case sioNode2:
      return std::filesystem::exists(data + "/interop/socketio2/node_modules/socket.io")
                 ? ""
                 : "npm ci in tests/interop/socketio2";
    default:
      return std::filesystem::exists("/usr/lib/python3/dist-packages/socketio") ? "" : "python3-socketio";
  }
}

// Whether the server can run here; under CI a missing one fails the test that asked
// (tests/common/PeerCheck.h).
inline bool ServerPresent(TSocketIOServerKind aKind) {
  const std::string missing = ServerMissing(aKind);
  return PeerPresent(missing.empty(), std::string(ServerName(aKind)) + " (" + missing + ")");
}

class TSocketIOServer {
public:
  // aPingIntervalMs: short, so that heart-beats show within a test.
  TSocketIOServer(TSocketIOServerKind aKind, bool aTLS, const std::string& aExtra = "", int aPingIntervalMs = 1500,
                  int aPingTimeoutMs = 5000)
      : FProcess(Command(aKind, aTLS, aExtra, aPingIntervalMs, aPingTimeoutMs)), Kind(aKind) {}

  int Port() const { return FProcess.Port("port"); }
  bool TLS() const {
    TvrxJSON info;
    info.Read(FProcess.Info());
    std::string_view value;
    return info.FindText("tls", value) && value == "true";
  }
  std::string CAFile() const { return FProcess.Text("ca"); }
  // The URL a client starts from: the API writes the Socket.IO paths itself.
  std::string ClientURL() const {
    return std::string(TLS() ? "wss" : "ws") + "://localhost:" + std::to_string(Port()) + "/";
  }
  std::string HTTPURL(const std::string& aPathAndQuery) const {
    return std::string(TLS() ? "https" : "http") + "://localhost:" + std::to_string(Port()) + aPathAndQuery;
  }

  std::string Command(const std::string& aJSON) {
    const std::string answer = FProcess.Command(aJSON, 30000);
    if (answer.find("\"ok\": true") == std::string::npos && answer.find("\"ok\":true") == std::string::npos)
      throw std::runtime_error("fixture: " + answer + " (to " + aJSON + ")");
    return answer;
  }
  std::vector<std::string> Log() {
    TvrxJSON answer;
    answer.Read(Command(R"({"cmd": "log"})"));
    std::vector<std::string> lines;
    if (const TvrxJSON* list = answer.FindChild("log")) {
      std::string_view line;
      for (int i = 0; list->ItemText(i, line); ++i) lines.push_back(vrxDecodeBase64(line));
    }
    return lines;
  }
  // The first log line that begins with aPrefix, once there is one; empty after
  // aTimeoutMs.
  std::string WaitLog(const std::string& aPrefix, int aTimeoutMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
    for (;;) {
      for (const std::string& line : Log())
        if (line.rfind(aPrefix, 0) == 0) return line;
      if (std::chrono::steady_clock::now() >= end) return std::string();
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  size_t CountLog(const std::string& aPrefix) {
    size_t n = 0;
    for (const std::string& line : Log()) n += line.rfind(aPrefix, 0) == 0;
    return n;
  }
  void Clear() { Command(R"({"cmd": "clear"})"); }
  // The server emits "ask" with an acknowledgement to every socket of aNamespace.
  void Ask(const std::string& aNamespace) { Command(R"({"cmd": "ask", "ns": ")" + aNamespace + "\"}"); }
  // The server leaves aNamespace on every socket.
  void DisconnectNamespace(const std::string& aNamespace) {
    Command(R"({"cmd": "disconnect", "ns": ")" + aNamespace + "\"}");
  }
  // The server ends every engine connection.
  void CloseAll() { Command(R"({"cmd": "close"})"); }

private:
  static std::string Command(TSocketIOServerKind aKind, bool aTLS, const std::string& aExtra, int aPingIntervalMs,
                             int aPingTimeoutMs) {
    std::string args = std::string(aTLS ? "--tls" : "") + " --ping-interval " + std::to_string(aPingIntervalMs) +
                       " --ping-timeout " + std::to_string(aPingTimeoutMs);
    if (*VRX_TEST_CA_DIR) args += std::string(" --ca-dir ") + VRX_TEST_CA_DIR;
    args += " " + aExtra;
    if (aKind == sioPython) return TPeerProcess::Python("interop/socketio_python_fixture.py", args);
    return "/usr/bin/node " + std::string(VRX_TEST_DATA) + "/interop/socketio_server_fixture.mjs --version " +
           (aKind == sioNode2 ? "2 " : "4 ") + args;
  }

  TPeerProcess FProcess;

public:
  const TSocketIOServerKind Kind;
};

// A WebSocket client with a Socket.IO API (TAPI) attached, every client event and
// OnAfterConnect recorded, trusting the server's test CA.
template <class TAPI = TvrxWSAPI_SocketIO>
struct TSocketIOProbe : TClientProbe {
  TAPI* API = TComponent::CreateOwned<TAPI>(Client.get());
  int AfterConnects = 0;

  // A client of aURL (the server's origin; the API writes the Socket.IO paths)
  // trusting aCAFile.
  TSocketIOProbe(const std::string& aURL, const std::string& aCAFile, TwsSocketIOAPI aGeneration, bool aPolling,
                 const std::string& aNamespace = "") {
    API->SocketIO().API = aGeneration;
    API->SocketIO().Polling = aPolling;
    API->SocketIO().SetNamespace(aNamespace);
    API->SetClient(Client.get());
    API->OnAfterConnect = [this](TComponent*) { Note([&] { ++AfterConnects; }); };
    Client->SetURL(aURL);
    Client->TLSOptions().RootCertFile = aCAFile;
  }
  TSocketIOProbe(TSocketIOServer& aServer, TwsSocketIOAPI aGeneration, bool aPolling,
                 const std::string& aNamespace = "")
      : TSocketIOProbe(aServer.ClientURL(), aServer.CAFile(), aGeneration, aPolling, aNamespace) {}

  // The first text received from aFrom on that satisfies aMatch, once there is one;
  // "<none>" after aTimeoutMs.
  template <class F>
  std::string WaitText(F&& aMatch, size_t aFrom = 0, int aTimeoutMs = 10000) {
    std::string found = "<none>";
    Wait(
        [&] {
          for (size_t i = aFrom; i < Texts.size(); ++i)
            if (aMatch(Texts[i])) {
              found = Texts[i];
              return true;
            }
          return false;
        },
        aTimeoutMs);
    return found;
  }
  std::string WaitPrefix(const std::string& aPrefix, size_t aFrom = 0, int aTimeoutMs = 10000) {
    return WaitText([&](const std::string& t) { return t.rfind(aPrefix, 0) == 0; }, aFrom, aTimeoutMs);
  }
  // What the client saw, for a failure's message.
  std::string Trace() {
    std::lock_guard lock(Lock);
    std::string out = "texts:";
    for (const auto& t : Texts) out += " [" + t + "]";
    out += " errors:";
    for (const auto& t : Errors) out += " [" + t + "]";
    out += " exceptions:";
    for (const auto& t : Exceptions) out += " [" + t + "]";
    return out + " disconnects: " + std::to_string(Disconnects.size());
  }
  size_t TextCount() {
    std::lock_guard lock(Lock);
    return Texts.size();
  }
};

}  // namespace vrx::test
