// The SignalR Core API on an in-memory client (tests/core/component/WSTestDoubles.h):
// hub texts go in through the client's message notification, frames come out of the
// memory connection, and every hub event is written down as one line.
#pragma once

#include "../../../core/component/WSTestDoubles.h"

#include "apis/streams/vrxWebSocket_APIs.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vrx::test {

// The API with its clock, its supervision timer and its HTTP requests in the test's
// hands.
class TTestSignalRCore : public TvrxWSAPI_SignalRCore {
public:
  using TvrxWSAPI_SignalRCore::TvrxWSAPI_SignalRCore;

  std::atomic<int64_t> Now{1000000};
  bool RealClock = false;
  bool RealTimer = false;
  // Set: HTTP requests are answered here instead of going out.
  std::function<std::string(const std::string& aPath, const std::vector<std::string>* aForm)> Answer;
  // "path|token|form fields" of each answered request.
  std::vector<std::string> Requests;
  const TvrxSocketProxy_Options* Proxy = nullptr;

  std::string Token() const { return CurrentToken(); }

protected:
  int64_t NowMs() override { return RealClock ? TvrxWSAPI_SignalRCore::NowMs() : Now.load(); }
  void DoStartSupervision() override {
    if (RealTimer) TvrxWSAPI_SignalRCore::DoStartSupervision();
  }
  std::string DoHTTPRequest(const std::string& aPath, const std::vector<std::string>* aForm) override {
    if (!Answer) return TvrxWSAPI_SignalRCore::DoHTTPRequest(aPath, aForm);
    std::string line = aPath + "|" + CurrentToken() + "|";
    if (aForm)
      for (const std::string& f : *aForm) line += f + ";";
    Requests.push_back(line);
    return Answer(aPath, aForm);
  }
  const TvrxSocketProxy_Options* GetClientProxy() override { return Proxy; }
};

// Every hub event (and the API's plain message event) as a line.
struct THubEvents {
  std::mutex Lock;
  std::vector<std::string> Lines;
  bool CancelItems = false;

  void Add(std::string aLine) {
    std::lock_guard lock(Lock);
    Lines.push_back(std::move(aLine));
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(Lock);
    return std::exchange(Lines, {});
  }
  static const char* Kind(TvrxJSONtype t) {
    static const char* names[] = {"none", "object", "list", "string", "number", "boolean", "null"};
    return names[t];
  }

  void Bind(TvrxWS_API_SignalRCore& api) {
    api.OnSignalRCoreBeforeConnect = [this](TComponent*, std::string& id) { Add("beforeconnect:" + id); };
    api.OnSignalRCoreConnect = [this](TComponent*, const TSignalRCore_Connect& r) { Add("connect:" + r.ConnectionId); };
    api.OnSignalRCoreInvocation = [this](TComponent*, const TSignalRCore_Invocation& r) {
      Add("invocation:" + r.Target + "|" + r.Arguments + "|" + r.InvocationId + "|" + r.Headers);
    };
    api.OnSignalRCoreStreamInvocation = [this](TComponent*, const TSignalRCore_Invocation& r) {
      Add("streaminvocation:" + r.Target + "|" + r.Arguments + "|" + r.InvocationId);
    };
    api.OnSignalRCoreStreamItem = [this](TComponent*, const TSignalRCore_StreamItem& r, bool& cancel) {
      Add("streamitem:" + r.InvocationId + "|" + r.Item + "|" + Kind(r.ItemType));
      cancel = CancelItems;
    };
    api.OnSignalRCoreCompletion = [this](TComponent*, const TSignalRCore_Completion& r) {
      Add("completion:" + r.InvocationId + "|" + r.Result + "|" + Kind(r.ResultType) + "|" + r.Error);
    };
    api.OnSignalRCoreCancelInvocation = [this](TComponent*, const TSignalRCore_CancelInvocation& r) {
      Add("cancel:" + r.InvocationId);
    };
    api.OnSignalRCoreKeepAlive = [this](TComponent*) { Add("keepalive"); };
    api.OnSignalRCoreError = [this](TComponent*, const TSignalRCore_Error& r) { Add("error:" + r.Error); };
    api.OnSignalRCoreClose = [this](TComponent*, const TSignalRCore_Close& r) {
      Add("close:" + r.Error + "|" + (r.AllowReconnect ? "reconnect" : "final"));
    };
    api.OnSignalRCoreDisconnect = [this](TComponent*, int32_t code, const std::string&) {
      Add("disconnect:" + std::to_string(code));
    };
    api.OnMessage = [this](const TvrxWSConnectionPtr&, const std::string& text) { Add("message:" + text); };
  }
};

// A client with the API attached and one memory connection.
struct THubSession {
  TComponentPtr<TTestClient> Client = TComponent::Create<TTestClient>();
  TTestSignalRCore* API = TComponent::CreateOwned<TTestSignalRCore>(Client.get());
  std::shared_ptr<TMemoryConnection> Connection = std::make_shared<TMemoryConnection>();
  THubEvents Events;

  THubSession() {
    API->SetClient(Client.get());
    Client->Connection = Connection;
    // As an activation arms it: a drop of this client's links is one to come back from.
    Client->SetWatchDogArmed(true);
    Events.Bind(*API);
  }
  void Connect() { Client->DoNotifyConnect(Connection); }
  void Receive(const std::string& aText) {
    Connection->MsgReceived = aText;
    Client->DoNotifyMessage(Connection);
  }
  // Connected, handshake answered, the handshake frame and the connect event taken.
  void Handshaken() {
    Connect();
    Receive("{}\x1e");
    Sent();
    Events.Take();
  }
  // Text frames written since the last call.
  std::vector<std::string> Sent() { return Connection->TextsSince(FTaken); }

private:
  size_t FTaken = 0;
};

}  // namespace vrx::test
