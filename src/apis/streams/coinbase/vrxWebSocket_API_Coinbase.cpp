#include "apis/streams/coinbase/vrxWebSocket_API_Coinbase.h"

#include "core/base/vrxJSON.h"
#include "core/component/vrxWebSocket_Component_Roles.h"

#include <array>

namespace vrx {

namespace {

constexpr std::array<const char*, 2> kRequests = {"subscribe", "unsubscribe"};
constexpr std::array<const char*, 7> kChannels = {"heartbeat", "status", "ticker", "level2",
                                                  "matches",   "full",   "user"};

template <size_t N>
std::string TextOf(const std::array<const char*, N>& aTexts, size_t aIndex) {
  return aIndex < N ? aTexts[aIndex] : "";
}

// A scalar member as text (strings unescaped); "" when absent or not a scalar.
std::string CoinbaseMemberText(const TvrxJSON& aDoc, std::string_view aName) {
  std::string_view value;
  TvrxJSONtype type = vrxJSONUndefined;
  if (!aDoc.FindText(aName, value, &type)) return {};
  return type == vrxJSONString ? vrxJSONUnescape(value) : std::string(value);
}

}  // namespace

// ---- Pure parts ----

std::string vrxCoinbaseRequestToString(TvrxWSCoinbaseRequest aValue) { return TextOf(kRequests, aValue); }
std::string vrxCoinbaseChannelToString(TvrxWSCoinbaseChannels aValue) { return TextOf(kChannels, aValue); }

std::string vrxCoinbaseFeedAuthSuffix(const std::string& aApiKey, const std::string& aSecret,
                                      const std::string& aPassphrase, const std::string& aTimestamp) {
  const std::string signature = vrxCoinbaseSignature(aTimestamp, "GET", "/users/self/verify", "", aSecret);
  // The signature is Base64, written as it is.
  return ", \"signature\": \"" + signature + "\", \"key\": \"" + vrxJSONEscape(aApiKey) +
         "\", \"passphrase\": \"" + vrxJSONEscape(aPassphrase) + "\", \"timestamp\": \"" + vrxJSONEscape(aTimestamp) +
         "\"";
}

std::string vrxCoinbaseSubscriptionText(TvrxWSCoinbaseRequest aRequest, TvrxWSCoinbaseChannels aChannel,
                                        const std::string& aProductId, const std::string& aSuffix) {
  const std::string type = vrxJSONEscape(vrxCoinbaseRequestToString(aRequest));
  if (aChannel == cbcStatus) return "{\"type\": \"" + type + "\", \"channels\":[\"status\"]" + aSuffix + "}";
  return "{\"type\": \"" + type + "\", \"channels\":[{\"name\":\"" +
         vrxJSONEscape(vrxCoinbaseChannelToString(aChannel)) + "\",\"product_ids\":[\"" + vrxJSONEscape(aProductId) +
         "\"]}]" + aSuffix + "}";
}

TvrxCoinbaseMessage vrxCoinbaseClassify(std::string_view aText) {
  TvrxCoinbaseMessage m;
  TvrxJSON doc;
  doc.Read(aText);
  if (doc.GetIsArray() || doc.LastRead() != jrWhole) return m;
  std::string_view value;
  TvrxJSONtype type = vrxJSONUndefined;
  if (!doc.FindText("type", value, &type)) {
    // A "type" holding an object or array is still the feed's message, its type the
    // member's JSON text (through the member object, which writes an array as one).
    IvrxObjectJSON node = doc.GetNode("type");
    if (!node) return m;
    m.Type = node->GetValue().AsString();
  } else {
    m.Type = type == vrxJSONString ? vrxJSONUnescape(value) : std::string(value);
  }
  if (m.Type == "subscriptions") {
    m.Kind = cbmSubscriptions;
    const TvrxJSON* channels = doc.FindChild("channels");
    const TvrxJSON* first = channels && channels->GetCount() > 0 ? channels->ItemChild(0) : nullptr;
    if (first) {
      m.Channels = CoinbaseMemberText(*first, "name");
      if (IvrxObjectJSON ids = first->GetNode("product_ids")) m.ProductIds = ids->GetValue().AsString();
    }
  } else if (m.Type == "error") {
    m.Kind = cbmError;
    m.Error = CoinbaseMemberText(doc, "message");
    m.Reason = CoinbaseMemberText(doc, "reason");
  } else {
    m.Kind = cbmMessage;
  }
  return m;
}

// ---- Options ----

VRX_ASSIGN_OR_PARENT(TvrxWSCoinbaseLog_Options, TPersistent, *this = *s;)
VRX_ASSIGN_OR_PARENT(TvrxWSCoinbase_Options, TPersistent, *this = *s;)

// ---- The API ----

TvrxWS_API_Coinbase::TvrxWS_API_Coinbase(TComponent* aOwner) : TvrxWSAPI_client(aOwner) {}

std::string TvrxWS_API_Coinbase::GetURL() {
  if (TvrxWSComponent_WSClient* client = Client()) client->TLSOptions().Version = tls1_2;
  return FCoinbase.SandBox ? FCoinbase.SandBoxEndpoint : FCoinbase.Endpoint;
}

void TvrxWS_API_Coinbase::DoBeforeConnect() {
  TvrxWSAPI_client::DoBeforeConnect();
  if (TvrxWSComponent_WSClient* client = Client(); client && !client->HeartBeat().Enabled) {
    client->HeartBeat().Interval = 30;
    client->HeartBeat().Enabled = true;
  }
}

void TvrxWS_API_Coinbase::DoWriteData(const std::string& aText) {
  if (TvrxWSComponent_WSClient* client = Client()) client->WriteData(aText);
}

void TvrxWS_API_Coinbase::DoSubscription(TvrxWSCoinbaseRequest aRequest, TvrxWSCoinbaseChannels aChannel,
                                         const std::string& aProductId, bool aAuthenticate) {
  std::string suffix;
  if (aAuthenticate) {
    const std::string timestamp = std::to_string((Clock ? Clock() : vrxRESTUnixMs()) / 1000);
    suffix = vrxCoinbaseFeedAuthSuffix(FCoinbase.ApiKey, FCoinbase.ApiSecret, FCoinbase.Passphrase, timestamp);
  }
  DoWriteData(vrxCoinbaseSubscriptionText(aRequest, aChannel, aProductId, suffix));
}

TvrxHTTP_API_Coinbase_Rest& TvrxWS_API_Coinbase::REST_API() {
  const bool first = !FREST.Assigned();
  TvrxWSComponent_WSClient* client = Client();
  TvrxHTTPAPIExceptionEvent event;
  if (OnCoinbaseHTTPException)
    event = [this](TComponent* Sender, const Exception& E) { OnHTTPExceptionEvent(Sender, E); };
  return FREST.Get(
      [&](TvrxHTTP_API_Coinbase_Rest& aRest) {
        if (first && client) aRest.TLSOptions().Assign(client->TLSOptions());
        TvrxHTTPCoinbase_Options& o = aRest.CoinbaseOptions();
        o.ApiKey = FCoinbase.ApiKey;
        o.ApiSecret = FCoinbase.ApiSecret;
        o.Passphrase = FCoinbase.Passphrase;
        o.SandBox = FCoinbase.SandBox;
        o.Endpoint = FCoinbase.RESTEndpoint;
        o.SandBoxEndpoint = FCoinbase.RESTSandBoxEndpoint;
        if (o.LogOptions.Enabled != FCoinbase.HTTPLogOptions.Enabled) {
          o.LogOptions.Enabled = FCoinbase.HTTPLogOptions.Enabled;
          o.LogOptions.FileName = FCoinbase.HTTPLogOptions.FileName;
        }
      },
      event);
}

void TvrxWS_API_Coinbase::DoEventMessage(const TvrxWSConnectionPtr& Connection, const std::string& Text) {
  if (RawMessages) {
    TvrxWSAPI_client::DoEventMessage(Connection, Text);
    return;
  }
  const TvrxCoinbaseMessage m = vrxCoinbaseClassify(Text);
  if (m.Kind == cbmNone)
    TvrxWSAPI_client::DoEventMessage(Connection, Text);
  else
    DoReadMessage(m, Text);
}

void TvrxWS_API_Coinbase::DoReadMessage(const TvrxCoinbaseMessage& aMessage, const std::string& aText) {
  switch (aMessage.Kind) {
    case cbmSubscriptions: DoEventCoinbaseSubscriptions(aMessage, aText); break;
    case cbmError: DoEventCoinbaseError(aMessage, aText); break;
    case cbmMessage: DoEventCoinbaseMessage(aMessage.Type, aText); break;
    case cbmNone: break;
  }
}

void TvrxWS_API_Coinbase::OnHTTPExceptionEvent(TComponent* Sender, const Exception& E) {
  (void)Sender;
  DoEventCoinbaseHTTPException(E);
}

void TvrxWS_API_Coinbase::DoEventCoinbaseSubscriptions(const TvrxCoinbaseMessage& aMessage, const std::string& aText) {
  if (OnCoinbaseSubscriptions) OnCoinbaseSubscriptions(this, aMessage.Channels, aMessage.ProductIds, aText);
}
void TvrxWS_API_Coinbase::DoEventCoinbaseMessage(const std::string& aType, const std::string& aText) {
  if (OnCoinbaseMessage) OnCoinbaseMessage(this, aType, aText);
}
void TvrxWS_API_Coinbase::DoEventCoinbaseError(const TvrxCoinbaseMessage& aMessage, const std::string& aText) {
  if (OnCoinbaseError) OnCoinbaseError(this, aMessage.Error, aMessage.Reason, aText);
}
void TvrxWS_API_Coinbase::DoEventCoinbaseHTTPException(const Exception& E) {
  if (OnCoinbaseHTTPException) OnCoinbaseHTTPException(this, E);
}

}  // namespace vrx
