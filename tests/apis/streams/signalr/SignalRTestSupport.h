// The classic SignalR API in the tests' hands: its HTTP requests answered from a
// table, its clocks set by the test, every hub event written down as one line, and a
// session on an in-memory connection (tests/core/component/WSTestDoubles.h).
#pragma once

#include "../../../core/component/WSTestDoubles.h"

#include "apis/streams/vrxWebSocket_APIs.h"
#include "connections/vrxWebSocket.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace vrx::test {

// Lines of events, safe to add from any thread, with waits.
struct TEventLines {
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
  std::vector<std::string> Take() {
    std::lock_guard lock(Lock);
    return std::exchange(Lines, {});
  }
  // Waits until a line starting with aPrefix is there (and returns it), or "<none>".
  std::string WaitFor(const std::string& aPrefix, int aTimeoutMs = 10000) {
    std::unique_lock lock(Lock);
    std::string found = "<none>";
    Changed.wait_for(lock, std::chrono::milliseconds(aTimeoutMs), [&] {
      for (const std::string& line : Lines)
        if (line.rfind(aPrefix, 0) == 0) {
          found = line;
          return true;
        }
      return false;
    });
    return found;
  }
  size_t Count(const std::string& aPrefix) {
    std::lock_guard lock(Lock);
    return size_t(std::count_if(Lines.begin(), Lines.end(), [&](const std::string& l) { return l.rfind(aPrefix, 0) == 0; }));
  }
};

inline void BindSignalREvents(TvrxWS_API_SignalR& aAPI, TEventLines& aLines) {
  aAPI.OnSignalRConnect = [&aLines](TComponent*, const std::string& id, const std::string& data) {
    aLines.Add("connect:" + id + "|" + data);
  };
  aAPI.OnSignalRMessage = [&aLines](TComponent*, const std::string& id, const std::string& data) {
    aLines.Add("message:" + id + "|" + data);
  };
  aAPI.OnSignalRKeepAlive = [&aLines](TComponent*) { aLines.Add("keepalive"); };
  aAPI.OnSignalRResult = [&aLines](TComponent*, const std::string& id, const std::string& result,
                                   const std::string& error) { aLines.Add("result:" + id + "|" + result + "|" + error); };
  aAPI.OnSignalRError = [&aLines](TComponent*, const std::string& error) { aLines.Add("error:" + error); };
  aAPI.OnSignalRDisconnect = [&aLines](TComponent*, int32_t code) { aLines.Add("disconnect:" + std::to_string(code)); };
  aAPI.OnMessage = [&aLines](const TvrxWSConnectionPtr&, const std::string& text) { aLines.Add("other:" + text); };
}

// An API class (the classic SignalR API or one built on it) whose HTTP requests are
// answered by the test, with the clocks of the test.
template <class TAPI>
class TTestHubAPI : public TAPI {
public:
  using TAPI::TAPI;
  using TAPI::CurrentConnection;
  using TAPI::HubPath;

  std::atomic<int64_t> Now{1000000};
  // verb -> answer body; a verb without an answer gets "{}".
  std::map<std::string, std::string> Answers;
  // "verb?query" of each request.
  std::vector<std::string> Requests;
  std::string Stamp = "20240102030405678";

  // The last request of that verb ("" when none).
  std::string Last(const std::string& aVerb) const {
    for (auto it = Requests.rbegin(); it != Requests.rend(); ++it)
      if (it->rfind(aVerb + "?", 0) == 0) return it->substr(aVerb.size() + 1);
    return {};
  }

protected:
  std::string DoHTTPRequest(const std::string& aVerb, const std::string& aQuery) override {
    Requests.push_back(aVerb + "?" + aQuery);
    auto it = Answers.find(aVerb);
    return it == Answers.end() ? std::string("{}") : it->second;
  }
  int64_t NowMs() override { return Now.load(); }
  void DoStartSupervision() override {}
  std::string StartStamp() override { return Stamp; }
};

using TTestSignalR = TTestHubAPI<TvrxWSAPI_SignalR>;

// A negotiation answer of a real hub, for version aVersion.
inline std::string NegotiationAnswer(const std::string& aVersion, const std::string& aToken = "tok/en+1=",
                                     const std::string& aTryWebSockets = "true") {
  return R"({"Url":"/signalr","ConnectionToken":")" + aToken +
         R"(","ConnectionId":"c-1","KeepAliveTimeout":20.0,"DisconnectTimeout":30.0,"ConnectionTimeout":110.0,)" +
         (aTryWebSockets.empty() ? std::string() : "\"TryWebSockets\":" + aTryWebSockets + ",") + R"("ProtocolVersion":")" +
         aVersion + R"(","TransportConnectTimeout":5.0,"LongPollDelay":0.0})";
}

// What a WebSocket client's URL reads as (its parts; it keeps no URL text).
inline std::string ClientURL(TvrxWebSocketClient& aClient) {
  return std::string(aClient.TLS ? "wss" : "ws") + "://" + aClient.Host + ":" + std::to_string(aClient.Port) +
         aClient.Options().GetParameters();
}

// A client with the test API attached and one in-memory connection that the test
// hands to the API's notifications itself. With the real (inactive) WebSocket client
// the API reads and writes its URL; with TTestClient its writes reach the memory
// connection.
template <class TAPI, class TClient = TvrxWebSocketClient>
struct THubAPISession {
  TComponentPtr<TClient> Client = TComponent::Create<TClient>();
  TAPI* API = TComponent::CreateOwned<TAPI>(Client.get());
  std::shared_ptr<TMemoryConnection> Connection = std::make_shared<TMemoryConnection>();
  TEventLines Events;

  explicit THubAPISession(const std::string& aURL = "ws://hub.test:8080/") {
    API->SetClient(Client.get());
    Client->SetURL(aURL);
    if constexpr (std::is_same_v<TClient, TTestClient>) Client->Connection = Connection;
  }
  // What the client's activation does first.
  void BeforeConnect() { API->DoBeforeConnect(); }
  void Connect() {
    Connection = std::make_shared<TMemoryConnection>();
    FTaken = 0;
    if constexpr (std::is_same_v<TClient, TTestClient>) Client->Connection = Connection;
    API->DoNotifyConnect(Connection);
  }
  void Receive(const std::string& aText) {
    Connection->MsgReceived = aText;
    API->DoNotifyMessage(Connection);
  }
  void Drop(int32_t aCode = 1006) {
    Connection->SetCloseCode(aCode);
    API->DoNotifyDisconnect(Connection);
  }
  // Text frames written since the last call.
  std::vector<std::string> Sent() { return Connection->TextsSince(FTaken); }

private:
  size_t FTaken = 0;
};

}  // namespace vrx::test
