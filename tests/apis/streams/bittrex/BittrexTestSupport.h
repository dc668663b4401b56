// The Bittrex API in the tests' hands: the classic SignalR test support with a fixed
// authentication clock and UUID, and every Bittrex event written down as a line.
#pragma once

#include "../signalr/SignalRTestSupport.h"

namespace vrx::test {

inline constexpr int64_t kTestUnixMs = 1700000000123;
inline constexpr const char* kTestUuid = "01234567-89ab-cdef-0123-456789abcdef";

class TTestBittrex : public TTestHubAPI<TvrxWSAPI_Bittrex> {
public:
  using TTestHubAPI<TvrxWSAPI_Bittrex>::TTestHubAPI;

protected:
  int64_t UnixMs() override { return kTestUnixMs; }
  std::string NewUuid() override { return kTestUuid; }
};

inline void BindBittrexEvents(TvrxWS_API_Bittrex& aAPI, TEventLines& aLines) {
  aAPI.OnBittrexConnect = [&aLines](TComponent*) { aLines.Add("connect"); };
  aAPI.OnBittrexSubscribed = [&aLines](TComponent*, const std::string& c) { aLines.Add("subscribed:" + c); };
  aAPI.OnBittrexUnSubscribed = [&aLines](TComponent*, const std::string& c) { aLines.Add("unsubscribed:" + c); };
  aAPI.OnBittrexMessage = [&aLines](TComponent*, const std::string& callBack, const std::string& payLoad) {
    aLines.Add("message:" + callBack + "|" + payLoad);
  };
  aAPI.OnBittrexAuthenticated = [&aLines](TComponent*) { aLines.Add("authenticated"); };
  aAPI.OnBittrexHeartBeat = [&aLines](TComponent*) { aLines.Add("heartbeat"); };
  aAPI.OnBittrexError = [&aLines](TComponent*, const std::string& e) { aLines.Add("error:" + e); };
  aAPI.OnBittrexDisconnect = [&aLines](TComponent*, int32_t code) { aLines.Add("disconnect:" + std::to_string(code)); };
  aAPI.OnMessage = [&aLines](const TvrxWSConnectionPtr&, const std::string& text) { aLines.Add("other:" + text); };
}

}  // namespace vrx::test
