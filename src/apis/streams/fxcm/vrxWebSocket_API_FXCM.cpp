/*
 * Turns the FXCM enums into their wire texts and builds the FXCM client on the Socket.IO API. The
 * options choose the host, which gives both the WebSocket URL and, with the scheme swapped, the
 * REST base. The handshake URL carries the encoded token. In the read thread, a Socket.IO 3/4
 * namespace answer supplies the socket id, which DoHTTPRequest puts in front of the token in each
 * bearer line. FSidTaken is cleared on every connect, so the after-connect event is raised at most
 * once per connection.
 */
#include "apis/streams/fxcm/vrxWebSocket_API_FXCM.h"

#include "apis/streams/common/vrxWebSocket_API_Common.h"
#include "core/base/vrxBase_Encoding.h"
#include "core/log/vrxSocket_Classes_Indy.h"
#include "http/vrxHTTP_Client.h"
#include "platform/rtl/SysUtils.h"

#include <iterator>

namespace vrx {

namespace {

// Entries follow the enum order; the static_assert checks only the count, not the order.
const char* const kTableModels[] = {"Offer",   "OpenPosition",    "ClosedPosition", "Order",
                                    "Account", "Summary",         "LeverageProfile", "Properties"};
static_assert(std::size(kTableModels) == size_t(tmoProperties) + 1);

const char* const kTimeFrames[] = {"m1", "m5", "m15", "m30", "H1", "H2", "H3",
                                   "H4", "H6", "H8",  "D1",  "W1", "M1"};
static_assert(std::size(kTimeFrames) == size_t(tmfMonth1) + 1);

const char* const kTradingPaths[] = {"/trading/open_trade",
                                     "/trading/close_trade",
                                     "/trading/change_order",
                                     "/trading/delete_order",
                                     "/trading/create_entry_order",
                                     "/trading/simple_eco",
                                     "/trading/add_to_oco",
                                     "/trading/remove_from_oco",
                                     "/trading/edit_oco",
                                     "/trading/change_trade_stop_limit",
                                     "/trading/change_order_stop_limit",
                                     "/trading/close_all_for_symbol"};
static_assert(std::size(kTradingPaths) == size_t(tmeCloseAllForSymbol) + 1);

// An index past the table yields "", so an out-of-range enum value sends an empty model, time
// frame or path rather than reading past the array.
template <size_t N>
const char* Lookup(const char* const (&aTable)[N], size_t aIndex) {
  return aIndex < N ? aTable[aIndex] : "";
}

// The namespace answer of Socket.IO 3 and 4 that carries the socket's id.
constexpr std::string_view kSidAnswer = R"(40{"sid":)";

// The base and quote are joined with "/" before encoding, so one encoded value carries the pair:
// "pairs=" followed by the encoded "EUR/USD".
std::string PairParameter(const char* aName, const std::string& aBase, const std::string& aQuote) {
  return std::string(aName) + "=" + vrxURLEncode(aBase + "/" + aQuote);
}

}  // namespace

const char* vrxFXCMTableModelText(TvrxWSFXCMTableModels aModel) { return Lookup(kTableModels, aModel); }
const char* vrxFXCMTimeFrameText(TvrxWSFXCMTimeFrame aTimeFrame) { return Lookup(kTimeFrames, aTimeFrame); }
const char* vrxFXCMTradingMethodPath(TvrxWSFXCMTradingMethod aMethod) { return Lookup(kTradingPaths, aMethod); }

void TvrxWSFXCM_Options::Assign(const TPersistent& aSource) {
  // A source of any other type goes to TPersistent::Assign.
  auto* s = dynamic_cast<const TvrxWSFXCM_Options*>(&aSource);
  if (!s) return TPersistent::Assign(aSource);
  AccessToken = s->AccessToken;
  Host = s->Host;
  DemoHost = s->DemoHost;
}

TvrxWS_API_FXCM::TvrxWS_API_FXCM(TComponent* aOwner) : TvrxWS_API_SocketIO(aOwner) {
  // Half of the bearer value: the socket id goes in clear in "sid" members and queries.
  static const bool registered = (vrxAddLogSecretNames({"sid"}), true);
  (void)registered;
}

// ---- Endpoints ----

std::string TvrxWS_API_FXCM::GetURL() { return "wss://" + (FFXCM.Demo ? FFXCM.DemoHost : FFXCM.Host); }

std::string TvrxWS_API_FXCM::RESTBaseURL() {
  std::string url = GetURL();
  if (url.rfind("wss://", 0) == 0) url.replace(0, 6, "https://");
  return url;
}

std::string TvrxWS_API_FXCM::GetHandShakeURL() {
  std::string url = TvrxWS_API_SocketIO::GetHandShakeURL();
  if (FFXCM.AccessToken.empty()) return url;
  // Encoded, so that a token can add no parameter of its own.
  const std::string parameter = "&access_token=" + vrxURLEncode(FFXCM.AccessToken);
  // Stored in the Socket.IO options so that the WebSocket URL built after the handshake carries
  // the same parameter.
  SocketIO().SetParameters(parameter);
  return url + parameter;
}

// ---- Received texts ----

bool TvrxWS_API_FXCM::IsInternalMessage(const std::string& Text) {
  // A text shorter than the prefix compares unequal and goes to the base filter.
  if (Text.compare(0, kSidAnswer.size(), kSidAnswer) != 0) return TvrxWS_API_SocketIO::IsInternalMessage(Text);
  FAnswer.Clear();
  // Skips the two-character packet type "40" so that only the JSON object is parsed.
  FAnswer.Read(std::string_view(Text).substr(2));
  std::string_view sid;
  // A partly read document or one without "sid" is left to the Socket.IO filter.
  if (FAnswer.LastRead() != jrWhole || !FAnswer.FindText("sid", sid)) return TvrxWS_API_SocketIO::IsInternalMessage(Text);
  SetSessionId(sid);
  // The Socket.IO filter never sees this answer, so the namespace join it announces
  // is raised here: once a connection, now that the REST calls can carry the id.
  if (!FSidTaken.exchange(true)) DoEventAfterConnect();
  return true;
}

void TvrxWS_API_FXCM::DoNotifyConnect(const TvrxWSConnectionPtr& Connection) {
  // Cleared before the base call so that the new connection's first namespace answer raises the
  // event again.
  FSidTaken = false;
  TvrxWS_API_SocketIO::DoNotifyConnect(Connection);
}

// ---- REST ----

std::string TvrxWS_API_FXCM::DoHTTPRequest(const std::string& aPath, const std::string& aParams,
                                           TvrxWSFXCMHTTPMethods aMethod) {
  TvrxIdHTTP http;
  vrxAPIPrepareHTTP(*this, http);
  http.Request().UserAgent = "request";
  http.Request().Accept = "application/json";
  http.Request().ContentType = "application/x-www-form-urlencoded";
  // The service's scheme: the socket id and the token, with nothing between them.
  http.Request().CustomHeaders.Add("Authorization: Bearer " + SessionId() + FFXCM.AccessToken);
  const std::string url = RESTBaseURL() + aPath;
  // Only POST sends aParams, as the form body. GET ignores it, so GET callers put their query in
  // aPath.
  if (aMethod == httpPOST) return http.Post(url, aParams);
  return http.Get(url);
}

std::string TvrxWS_API_FXCM::GetSymbols() { return DoHTTPRequest("/trading/get_instruments/?", "", httpGET); }

std::string TvrxWS_API_FXCM::SubscribeMarketData(const std::string& aBase, const std::string& aQuote) {
  return DoHTTPRequest("/subscribe", PairParameter("pairs", aBase, aQuote), httpPOST);
}

std::string TvrxWS_API_FXCM::UnSubscribeMarketData(const std::string& aBase, const std::string& aQuote) {
  return DoHTTPRequest("/unsubscribe", PairParameter("pairs", aBase, aQuote), httpPOST);
}

std::string TvrxWS_API_FXCM::SubscribeTradingTables(TvrxWSFXCMTableModels aModel) {
  return DoHTTPRequest("/trading/subscribe", std::string("models=") + vrxFXCMTableModelText(aModel), httpPOST);
}

std::string TvrxWS_API_FXCM::UnSubscribeTradingTables(TvrxWSFXCMTableModels aModel) {
  return DoHTTPRequest("/trading/unsubscribe", std::string("models=") + vrxFXCMTableModelText(aModel), httpPOST);
}

std::string TvrxWS_API_FXCM::SnapshotTradingTables(TvrxWSFXCMTableModels aModel) {
  return DoHTTPRequest(std::string("/trading/get_model/?models=") + vrxFXCMTableModelText(aModel), "", httpGET);
}

std::string TvrxWS_API_FXCM::UpdateSubscriptions(const std::string& aBase, const std::string& aQuote,
                                                 bool aVisible) {
  return DoHTTPRequest("/trading/update_subscriptions",
                       PairParameter("symbol", aBase, aQuote) + "&visible=" + (aVisible ? "true" : "false"), httpPOST);
}

std::string TvrxWS_API_FXCM::TradingOrder(TvrxWSFXCMTradingMethod aMethod, const std::string& aParams) {
  return DoHTTPRequest(vrxFXCMTradingMethodPath(aMethod), aParams, httpPOST);
}

std::string TvrxWS_API_FXCM::GetHistoricalData(int32_t aOfferId, TvrxWSFXCMTimeFrame aTimeFrame, int32_t aCount) {
  // aOfferId 1, tmfHour1 and aCount 100 give "/candles/1/H1/?num=100".
  return DoHTTPRequest("/candles/" + IntToStr(aOfferId) + "/" + vrxFXCMTimeFrameText(aTimeFrame) +
                           "/?num=" + IntToStr(aCount),
                       "", httpGET);
}

}  // namespace vrx
