#include "apis/streams/bitmex/vrxWebSocket_API_Bitmex.h"
#include "apis/streams/common/vrxWebSocket_API_Common.h"

#include "core/base/vrxBase_Hash.h"
#include "core/base/vrxJSON.h"
#include "core/component/vrxWebSocket_Component_Roles.h"

#include <array>

namespace vrx {

namespace {

struct TTopic {
  const char* Text;
  bool Symbol;
};
constexpr std::array<TTopic, 30> kTopics = {{
    {"announcement", false},   {"chat", false},         {"connected", false},   {"funding", true},
    {"instrument", true},      {"insurance", false},    {"liquidation", true},  {"orderBookL2_25", true},
    {"orderBookL2", true},     {"orderBook10", true},   {"publicNotifications", false},
    {"quote", true},           {"quoteBin1m", true},    {"quoteBin5m", true},   {"quoteBin1h", true},
    {"quoteBin1d", true},      {"settlement", true},    {"trade", true},        {"tradeBin1m", true},
    {"tradeBin5m", true},      {"tradeBin1h", true},    {"tradeBin1d", true},   {"affiliate", false},
    {"execution", false},      {"order", false},        {"margin", false},      {"position", false},
    {"privateNotifications", false}, {"transact", false}, {"wallet", false},
}};
static_assert(kTopics.size() == btmWallet + 1);

bool IsTrue(const TvrxJSON& aDoc, std::string_view aName) {
  std::string_view value;
  TvrxJSONtype type = vrxJSONUndefined;
  return aDoc.FindText(aName, value, &type) && type == vrxJSONBoolean && value == "true";
}

}  // namespace

// ---- Pure parts ----

std::string vrxBitmexTopicToString(TwsBitmexTopics aTopic) {
  return aTopic < kTopics.size() ? kTopics[aTopic].Text : "";
}

bool vrxBitmexTopicTakesSymbol(TwsBitmexTopics aTopic) { return aTopic < kTopics.size() && kTopics[aTopic].Symbol; }

TwsBitmexTopics vrxBitmexTopicFromString(std::string_view aTable) {
  for (size_t i = 0; i < kTopics.size(); ++i)
    if (aTable == kTopics[i].Text) return TwsBitmexTopics(i);
  return btmAnnouncement;
}

std::string vrxBitmexSubscribeText(const std::string& aOp, TwsBitmexTopics aTopic, const std::string& aSymbol) {
  std::string arg = vrxBitmexTopicToString(aTopic);
  if (!aSymbol.empty() && vrxBitmexTopicTakesSymbol(aTopic)) arg += ":" + aSymbol;
  return "{\"op\":\"" + vrxJSONEscape(aOp) + "\",\"args\":[\"" + vrxJSONEscape(arg) + "\"]}";
}

std::string vrxBitmexAuthText(const std::string& aApiKey, const std::string& aSecret, int64_t aExpires) {
  const std::string expires = std::to_string(aExpires);
  const std::string signature = vrxHMACSHA256Text("GET/realtime" + expires, aSecret, false);
  return "{\"op\":\"authKeyExpires\",\"args\":[\"" + vrxJSONEscape(aApiKey) + "\"," + expires + ",\"" + signature +
         "\"]}";
}

TvrxBitmexMessage vrxBitmexClassify(std::string_view aText) {
  TvrxBitmexMessage m;
  if (aText == "pong") {
    m.Kind = bxmPong;
    return m;
  }
  TvrxJSON doc;
  doc.Read(aText);
  if (doc.GetIsArray() || doc.LastRead() != jrWhole) return m;
  if (vrxAPIHasMember(doc, "table")) {
    m.Kind = bxmTable;
    std::string_view table;
    TvrxJSONtype type = vrxJSONUndefined;
    if (doc.FindText("table", table, &type) && type == vrxJSONString)
      m.Topic = vrxBitmexTopicFromString(vrxJSONUnescape(table));
  } else if (vrxAPIHasMember(doc, "subscribe")) {
    m.Kind = IsTrue(doc, "success") ? bxmSubscribed : bxmIgnored;
    m.Text = vrxAPIMemberText(doc, "subscribe");
  } else if (vrxAPIHasMember(doc, "unsubscribe")) {
    m.Kind = IsTrue(doc, "success") ? bxmUnsubscribed : bxmIgnored;
    m.Text = vrxAPIMemberText(doc, "unsubscribe");
  } else if (vrxAPIHasMember(doc, "error")) {
    m.Kind = bxmError;
    m.Text = vrxAPIMemberText(doc, "error");
  } else if (vrxAPIHasMember(doc, "info")) {
    m.Kind = bxmInfo;
  } else if (vrxAPIHasMember(doc, "request")) {
    const TvrxJSON* request = doc.FindChild("request");
    const bool authenticated =
        IsTrue(doc, "success") && request && vrxAPIMemberText(*request, "op") == "authKeyExpires";
    m.Kind = authenticated ? bxmAuthenticated : bxmIgnored;
  }
  return m;
}

// ---- Options ----

VRX_ASSIGN_OR_PARENT(TvrxWSBitmexLog_Options, TPersistent, *this = *s;)
VRX_ASSIGN_OR_PARENT(TvrxWSBitmex_Options, TPersistent, *this = *s;)

// ---- The API ----

TvrxWS_API_Bitmex::TvrxWS_API_Bitmex(TComponent* aOwner) : TvrxWSAPI_client(aOwner) {}

std::string TvrxWS_API_Bitmex::GetURL() {
  return (FBitmex.TestNet ? FBitmex.TestNetEndpoint : FBitmex.Endpoint) + "/realtime";
}

bool TvrxWS_API_Bitmex::DoKeepAlive() {
  DoPing();
  return true;
}

void TvrxWS_API_Bitmex::DoWriteData(const std::string& aText) {
  if (TvrxWSComponent_WSClient* client = Client()) client->WriteData(aText);
}

void TvrxWS_API_Bitmex::DoPing() { DoWriteData("ping"); }

void TvrxWS_API_Bitmex::DoSubscribe(const std::string& aOp, TwsBitmexTopics aTopic, const std::string& aSymbol) {
  DoWriteData(vrxBitmexSubscribeText(aOp, aTopic, aSymbol));
}

void TvrxWS_API_Bitmex::Authenticate() {
  if (!Client()) return;
  const int64_t nowMs = Clock ? Clock() : vrxRESTUnixMs();
  DoWriteData(vrxBitmexAuthText(FBitmex.ApiKey, FBitmex.ApiSecret, nowMs / 1000 + 10));
}

TvrxHTTP_API_Bitmex_Rest& TvrxWS_API_Bitmex::REST_API() {
  const bool first = !FREST.Assigned();
  TvrxWSComponent_WSClient* client = Client();
  TvrxHTTPAPIExceptionEvent event;
  if (OnBitmexHTTPException)
    event = [this](TComponent* Sender, const Exception& E) { OnHTTPAPIExceptionEvent(Sender, E); };
  return FREST.Get(
      [&](TvrxHTTP_API_Bitmex_Rest& aRest) {
        if (first && client) aRest.TLSOptions().Assign(client->TLSOptions());
        TvrxHTTPBitmex_Options& o = aRest.BitmexOptions();
        o.ApiKey = FBitmex.ApiKey;
        o.ApiSecret = FBitmex.ApiSecret;
        o.TestNet = FBitmex.TestNet;
        o.Endpoint = FBitmex.RESTEndpoint;
        o.TestNetEndpoint = FBitmex.RESTTestNetEndpoint;
        if (o.LogOptions.Enabled != FBitmex.HTTPLogOptions.Enabled) {
          o.LogOptions.Enabled = FBitmex.HTTPLogOptions.Enabled;
          o.LogOptions.FileName = FBitmex.HTTPLogOptions.FileName;
        }
      },
      event);
}

void TvrxWS_API_Bitmex::DoEventMessage(const TvrxWSConnectionPtr& Connection, const std::string& Text) {
  if (RawMessages) {
    TvrxWSAPI_client::DoEventMessage(Connection, Text);
    return;
  }
  const TvrxBitmexMessage m = vrxBitmexClassify(Text);
  switch (m.Kind) {
    case bxmNone: TvrxWSAPI_client::DoEventMessage(Connection, Text); break;
    case bxmPong:
    case bxmIgnored: break;
    case bxmTable: DoEventBitmexMessage(m.Topic, Text); break;
    case bxmSubscribed: DoEventSubscribed(m.Text); break;
    case bxmUnsubscribed: DoEventUnsubscribed(m.Text); break;
    case bxmError: DoEventError(m.Text); break;
    case bxmInfo: DoEventBitmexConnect(Text); break;
    case bxmAuthenticated: DoEventAuthenticated(); break;
  }
}

void TvrxWS_API_Bitmex::OnHTTPAPIExceptionEvent(TComponent* Sender, const Exception& E) {
  (void)Sender;
  DoEventHTTPException(E);
}

void TvrxWS_API_Bitmex::DoEventBitmexConnect(const std::string& aMessage) {
  if (OnBitmexConnect) OnBitmexConnect(this, aMessage);
}
void TvrxWS_API_Bitmex::DoEventSubscribed(const std::string& aChannel) {
  if (OnBitmexSubscribed) OnBitmexSubscribed(this, aChannel);
}
void TvrxWS_API_Bitmex::DoEventUnsubscribed(const std::string& aChannel) {
  if (OnBitmexUnsubscribed) OnBitmexUnsubscribed(this, aChannel);
}
void TvrxWS_API_Bitmex::DoEventBitmexMessage(TwsBitmexTopics aTopic, const std::string& aText) {
  if (OnBitmexMessage) OnBitmexMessage(this, aTopic, aText);
}
void TvrxWS_API_Bitmex::DoEventError(const std::string& aMessage) {
  if (OnBitmexError) OnBitmexError(this, aMessage);
}
void TvrxWS_API_Bitmex::DoEventAuthenticated() {
  if (OnBitmexAuthenticated) OnBitmexAuthenticated(this);
}
void TvrxWS_API_Bitmex::DoEventHTTPException(const Exception& E) {
  if (OnBitmexHTTPException) OnBitmexHTTPException(this, E);
}

}  // namespace vrx
