// A WebSocket client under test with every event recorded, and the peers it is held
// against: python3-websockets (tests/connections/ws_peers.py), Node "ws"
// (tests/interop/ws_node_peer.mjs) and the raw peers (tests/connections/raw_peers.py).
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "../../common/NetPeers.h"
#include "../../common/PeerCheck.h"
#include "../../common/PeerProcess.h"
#include "connections/vrxWebSocket.h"

namespace vrx::test {

struct TClientProbe {
  TComponentPtr<TvrxWebSocketClient> Client;
  std::mutex Lock;
  std::condition_variable Changed;
  int Connects = 0;
  std::vector<int32_t> Disconnects;
  std::vector<std::string> Texts, Binaries, Errors, Exceptions, Fragments;

  TClientProbe() : TClientProbe(TComponent::Create<TvrxWebSocketClient>()) {}
  // A client of a class of the test's own.
  explicit TClientProbe(TComponentPtr<TvrxWebSocketClient> aClient) : Client(std::move(aClient)) {
    Client->OnConnect = [this](const TvrxWSConnectionPtr&) { Note([&] { ++Connects; }); };
    Client->OnDisconnect = [this](const TvrxWSConnectionPtr&, int32_t aCode) {
      Note([&] { Disconnects.push_back(aCode); });
    };
    Client->OnMessage = [this](const TvrxWSConnectionPtr&, const std::string& aText) {
      Note([&] { Texts.push_back(aText); });
    };
    Client->OnBinary = [this](const TvrxWSConnectionPtr&, const TvrxBytesStream& aData) {
      Note([&] { Binaries.emplace_back(aData.Bytes().begin(), aData.Bytes().end()); });
    };
    Client->OnError = [this](const TvrxWSConnectionPtr&, const std::string& aError) {
      Note([&] { Errors.push_back(aError); });
    };
    Client->OnException = [this](const TvrxWSConnectionPtr&, const Exception& E) {
      Note([&] { Exceptions.push_back(E.Message()); });
    };
  }
  ~TClientProbe() {
    Client->Disconnect(2000);
    Client.reset();
  }

  template <class F>
  void Note(F&& aChange) {
    {
      std::lock_guard lock(Lock);
      aChange();
    }
    Changed.notify_all();
  }
  // Waits until aDone (called under the lock) holds.
  template <class F>
  bool Wait(F&& aDone, int aTimeoutMs = 30000) {
    std::unique_lock lock(Lock);
    return Changed.wait_for(lock, std::chrono::milliseconds(aTimeoutMs), aDone);
  }
  // Sends a text and waits for the next text to arrive; "<none>" when none came.
  std::string Echo(const std::string& aText, int aTimeoutMs = 10000) {
    size_t before;
    {
      std::lock_guard lock(Lock);
      before = Texts.size();
    }
    Client->WriteData(aText);
    std::unique_lock lock(Lock);
    if (!Changed.wait_for(lock, std::chrono::milliseconds(aTimeoutMs), [&] { return Texts.size() > before; }))
      return "<none>";
    return Texts[before];
  }
  std::string EchoBinary(const std::string& aBytes, int aTimeoutMs = 10000) {
    size_t before;
    {
      std::lock_guard lock(Lock);
      before = Binaries.size();
    }
    Client->WriteData(TvrxBytesStream(TBytes(aBytes.begin(), aBytes.end())));
    std::unique_lock lock(Lock);
    if (!Changed.wait_for(lock, std::chrono::milliseconds(aTimeoutMs), [&] { return Binaries.size() > before; }))
      return "<none>";
    return Binaries[before];
  }
  template <class T>
  T Get(const T& aField) {
    std::lock_guard lock(Lock);
    return aField;
  }
};

// The two independent servers, with the same commands and server names.
struct TPeerKind {
  const char* Name;
  std::string Command;
};

// Whether npm ws is installed (tests/interop: npm ci); under CI a missing one fails the
// test that asked (tests/common/PeerCheck.h).
inline bool NodePeersInstalled() {
  return PeerPresent(std::filesystem::exists(std::string(VRX_TEST_DATA) + "/interop/node_modules/ws"),
                     "npm ws (tests/interop: npm ci)");
}

inline std::string NodePeer(const std::string& aArgs = "") {
  return "node " + std::string(VRX_TEST_DATA) + "/interop/ws_node_peer.mjs " + aArgs;
}

inline std::vector<TPeerKind> WebSocketPeers(const std::string& aArgs = "") {
  std::vector<TPeerKind> peers{{"python3-websockets", TPeerProcess::Python("connections/ws_peers.py", aArgs)}};
  if (NodePeersInstalled()) peers.push_back({"node ws", NodePeer(aArgs)});
  return peers;
}

inline std::string LocalURL(const char* aScheme, int aPort, const std::string& aPath = "/") {
  return std::string(aScheme) + "://127.0.0.1:" + std::to_string(aPort) + aPath;
}

}  // namespace vrx::test
