// The Socket.IO API (or one derived from it) on an in-memory client
// (tests/core/component/WSTestDoubles.h): texts go in through the client's message
// notification, what the API writes comes out of the memory connection, and the
// client's OnMessage and OnError and the API's OnAfterConnect are written down as
// lines.
#pragma once

#include "../../../core/component/WSTestDoubles.h"

#include "apis/streams/vrxWebSocket_APIs.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vrx::test {

using Lines = std::vector<std::string>;

template <class TAPI>
struct TSocketIOSession {
  TComponentPtr<TTestClient> Client = TComponent::Create<TTestClient>();
  TAPI* API = TComponent::CreateOwned<TAPI>(Client.get());
  std::shared_ptr<TMemoryConnection> Connection = std::make_shared<TMemoryConnection>();
  std::mutex Lock;
  Lines Events;
  size_t Taken = 0;

  explicit TSocketIOSession(TwsSocketIOAPI aAPI, bool aPolling = true, const std::string& aNamespace = "") {
    API->SocketIO().API = aAPI;
    API->SocketIO().Polling = aPolling;
    API->SocketIO().SetNamespace(aNamespace);
    API->SetClient(Client.get());
    Client->Connection = Connection;
    Client->OnMessage = [this](const TvrxWSConnectionPtr&, const std::string& aText) { Add("message:" + aText); };
    Client->OnError = [this](const TvrxWSConnectionPtr&, const std::string& aText) { Add("error:" + aText); };
    API->OnAfterConnect = [this](TComponent*) { Add("afterconnect"); };
  }
  void Add(const std::string& aLine) {
    std::lock_guard lock(Lock);
    Events.push_back(aLine);
  }
  Lines TakeEvents() {
    std::lock_guard lock(Lock);
    return std::exchange(Events, {});
  }
  void Connect() { Client->DoNotifyConnect(Connection); }
  void Receive(const std::string& aText) {
    Connection->MsgReceived = aText;
    Client->DoNotifyMessage(Connection);
  }
  // The texts written since the last call.
  Lines Sent() {
    Lines out;
    const auto written = Connection->Written();
    for (size_t i = Taken; i < written.size(); ++i) out.push_back(written[i].Data);
    Taken = written.size();
    return out;
  }
};

}  // namespace vrx::test
