// The published API classes: each is made under its published name, names itself,
// gives the library version, attaches to a WebSocket client and goes with it; what it
// publishes is reachable under its published name (read or written once, so a name
// that goes missing from a class stops this from compiling), and its options start
// with the service's defaults.
//
// A class joins the table below with one row, Published<Class>("Name", raw, Check),
// where Check touches its published list and holds its options' defaults.
#include "apis/streams/vrxWebSocket_APIs.h"
#include "connections/vrxWebSocket.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace vrx {
namespace published_ap_is_test {
namespace {

// A log-options object of any service: off, without a file.
template <class T>
void ExpectLogOff(const T& aLog) {
  EXPECT_FALSE(aLog.Enabled);
  EXPECT_EQ(aLog.FileName, "");
}

// ---- Each class's published list and its options' defaults ----

// An options property of exactly the type the class publishes (a type that merely
// converts, a base or a derived class, stops compilation).
template <class TPublished, class TActual>
void OfType(TActual&) {
  static_assert(std::is_same_v<TPublished, TActual>);
}

void CheckSignalRCore(TvrxWSAPI_SignalRCore& a) {
  a.OnSignalRCoreBeforeConnect = nullptr, a.OnSignalRCoreConnect = nullptr, a.OnSignalRCoreInvocation = nullptr;
  a.OnSignalRCoreStreamInvocation = nullptr, a.OnSignalRCoreStreamItem = nullptr;
  a.OnSignalRCoreCompletion = nullptr, a.OnSignalRCoreCancelInvocation = nullptr;
  a.OnSignalRCoreKeepAlive = nullptr, a.OnSignalRCoreError = nullptr, a.OnSignalRCoreClose = nullptr;
  a.OnSignalRCoreDisconnect = nullptr;
  a.SetSignalRCore(a.SignalRCore());
  OfType<TvrxWSSignalRCore_Options>(a.SignalRCore());
  const TvrxWSSignalRCore_Options& o = a.SignalRCore();
  EXPECT_EQ(o.Hub, "");
  EXPECT_EQ(o.Protocol, srcpJSON);
  EXPECT_EQ(o.Version, srcv1_0);
  EXPECT_EQ(o.Authentication.Authentication, srcaRequestToken);
  EXPECT_FALSE(o.Authentication.Enabled);
  EXPECT_EQ(o.Authentication.Username, "");
  EXPECT_EQ(o.Authentication.Password, "");
  EXPECT_EQ(o.Authentication.RequestToken.URL, "/account/token");
  EXPECT_EQ(o.Authentication.RequestToken.PostFieldUsername, "username");
  EXPECT_EQ(o.Authentication.RequestToken.PostFieldPassword, "password");
  EXPECT_EQ(o.Authentication.RequestToken.PostFieldToken, "token");
  EXPECT_EQ(o.Authentication.RequestToken.QueryFieldToken, "access_token");
  EXPECT_EQ(o.Authentication.SetToken.Token, "");
}

void ExpectSignalRDefaults(const TvrxWSSignalR_Options& o) {
  EXPECT_TRUE(o.Hubs.empty());
  EXPECT_EQ(o.ProtocolVersion, srpt1_2);
  EXPECT_EQ(o.UserAgent, "");
}

void ExpectSocketIODefaults(const TvrxWSSocketIO_Options& o) {
  EXPECT_TRUE(o.HandShakeTimestamp);
  EXPECT_EQ(o.API, ioAPI4);
  EXPECT_FALSE(o.Base64);
  EXPECT_FALSE(o.EncodeParameters);
  EXPECT_EQ(o.HandShakeCustomURL, "");
  EXPECT_EQ(o.Namespace(), "");
  EXPECT_EQ(o.Parameters(), "");
  EXPECT_TRUE(o.Polling);
  EXPECT_EQ(o.UserAgent, "Mozilla/5.0 (vrxWebSockets 2023.2.0)");
  EXPECT_EQ(o.Path, "");
}

void CheckPusher(TvrxWSAPI_Pusher& a) {
  a.OnConnect = nullptr, a.OnDisconnect = nullptr, a.OnMessage = nullptr, a.OnError = nullptr;
  a.OnException = nullptr, a.OnPusherConnect = nullptr, a.OnPusherError = nullptr, a.OnPusherEvent = nullptr;
  a.OnPusherSubscribe = nullptr, a.OnPusherAuthentication = nullptr;
  a.SetPusher(a.Pusher());
  OfType<TvrxWSPusher_Options>(a.Pusher());
  const TvrxWSPusher_Options& o = a.Pusher();
  EXPECT_EQ(o.AppId, "");
  EXPECT_EQ(o.Cluster, "");
  EXPECT_EQ(o.Key, "");
  EXPECT_EQ(o.Name, "vrxWebSockets");
  EXPECT_EQ(o.Secret, "");
  EXPECT_FALSE(o.TLS);
  EXPECT_EQ(o.Version, "2023.2.0");
}

void CheckSignalR(TvrxWSAPI_SignalR& a) {
  a.OnSignalRConnect = nullptr, a.OnSignalRMessage = nullptr, a.OnSignalRKeepAlive = nullptr;
  a.OnSignalRResult = nullptr, a.OnSignalRError = nullptr, a.OnSignalRDisconnect = nullptr;
  a.SetSignalR(a.SignalR());
  OfType<TvrxWSSignalR_Options>(a.SignalR());
  ExpectSignalRDefaults(a.SignalR());
}

void CheckBittrex(TvrxWSAPI_Bittrex& a) {
  a.OnBittrexConnect = nullptr, a.OnBittrexSubscribed = nullptr, a.OnBittrexUnSubscribed = nullptr;
  a.OnBittrexMessage = nullptr, a.OnBittrexAuthenticated = nullptr, a.OnBittrexHeartBeat = nullptr;
  a.OnBittrexError = nullptr, a.OnBittrexDisconnect = nullptr;
  a.SetSignalR(a.SignalR());
  OfType<TvrxWSSignalR_Options>(a.SignalR());
  a.SetBittrex(a.Bittrex());
  OfType<TvrxWSBittrex_Options>(a.Bittrex());
  // The exchange's hub and the browser user agent its gateway expects.
  EXPECT_EQ(a.SignalR().Hubs, TvrxStringList{"c3"});
  EXPECT_EQ(a.SignalR().ProtocolVersion, srpt1_2);
  EXPECT_EQ(a.SignalR().UserAgent, "Mozilla/5.0");
  EXPECT_EQ(a.Bittrex().ApiKey, "");
  EXPECT_EQ(a.Bittrex().ApiSecret, "");
}

void CheckBinanceOptions(const TvrxWSBinance_Options& o) {
  EXPECT_EQ(o.ApiKey, "");
  EXPECT_EQ(o.ApiSecret, "");
  EXPECT_FALSE(o.BinanceUS);
  EXPECT_EQ(o.ListenKeyOnDisconnect, blkodDeleteListenKey);
  ExpectLogOff(o.HTTPLogOptions);
  ExpectLogOff(o.HTTPLogOptions.REST);
  EXPECT_FALSE(o.TestNet);
  EXPECT_FALSE(o.UseCombinedStreams);
  EXPECT_TRUE(o.UserStream);
}

void CheckBinance(TvrxWSAPI_Binance& a) {
  a.OnBinanceHTTPException = nullptr;
  a.SetBinance(a.Binance());
  OfType<TvrxWSBinance_Options>(a.Binance());
  CheckBinanceOptions(a.Binance());
}

void CheckBinanceFutures(TvrxWSAPI_Binance_Futures& a) {
  a.OnBinanceHTTPException = nullptr;
  a.SetBinance(a.Binance());
  OfType<TvrxWSBinance_Options>(a.Binance());
  CheckBinanceOptions(a.Binance());
  OfType<TvrxWSBinanceFuturesContracts>(a.FuturesContracts);
  EXPECT_EQ(a.FuturesContracts, bfcUSDT);
  a.FuturesContracts = bfcCOIN;
}

void CheckSocketIO(TvrxWSAPI_SocketIO& a) {
  a.OnHTTPConnectionSSL = nullptr, a.OnHTTPRequest = nullptr, a.OnAfterConnect = nullptr;
  a.SetSocketIO(a.SocketIO());
  OfType<TvrxWSSocketIO_Options>(a.SocketIO());
  ExpectSocketIODefaults(a.SocketIO());
}

void CheckBitstamp(TvrxWSAPI_Bitstamp& a) {
  a.OnConnect = nullptr, a.OnDisconnect = nullptr, a.OnMessage = nullptr, a.OnError = nullptr;
  a.OnException = nullptr;
}

void CheckHuobi(TvrxWSAPI_Huobi& a) {
  a.OnConnect = nullptr, a.OnDisconnect = nullptr, a.OnError = nullptr, a.OnException = nullptr;
  a.OnHuobiSubscribed = nullptr, a.OnHuobiUnSubscribed = nullptr, a.OnHuobiUpdate = nullptr;
  a.OnHuobiError = nullptr;
  // Not published, but the working class's: the market stream and no account until set.
  const TvrxWSHuobi_Options& o = a.Huobi();
  EXPECT_EQ(o.Key, "");
  EXPECT_EQ(o.Secret, "");
  EXPECT_FALSE(o.Account);
  EXPECT_FALSE(a.Authenticated());
}

void CheckCex(TvrxWSAPI_Cex& a) {
  a.OnConnect = nullptr, a.OnCexConnect = nullptr, a.OnCexSubscribed = nullptr, a.OnCexMessage = nullptr;
  a.OnCexAuthenticated = nullptr, a.OnCexError = nullptr, a.OnCexDisconnecting = nullptr;
  a.OnCexDisconnect = nullptr, a.OnDisconnect = nullptr;
  a.SetCex(a.Cex());
  OfType<TvrxWSCex_Options>(a.Cex());
  const TvrxWSCex_Options& o = a.Cex();
  EXPECT_EQ(o.ApiKey, "");
  EXPECT_EQ(o.ApiSecret, "");
}

void CheckXTB(TvrxWSAPI_XTB& a) {
  a.OnConnect = nullptr, a.OnXTBConnect = nullptr, a.OnXTBMessage = nullptr, a.OnXTBError = nullptr;
  a.OnDisconnect = nullptr;
  a.SetXTB(a.XTB());
  OfType<TvrxWSXTB_Options>(a.XTB());
  const TvrxWSXTB_Options& o = a.XTB();
  EXPECT_EQ(o.User, "");
  EXPECT_EQ(o.Password, "");
  EXPECT_FALSE(o.Demo);
}

void CheckBitfinex(TvrxWSAPI_Bitfinex& a) {
  a.OnConnect = nullptr, a.OnDisconnect = nullptr, a.OnMessage = nullptr, a.OnError = nullptr;
  a.OnException = nullptr, a.OnBitfinexConnect = nullptr, a.OnBitfinexAuth = nullptr;
  a.OnBitfinexUnauth = nullptr, a.OnBitfinexInfoMsg = nullptr, a.OnBitfinexSubscribed = nullptr;
  a.OnBitfinexUnSubscribed = nullptr, a.OnBitfinexUpdate = nullptr, a.OnBitfinexError = nullptr;
}

void CheckBlockchain(TvrxWSAPI_Blockchain& a) {
  a.OnConnect = nullptr, a.OnDisconnect = nullptr, a.OnMessage = nullptr, a.OnError = nullptr;
  a.OnException = nullptr, a.OnBlockchainNewBlock = nullptr, a.OnBlockchainNewTransaction = nullptr;
  a.OnBlockchainPong = nullptr;
}

void CheckBitmex(TvrxWSAPI_Bitmex& a) {
  a.OnConnect = nullptr, a.OnBitmexConnect = nullptr, a.OnBitmexSubscribed = nullptr;
  a.OnBitmexUnsubscribed = nullptr, a.OnBitmexMessage = nullptr, a.OnBitmexAuthenticated = nullptr;
  a.OnBitmexError = nullptr, a.OnDisconnect = nullptr, a.OnBitmexHTTPException = nullptr;
  a.SetBitmex(a.Bitmex());
  OfType<TvrxWSBitmex_Options>(a.Bitmex());
  const TvrxWSBitmex_Options& o = a.Bitmex();
  EXPECT_EQ(o.ApiKey, "");
  EXPECT_EQ(o.ApiSecret, "");
  ExpectLogOff(o.HTTPLogOptions);
  EXPECT_FALSE(o.TestNet);
}

void CheckFXCM(TvrxWSAPI_FXCM& a) {
  a.OnConnect = nullptr, a.OnDisconnect = nullptr, a.OnMessage = nullptr, a.OnError = nullptr;
  a.OnException = nullptr, a.OnHTTPConnectionSSL = nullptr;
  a.SetSocketIO(a.SocketIO());
  OfType<TvrxWSSocketIO_Options>(a.SocketIO());
  a.SetFXCM(a.FXCM());
  OfType<TvrxWSFXCM_Options>(a.FXCM());
  ExpectSocketIODefaults(a.SocketIO());
  EXPECT_EQ(a.FXCM().AccessToken, "");
  EXPECT_FALSE(a.FXCM().Demo);
}

void ExpectKrakenCredentialsUnset(const TvrxWSKraken_Options_Base& o) {
  EXPECT_EQ(o.ApiKey, "");
  EXPECT_EQ(o.ApiSecret, "");
  ExpectLogOff(o.HTTPLogOptions);
}

void CheckKraken(TvrxWSAPI_Kraken& a) {
  a.OnConnect = nullptr, a.OnKrakenConnect = nullptr, a.OnKrakenSystemStatus = nullptr;
  a.OnKrakenSubscribed = nullptr, a.OnKrakenUnSubscribed = nullptr, a.OnKrakenSubscriptionError = nullptr;
  a.OnKrakenData = nullptr, a.OnDisconnect = nullptr, a.OnKrakenHTTPException = nullptr;
  a.SetKraken(a.Kraken());
  OfType<TvrxWSKraken_Options>(a.Kraken());
  ExpectKrakenCredentialsUnset(a.Kraken());
  EXPECT_FALSE(a.Kraken().Beta);
}

void CheckKrakenFutures(TvrxWSAPI_Kraken_Futures& a) {
  a.OnConnect = nullptr, a.OnKrakenFuturesConnect = nullptr, a.OnKrakenFuturesSubscribed = nullptr;
  a.OnKrakenFuturesUnSubscribed = nullptr, a.OnKrakenFuturesError = nullptr, a.OnKrakenData = nullptr;
  a.OnDisconnect = nullptr, a.OnKrakenHTTPException = nullptr;
  a.SetKraken(a.Kraken());
  OfType<TvrxWSKrakenFutures_Options>(a.Kraken());
  ExpectKrakenCredentialsUnset(a.Kraken());
  EXPECT_FALSE(a.Kraken().Demo);
}

void CheckDiscord(TvrxWSAPI_Discord& a) {
  a.OnConnect = nullptr, a.OnDiscordBeforeReconnect = nullptr, a.OnDiscordReady = nullptr;
  a.OnDiscordResumed = nullptr, a.OnDiscordDispatch = nullptr, a.OnDiscordEvent = nullptr;
  a.OnDisconnect = nullptr;
  a.SetDiscordOptions(a.DiscordOptions());
  OfType<TvrxWSDiscord_Options>(a.DiscordOptions());
  const TvrxWSDiscord_Options& o = a.DiscordOptions();
  EXPECT_TRUE(o.Bot);
  EXPECT_EQ(o.ClientId, "");
  EXPECT_EQ(o.ClientSecret, "");
  EXPECT_EQ(o.Intents, 0);
  EXPECT_EQ(o.Version, 6);
  EXPECT_EQ(o.BotOptions().BotName, "DiscordBot");
  EXPECT_EQ(o.BotOptions().BotURL, "none");
  EXPECT_EQ(o.BotOptions().Token, "");
}

void CheckCoinbase(TvrxWSAPI_Coinbase& a) {
  a.OnConnect = nullptr, a.OnCoinbaseSubscriptions = nullptr, a.OnCoinbaseMessage = nullptr;
  a.OnCoinbaseError = nullptr, a.OnCoinbaseHTTPException = nullptr, a.OnDisconnect = nullptr;
  a.SetCoinbase(a.Coinbase());
  OfType<TvrxWSCoinbase_Options>(a.Coinbase());
  const TvrxWSCoinbase_Options& o = a.Coinbase();
  EXPECT_EQ(o.ApiKey, "");
  EXPECT_EQ(o.ApiSecret, "");
  ExpectLogOff(o.HTTPLogOptions);
  EXPECT_EQ(o.Passphrase, "");
  EXPECT_FALSE(o.SandBox);
}

void CheckFTX(TvrxWSAPI_FTX& a) {
  a.OnConnect = nullptr, a.OnFTXSubscribed = nullptr, a.OnFTXUnsubscribed = nullptr, a.OnFTXMessage = nullptr;
  a.OnFTXError = nullptr, a.OnFTXHTTPException = nullptr, a.OnDisconnect = nullptr;
  a.SetFTX(a.FTX());
  OfType<TvrxWSFTX_Options>(a.FTX());
  const TvrxWSFTX_Options& o = a.FTX();
  EXPECT_EQ(o.ApiKey, "");
  EXPECT_EQ(o.ApiSecret, "");
  EXPECT_FALSE(o.FtxUS);
  ExpectLogOff(o.HTTPLogOptions);
  EXPECT_EQ(o.SubAccount, "");
}

void CheckThreeCommas(TvrxWSAPI_ThreeCommas& a) {
  a.OnConnect = nullptr, a.OnThreeCommasConnect = nullptr, a.OnThreeCommasConfirmSubscription = nullptr;
  a.OnThreeCommasRejectSubscription = nullptr, a.OnThreeCommasMessage = nullptr, a.OnThreeCommasPing = nullptr;
  a.OnThreeCommasHTTPException = nullptr, a.OnDisconnect = nullptr;
  a.SetThreeCommas(a.ThreeCommas());
  OfType<TvrxWSThreeCommas_Options>(a.ThreeCommas());
  EXPECT_EQ(a.ThreeCommas().ApiKey, "");
  EXPECT_EQ(a.ThreeCommas().ApiSecret, "");
  ExpectLogOff(a.ThreeCommas().HTTPLogOptions);
}

template <class T>
void CheckKucoin(T& a) {
  a.OnKucoinHTTPException = nullptr;
  a.SetKucoin(a.Kucoin());
  OfType<TvrxWSKucoin_Options>(a.Kucoin());
  const TvrxWSKucoin_Options& o = a.Kucoin();
  EXPECT_EQ(o.ApiKey, "");
  EXPECT_EQ(o.ApiSecret, "");
  EXPECT_EQ(o.ApiVersion, "2");
  EXPECT_EQ(o.ApiPassphrase, "");
  ExpectLogOff(o.HTTPLogOptions);
  EXPECT_FALSE(o.SandBox);
}

void CheckOKX(TvrxWSAPI_OKX& a) {
  a.OnConnect = nullptr, a.OnOKXConnect = nullptr, a.OnOKXSubscribed = nullptr, a.OnOKXUnsubscribed = nullptr;
  a.OnOKXMessage = nullptr, a.OnOKXError = nullptr, a.OnDisconnect = nullptr;
  a.SetOKX(a.OKX());
  OfType<TvrxWSOKX_Options>(a.OKX());
  const TvrxWSOKX_Options& o = a.OKX();
  EXPECT_EQ(o.ApiKey, "");
  EXPECT_EQ(o.ApiSecret, "");
  EXPECT_FALSE(o.IsDemo);
  EXPECT_FALSE(o.IsPrivate);
  EXPECT_EQ(o.Passphrase, "");
}

void CheckBybit(TvrxWSAPI_Bybit& a) {
  a.OnConnect = nullptr, a.OnBybitAuthentication = nullptr, a.OnBybitSubscribe = nullptr;
  a.OnBybitUnSubscribe = nullptr, a.OnBybitData = nullptr, a.OnBybitError = nullptr;
  a.OnBybitHTTPException = nullptr, a.OnDisconnect = nullptr;
  a.SetBybit(a.Bybit());
  OfType<TvrxWSBybit_Options>(a.Bybit());
  const TvrxWSBybit_Options& o = a.Bybit();
  EXPECT_EQ(o.ApiKey, "");
  EXPECT_EQ(o.ApiSecret, "");
  ExpectLogOff(o.HTTPLogOptions);
  EXPECT_EQ(o.SignatureExpires, 10);
  EXPECT_FALSE(o.TestNet);
  TvrxWSBybitClient client = a.BybitClient();
  OfType<TvrxWSBybitClient>(client);
  EXPECT_EQ(client, bybSpot);
  a.SetBybitClient(bybUSDTPerpetual);
  EXPECT_EQ(a.BybitClient(), bybUSDTPerpetual);
}

// ---- The table ----

struct TPublishedAPI {
  const char* Name;
  // What the constructor leaves in RawMessages: set by the filter-style APIs, whose
  // service texts reach the client's OnMessage.
  bool RawMessages;
  std::function<TComponentPtr<TvrxWSAPI_client>()> Create;
  std::function<TvrxWSAPI_client*(TComponent* aOwner)> CreateOwned;
  std::function<void(TvrxWSAPI_client&)> CheckPublished;
};

template <class T>
TPublishedAPI Published(const char* aName, bool aRawMessages, void (*aCheck)(T&)) {
  return {aName, aRawMessages,
          [] { return TComponentPtr<TvrxWSAPI_client>(TComponent::Create<T>().release()); },
          [](TComponent* aOwner) -> TvrxWSAPI_client* { return TComponent::CreateOwned<T>(aOwner); },
          [aCheck](TvrxWSAPI_client& aAPI) { aCheck(dynamic_cast<T&>(aAPI)); }};
}

const std::vector<TPublishedAPI>& PublishedAPIs() {
  static const std::vector<TPublishedAPI> apis = {
      Published<TvrxWSAPI_SignalRCore>("TvrxWSAPI_SignalRCore", false, CheckSignalRCore),
      Published<TvrxWSAPI_Pusher>("TvrxWSAPI_Pusher", false, CheckPusher),
      Published<TvrxWSAPI_SignalR>("TvrxWSAPI_SignalR", false, CheckSignalR),
      Published<TvrxWSAPI_Bittrex>("TvrxWSAPI_Bittrex", false, CheckBittrex),
      Published<TvrxWSAPI_Binance>("TvrxWSAPI_Binance", true, CheckBinance),
      Published<TvrxWSAPI_Binance_Futures>("TvrxWSAPI_Binance_Futures", true, CheckBinanceFutures),
      Published<TvrxWSAPI_SocketIO>("TvrxWSAPI_SocketIO", true, CheckSocketIO),
      Published<TvrxWSAPI_Bitstamp>("TvrxWSAPI_Bitstamp", false, CheckBitstamp),
      Published<TvrxWSAPI_Bitmex>("TvrxWSAPI_Bitmex", false, CheckBitmex),
      Published<TvrxWSAPI_FXCM>("TvrxWSAPI_FXCM", true, CheckFXCM),
      Published<TvrxWSAPI_Kraken>("TvrxWSAPI_Kraken", false, CheckKraken),
      Published<TvrxWSAPI_Kraken_Futures>("TvrxWSAPI_Kraken_Futures", false, CheckKrakenFutures),
      Published<TvrxWSAPI_Discord>("TvrxWSAPI_Discord", false, CheckDiscord),
      Published<TvrxWSAPI_Coinbase>("TvrxWSAPI_Coinbase", false, CheckCoinbase),
      Published<TvrxWSAPI_FTX>("TvrxWSAPI_FTX", false, CheckFTX),
      Published<TvrxWSAPI_ThreeCommas>("TvrxWSAPI_ThreeCommas", false, CheckThreeCommas),
      Published<TvrxWSAPI_Kucoin>("TvrxWSAPI_Kucoin", true, CheckKucoin<TvrxWSAPI_Kucoin>),
      Published<TvrxWSAPI_Kucoin_Futures>("TvrxWSAPI_Kucoin_Futures", true, CheckKucoin<TvrxWSAPI_Kucoin_Futures>),
      Published<TvrxWSAPI_OKX>("TvrxWSAPI_OKX", false, CheckOKX),
      Published<TvrxWSAPI_Bybit>("TvrxWSAPI_Bybit", false, CheckBybit),
      Published<TvrxWSAPI_Huobi>("TvrxWSAPI_Huobi", false, CheckHuobi),
      Published<TvrxWSAPI_Cex>("TvrxWSAPI_Cex", false, CheckCex),
      Published<TvrxWSAPI_XTB>("TvrxWSAPI_XTB", false, CheckXTB),
      Published<TvrxWSAPI_Bitfinex>("TvrxWSAPI_Bitfinex", false, CheckBitfinex),
      Published<TvrxWSAPI_Blockchain>("TvrxWSAPI_Blockchain", false, CheckBlockchain),
  };
  return apis;
}

// ---- The tests ----

TEST(PublishedAPIs, EachNamesItselfByItsPublishedNameAndGivesTheLibraryVersion) {
  std::set<std::string> names;
  for (const TPublishedAPI& p : PublishedAPIs()) {
    SCOPED_TRACE(p.Name);
    TComponentPtr<TvrxWSAPI_client> api = p.Create();
    EXPECT_STREQ(api->ClassName(), p.Name);
    EXPECT_EQ(api->Version(), "2023.2.0");
    EXPECT_EQ(api->RawMessages, p.RawMessages);
    EXPECT_EQ(api->Client(), nullptr);
    EXPECT_TRUE(names.insert(p.Name).second) << "listed twice";
  }
}

TEST(PublishedAPIs, EachPublishesItsListWithTheServicesDefaults) {
  for (const TPublishedAPI& p : PublishedAPIs()) {
    SCOPED_TRACE(p.Name);
    TComponentPtr<TvrxWSAPI_client> api = p.Create();
    p.CheckPublished(*api);
  }
}

// Attaching registers the API with the client and points the client at the service
// (the endpoint the API's options select, when it has one of its own); freeing either
// side leaves the other without a dangling reference.
TEST(PublishedAPIs, EachAttachesToAClientAndIsFreedWithTheOneThatOwnsIt) {
  for (const TPublishedAPI& p : PublishedAPIs()) {
    SCOPED_TRACE(p.Name);
    auto client = TComponent::Create<TvrxWebSocketClient>();
    client->Host = "before.invalid";
    TComponentPtr<TvrxWSAPI_client> api = p.Create();
    api->SetClient(client.get());
    EXPECT_EQ(api->Client(), client.get());
    EXPECT_EQ(client->API(), api.get());
    const std::string endpoint = api->GetURL();
    if (endpoint.empty()) {
      EXPECT_EQ(client->Host, "before.invalid");
    } else {
      EXPECT_NE(client->Host, "before.invalid");
      EXPECT_NE(endpoint.find("//" + client->Host), std::string::npos) << endpoint;
    }
    api.reset();
    EXPECT_EQ(client->API(), nullptr);

    // Owned by the client it is attached to: freeing the client frees it, without a
    // use of either after it is gone.
    TvrxWSAPI_client* owned = p.CreateOwned(client.get());
    owned->SetClient(client.get());
    EXPECT_EQ(client->API(), owned);
    client.reset();
  }
}

}  // namespace
}  // namespace published_ap_is_test
}  // namespace vrx
