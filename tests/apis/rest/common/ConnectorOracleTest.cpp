// Parameter names and values against an oracle that is not ours: each order, cancel,
// query, balance, position, leverage and withdrawal call is made once through our
// client and once through the service's official connector (npm @binance/connector,
// bybit-api, kucoin-node-sdk, coinbase-pro) or, where the service has none, through
// ccxt's order code, both against one recorder on loopback
// (tests/interop/services/recorder_fixture.py, driven by connector_oracle.cjs). The
// two requests must carry the same verb, path and parameter names, the same texts,
// and decimals of the same value (each side writes its own number of decimals).
#include "../../../common/PeerCheck.h"
#include "../../../common/ServiceFixtures.h"

#include "apis/rest/binance/vrxHTTP_API_Binance.h"
#include "apis/rest/bitmex/vrxHTTP_API_Bitmex.h"
#include "apis/rest/bybit/vrxHTTP_API_Bybit.h"
#include "apis/rest/coinbase/vrxHTTP_API_Coinbase.h"
#include "apis/rest/ftx/vrxHTTP_API_FTX.h"
#include "apis/rest/kraken/vrxHTTP_API_Kraken.h"
#include "apis/rest/kucoin/vrxHTTP_API_Kucoin.h"
#include "apis/rest/threecommas/vrxHTTP_API_3Commas.h"
#include "core/base/vrxJSON.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vrx::test {
namespace connector_oracle_test {
namespace {

// Root of the interop tree: the npm packages sit under its node_modules and the oracle script
// under its services directory. VRX_TEST_DATA comes from the build.
const std::string kInterop = std::string(VRX_TEST_DATA) + "/interop";
// Base64, as the Kraken and Coinbase signers want their secrets.
const std::string kSecret = "c2VjcmV0c2VjcmV0c2VjcmV0c2VjcmV0c2VjcmV0c2VjcmV0";

// Counts as installed only when every listed package has its package.json. One missing package
// makes the flag false, and PeerPresent receives that flag together with the text that says how to
// install them.
bool ConnectorsInstalled() {
  bool all = true;
  // Once all is false the && stops calling exists, so the remaining packages are not looked up.
  for (const char* package : {"@binance/connector", "bybit-api", "kucoin-node-sdk", "coinbase-pro", "3commas-api-node", "ccxt"})
    all = all && std::filesystem::exists(kInterop + "/node_modules/" + package + "/package.json");
  return PeerPresent(all, "the npm connectors (tests/interop: npm ci)");
}

// ccxt 2.1.48 in its own tree: the last release that still has FTX.
bool Ccxt2Installed() {
  // Looks only at the separate ccxt2 tree, apart from ConnectorsInstalled; the FTX test needs both
  // checks to pass.
  return PeerPresent(std::filesystem::exists(kInterop + "/ccxt2/node_modules/ccxt/package.json"),
                     "ccxt 2.1.48 (tests/interop/ccxt2: npm ci)");
}

// Runs a shell command and returns all it wrote to standard output. Standard error is not
// captured, and a failed popen yields an empty string, which callers then see as zero lines.
std::string RunCommand(const std::string& aCommand) {
  std::string text;
  if (FILE* pipe = popen(aCommand.c_str(), "r")) {
    char buffer[8192];
    // Reads in 8192-byte chunks until fread returns 0 at the end of output. Each chunk is appended
    // by its real length n, so a short final read adds no stale bytes.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    // pclose waits for the command to end. Its exit status is dropped, so only the output counts.
    pclose(pipe);
  }
  return text;
}

// Splits on '\n' and drops empty pieces, so a trailing newline or blank lines yield no entry:
// "a\n\nb\n" gives {"a", "b"}. A '\r' before a newline stays in its line.
std::vector<std::string> Lines(const std::string& aText) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < aText.size();) {
    size_t end = aText.find('\n', start);
    if (end == std::string::npos) end = aText.size();
    if (end > start) lines.push_back(aText.substr(start, end - start));
    // start steps past the newline. When no newline was left, end equals the size, so start passes
    // it and the loop ends.
    start = end + 1;
  }
  return lines;
}

// One row: the oracle's case, our client's same call, and the parameters only one
// side sends (a default the other leaves to the service), with the reason.
struct TCase {
  // Case name. Check passes it to the oracle script as an argument and uses it as the trace label.
  std::string Name;
  // Our client's call. Check asserts that it leaves exactly one request at the recorder.
  std::function<void()> Call;
  // Names our request may carry without the oracle's. They are skipped when our parameters are
  // checked, whether or not the oracle also sends them.
  std::set<std::string> OnlyOurs;
  // Names only the oracle's request may carry. A listed name that our side also sends is still
  // compared by value in the first pass.
  std::set<std::string> OnlyTheirs;
};

// Names that carry the signing, not the call.
const std::set<std::string> kSigning = {"timestamp", "signature", "sign", "api_key", "recv_window", "recvWindow",
                                        "nonce"};

using TParams = std::map<std::string, std::string>;

// The parameters of each request, read by the oracle script's "--params" mode.
std::vector<TParams> ParamsOf(const std::vector<TRecordedRequest>& aRequests) {
  // The process id in the file name keeps two test processes running at once from writing the same
  // temporary file.
  const std::filesystem::path input =
      std::filesystem::temp_directory_path() / ("vrx-params-" + std::to_string(::getpid()) + ".jsonl");
  {
    // Each request becomes one JSON line with its query and body texts. The inner scope closes the
    // stream, so the file is complete before node reads it.
    std::ofstream out(input);
    for (const TRecordedRequest& r : aRequests)
      out << "{\"query\":" << JSONText(r.Query) << ",\"body\":" << JSONText(r.Body) << "}\n";
  }
  // The script reads the JSON lines on standard input and prints one line per request, each a JSON
  // object of parameter names. Index i of the result matches request i only while the script
  // prints a line per request, which Check asserts through the sizes.
  const std::vector<std::string> lines = Lines(RunCommand("/usr/bin/node '" + kInterop +
                                                   "/services/connector_oracle.cjs' --params < '" +
                                                   input.string() + "'"));
  // The temporary file is removed once the script has run, whatever it printed.
  std::filesystem::remove(input);
  std::vector<TParams> all;
  for (const std::string& line : lines) {
    TvrxJSON doc;
    doc.Read(line);
    TParams params;
    for (int i = 0; i < doc.GetCount(); ++i) {
      IvrxObjectJSON item = doc.GetItem(i);
      // Signing names are dropped because they change on every call. Values are kept as text for
      // SameValue to compare. A name that appears twice keeps its last value.
      if (!kSigning.count(item->GetName())) params[item->GetName()] = item->GetValue().AsString();
    }
    all.push_back(params);
  }
  return all;
}

// A plain decimal number: digits, an optional sign, at most one ".".
bool IsDecimal(const std::string& aText) {
  // An empty text is not a number, and a sign is taken only as the first character.
  if (aText.empty()) return false;
  size_t i = aText[0] == '-' || aText[0] == '+' ? 1 : 0;
  bool digit = false, point = false;
  for (; i < aText.size(); ++i) {
    if (aText[i] >= '0' && aText[i] <= '9')
      digit = true;
    else if (aText[i] == '.' && !point)
      point = true;
    else
      return false;
  }
  // At least one digit is required: "-", "." and "+." are rejected, while "5." and ".5" are
  // accepted.
  return digit;
}

// The same value: equal texts, or decimals (a trailing "%" kept) that read as the same
// number; a sign both must write or leave out alike.
bool SameValue(const std::string& aOurs, const std::string& aTheirs) {
  // Identical texts match at once, including ones that are not numbers, such as ids and symbols.
  if (aOurs == aTheirs) return true;
  // A trailing '%' must be on both sides or on neither. For example, "1.5%" and "1.50%" strip to
  // "1.5" and "1.50" and match, while "1.5%" and "1.5" do not.
  const bool percent = !aOurs.empty() && aOurs.back() == '%';
  if (percent != (!aTheirs.empty() && aTheirs.back() == '%')) return false;
  const std::string a = percent ? aOurs.substr(0, aOurs.size() - 1) : aOurs;
  const std::string b = percent ? aTheirs.substr(0, aTheirs.size() - 1) : aTheirs;
  // Both must be plain decimals, and a leading '+' must be written by both or by neither; a '-' is
  // left to strtod, which keeps it in the value. So "+1" against "1" fails, while "0.50" against
  // ".5" passes.
  if (!IsDecimal(a) || !IsDecimal(b) || (a[0] == '+') != (b[0] == '+')) return false;
  // Compared as parsed doubles: "30000.50" and "30000.5" both read as 30000.5. A number in
  // exponent form never gets this far, since IsDecimal rejects it.
  return std::strtod(a.c_str(), nullptr) == std::strtod(b.c_str(), nullptr);
}

// Drops one trailing '?', so "/orders?" and "/orders" count as the same path. The query itself is
// compared only through the parameters.
std::string PathOf(const TRecordedRequest& aRequest) {
  std::string path = aRequest.Path;
  if (!path.empty() && path.back() == '?') path.pop_back();
  return path;
}

// One recorder fixture serves the whole suite: it is created before the first test and deleted
// after the last. Every Check call, and the Aim helpers, read it through the static Fixture.
class ConnectorOracle : public ::testing::Test {
protected:
  // The fixture runs the recorder script from the interop services. Every test in the suite shares
  // it, which is why Check clears it before each phase.
  static void SetUpTestSuite() { Fixture = new TRestFixture(true, "interop/services/recorder_fixture.py"); }
  static void TearDownTestSuite() {
    delete Fixture;
    // Reset so the static no longer points at the deleted fixture.
    Fixture = nullptr;
  }

  // Sets the client's TLS root certificate file to the fixture's CA, so our client accepts the
  // recorder's certificate. It returns the same client so the call can be chained.
  template <class T>
  T& Aim(T& aClient) {
    aClient.TLSOptions().RootCertFile = Fixture->CAFile();
    return aClient;
  }

  // Our request for each case, then the oracle's for all cases in one run, compared.
  void Check(const std::vector<TCase>& aCases) {
    // Phase one: each case runs alone against a cleared recorder, so the single request it leaves
    // is that case's own.
    std::vector<TRecordedRequest> ours;
    for (const TCase& c : aCases) {
      SCOPED_TRACE(c.Name);
      Fixture->Clear();
      // A throw from our call is recorded as a failure but does not stop the case; the request
      // count below still decides.
      EXPECT_NO_THROW(c.Call());
      const auto requests = Fixture->Requests(1);
      // ASSERT_EQ returns from Check on the first case that sends no request or several, and the
      // oracle is then never run.
      ASSERT_EQ(requests.size(), 1u);
      ours.push_back(requests[0]);
    }
    // Cleared again, so only the oracle run's requests are recorded from here on.
    Fixture->Clear();
    // One node run serves all cases. It gets the fixture URL and the case names, accepts the
    // fixture's CA through NODE_EXTRA_CA_CERTS, and is stopped by timeout after 300 seconds.
    std::string command = "cd '" + kInterop + "/services' && NODE_EXTRA_CA_CERTS='" + Fixture->CAFile() +
                          "' timeout 300 /usr/bin/node connector_oracle.cjs '" + Fixture->URL("") + "'";
    // Case names go in the order of aCases. The markers below are matched by count, so the script
    // must handle the cases in this order.
    for (const TCase& c : aCases) command += " '" + c.Name + "'";
    const std::vector<std::string> answers = Lines(RunCommand(command));
    // The script must print one line per case. These lines are shown later as the reason when a
    // case sent nothing.
    ASSERT_EQ(answers.size(), aCases.size()) << command;
    // The requests of each case follow its marker; the call is the last of them (ccxt
    // may ask something first).
    std::vector<TRecordedRequest> theirs(aCases.size());
    std::vector<bool> seen(aCases.size(), false);
    // Counts the /__case/ markers seen so far. It starts at -1, so requests before the first
    // marker are ignored.
    int current = -1;
    for (const TRecordedRequest& r : Fixture->Requests()) {
      // rfind at position 0 is a prefix test: any path that begins with /__case/ starts the next
      // case.
      if (r.Path.rfind("/__case/", 0) == 0) {
        ++current;
        continue;
      }
      if (current >= 0 && size_t(current) < aCases.size()) {
        // Each later request overwrites the earlier one, so with three requests after the third
        // marker the last of them becomes theirs[2]. Requests after more markers than there are
        // cases are dropped.
        theirs[size_t(current)] = r;
        seen[size_t(current)] = true;
      }
    }
    // Both sides' requests go through the same --params parsing, so each side's parameters are
    // read alike. A case that saw no request is still parsed, from an empty request.
    const std::vector<TParams> ourParams = ParamsOf(ours);
    const std::vector<TParams> theirParams = ParamsOf(theirs);
    ASSERT_EQ(ourParams.size(), aCases.size());
    ASSERT_EQ(theirParams.size(), aCases.size());
    for (size_t i = 0; i < aCases.size(); ++i) {
      const TCase& c = aCases[i];
      // Any failure for this case prints both requests' verb, target and body next to each other.
      SCOPED_TRACE(c.Name + "\n ours:   " + ours[i].Method + " " + ours[i].Target + " " + ours[i].Body +
                   "\n theirs: " + theirs[i].Method + " " + theirs[i].Target + " " + theirs[i].Body);
      // A case with no request after its marker stops here, with the script's line for that case
      // as the message.
      ASSERT_TRUE(seen[i]) << "the connector sent nothing: " << answers[i];
      // Verb and path must match exactly, apart from the '?' that PathOf removes.
      EXPECT_EQ(ours[i].Method, theirs[i].Method);
      EXPECT_EQ(PathOf(ours[i]), PathOf(theirs[i]));
      // First pass: each name we send, unless listed in OnlyOurs, must also be sent by the oracle,
      // with a value SameValue accepts.
      for (const auto& [name, value] : ourParams[i]) {
        if (c.OnlyOurs.count(name)) continue;
        const auto other = theirParams[i].find(name);
        if (other == theirParams[i].end())
          ADD_FAILURE() << "only ours sends " << name << "=" << value;
        else
          EXPECT_TRUE(SameValue(value, other->second)) << name << ": ours " << value << ", theirs " << other->second;
      }
      // Second pass: it only looks for names we lack. Values of names both sides send were already
      // compared in the first pass.
      for (const auto& [name, value] : theirParams[i])
        if (!c.OnlyTheirs.count(name) && !ourParams[i].count(name))
          ADD_FAILURE() << "only the connector sends " << name << "=" << value;
    }
  }

  // The three Bybit contract clients, signed with the oracle's key and aimed at the
  // recorder.
  struct TBybitContracts {
    // Built directly with nullptr instead of through TComponent::Create, so these clients live and
    // die with the struct.
    TvrxHTTP_API_Bybit_Inverse_Perpetual Perpetual{nullptr};
    TvrxHTTP_API_Bybit_Inverse_Futures Futures{nullptr};
    TvrxHTTP_API_Bybit_USDT_Perpetual USDT{nullptr};
    // Each client is aimed in the constructor, so one declaration gives a test all three ready to
    // use.
    TBybitContracts() {
      Aim(Perpetual);
      Aim(Futures);
      Aim(USDT);
    }
    // Static so the constructor can call it. It reads the fixture's CA and URL, so a
    // TBybitContracts may only be built while the suite's fixture exists.
    template <class T>
    static void Aim(T& aRest) {
      aRest.TLSOptions().RootCertFile = Fixture->CAFile();
      aRest.BybitOptions().ApiKey = "oracle-key";
      aRest.BybitOptions().ApiSecret = kSecret;
      // All three clients take their address from Endpoints.Production, aimed at the recorder.
      aRest.BybitOptions().Endpoints.Production = Fixture->URL("");
    }
  };

  // Set in SetUpTestSuite and null outside the suite; Aim and TBybitContracts dereference it.
  static TRestFixture* Fixture;
};
TRestFixture* ConnectorOracle::Fixture = nullptr;

// The limit price 123456789.1 has nine integer digits, so a side that wrote it in exponent form
// would fail SameValue, which accepts only equal texts or plain decimals.
TEST_F(ConnectorOracle, BinanceSpotSendsWhatTheOfficialConnectorSends) {
  if (!ConnectorsInstalled()) GTEST_SKIP() << "the npm connectors are not installed (tests/interop: npm ci)";
  auto rest = TComponent::Create<TvrxHTTP_API_Binance_Rest>();
  Aim(*rest);
  rest->BinanceOptions().ApiKey = "oracle-key";
  rest->BinanceOptions().ApiSecret = kSecret;
  // Binance spot reads its address from Endpoints.Spot.
  rest->BinanceOptions().Endpoints.Spot = Fixture->URL("");
  Check({
      {"binance.limit", [&] { rest->PlaceLimitOrder(bosBuy, "BTCUSDT", 0.01, 123456789.1); }, {}, {}},
      {"binance.stoplimit", [&] { rest->PlaceStopOrder(bosSell, "BTCUSDT", 0.01, 29100, 29000); }, {}, {}},
      {"binance.cancel", [&] { rest->CancelOrder("BTCUSDT", 12345, ""); }, {}, {}},
      {"binance.query", [&] { rest->QueryOrder("BTCUSDT", 12345, ""); }, {}, {}},
      {"binance.account", [&] { rest->GetAccountInformation(); }, {}, {}},
      {"binance.withdraw", [&] { rest->WalletWithdraw("BTC", "bc1qaddress", 0.5, "", "", "", false, "", 0); }, {},
       {}},
  });
}

// The inverse perpetual, inverse futures and USDT perpetual clients share one Check call, so their
// cases go to the oracle in a single node run.
TEST_F(ConnectorOracle, BybitContractsSendWhatTheOfficialConnectorSends) {
  if (!ConnectorsInstalled()) GTEST_SKIP() << "the npm connectors are not installed (tests/interop: npm ci)";
  TBybitContracts contracts;
  auto& perpetual = contracts.Perpetual;
  auto& futures = contracts.Futures;
  auto& usdt = contracts.USDT;
  // Captures nothing and returns a BTCUSD limit order with the given side, quantity, price and
  // time in force. Each case places the order on its own client.
  auto inverse = [](TvrxHTTPBybitOrderSide aSide, double aQty, double aPrice, TvrxHTTPBybitTimeInForce aTif) {
    TvrxHTTPBybitFuturesInverseOrder order;
    order.Side = aSide;
    order.Symbol = "BTCUSD";
    order.OrderType = bbotLimit;
    order.Qty = aQty;
    order.Price = aPrice;
    order.TimeInForce = aTif;
    return order;
  };
  Check({
      {"bybit.inverse.order",
       [&] {
         auto order = inverse(bbosSell, 100, 30000, bbtifGTC);
         perpetual.PlaceActiveOrder(order);
       },
       {},
       {}},
      {"bybit.inverse.ioc",
       [&] {
         auto order = inverse(bbosBuy, 10, 29000, bbtifIOC);
         perpetual.PlaceActiveOrder(order);
       },
       {},
       {}},
      {"bybit.inverse.cancel", [&] { perpetual.CancelActiveOrder("BTCUSD", "abc-1", ""); }, {}, {}},
      {"bybit.inverse.leverage", [&] { perpetual.SetLeverage("BTCUSD", 5, 5); }, {}, {}},
      {"bybit.inverse.position", [&] { perpetual.GetMyPosition("BTCUSD"); }, {}, {}},
      {"bybit.futures.order",
       [&] {
         auto order = inverse(bbosSell, 100, 30000, bbtifPostOnly);
         futures.PlaceActiveOrder(order);
       },
       {},
       {}},
      {"bybit.futures.leverage", [&] { futures.SetLeverage("BTCUSD", 5, 3); }, {}, {}},
      // The shortcut names the one-way position (0) the connector's example leaves to
      // the service's default.
      {"bybit.linear.order", [&] { usdt.PlaceMarketOrder("BTCUSDT", bbosBuy, 10); }, {"position_idx"}, {}},
      {"bybit.linear.leverage", [&] { usdt.SetLeverage("BTCUSDT", 10, 10); }, {}, {}},
  });
}

// Only a limit order and the accounts read are compared for 3Commas.
TEST_F(ConnectorOracle, ThreeCommasSendsWhatTheOfficialConnectorSends) {
  if (!ConnectorsInstalled()) GTEST_SKIP() << "the npm connectors are not installed (tests/interop: npm ci)";
  auto rest = TComponent::Create<TvrxHTTP_API_3Commas_Rest>();
  Aim(*rest);
  rest->ThreeCommas().ApiKey = "oracle-key";
  rest->ThreeCommas().ApiSecret = kSecret;
  // The 3Commas options are reached through ThreeCommas() rather than an ...Options() accessor.
  rest->ThreeCommas().Endpoint = Fixture->URL("");
  // The connector sends the smart trade in the query of its POST, we in the body, as
  // the service's documentation shows it: the members are compared, not where they go.
  Check({
      {"threecommas.limit", [&] { rest->PlaceLimitOrder(1, os3cBuy, "USDT_BTC", 12345678.9, 30000.25); }, {}, {}},
      {"threecommas.accounts", [&] { rest->GetAccounts(); }, {}, {}},
  });
}

// Repeats core KuCoin spot and Coinbase cases in one Check call, so both clients write to the same
// recorder and share one oracle run.
TEST_F(ConnectorOracle, KucoinAndCoinbaseSendWhatTheOfficialConnectorsSend) {
  if (!ConnectorsInstalled()) GTEST_SKIP() << "the npm connectors are not installed (tests/interop: npm ci)";
  auto kucoin = TComponent::Create<TvrxHTTP_API_Kucoin_Rest>();
  Aim(*kucoin);
  kucoin->KucoinOptions().ApiKey = "oracle-key";
  kucoin->KucoinOptions().ApiSecret = kSecret;
  kucoin->KucoinOptions().ApiPassphrase = "oracle-pass";
  kucoin->KucoinOptions().Endpoints.Spot = Fixture->URL("");
  auto coinbase = TComponent::Create<TvrxHTTP_API_Coinbase_Rest>();
  Aim(*coinbase);
  coinbase->CoinbaseOptions().ApiKey = "oracle-key";
  coinbase->CoinbaseOptions().ApiSecret = kSecret;
  coinbase->CoinbaseOptions().Passphrase = "oracle-pass";
  coinbase->CoinbaseOptions().Endpoint = Fixture->URL("");
  Check({
      {"kucoin.limit", [&] { kucoin->PlaceLimitOrder(kosBuy, "BTC-USDT", 0.5, 12345678.9, "oid-1"); }, {}, {}},
      {"kucoin.market", [&] { kucoin->PlaceMarketOrder(kosSell, "BTC-USDT", 0.5, "oid-2"); }, {}, {}},
      {"kucoin.cancel", [&] { kucoin->CancelOrder("5bd6e9286d99522a52e458de"); }, {}, {}},
      {"kucoin.query", [&] { kucoin->GetOrder("5bd6e9286d99522a52e458de"); }, {}, {}},
      {"kucoin.accounts", [&] { kucoin->GetListAccounts(); }, {}, {}},
      {"coinbase.limit", [&] { coinbase->PlaceLimitOrder(coisBuy, "BTC-USD", 0.01, 12345678.9, cbtfNone, false, ""); },
       {}, {}},
      {"coinbase.cancel", [&] { coinbase->CancelOrder("d0c5340b-6d6c-49d9-b567-48c4bfca13d2"); }, {}, {}},
      {"coinbase.query", [&] { coinbase->GetOrder("d0c5340b-6d6c-49d9-b567-48c4bfca13d2"); }, {}, {}},
      {"coinbase.accounts", [&] { coinbase->ListAccounts(); }, {}, {}},
      {"coinbase.withdraw",
       [&] { coinbase->WithdrawalCrypto(0.5, "XRP", "raddr", "", "", true, "", 0, "", ""); }, {}, {}},
  });
}

// Services without an official connector: ccxt's order code.
TEST_F(ConnectorOracle, KrakenBitmexAndKucoinFuturesSendWhatCcxtSends) {
  // Four clients (Kraken spot, Kraken futures, BitMEX and KuCoin futures) are aimed at one
  // recorder, and their cases are checked in a single oracle run.
  if (!ConnectorsInstalled()) GTEST_SKIP() << "the npm connectors are not installed (tests/interop: npm ci)";
  auto kraken = TComponent::Create<TvrxHTTP_API_Kraken_Rest>();
  Aim(*kraken);
  kraken->KrakenOptions().Endpoint = Fixture->URL("");
  kraken->KrakenOptions().ApiKey = "oracle-key";
  kraken->KrakenOptions().ApiSecret = kSecret;
  // ccxt writes the decimals a pair takes; the shortest exact text is the same value.
  kraken->FormatExtended = "";
  // Every order here is a 0.5 XXBTZUSD sell. aPercent sets both price flags at once, and only the
  // trailing-percent case turns it on.
  auto order = [&](TvrxHTTPKrakenOrderType aType, double aPrice, double aPrice2, bool aPercent) {
    TvrxHTTPKrakenOrder o;
    o.Pair = "XXBTZUSD";
    o._Type = TvrxHTTPKrakenOrderSide::koshSell;
    o.OrderType = aType;
    o.Price = aPrice;
    o.Price2 = aPrice2;
    o.PricePercent = o.Price2Percent = aPercent;
    o.Volume = 0.5;
    kraken->AddOrder(o);
  };
  auto futures = TComponent::Create<TvrxHTTP_API_Kraken_Futures_Rest>();
  Aim(*futures);
  futures->KrakenOptions().Endpoint = Fixture->URL("");
  futures->KrakenOptions().ApiKey = "oracle-key";
  futures->KrakenOptions().ApiSecret = kSecret;
  auto bitmex = TComponent::Create<TvrxHTTP_API_Bitmex_Rest>();
  Aim(*bitmex);
  bitmex->BitmexOptions().Endpoint = Fixture->URL("");
  bitmex->BitmexOptions().ApiKey = "oracle-key";
  bitmex->BitmexOptions().ApiSecret = kSecret;
  auto kucoinFutures = TComponent::Create<TvrxHTTP_API_Kucoin_Futures_Rest>();
  Aim(*kucoinFutures);
  kucoinFutures->KucoinOptions().ApiKey = "oracle-key";
  kucoinFutures->KucoinOptions().ApiSecret = kSecret;
  kucoinFutures->KucoinOptions().ApiPassphrase = "oracle-pass";
  kucoinFutures->KucoinOptions().Endpoints.Futures = Fixture->URL("");
  // ccxt adds the trigger a trailing order follows ("last", the service's default) and
  // its own order text on BitMEX.
  Check({
      {"kraken.stoploss", [&] { order(kothStopLoss, 29000, 0, false); }, {}, {}},
      {"kraken.takeprofitlimit", [&] { order(kothTakeProfitLimit, 31000, 30990, false); }, {}, {}},
      {"kraken.trailing", [&] { order(kothTrailingStop, 500, 0, false); }, {}, {"trigger"}},
      {"kraken.trailingpercent", [&] { order(kothTrailingStopLimit, 1.5, 0.5, true); }, {}, {"trigger"}},
      {"kraken.cancel", [&] { kraken->CancelOrder("OU22CG-KLAF2-FWUDD7"); }, {}, {}},
      {"krakenfutures.market", [&] { futures->SendMarketOrder(kosfBuy, "PI_XBTUSD", 1); }, {}, {}},
      {"krakenfutures.stop", [&] { futures->SendStopOrder(kosfSell, "PI_XBTUSD", 2, 29000.5, 0); }, {},
       {"triggerSignal"}},
      {"krakenfutures.limit",
       [&] {
         TvrxHTTPKrakenFuturesOrder o;
         o.OrderType = kotfLMT;
         o.Symbol = "PI_XBTUSD";
         o.Side = kosfBuy;
         o.Size = 1;
         o.LimitPrice = 30000.5;
         o.CliOrderId = "my-2";
         futures->SendOrder(o);
       },
       {},
       {}},
      {"krakenfutures.cancel", [&] { futures->CancelOrderByOrderId("179f9af8"); }, {}, {}},
      {"bitmex.cancel", [&] { bitmex->CancelOrder("", "my-1", ""); }, {}, {}},
      // Our defaults the service documents: the time in force of the order type and, on
      // a visible limit order, its whole quantity displayed.
      {"bitmex.market", [&] { bitmex->PlaceMarketOrder(bmosSell, "XBTUSD", 3); }, {"timeInForce"}, {"text"}},
      {"bitmex.limit", [&] { bitmex->PlaceLimitOrder(bmosBuy, "XBTUSD", 100, 9000.5, false); },
       {"timeInForce", "displayQty"}, {"text"}},
      {"kucoinfutures.market", [&] { kucoinFutures->PlaceMarketOrder(kosBuy, "XBTUSDM", 1, "", "f1"); }, {}, {}},
      {"kucoinfutures.limit", [&] { kucoinFutures->PlaceLimitOrder(kosBuy, "XBTUSDM", 3, 30000.5, "", "f2"); }, {},
       {}},
      {"kucoinfutures.cancel", [&] { kucoinFutures->CancelOrder("5cdfc138b21023a909e5ad55"); }, {}, {}},
  });
}

// The official connector has no futures client: ccxt's binanceusdm. Account, balance
// and position reads go through ccxt's own list of the service's endpoints.
TEST_F(ConnectorOracle, BinanceFuturesSendsWhatCcxtSends) {
  // Leverage, balance, account and position reads, plus limit and market orders, go through the
  // USDT futures client.
  if (!ConnectorsInstalled()) GTEST_SKIP() << "the npm connectors are not installed (tests/interop: npm ci)";
  auto rest = TComponent::Create<TvrxHTTP_API_Binance_Futures_Rest>();
  Aim(*rest);
  rest->BinanceOptions().ApiKey = "oracle-key";
  rest->BinanceOptions().ApiSecret = kSecret;
  // The USDT futures client reads Endpoints.FuturesUSDT, so that is the member aimed at the
  // recorder.
  rest->BinanceOptions().Endpoints.FuturesUSDT = Fixture->URL("");
  // Our orders name the one-way position ("BOTH") and, on limit orders, reduceOnly
  // false: both the service's defaults. ccxt adds its broker's client order id and
  // asks for the RESULT answer.
  Check({
      {"binanceusdm.limit", [&] { rest->PlaceLimitOrder(bosBuy, "BTCUSDT", 0.01, 123456789.1); },
       {"positionSide", "reduceOnly"}, {"newClientOrderId", "newOrderRespType"}},
      {"binanceusdm.market", [&] { rest->PlaceMarketOrder(bosSell, "BTCUSDT", 0.02); }, {"positionSide"},
       {"newClientOrderId", "newOrderRespType"}},
      {"binanceusdm.cancel", [&] { rest->CancelOrder("BTCUSDT", 12345, ""); }, {}, {}},
      {"binanceusdm.query", [&] { rest->QueryOrder("BTCUSDT", 12345, ""); }, {}, {}},
      {"binanceusdm.balance", [&] { rest->GetAccountBalance(); }, {}, {}},
      {"binanceusdm.account", [&] { rest->GetAccountInformation(); }, {}, {}},
      {"binanceusdm.position", [&] { rest->GetPositionInformation("BTCUSDT"); }, {}, {}},
      {"binanceusdm.leverage", [&] { rest->ChangeInitialLeverage("BTCUSDT", 20); }, {}, {}},
  });
}

TEST_F(ConnectorOracle, BybitSpotSendsWhatTheOfficialConnectorSends) {
  if (!ConnectorsInstalled()) GTEST_SKIP() << "the npm connectors are not installed (tests/interop: npm ci)";
  // A generic lambda, so one setup fits both the spot and the inverse perpetual client: the
  // fixture's Aim plus the Bybit key, secret and production endpoint.
  auto aim = [&](auto& aRest) {
    Aim(aRest);
    aRest.BybitOptions().ApiKey = "oracle-key";
    aRest.BybitOptions().ApiSecret = kSecret;
    aRest.BybitOptions().Endpoints.Production = Fixture->URL("");
  };
  // Stack clients built with nullptr. The case lambdas capture them by reference, and they live in
  // this scope through Check.
  TvrxHTTP_API_Bybit_Spot spot(nullptr);
  TvrxHTTP_API_Bybit_Inverse_Perpetual perpetual(nullptr);
  aim(spot);
  aim(perpetual);
  Check({
      {"bybit.spot.limit", [&] { spot.PlaceLimitOrder("BTCUSDT", bbosBuy, 0.5, 12345678.9); }, {}, {}},
      {"bybit.spot.market", [&] { spot.PlaceMarketOrder("BTCUSDT", bbosSell, 0.5); }, {}, {}},
      {"bybit.spot.cancel", [&] { spot.CancelActiveOrder("1234567890", ""); }, {}, {}},
      {"bybit.spot.query", [&] { spot.GetActiveOrder("1234567890", ""); }, {}, {}},
      {"bybit.spot.balance", [&] { spot.GetWalletBalance(); }, {}, {}},
      {"bybit.inverse.balance", [&] { perpetual.GetWalletBalance("BTC"); }, {}, {}},
  });
}

// Uses TBybitContracts again, so these reads and cancels go through the same client setup as the
// contract order cases.
TEST_F(ConnectorOracle, BybitContractReadsAndCancelsSendWhatTheOfficialConnectorSends) {
  if (!ConnectorsInstalled()) GTEST_SKIP() << "the npm connectors are not installed (tests/interop: npm ci)";
  TBybitContracts contracts;
  auto& perpetual = contracts.Perpetual;
  auto& futures = contracts.Futures;
  auto& usdt = contracts.USDT;
  Check({
      {"bybit.inverse.query", [&] { perpetual.QueryActiveOrder("BTCUSD", "abc-1", ""); }, {}, {}},
      {"bybit.futures.cancel", [&] { futures.CancelActiveOrder("BTCUSD", "", "link-1"); }, {}, {}},
      {"bybit.futures.position", [&] { futures.GetMyPosition("BTCUSD"); }, {}, {}},
      {"bybit.linear.cancel", [&] { usdt.CancelActiveOrder("BTCUSDT", "abc-2", ""); }, {}, {}},
      {"bybit.linear.query", [&] { usdt.QueryActiveOrder("BTCUSDT", "abc-2", ""); }, {}, {}},
      {"bybit.linear.position", [&] { usdt.GetMyPosition("BTCUSDT"); }, {}, {}},
      {"bybit.linear.balance", [&] { usdt.GetWalletBalance("USDT"); }, {}, {}},
  });
}

// The reads, edits and transfers of the ccxt-covered services.
TEST_F(ConnectorOracle, KrakenBitmexAndKucoinFuturesReadAndMoveFundsAsCcxtDoes) {
  // Kraken spot, Kraken futures, BitMEX and KuCoin futures clients are set up as in the order
  // test, here for reads, edits, transfers and the BitMEX leverage change.
  if (!ConnectorsInstalled()) GTEST_SKIP() << "the npm connectors are not installed (tests/interop: npm ci)";
  auto kraken = TComponent::Create<TvrxHTTP_API_Kraken_Rest>();
  Aim(*kraken);
  kraken->KrakenOptions().Endpoint = Fixture->URL("");
  kraken->KrakenOptions().ApiKey = "oracle-key";
  kraken->KrakenOptions().ApiSecret = kSecret;
  auto futures = TComponent::Create<TvrxHTTP_API_Kraken_Futures_Rest>();
  Aim(*futures);
  futures->KrakenOptions().Endpoint = Fixture->URL("");
  futures->KrakenOptions().ApiKey = "oracle-key";
  futures->KrakenOptions().ApiSecret = kSecret;
  auto bitmex = TComponent::Create<TvrxHTTP_API_Bitmex_Rest>();
  Aim(*bitmex);
  bitmex->BitmexOptions().Endpoint = Fixture->URL("");
  bitmex->BitmexOptions().ApiKey = "oracle-key";
  bitmex->BitmexOptions().ApiSecret = kSecret;
  auto kucoinFutures = TComponent::Create<TvrxHTTP_API_Kucoin_Futures_Rest>();
  Aim(*kucoinFutures);
  kucoinFutures->KucoinOptions().ApiKey = "oracle-key";
  kucoinFutures->KucoinOptions().ApiSecret = kSecret;
  kucoinFutures->KucoinOptions().ApiPassphrase = "oracle-pass";
  kucoinFutures->KucoinOptions().Endpoints.Futures = Fixture->URL("");
  Check({
      {"kraken.query", [&] { kraken->QueryOrders("OU22CG-KLAF2-FWUDD7", true, ""); }, {}, {}},
      {"krakenfutures.edit", [&] { futures->EditOrderByOrderId("179f9af8", 3, 30100.5, 0); }, {}, {}},
      {"krakenfutures.transfer", [&] { futures->Transfer("flex", "cash", "BTC", 0.25); }, {}, {}},
      {"krakenfutures.withdraw", [&] { futures->WithdrawalToSpotWallet("BTC", 0.25); }, {}, {}},
      {"krakenfutures.accounts", [&] { futures->GetAccounts(); }, {}, {}},
      {"krakenfutures.positions", [&] { futures->GetOpenPositions(); }, {}, {}},
      {"bitmex.position", [&] { bitmex->GetPosition("", 0); }, {}, {}},
      {"bitmex.leverage", [&] { bitmex->SetPositionLeverage("XBTUSD", 10); }, {}, {}},
      {"kucoinfutures.position", [&] { kucoinFutures->GetPositionDetails("XBTUSDM"); }, {}, {}},
      {"kucoinfutures.query", [&] { kucoinFutures->GetOrder("5cdfc138b21023a909e5ad55"); }, {}, {}},
      {"kucoinfutures.balance", [&] { kucoinFutures->GetAccountOverview("XBT"); }, {}, {}},
  });
}

// FTX has closed and never had an official connector; ccxt 2.1.48 still has its code.
TEST_F(ConnectorOracle, FtxSendsWhatCcxt2Sends) {
  // Skipped unless both the general connectors and the ccxt 2.1.48 tree are present.
  // Ccxt2Installed is not asked when the first check already fails.
  if (!ConnectorsInstalled() || !Ccxt2Installed()) GTEST_SKIP() << "ccxt 2.1.48 is not installed";
  auto rest = TComponent::Create<TvrxHTTP_API_FTX_Rest>();
  Aim(*rest);
  rest->FTXOptions().ApiKey = "oracle-key";
  rest->FTXOptions().ApiSecret = kSecret;
  rest->FTXOptions().Endpoints.Global = Fixture->URL("");
  // Our market order names "no client id" (null, the form the service's documentation
  // shows); ccxt asks positions with their average price.
  Check({
      {"ftx.limit", [&] { rest->PlaceLimitOrder("BTC-PERP", ftosBuy, 0.5, 12345.5, "c-1"); }, {}, {}},
      {"ftx.market", [&] { rest->PlaceMarketOrder("BTC-PERP", ftosSell, 0.5); }, {"clientId"}, {}},
      {"ftx.stop", [&] { rest->PlaceTriggerStopOrder("BTC-PERP", ftosSell, 0.5, 29000.5); }, {}, {}},
      {"ftx.cancel", [&] { rest->CancelOrder(123456); }, {}, {}},
      {"ftx.query", [&] { rest->GetOrderStatus(123456); }, {}, {}},
      {"ftx.balance", [&] { rest->GetBalances(); }, {}, {}},
      {"ftx.positions", [&] { rest->GetPositions(); }, {}, {"showAvgPrice"}},
      {"ftx.leverage", [&] { rest->ChangeAccountLeverage(5); }, {}, {}},
      {"ftx.withdraw", [&] { rest->RequestWithdrawal("USDT", 10.5, "0xaddress", "tag-1", "pw", "123456"); }, {}, {}},
  });
}

}  // namespace
}  // namespace connector_oracle_test
}  // namespace vrx::test
