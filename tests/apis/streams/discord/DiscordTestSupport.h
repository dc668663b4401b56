// What the Discord API tests share: the API on an in-memory client (gateway texts in
// through the client's notifications, frames out of the memory connection, HTTP
// answered by the test), a recorder of its events, and the Discord fixture
// (tests/interop/services/discord_fixture.py: the gateway and the HTTP API).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "../../../common/ServiceFixtures.h"
#include "../../../core/component/WSTestDoubles.h"
#include "apis/streams/vrxWebSocket_APIs.h"

namespace vrx::test {

// The API with its HTTP requests, its connection ends and its identify delay in the
// test's hands.
class TTestDiscord : public TvrxWSAPI_Discord {
public:
  using TvrxWSAPI_Discord::TvrxWSAPI_Discord;

  // Set: HTTP requests are answered here ("METHOD URL" in, body out) instead of going out.
  std::function<std::string(const std::string& aRequest)> Answer;
  std::mutex Lock;
  std::vector<std::string> Requests;         // "METHOD URL" plus " bot" for the bot token
  std::vector<int32_t> Ended;                // EndConnection's close codes
  std::atomic<int32_t> IdentifyDelayMs{-1};  // -1: the API's own random delay
  std::atomic<int32_t> HelloWaitMs{-1};      // -1: the API's own wait for the hello
  // Set: the operation handed to DoOpCode in place of the payload's own.
  std::function<std::string(const std::string& aOpCode)> MapOpCode;

  std::vector<int32_t> EndedCodes() {
    std::lock_guard lock(Lock);
    return Ended;
  }
  int32_t RandomDelayMs() { return TvrxWSAPI_Discord::InvalidSessionDelayMs(); }

protected:
  std::string DoHTTPRequest(const std::string& aMethod, const std::string& aURL, const std::string* aBody, bool aBot,
                            const char* aStep) override {
    if (!Answer) return TvrxWSAPI_Discord::DoHTTPRequest(aMethod, aURL, aBody, aBot, aStep);
    const std::string request = aMethod + " " + aURL;
    {
      std::lock_guard lock(Lock);
      Requests.push_back(request + (aBot ? " bot" : ""));
    }
    return Answer(request);
  }
  void DoOpCode(const std::string& OpCode, const std::string& RawData) override {
    TvrxWSAPI_Discord::DoOpCode(MapOpCode ? MapOpCode(OpCode) : OpCode, RawData);
  }
  void EndConnection(int32_t aCloseCode) override {
    {
      std::lock_guard lock(Lock);
      Ended.push_back(aCloseCode);
    }
    TvrxWSAPI_Discord::EndConnection(aCloseCode);
  }
  int32_t InvalidSessionDelayMs() override {
    return IdentifyDelayMs >= 0 ? IdentifyDelayMs.load() : TvrxWSAPI_Discord::InvalidSessionDelayMs();
  }
  int32_t HelloTimeoutMs() override {
    return HelloWaitMs >= 0 ? HelloWaitMs.load() : TvrxWSAPI_Discord::HelloTimeoutMs();
  }
};

// Every event of the API as a line, from any thread.
struct TDiscordEvents {
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<std::string> Lines;
  // OnDiscordBeforeReconnect: declines, or replaces the token, when set.
  bool Decline = false;
  std::string ReplaceToken;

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
  // Waits for a line that starts with aPrefix; the first such line, or "" after aMs.
  std::string WaitFor(const std::string& aPrefix, int aMs = 10000) {
    std::unique_lock lock(Lock);
    std::string found;
    Changed.wait_for(lock, std::chrono::milliseconds(aMs), [&] {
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
    return CountLocked(aPrefix);
  }
  // Waits until aCount lines start with aPrefix; false after aMs.
  bool WaitCount(const std::string& aPrefix, size_t aCount, int aMs = 10000) {
    std::unique_lock lock(Lock);
    return Changed.wait_for(lock, std::chrono::milliseconds(aMs), [&] { return CountLocked(aPrefix) >= aCount; });
  }

  size_t CountLocked(const std::string& aPrefix) const {
    size_t n = 0;
    for (const std::string& line : Lines) n += line.rfind(aPrefix, 0) == 0;
    return n;
  }

  void Bind(TvrxWS_API_Discord& aAPI) {
    aAPI.OnConnect = [this](const TvrxWSConnectionPtr&) { Add("connect"); };
    aAPI.OnDisconnect = [this](const TvrxWSConnectionPtr&, int32_t aCode) {
      Add("disconnect:" + std::to_string(aCode));
    };
    aAPI.OnMessage = [this](const TvrxWSConnectionPtr&, const std::string& aText) { Add("message:" + aText); };
    aAPI.OnError = [this](const TvrxWSConnectionPtr&, const std::string& aError) { Add("error:" + aError); };
    aAPI.OnDiscordEvent = [this](TComponent*, TvrxWSDiscordEvents aEvent, const std::string&) {
      Add("event:" + std::to_string(int(aEvent)));
    };
    aAPI.OnDiscordReady = [this](TComponent*, const std::string&) { Add("ready"); };
    aAPI.OnDiscordResumed = [this](TComponent*, const std::string&) { Add("resumed"); };
    aAPI.OnDiscordDispatch = [this](TComponent*, const std::string& aEvent, const std::string&) {
      Add("dispatch:" + aEvent);
    };
    aAPI.OnDiscordBeforeReconnect = [this](TComponent*, std::string& aToken, std::string& aSessionId, int64_t& aSeq,
                                           bool& aReconnect) {
      Add("beforereconnect:" + aToken + "|" + aSessionId + "|" + std::to_string(aSeq) + "|" +
          (aReconnect ? "yes" : "no"));
      if (Decline) aReconnect = false;
      if (!ReplaceToken.empty()) aToken = ReplaceToken;
    };
  }
};

// A client with the API attached and a memory connection; Reconnect gives it a new one.
struct TDiscordMemorySession {
  // First: the client's last events may come while it is destroyed.
  TDiscordEvents Events;
  TComponentPtr<TTestClient> Client = TComponent::Create<TTestClient>();
  TTestDiscord* API = TComponent::CreateOwned<TTestDiscord>(Client.get());
  std::shared_ptr<TMemoryConnection> Connection = std::make_shared<TMemoryConnection>();

  TDiscordMemorySession() {
    API->DiscordOptions().BotOptions().Token = "bot-token";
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
  void Disconnect(int32_t aCode) {
    Connection->SetCloseCode(aCode);
    Client->DoNotifyDisconnect(Connection);
  }
  void Reconnect() {
    Connection = std::make_shared<TMemoryConnection>();
    Client->Connection = Connection;
    FTaken = 0;
    Connect();
  }
  // A new session: connected, hello answered with an identify, READY with session id
  // "s1" and sequence 1; frames and events taken.
  void Ready() {
    Connect();
    Receive(R"({"op":10,"d":{"heartbeat_interval":41250},"s":null,"t":null})");
    Receive(R"({"op":0,"t":"READY","s":1,"d":{"session_id":"s1","resume_gateway_url":"wss://resume.test"}})");
    Sent();
    Events.Take();
  }
  // Text frames written since the last call.
  std::vector<std::string> Sent() { return Connection->TextsSince(FTaken); }

private:
  size_t FTaken = 0;
};

// One record of the gateway fixture's log.
struct TGatewayRecord {
  std::string Kind;
  int Conn = 0;
  std::string Code, D, LastSeq, TokenKind, Intents, Path, SessionId, Seq, Outcome, Host, Replayed;
};

// The Discord fixture: the gateway (the commands of TWSFixture) and the HTTP API (the
// commands of TRestFixture), with the gateway's own commands.
class TDiscordFixture : public TWSFixture {
public:
  TDiscordFixture() : TWSFixture(true, "interop/services/discord_fixture.py") {
    IvrxJSON info = vrxCreateJSON();
    info->Read(Command(R"({"cmd": "info"})"));
    RESTPort = info->GetNode("rest_port")->GetValue().AsInteger();
  }

  // The API's APIHost for the fixture's HTTP API.
  std::string APIHost() const { return "localhost:" + std::to_string(RESTPort); }

  // The HTTP API's table and records (TRestFixture's Answer and Requests).
  void Answer(const std::string& aMethod, const std::string& aPath, int aStatus, const std::string& aBody,
              const TFixtureHeaders& aHeaders = {}, bool aOnce = false) {
    AnswerCommand("rest_answer", aMethod, aPath, aStatus, aBody, aHeaders, aOnce);
  }
  std::vector<TRecordedRequest> Requests(size_t aAtLeast = 0, int aTimeoutMs = 5000) {
    return RecordedRequests("rest_requests", aAtLeast, aTimeoutMs);
  }

  // The gateway's settings: the hello's interval, whether heart-beats are answered,
  // the bot tokens (a JSON array; empty keeps them).
  void Gateway(int aHeartBeatIntervalMs, bool aAck, const std::string& aBotTokens = "") {
    Command("{\"cmd\": \"gateway\", \"heartbeat_interval\": " + std::to_string(aHeartBeatIntervalMs) + ", \"ack\": " +
            (aAck ? "true" : "false") + (aBotTokens.empty() ? "" : ", \"bot_tokens\": " + aBotTokens) + "}");
  }
  // A dispatch aEvent with aData (JSON) to every identified connection, or for
  // session aSession (kept for its resume while it has no connection). The "s" given.
  std::vector<int> Dispatch(const std::string& aEvent, const std::string& aData, const std::string& aSession = "") {
    IvrxObjectJSON list = ListCommand("\"cmd\": \"dispatch\", \"t\": " + JSONText(aEvent) + ", \"d\": " + aData +
                                          (aSession.empty() ? "" : ", \"session\": " + JSONText(aSession)),
                                      "sent", 5000);
    std::vector<int> seqs;
    for (int i = 0; i < list->GetCount(); ++i) seqs.push_back(std::stoi(Plain(list->GetItem(i), "s")));
    return seqs;
  }
  void InvalidSession(bool aResumable) {
    Command(std::string("{\"cmd\": \"invalid_session\", \"resumable\": ") + (aResumable ? "true" : "false") + "}");
  }
  // The gateway's records of kind aKind, once there are aAtLeast (or aTimeoutMs passed).
  std::vector<TGatewayRecord> Log(const std::string& aKind, size_t aAtLeast = 0, int aTimeoutMs = 5000) {
    IvrxObjectJSON list =
        ListCommand("\"cmd\": \"log\", \"kind\": " + JSONText(aKind) + ", \"wait\": " + std::to_string(aAtLeast) +
                        ", \"timeout\": " + Seconds(aTimeoutMs),
                    "log", aTimeoutMs);
    std::vector<TGatewayRecord> records;
    for (int i = 0; i < list->GetCount(); ++i) {
      IvrxObjectJSON r = list->GetItem(i);
      records.push_back({Text(r, "kind"), std::stoi(Plain(r, "conn")), Plain(r, "code"), Plain(r, "d"),
                         Plain(r, "last_seq"), Text(r, "token_kind"), Plain(r, "intents"), Text(r, "path"),
                         Text(r, "session_id"), Plain(r, "seq"), Text(r, "outcome"), Text(r, "host"),
                         Plain(r, "replayed")});
    }
    return records;
  }

  int RESTPort = 0;
};

}  // namespace vrx::test
