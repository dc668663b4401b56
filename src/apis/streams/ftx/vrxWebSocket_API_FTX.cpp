#include "apis/streams/ftx/vrxWebSocket_API_FTX.h"
#include "apis/streams/common/vrxWebSocket_API_Common.h"

#include "core/base/vrxBase_Encoding.h"
#include "core/base/vrxBase_Hash.h"
#include "core/base/vrxJSON.h"
#include "core/component/vrxWebSocket_Component_Roles.h"

#include <array>

namespace vrx {

namespace {

constexpr std::array<const char*, 2> kFTXRequests = {"subscribe", "unsubscribe"};
constexpr std::array<const char*, 7> kFTXChannels = {"ticker", "markets", "trades", "orderbook",
                                                  "orderbookGrouped", "fills", "orders"};
static_assert(kFTXChannels.size() == ftcOrders + 1);

}  // namespace

std::string vrxFTXRequestToString(TvrxWSFTXRequest aValue) {
  return aValue < kFTXRequests.size() ? kFTXRequests[aValue] : "";
}
std::string vrxFTXChannelToString(TvrxWSFTXChannels aValue) {
  return aValue < kFTXChannels.size() ? kFTXChannels[aValue] : "";
}

std::string vrxFTXSubscriptionText(TvrxWSFTXRequest aRequest, TvrxWSFTXChannels aChannel,
                                   const std::string& aMarket, int32_t aGrouping) {
  std::string text = "{\"channel\": " + vrxJSONQuoted(vrxFTXChannelToString(aChannel));
  if (!aMarket.empty()) text += ", \"market\": " + vrxJSONQuoted(aMarket);
  text += ", \"op\": " + vrxJSONQuoted(vrxFTXRequestToString(aRequest));
  if (!aMarket.empty() && aChannel == ftcOrderbookGrouped) text += ", \"grouping\": " + std::to_string(aGrouping);
  return text + "}";
}

std::string vrxFTXLoginText(const std::string& aApiKey, const std::string& aApiSecret,
                            const std::string& aSubAccount, int64_t aTimeMs) {
  const std::string time = std::to_string(aTimeMs / 1000) + "000";
  const std::string sign = vrxHMACSHA256Text(time + "websocket_login", aApiSecret, false);
  std::string text =
      "{\"args\": {\"key\": " + vrxJSONQuoted(aApiKey) + ", \"sign\": " + vrxJSONQuoted(sign) + ", \"time\": " + time;
  if (!aSubAccount.empty()) text += ", \"subaccount\": " + vrxJSONQuoted(vrxURLEncode(aSubAccount));
  return text + "}, \"op\": \"login\"}";
}

TvrxFTXMessage vrxFTXClassify(std::string_view aText) {
  TvrxFTXMessage m;
  TvrxJSON doc;
  doc.Read(aText);
  if (doc.GetIsArray() || doc.LastRead() != jrWhole) return m;
  if (!vrxAPIScalarText(doc, "type", m.Type)) {
    // A "type" holding an object or an array is a type all the same: its JSON text
    // (through the member object, which writes an array as one).
    IvrxObjectJSON node = doc.GetNode("type");
    if (!node) return m;
    m.Type = node->GetValue().AsString();
  }
  if (m.Type == "subscribed" || m.Type == "unsubscribed") {
    m.Kind = m.Type == "subscribed" ? fmkSubscribed : fmkUnsubscribed;
    vrxAPIScalarText(doc, "channel", m.Channel);
    vrxAPIScalarText(doc, "market", m.Market);
  } else if (m.Type == "error") {
    m.Kind = fmkError;
    vrxAPIScalarText(doc, "code", m.Code);
    vrxAPIScalarText(doc, "msg", m.Msg);
  } else if (m.Type == "pong") {
    m.Kind = fmkPong;
  } else {
    m.Kind = fmkMessage;
  }
  return m;
}

// ---- Options ----

VRX_ASSIGN_OR_PARENT(TvrxWSFTXLog_Options, TPersistent, *this = *s;)
VRX_ASSIGN_OR_PARENT(TvrxWSFTX_Endpoints, TPersistent, *this = *s;)
VRX_ASSIGN_OR_PARENT(TvrxWSFTX_Options, TPersistent, {
  ApiKey = s->ApiKey;
  ApiSecret = s->ApiSecret;
  SubAccount = s->SubAccount;
  FtxUS = s->FtxUS;
  SetEndpoints(s->Endpoints);
})

// ---- API ----

TvrxWS_API_FTX::TvrxWS_API_FTX(TComponent* aOwner) : TvrxWSAPI_client(aOwner) {}

std::string TvrxWS_API_FTX::GetURL() {
  if (TvrxWSComponent_WSClient* client = Client()) client->TLSOptions().Version = tls1_2;
  return (FFTX.FtxUS ? FFTX.Endpoints.US : FFTX.Endpoints.Global) + "/ws";
}

void TvrxWS_API_FTX::DoBeforeConnect() {
  TvrxWSAPI_client::DoBeforeConnect();
  vrxAPIDefaultHeartBeat(*this, 15);
}

bool TvrxWS_API_FTX::DoKeepAlive() {
  DoPing();
  return true;
}

void TvrxWS_API_FTX::DoEventConnect(const TvrxWSConnectionPtr& Connection) {
  TvrxWSAPI_client::DoEventConnect(Connection);
  if (!FFTX.ApiKey.empty() && !FFTX.ApiSecret.empty()) DoLogin();
}

void TvrxWS_API_FTX::DoWriteData(const std::string& aText) {
  if (TvrxWSComponent_WSClient* client = Client()) client->WriteData(aText);
}

void TvrxWS_API_FTX::DoSubscription(TvrxWSFTXRequest aRequest, TvrxWSFTXChannels aChannel,
                                    const std::string& aMarket, int32_t aGrouping) {
  DoWriteData(vrxFTXSubscriptionText(aRequest, aChannel, aMarket, aGrouping));
}

void TvrxWS_API_FTX::DoLogin() {
  DoWriteData(vrxFTXLoginText(FFTX.ApiKey, FFTX.ApiSecret, FFTX.SubAccount, Clock ? Clock() : vrxRESTUnixMs()));
}

void TvrxWS_API_FTX::DoPing() { DoWriteData("{\"op\": \"ping\"}"); }

void TvrxWS_API_FTX::DoEventMessage(const TvrxWSConnectionPtr& Connection, const std::string& Text) {
  if (RawMessages) {
    TvrxWSAPI_client::DoEventMessage(Connection, Text);
    return;
  }
  const TvrxFTXMessage m = vrxFTXClassify(Text);
  if (m.Kind == fmkNone)
    TvrxWSAPI_client::DoEventMessage(Connection, Text);
  else
    DoReadMessage(m, Text);
}

void TvrxWS_API_FTX::DoReadMessage(const TvrxFTXMessage& aMessage, const std::string& aText) {
  switch (aMessage.Kind) {
    case fmkSubscribed: DoEventFTXSubscribed(aMessage, aText); break;
    case fmkUnsubscribed: DoEventFTXUnsubscribed(aMessage, aText); break;
    case fmkError: DoEventFTXError(aMessage, aText); break;
    case fmkMessage: DoEventFTXMessage(aMessage.Type, aText); break;
    default: break;  // the answer to our ping
  }
}

void TvrxWS_API_FTX::DoEventFTXSubscribed(const TvrxFTXMessage& aMessage, const std::string& aText) {
  if (OnFTXSubscribed) OnFTXSubscribed(this, aMessage.Channel, aMessage.Market, aText);
}

void TvrxWS_API_FTX::DoEventFTXUnsubscribed(const TvrxFTXMessage& aMessage, const std::string& aText) {
  if (OnFTXUnsubscribed) OnFTXUnsubscribed(this, aMessage.Channel, aMessage.Market, aText);
}

void TvrxWS_API_FTX::DoEventFTXMessage(const std::string& aType, const std::string& aText) {
  if (OnFTXMessage) OnFTXMessage(this, aType, aText);
}

void TvrxWS_API_FTX::DoEventFTXError(const TvrxFTXMessage& aMessage, const std::string& aText) {
  if (OnFTXError) OnFTXError(this, aMessage.Code, aMessage.Msg, aText);
}

void TvrxWS_API_FTX::OnHTTPExceptionEvent(TComponent* Sender, const Exception& E) {
  (void)Sender;
  DoEventFTXHTTPException(E);
}

void TvrxWS_API_FTX::DoEventFTXHTTPException(const Exception& E) {
  if (OnFTXHTTPException) OnFTXHTTPException(this, E);
}

TvrxHTTP_API_FTX_Rest& TvrxWS_API_FTX::REST_API() {
  const bool first = !FREST.Assigned();
  TvrxWSComponent_WSClient* client = Client();
  TvrxHTTPAPIExceptionEvent event;
  if (OnFTXHTTPException)
    event = [this](TComponent* Sender, const Exception& E) { OnHTTPExceptionEvent(Sender, E); };
  return FREST.Get(
      [&](TvrxHTTP_API_FTX_Rest& aRest) {
        if (first && client) aRest.TLSOptions().Assign(client->TLSOptions());
        TvrxHTTPFTX_Options& o = aRest.FTXOptions();
        o.ApiKey = FFTX.ApiKey;
        o.ApiSecret = FFTX.ApiSecret;
        o.SubAccount = FFTX.SubAccount;
        o.Endpoints.Assign(FFTX.Endpoints.REST);
        if (o.LogOptions.Enabled != FFTX.HTTPLogOptions.Enabled) {
          o.LogOptions.Enabled = FFTX.HTTPLogOptions.Enabled;
          o.LogOptions.FileName = FFTX.HTTPLogOptions.FileName;
        }
        o.FtxUS = FFTX.FtxUS;
      },
      event);
}

}  // namespace vrx
