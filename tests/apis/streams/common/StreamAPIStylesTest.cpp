// The three ways a streaming API rides on a WebSocket client (event, filter, hub),
// each with RawMessages on and off, on a real client against python3-websockets
// (tests/connections/ws_peers.py, an echo server) and, for errors, against a raw
// peer that sends a masked frame: which of the client's and the API's events fire
// for connect, text, binary, a protocol violation and disconnect.
#include "../../../connections/client/WSClientTestSupport.h"

#include "core/base/vrxJSON.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace vrx {
namespace stream_api_styles_test {
namespace {

struct TLog {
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
  bool WaitFor(const std::string& aLine, int aTimeoutMs = 10000) {
    std::unique_lock lock(Lock);
    return Changed.wait_for(lock, std::chrono::milliseconds(aTimeoutMs),
                            [&] { return std::find(Lines.begin(), Lines.end(), aLine) != Lines.end(); });
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(Lock);
    return std::exchange(Lines, {});
  }
  // The events of a component, each a line "<who>:<kind>[:<text>]".
  void Bind(TvrxWSComponent_Base& aComponent, const std::string& aWho) {
    aComponent.OnConnect = [this, aWho](const TvrxWSConnectionPtr&) { Add(aWho + ":connect"); };
    aComponent.OnDisconnect = [this, aWho](const TvrxWSConnectionPtr&, int32_t aCode) {
      Add(aWho + ":disconnect:" + std::to_string(aCode));
    };
    aComponent.OnMessage = [this, aWho](const TvrxWSConnectionPtr&, const std::string& aText) {
      Add(aWho + ":message:" + aText);
    };
    aComponent.OnBinary = [this, aWho](const TvrxWSConnectionPtr&, const TvrxBytesStream&) { Add(aWho + ":binary"); };
    aComponent.OnError = [this, aWho](const TvrxWSConnectionPtr&, const std::string&) { Add(aWho + ":error"); };
    aComponent.OnException = [this, aWho](const TvrxWSConnectionPtr&, const Exception&) { Add(aWho + ":exception"); };
  }
};

// Event style: texts that carry an "event" member become typed events; the rest
// reaches the API's OnMessage unchanged.
class TEventStyleAPI : public TvrxWSAPI_client {
public:
  using TvrxWSAPI_client::TvrxWSAPI_client;
  TLog* Log = nullptr;

protected:
  void DoEventMessage(const TvrxWSConnectionPtr& Connection, const std::string& Text) override {
    if (RawMessages) return TvrxWSAPI_client::DoEventMessage(Connection, Text);
    FJSON.Read(Text);
    if (IvrxObjectJSON event = FJSON.GetNode("event")) return Log->Add("api:typed:" + event->GetValue().AsString());
    TvrxWSAPI_client::DoEventMessage(Connection, Text);
  }

private:
  TvrxJSON FJSON;
};

// Filter style: RawMessages from the start; protocol texts are answered inside
// IsInternalMessage and still reach the client's OnMessage.
class TFilterStyleAPI : public TvrxWSAPI_client {
public:
  explicit TFilterStyleAPI(TComponent* aOwner) : TvrxWSAPI_client(aOwner) { RawMessages = true; }
  TLog* Log = nullptr;

  bool IsInternalMessage(const std::string& Text) override {
    const bool internal = !Text.empty() && Text[0] == '{';
    Log->Add(std::string("api:") + (internal ? "internal:" : "other:") + Text);
    return internal;
  }
};

// Hub style: the work happens in the read thread, in the notify operations.
class THubStyleAPI : public TvrxWSAPI_client {
public:
  using TvrxWSAPI_client::TvrxWSAPI_client;
  TLog* Log = nullptr;

  void DoNotifyConnect(const TvrxWSConnectionPtr& Connection) override {
    Log->Add("api:hub-connect");
    TvrxWSAPI_client::DoNotifyConnect(Connection);
  }
  void DoNotifyDisconnect(const TvrxWSConnectionPtr& Connection) override {
    Log->Add("api:hub-disconnect");
    TvrxWSAPI_client::DoNotifyDisconnect(Connection);
  }
  void DoNotifyMessage(const TvrxWSConnectionPtr& Connection) override {
    Log->Add("api:hub-message:" + Connection->MsgReceived);
  }
  void DoNotifyException(const TvrxWSConnectionPtr& Connection) override {
    Log->Add("api:hub-exception");
    TvrxWSAPI_client::DoNotifyException(Connection);
  }
};

enum class TStyle { Event, Filter, Hub };

struct TRouteCase {
  TStyle Style;
  bool RawMessages;
  // The lines expected for connect, the text {"event":"trade"}, the text "plain",
  // a binary, and the server's close with 4000.
  std::vector<std::string> Connect, Typed, Plain, Binary, Disconnect;
};

const std::vector<TRouteCase>& RouteCases() {
  static const std::vector<TRouteCase> cases = {
      {TStyle::Event, false, {"api:connect"}, {"api:typed:trade"}, {"api:message:plain"}, {"api:binary"},
       {"api:disconnect:4000"}},
      {TStyle::Event, true, {"client:connect"}, {"client:message:{\"event\":\"trade\"}"}, {"client:message:plain"},
       {"client:binary"}, {"client:disconnect:4000"}},
      {TStyle::Filter, true, {"client:connect"},
       {"api:internal:{\"event\":\"trade\"}", "client:message:{\"event\":\"trade\"}"},
       {"api:other:plain", "client:message:plain"}, {"client:binary"}, {"client:disconnect:4000"}},
      {TStyle::Hub, false, {"api:hub-connect", "api:connect"}, {"api:hub-message:{\"event\":\"trade\"}"},
       {"api:hub-message:plain"}, {"api:binary"}, {"api:hub-disconnect", "api:disconnect:4000"}},
      {TStyle::Hub, true, {"api:hub-connect", "client:connect"}, {"client:message:{\"event\":\"trade\"}"},
       {"client:message:plain"}, {"client:binary"}, {"api:hub-disconnect", "client:disconnect:4000"}},
  };
  return cases;
}

const char* StyleName(TStyle aStyle) {
  return aStyle == TStyle::Event ? "event" : aStyle == TStyle::Filter ? "filter" : "hub";
}

struct TStyledClient {
  // Declared first, freed last: the client's read thread may still report into it
  // until the client itself is freed.
  TLog Log;
  TComponentPtr<TvrxWebSocketClient> Client = TComponent::Create<TvrxWebSocketClient>();
  TvrxWSAPI_client* API = nullptr;

  TStyledClient(TStyle aStyle, bool aRawMessages) {
    switch (aStyle) {
      case TStyle::Event: API = Make<TEventStyleAPI>(); break;
      case TStyle::Filter: API = Make<TFilterStyleAPI>(); break;
      case TStyle::Hub: API = Make<THubStyleAPI>(); break;
    }
    API->RawMessages = aRawMessages;
    Log.Bind(*Client, "client");
    Log.Bind(*API, "api");
    API->SetClient(Client.get());
  }
  ~TStyledClient() { Client->Disconnect(2000); }

  template <class T>
  T* Make() {
    T* api = TComponent::CreateOwned<T>(Client.get());
    api->Log = &Log;
    return api;
  }
  // Runs aStep and waits for the last expected line; the lines seen are returned.
  template <class F>
  std::vector<std::string> Step(F&& aStep, const std::vector<std::string>& aExpected) {
    aStep();
    EXPECT_TRUE(Log.WaitFor(aExpected.back())) << "waiting for " << aExpected.back();
    return Log.Take();
  }
};

TEST(StreamAPIStyles, EachStyleSeesTheNotificationsItsRoutingPromises) {
  test::TPeerProcess peer(test::TPeerProcess::Python("connections/ws_peers.py"));
  for (const TRouteCase& c : RouteCases()) {
    SCOPED_TRACE(std::string(StyleName(c.Style)) + (c.RawMessages ? " raw" : ""));
    TStyledClient s(c.Style, c.RawMessages);
    s.Client->SetURL(test::LocalURL("ws", peer.Port("plain")));
    EXPECT_EQ(s.Step([&] { ASSERT_TRUE(s.Client->Connect(10000)); }, c.Connect), c.Connect);
    EXPECT_EQ(s.Step([&] { s.Client->WriteData("{\"event\":\"trade\"}"); }, c.Typed), c.Typed);
    EXPECT_EQ(s.Step([&] { s.Client->WriteData("plain"); }, c.Plain), c.Plain);
    EXPECT_EQ(s.Step([&] { s.Client->WriteData(TvrxBytesStream(TBytes{1, 2, 3})); }, c.Binary), c.Binary);
    EXPECT_EQ(s.Step([&] { s.Client->WriteData("close 4000"); }, c.Disconnect), c.Disconnect);
  }
}

// A server frame that is masked is a protocol violation, reported as an exception
// before the disconnect: it goes to the API unless RawMessages hands it to the client.
TEST(StreamAPIStyles, AProtocolViolationGoesWhereTheOtherNotificationsGo) {
  test::TPeerProcess raw(test::TPeerProcess::Python("connections/raw_peers.py"));
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("vrxmasked" + std::to_string(::getpid()));
  // A masked text frame "hi" (mask 00 00 00 00).
  std::ofstream(file, std::ios::binary) << std::string("\x81\x82\x00\x00\x00\x00hi", 8);
  struct TErrorCase {
    TStyle Style;
    bool RawMessages;
    std::vector<std::string> Expected;
  };
  for (const TErrorCase& c : std::vector<TErrorCase>{{TStyle::Event, false, {"api:exception"}},
                                                     {TStyle::Event, true, {"client:exception"}},
                                                     {TStyle::Filter, true, {"client:exception"}},
                                                     {TStyle::Hub, false, {"api:hub-exception", "api:exception"}},
                                                     {TStyle::Hub, true, {"client:exception"}}}) {
    SCOPED_TRACE(std::string(StyleName(c.Style)) + (c.RawMessages ? " raw" : ""));
    TStyledClient s(c.Style, c.RawMessages);
    s.Client->SetURL(test::LocalURL("ws", raw.Port("raw"), "/replay?file=" + file.string()));
    s.Client->SetActive(true);
    ASSERT_TRUE(s.Log.WaitFor(c.Expected.back())) << ::testing::PrintToString(s.Log.Take());
    std::vector<std::string> errors;
    for (const std::string& line : s.Log.Take())
      if (line.find("exception") != std::string::npos) errors.push_back(line);
    EXPECT_EQ(errors, c.Expected);
  }
  std::filesystem::remove(file);
  std::filesystem::remove(file.string() + ".out");
}

}  // namespace
}  // namespace stream_api_styles_test
}  // namespace vrx
