// The FXCM API on an in-memory client (../socketio/SocketIOSession.h): the socket id
// from the namespace answer, the endpoints and the token in the handshake, and the
// service's wire texts.
#include "../socketio/SocketIOSession.h"

#include <gtest/gtest.h>

#include <string>

namespace vrx::test {
namespace fxcmapi_test {
namespace {

TEST(FXCMAPI, TheSocketIdComesFromTheExactNamespaceAnswerOnly) {
  for (const TwsSocketIOAPI generation : {ioAPI3, ioAPI4}) {
    SCOPED_TRACE(int(generation));
    TSocketIOSession<TvrxWSAPI_FXCM> s(generation, false);
    s.Receive(R"(40{"sid":"Zx9"})");
    EXPECT_EQ(s.API->SessionId(), "Zx9");
    // Consumed here, so the join is announced here: the Socket.IO filter never sees it.
    EXPECT_EQ(s.TakeEvents(), (Lines{"afterconnect", R"(message:40{"sid":"Zx9"})"}));
    // Once a connection.
    s.Receive(R"(40{"sid":"Zx8"})");
    EXPECT_EQ(s.API->SessionId(), "Zx8");
    EXPECT_EQ(s.TakeEvents(), Lines{R"(message:40{"sid":"Zx8"})"});
    // Not the exact opening (a blank after the brace): the Socket.IO filter has it.
    s.Receive(R"(40{ "sid":"other"})");
    EXPECT_EQ(s.API->SessionId(), "Zx8");
    EXPECT_EQ(s.TakeEvents(), (Lines{"afterconnect", R"(message:40{ "sid":"other"})"}));
    // A socket id with a control character would split the bearer line.
    s.Receive("40{\"sid\":\"a\rb\"}");
    EXPECT_EQ(s.API->SessionId(), "Zx8");
    // A new connection announces its own join.
    s.Connect();
    s.TakeEvents();
    s.Receive(R"(40{"sid":"Zx7"})");
    EXPECT_EQ(s.TakeEvents(), (Lines{"afterconnect", R"(message:40{"sid":"Zx7"})"}));
  }
}

TEST(FXCMAPI, EndpointsAndTheTokenInTheHandShake) {
  TSocketIOSession<TvrxWSAPI_FXCM> s(ioAPI4);
  EXPECT_EQ(s.API->GetURL(), "wss://api.fxcm.com");
  s.API->FXCM().Demo = true;
  EXPECT_EQ(s.API->GetURL(), "wss://api-demo.fxcm.com");
  s.Client->Host = "api-demo.fxcm.com";
  s.Client->Port = 443;
  s.Client->TLS = true;
  s.API->SocketIO().SetParameters("keep=1");
  // Without a token neither URL carries one, and Parameters stay.
  EXPECT_EQ(s.API->GetHandShakeURL().find("access_token"), std::string::npos);
  EXPECT_EQ(s.API->SocketIO().Parameters(), "&keep=1");
  s.API->FXCM().AccessToken = "a1b2&x=y";
  const std::string url = s.API->GetHandShakeURL();
  EXPECT_EQ(url.rfind("https://api-demo.fxcm.com:443/socket.io/?EIO=4&transport=polling&b64=true&t=", 0), 0u) << url;
  EXPECT_NE(url.find("-0&access_token=a1b2%26x%3Dy"), std::string::npos) << url;
  EXPECT_EQ(s.API->SocketIO().Parameters(), "&access_token=a1b2%26x%3Dy");

  TvrxWSFXCM_Options copy;
  copy.Assign(s.API->FXCM());
  EXPECT_EQ(copy.AccessToken, "a1b2&x=y");
  EXPECT_FALSE(copy.Demo);
}

TEST(FXCMAPI, WireTexts) {
  EXPECT_STREQ(vrxFXCMTableModelText(tmoOffer), "Offer");
  EXPECT_STREQ(vrxFXCMTableModelText(tmoLeverageProfile), "LeverageProfile");
  EXPECT_STREQ(vrxFXCMTableModelText(tmoProperties), "Properties");
  EXPECT_STREQ(vrxFXCMTimeFrameText(tmfMin1), "m1");
  EXPECT_STREQ(vrxFXCMTimeFrameText(tmfHour4), "H4");
  EXPECT_STREQ(vrxFXCMTimeFrameText(tmfMonth1), "M1");
  EXPECT_STREQ(vrxFXCMTradingMethodPath(tmeOpenTrade), "/trading/open_trade");
  EXPECT_STREQ(vrxFXCMTradingMethodPath(tmeSimpleEco), "/trading/simple_eco");
  EXPECT_STREQ(vrxFXCMTradingMethodPath(tmeCloseAllForSymbol), "/trading/close_all_for_symbol");
}

}  // namespace
}  // namespace fxcmapi_test
}  // namespace vrx::test
