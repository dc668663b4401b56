// The Kraken stream APIs on an in-memory client (tests/core/component/WSTestDoubles.h):
// service texts go in through the client's message notification, frames come out of
// the memory connection, and every event of the API is written down as one line.
#pragma once

#include "../../../core/component/WSTestDoubles.h"
#include "../../rest/kraken/KrakenTestSupport.h"

#include "apis/streams/vrxWebSocket_APIs.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace vrx::test {

struct TKrakenLines {
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<std::string> Lines;

  void Add(std::string aLine) {
    {
      std::lock_guard lock(Lock);
      Lines.push_back(std::move(aLine));
    }
    Changed.notify_all();
  }
  // Waits until a line starting with aPrefix came (events of a real client arrive on
  // its read thread).
  bool WaitFor(const std::string& aPrefix, int aTimeoutMs = 10000) {
    std::unique_lock lock(Lock);
    return Changed.wait_for(lock, std::chrono::milliseconds(aTimeoutMs), [&] {
      return std::any_of(Lines.begin(), Lines.end(), [&](const std::string& l) { return l.rfind(aPrefix, 0) == 0; });
    });
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(Lock);
    return std::exchange(Lines, {});
  }
  std::vector<std::string> Get() {
    std::lock_guard lock(Lock);
    return Lines;
  }

  void BindBase(TvrxWS_API_Kraken_Base& api) {
    api.OnKrakenData = [this](TComponent*, const std::string& aData) { Add("data|" + aData); };
    api.OnKrakenHTTPException = [this](TComponent*, const Exception& E) { Add("httpexception|" + E.Message()); };
    api.OnMessage = [this](const TvrxWSConnectionPtr&, const std::string& aText) { Add("message|" + aText); };
    api.OnException = [this](const TvrxWSConnectionPtr&, const Exception& E) { Add("exception|" + E.Message()); };
    api.OnConnect = [this](const TvrxWSConnectionPtr&) { Add("open"); };
    api.OnDisconnect = [this](const TvrxWSConnectionPtr&, int32_t aCode) { Add("close|" + std::to_string(aCode)); };
  }
  void Bind(TvrxWS_API_Kraken& api) {
    BindBase(api);
    api.OnKrakenConnect = [this](TComponent*, const std::string& aId, const std::string& aStatus,
                                 const std::string& aVersion) { Add("connect|" + aId + "|" + aStatus + "|" + aVersion); };
    api.OnKrakenSystemStatus = [this](TComponent*, const std::string& aId, const std::string& aStatus,
                                      const std::string& aVersion) {
      Add("status|" + aId + "|" + aStatus + "|" + aVersion);
    };
    api.OnKrakenSubscribed = [this](TComponent*, int64_t aChannel, const std::string& aPair, const std::string& aName,
                                    const std::string& aChannelName, int64_t aReqId) {
      Add("subscribed|" + std::to_string(aChannel) + "|" + aPair + "|" + aName + "|" + aChannelName + "|" +
          std::to_string(aReqId));
    };
    api.OnKrakenUnSubscribed = [this](TComponent*, int64_t aChannel, const std::string& aPair,
                                      const std::string& aName, int64_t aReqId) {
      Add("unsubscribed|" + std::to_string(aChannel) + "|" + aPair + "|" + aName + "|" + std::to_string(aReqId));
    };
    api.OnKrakenSubscriptionError = [this](TComponent*, const std::string& aError, const std::string& aPair,
                                           const std::string& aName, int64_t aReqId) {
      Add("suberror|" + aError + "|" + aPair + "|" + aName + "|" + std::to_string(aReqId));
    };
  }
  void Bind(TvrxWS_API_Kraken_Futures& api) {
    BindBase(api);
    api.OnKrakenFuturesConnect = [this](TComponent*, const std::string& aVersion) { Add("fconnect|" + aVersion); };
    api.OnKrakenFuturesSubscribed = [this](TComponent*, const std::string& aFeed, const std::string& aProduct) {
      Add("fsubscribed|" + aFeed + "|" + aProduct);
    };
    api.OnKrakenFuturesUnSubscribed = [this](TComponent*, const std::string& aFeed, const std::string& aProduct) {
      Add("funsubscribed|" + aFeed + "|" + aProduct);
    };
    api.OnKrakenFuturesError = [this](TComponent*, const std::string& aError) { Add("ferror|" + aError); };
  }
};

// A memory client with a Kraken API attached and one memory connection.
template <class TAPI>
struct TKrakenSession {
  TComponentPtr<TTestClient> Client = TComponent::Create<TTestClient>();
  TAPI* API = TComponent::CreateOwned<TAPI>(Client.get());
  std::shared_ptr<TMemoryConnection> Connection = std::make_shared<TMemoryConnection>();
  TKrakenLines Events;

  TKrakenSession() {
    API->SetClient(Client.get());
    Client->Connection = Connection;
    Events.Bind(*API);
  }
  void Connect() { Client->DoNotifyConnect(Connection); }
  // A new connection object, as the client makes for each connect.
  void Reconnect() {
    Connection->SetCloseCode(1006);
    Client->DoNotifyDisconnect(Connection);
    Connection = std::make_shared<TMemoryConnection>();
    Client->Connection = Connection;
    FTaken = 0;
    Connect();
  }
  void Receive(const std::string& aText) {
    Connection->MsgReceived = aText;
    Client->DoNotifyMessage(Connection);
  }
  // Text frames written since the last call.
  std::vector<std::string> Sent() { return Connection->TextsSince(FTaken); }

private:
  size_t FTaken = 0;
};

}  // namespace vrx::test
