#include "apis/streams/common/vrxWebSocket_API_Common.h"

#include "connections/client/vrxWebSocket_Client.h"

namespace vrx {

const TvrxSocketProxy_Options* vrxAPIClientProxy(TvrxWSAPI_client& aAPI) {
  auto* client = dynamic_cast<TvrxWSClient*>(aAPI.Client());
  return client ? &client->Proxy() : nullptr;
}

void vrxAPIPrepareHTTP(TvrxWSAPI_client& aAPI, TvrxIdHTTP& aHTTP) {
  vrxAPIPrepareHTTP(aAPI, aHTTP, vrxAPIClientProxy(aAPI));
}

void vrxAPIPrepareHTTP(TvrxWSAPI_client& aAPI, TvrxIdHTTP& aHTTP, const TvrxSocketProxy_Options* aProxy) {
  if (TvrxWSComponent_WSClient* client = aAPI.Client()) aHTTP.SetTLSOptions(client->TLSOptions());
  if (aProxy && aProxy->Enabled) aHTTP.SetProxy(*aProxy);
  aHTTP.ReadTimeout = kvrxAPIHTTPReadTimeoutMs;
}

void vrxAPICopyClientTLS(TvrxWSAPI_client& aAPI, TvrxHTTPAPI_client& aREST) {
  if (TvrxWSComponent_WSClient* client = aAPI.Client()) aREST.SetTLSOptions(client->TLSOptions());
}

void vrxAPIPushHeartBeat(TvrxWSAPI_client& aAPI, int32_t aIntervalSec, int32_t aTimeoutSec) {
  TvrxWSComponent_WSClient* client = aAPI.Client();
  if (!client || aIntervalSec < 1) return;
  // The timers read these options on their ticks: stopped first, they read nothing
  // while the values change.
  client->StopHeartBeatTimeout();
  client->DoStopHeartBeat();
  TvrxWSHeartBeat_Options& options = client->HeartBeat();
  options.Interval = aIntervalSec;
  options.Timeout = aTimeoutSec < 0 ? 0 : aTimeoutSec;
  options.Enabled = true;
  client->DoStartHeartBeat();
}

void vrxAPIStopHeartBeat(TvrxWSAPI_client& aAPI) {
  TvrxWSComponent_WSClient* client = aAPI.Client();
  if (!client) return;
  client->StopHeartBeatTimeout();
  client->DoStopHeartBeat();
  client->HeartBeat().Enabled = false;
}

void vrxAPIDefaultHeartBeat(TvrxWSAPI_client& aAPI, int32_t aIntervalSec) {
  TvrxWSComponent_WSClient* client = aAPI.Client();
  if (!client) return;
  TvrxWSHeartBeat_Options& options = client->HeartBeat();
  if (options.Enabled) return;
  options.Interval = aIntervalSec;
  options.Enabled = true;
}

bool vrxAPIScalarText(const TvrxJSON& aDoc, std::string_view aName, std::string& aText) {
  std::string_view value;
  TvrxJSONtype type = vrxJSONUndefined;
  if (!aDoc.FindText(aName, value, &type)) return false;
  aText = type == vrxJSONString ? vrxJSONUnescape(value) : std::string(value);
  return true;
}

bool vrxAPIIsSecureStreamURL(std::string_view aURL) {
  static constexpr std::string_view kScheme = "wss://";
  if (aURL.size() <= kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i)
    if (char(aURL[i] | 0x20) != kScheme[i]) return false;
  for (char c : aURL)
    if (uint8_t(c) <= 0x20 || c == 0x7F) return false;
  const char first = aURL[kScheme.size()];
  return first != '/' && first != '?' && first != '#' && first != ':';
}

std::string vrxAPIMemberText(const TvrxJSON& aDoc, std::string_view aName) {
  std::string text;
  if (vrxAPIScalarText(aDoc, aName, text)) return text;
  if (const TvrxJSON* child = aDoc.FindChild(aName)) return child->Text();
  return {};
}

bool vrxAPIHasMember(const TvrxJSON& aDoc, std::string_view aName) {
  std::string_view value;
  return aDoc.FindText(aName, value) || aDoc.FindChild(aName) != nullptr;
}

}  // namespace vrx
