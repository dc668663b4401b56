#include "apis/streams/threecommas/vrxWebSocket_API_ThreeCommas.h"

#include "core/base/vrxBase_Encoding.h"
#include "core/base/vrxBase_Hash.h"
#include "core/component/vrxWebSocket_Component_Roles.h"

namespace vrx {

// ---- The protocol ----

std::string vrxThreeCommasChannelName(TvrxWSThreeCommasChannels aChannel) {
  switch (aChannel) {
    case r3cmcSmartTradesChannel: return "SmartTradesChannel";
    case r3cmDealsChannel: return "DealsChannel";
  }
  return "";
}

std::string vrxThreeCommasChannelPath(TvrxWSThreeCommasChannels aChannel) {
  switch (aChannel) {
    case r3cmcSmartTradesChannel: return "/smart_trades";
    case r3cmDealsChannel: return "/deals";
  }
  return "";
}

std::string vrxThreeCommasSubscribeText(TvrxWSThreeCommasChannels aChannel, std::string_view aApiKey,
                                        std::string_view aSecret) {
  const std::string name = vrxThreeCommasChannelName(aChannel);
  if (name.empty()) return "";
  // Only the path is signed: the service's channels carry no time stamp or nonce.
  const std::string signature = vrxHMACSHA256Text(vrxThreeCommasChannelPath(aChannel), aSecret, false);
  const std::string identifier = "{\"channel\":\"" + vrxJSONEscape(name) + "\", \"users\": [{\"api_key\":\"" +
                                 vrxJSONEscape(aApiKey) + "\",\"signature\":\"" + signature + "\"}]}";
  return "{\"identifier\":\"" + vrxJSONEscape(identifier) + "\",\"command\": \"subscribe\"}";
}

TvrxThreeCommasMessage vrxThreeCommasReadMessage(TvrxJSON& aDocument, std::string_view aText) {
  TvrxThreeCommasMessage message;
  aDocument.Read(aText);
  if (aDocument.LastRead() != jrWhole) return message;
  std::string_view type;
  TvrxJSONtype kind;
  if (!aDocument.FindText("type", type, &kind)) {
    // A "type" holding an object or an array is a type all the same.
    if (!aDocument.FindChild("type")) return message;
    message.Kind = tcmMessage;
    return message;
  }
  message.Type = kind == vrxJSONString ? vrxJSONUnescape(type) : std::string(type);
  if (message.Type == "confirm_subscription")
    message.Kind = tcmConfirmSubscription;
  else if (message.Type == "reject_subscription")
    message.Kind = tcmRejectSubscription;
  else if (message.Type == "ping")
    message.Kind = tcmPing;
  else if (message.Type == "welcome")
    message.Kind = tcmWelcome;
  else
    message.Kind = tcmMessage;
  return message;
}

std::string vrxThreeCommasChannelOf(const TvrxJSON& aDocument) {
  std::string_view identifier;
  TvrxJSONtype kind;
  if (!aDocument.FindText("identifier", identifier, &kind) || kind != vrxJSONString) return "";
  TvrxJSON inner;
  inner.Read(vrxJSONUnescape(identifier));
  std::string_view channel;
  if (inner.LastRead() != jrWhole || !inner.FindText("channel", channel, &kind) || kind != vrxJSONString) return "";
  return vrxJSONUnescape(channel);
}

// ---- Options ----

VRX_ASSIGN_OR_PARENT(TvrxWSThreeCommasLog_Options, TPersistent, *this = *s;)
VRX_ASSIGN_OR_PARENT(TvrxWSThreeCommas_Options, TPersistent, *this = *s;)

// ---- Hooks ----

std::string TvrxWS_API_ThreeCommas::GetURL() {
  if (TvrxWSComponent_WSClient* client = Client()) client->TLSOptions().Version = tls1_2;
  return FThreeCommas.Endpoint;
}

void TvrxWS_API_ThreeCommas::DoBeforeConnect() {
  TvrxWSAPI_client::DoBeforeConnect();
  TvrxWSComponent_WSClient* client = Client();
  // The service drops a link that stays silent; a heart-beat the user chose stays.
  if (client && !client->HeartBeat().Enabled) {
    client->HeartBeat().Interval = 15;
    client->HeartBeat().Enabled = true;
  }
}

void TvrxWS_API_ThreeCommas::DoEventMessage(const TvrxWSConnectionPtr& Connection, const std::string& Text) {
  if (!RawMessages && vrxThreeCommasReadMessage(FMessage, Text).Kind != tcmOther) return DoReadMessage(Text);
  TvrxWSAPI_client::DoEventMessage(Connection, Text);
}

void TvrxWS_API_ThreeCommas::DoReadMessage(const std::string& Text) {
  // Read again, so that an override or a direct call classifies what it is given;
  // the reading allocates nothing once the document has grown.
  const TvrxThreeCommasMessage message = vrxThreeCommasReadMessage(FMessage, Text);
  switch (message.Kind) {
    case tcmConfirmSubscription: DoEventThreeCommasConfirmSubscription(Text); break;
    case tcmRejectSubscription: DoEventThreeCommasRejectSubscription(Text); break;
    case tcmPing: DoEventThreeCommasPing(Text); break;
    case tcmWelcome: DoEventThreeCommasConnect(Text); break;
    case tcmMessage: DoEventThreeCommasMessage(message.Type, Text); break;
    case tcmOther: break;
  }
}

void TvrxWS_API_ThreeCommas::DoWriteData(const std::string& Text) {
  if (TvrxWSComponent_WSClient* client = Client()) client->WriteData(Text);
}

void TvrxWS_API_ThreeCommas::DoSubscribe(TvrxWSThreeCommasChannels aChannel) {
  const std::string text = vrxThreeCommasSubscribeText(aChannel, FThreeCommas.ApiKey, FThreeCommas.ApiSecret);
  if (!text.empty()) DoWriteData(text);
}

// ---- REST ----

TvrxHTTP_API_3Commas_Rest& TvrxWS_API_ThreeCommas::REST_API() {
  TvrxHTTPAPIExceptionEvent route;
  if (OnThreeCommasHTTPException)
    route = [this](TComponent* Sender, const Exception& E) { OnHTTPAPIExceptionEvent(Sender, E); };
  return FREST.Get(
      [this](TvrxHTTP_API_3Commas_Rest& r) {
        TvrxHTTPThreeCommas_Options& o = r.ThreeCommas();
        o.ApiKey = FThreeCommas.ApiKey;
        o.ApiSecret = FThreeCommas.ApiSecret;
        o.Endpoint = FThreeCommas.RESTEndpoint;
        const TvrxWSThreeCommasLog_Options& log = FThreeCommas.HTTPLogOptions;
        if (o.LogOptions.Enabled != log.Enabled) {
          o.LogOptions.Enabled = log.Enabled;
          o.LogOptions.FileName = log.FileName;
        }
      },
      route, [this](TvrxHTTP_API_3Commas_Rest& r) { vrxAPICopyClientTLS(*this, r); });
}

void TvrxWS_API_ThreeCommas::OnHTTPAPIExceptionEvent(TComponent* /*Sender*/, const Exception& E) {
  DoEventThreeCommasHTTPException(E);
}

// ---- Events ----

void TvrxWS_API_ThreeCommas::DoEventThreeCommasConfirmSubscription(const std::string& Text) {
  if (OnThreeCommasConfirmSubscription) OnThreeCommasConfirmSubscription(this, vrxThreeCommasChannelOf(FMessage), Text);
}

void TvrxWS_API_ThreeCommas::DoEventThreeCommasRejectSubscription(const std::string& Text) {
  if (OnThreeCommasRejectSubscription) OnThreeCommasRejectSubscription(this, vrxThreeCommasChannelOf(FMessage), Text);
}

void TvrxWS_API_ThreeCommas::DoEventThreeCommasPing(const std::string& Text) {
  if (OnThreeCommasPing) OnThreeCommasPing(this, Text);
}

void TvrxWS_API_ThreeCommas::DoEventThreeCommasMessage(const std::string& aType, const std::string& Text) {
  if (OnThreeCommasMessage) OnThreeCommasMessage(this, aType, Text);
}

void TvrxWS_API_ThreeCommas::DoEventThreeCommasConnect(const std::string& Text) {
  if (OnThreeCommasConnect) OnThreeCommasConnect(this, Text);
}

void TvrxWS_API_ThreeCommas::DoEventThreeCommasHTTPException(const Exception& E) {
  if (OnThreeCommasHTTPException) OnThreeCommasHTTPException(this, E);
}

}  // namespace vrx
