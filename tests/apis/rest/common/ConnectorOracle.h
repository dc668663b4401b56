#pragma once
// Parameter names and values against an oracle that is not ours: each order, cancel,
// query, balance, position, leverage and withdrawal call is made once through our
// client and once through the service's official connector (npm @binance/connector,
// bybit-api, kucoin-node-sdk, coinbase-pro) or, where the service has none, through
// ccxt's order code, both against one recorder on loopback
// (tests/interop/services/recorder_fixture.py, driven by connector_oracle.cjs). The
// two requests must carry the same verb, path and parameter names, the same texts,
// and decimals of the same value (each side writes its own number of decimals); where
// both send a JSON body, a member also keeps its JSON type (a number the service reads
// as a number is no string). Each service's cases are in ConnectorOracle<Service>Test.cpp
// and, on the connector's side, in tests/interop/services/oracle_cases/<service>.cjs.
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
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vrx::test {
namespace connector_oracle {

inline const std::string kInterop = std::string(VRX_TEST_DATA) + "/interop";
// Base64, as the Kraken and Coinbase signers want their secrets.
inline const std::string kSecret = "c2VjcmV0c2VjcmV0c2VjcmV0c2VjcmV0c2VjcmV0c2VjcmV0";

inline bool ConnectorsInstalled() {
  bool all = true;
  for (const char* package : {"@binance/connector", "bybit-api", "kucoin-node-sdk", "coinbase-pro", "3commas-api-node", "ccxt"})
    all = all && std::filesystem::exists(kInterop + "/node_modules/" + package + "/package.json");
  return PeerPresent(all, "the npm connectors (tests/interop: npm ci)");
}

// ccxt 2.1.48 in its own tree: the last release that still has FTX.
inline bool Ccxt2Installed() {
  return PeerPresent(std::filesystem::exists(kInterop + "/ccxt2/node_modules/ccxt/package.json"),
                     "ccxt 2.1.48 (tests/interop/ccxt2: npm ci)");
}

inline std::string RunCommand(const std::string& aCommand) {
  std::string text;
  if (FILE* pipe = popen(aCommand.c_str(), "r")) {
    char buffer[8192];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    pclose(pipe);
  }
  return text;
}

inline std::vector<std::string> Lines(const std::string& aText) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < aText.size();) {
    size_t end = aText.find('\n', start);
    if (end == std::string::npos) end = aText.size();
    if (end > start) lines.push_back(aText.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// One row: the oracle's case, our client's same call, and the parameters only one
// side sends (a default the other leaves to the service), with the reason. AnyType
// names JSON members whose type may differ (the service documents and takes both).
struct TCase {
  std::string Name;
  std::function<void()> Call;
  std::set<std::string> OnlyOurs;
  std::set<std::string> OnlyTheirs;
  std::set<std::string> AnyType = {};
};

// Names that carry the signing, not the call.
inline const std::set<std::string> kSigning = {"timestamp", "signature", "sign", "api_key", "recv_window", "recvWindow",
                                        "nonce"};

// A request's parameters: each name's text and, for members of a JSON body, its JSON
// type ("string", "number", "boolean", "null", "array"); a query or form value has none.
struct TParams {
  std::map<std::string, std::string> Values;
  std::map<std::string, std::string> Types;
};

// The parameters of each request, read by the oracle script's "--params" mode.
inline std::vector<TParams> ParamsOf(const std::vector<TRecordedRequest>& aRequests) {
  const std::filesystem::path input =
      std::filesystem::temp_directory_path() / ("vrx-params-" + std::to_string(::getpid()) + ".jsonl");
  {
    std::ofstream out(input);
    for (const TRecordedRequest& r : aRequests)
      out << "{\"query\":" << JSONText(r.Query) << ",\"body\":" << JSONText(r.Body) << "}\n";
  }
  const std::vector<std::string> lines = Lines(RunCommand("/usr/bin/node '" + kInterop +
                                                          "/services/connector_oracle.cjs' --params < '" +
                                                          input.string() + "'"));
  std::filesystem::remove(input);
  std::vector<TParams> all;
  for (const std::string& line : lines) {
    TvrxJSON doc;
    doc.Read(line);
    TParams params;
    const TvrxJSON* values = doc.FindChild("values");
    const TvrxJSON* types = doc.FindChild("types");
    for (int i = 0; values && i < values->GetCount(); ++i) {
      IvrxObjectJSON item = values->GetItem(i);
      if (!kSigning.count(item->GetName())) params.Values[item->GetName()] = item->GetValue().AsString();
    }
    for (int i = 0; types && i < types->GetCount(); ++i) {
      IvrxObjectJSON item = types->GetItem(i);
      params.Types[item->GetName()] = item->GetValue().AsString();
    }
    all.push_back(params);
  }
  return all;
}

// A plain decimal number: digits, an optional sign, at most one ".".
inline bool IsDecimal(const std::string& aText) {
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
  return digit;
}

// The same value: equal texts, or decimals (a trailing "%" kept) that read as the same
// number; a sign both must write or leave out alike.
inline bool SameValue(const std::string& aOurs, const std::string& aTheirs) {
  if (aOurs == aTheirs) return true;
  const bool percent = !aOurs.empty() && aOurs.back() == '%';
  if (percent != (!aTheirs.empty() && aTheirs.back() == '%')) return false;
  const std::string a = percent ? aOurs.substr(0, aOurs.size() - 1) : aOurs;
  const std::string b = percent ? aTheirs.substr(0, aTheirs.size() - 1) : aTheirs;
  if (!IsDecimal(a) || !IsDecimal(b) || (a[0] == '+') != (b[0] == '+')) return false;
  return std::strtod(a.c_str(), nullptr) == std::strtod(b.c_str(), nullptr);
}

inline std::string PathOf(const TRecordedRequest& aRequest) {
  std::string path = aRequest.Path;
  if (!path.empty() && path.back() == '?') path.pop_back();
  return path;
}

class ConnectorOracle : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Fixture = std::make_unique<TRestFixture>(true, "interop/services/recorder_fixture.py");
  }
  static void TearDownTestSuite() { Fixture.reset(); }

  template <class T>
  T& Aim(T& aClient) {
    aClient.TLSOptions().RootCertFile = Fixture->CAFile();
    return aClient;
  }

  // Our request for each case, then the oracle's for all cases in one run, compared.
  void Check(const std::vector<TCase>& aCases) {
    std::vector<TRecordedRequest> ours;
    for (const TCase& c : aCases) {
      SCOPED_TRACE(c.Name);
      Fixture->Clear();
      EXPECT_NO_THROW(c.Call());
      const auto requests = Fixture->Requests(1);
      ASSERT_EQ(requests.size(), 1u);
      ours.push_back(requests[0]);
    }
    Fixture->Clear();
    std::string command = "cd '" + kInterop + "/services' && NODE_EXTRA_CA_CERTS='" + Fixture->CAFile() +
                          "' timeout 300 /usr/bin/node connector_oracle.cjs '" + Fixture->URL("") + "'";
    for (const TCase& c : aCases) command += " '" + c.Name + "'";
    const std::vector<std::string> answers = Lines(RunCommand(command));
    ASSERT_EQ(answers.size(), aCases.size()) << command;
    // The requests of each case follow its marker; the call is the last of them (ccxt
    // may ask something first).
    std::vector<TRecordedRequest> theirs(aCases.size());
    std::vector<bool> seen(aCases.size(), false);
    int current = -1;
    for (const TRecordedRequest& r : Fixture->Requests()) {
      if (r.Path.rfind("/__case/", 0) == 0) {
        ++current;
        continue;
      }
      if (current >= 0 && size_t(current) < aCases.size()) {
        theirs[size_t(current)] = r;
        seen[size_t(current)] = true;
      }
    }
    const std::vector<TParams> ourParams = ParamsOf(ours);
    const std::vector<TParams> theirParams = ParamsOf(theirs);
    ASSERT_EQ(ourParams.size(), aCases.size());
    ASSERT_EQ(theirParams.size(), aCases.size());
    for (size_t i = 0; i < aCases.size(); ++i) {
      const TCase& c = aCases[i];
      SCOPED_TRACE(c.Name + "\n ours:   " + ours[i].Method + " " + ours[i].Target + " " + ours[i].Body +
                   "\n theirs: " + theirs[i].Method + " " + theirs[i].Target + " " + theirs[i].Body);
      ASSERT_TRUE(seen[i]) << "the connector sent nothing: " << answers[i];
      EXPECT_EQ(ours[i].Method, theirs[i].Method);
      EXPECT_EQ(PathOf(ours[i]), PathOf(theirs[i]));
      const TParams& mine = ourParams[i];
      const TParams& other = theirParams[i];
      for (const auto& [name, value] : mine.Values) {
        if (c.OnlyOurs.count(name)) continue;
        const auto found = other.Values.find(name);
        if (found == other.Values.end()) {
          ADD_FAILURE() << "only ours sends " << name << "=" << value;
          continue;
        }
        EXPECT_TRUE(SameValue(value, found->second)) << name << ": ours " << value << ", theirs " << found->second;
        const auto ourType = mine.Types.find(name);
        const auto theirType = other.Types.find(name);
        if (ourType != mine.Types.end() && theirType != other.Types.end() && !c.AnyType.count(name)) {
          EXPECT_EQ(ourType->second, theirType->second) << "the JSON type of " << name;
        }
      }
      for (const auto& [name, value] : other.Values)
        if (!c.OnlyTheirs.count(name) && !mine.Values.count(name))
          ADD_FAILURE() << "only the connector sends " << name << "=" << value;
    }
  }

  // The three Bybit contract clients, signed with the oracle's key and aimed at the
  // recorder.
  struct TBybitContracts {
    TvrxHTTP_API_Bybit_Inverse_Perpetual Perpetual{nullptr};
    TvrxHTTP_API_Bybit_Inverse_Futures Futures{nullptr};
    TvrxHTTP_API_Bybit_USDT_Perpetual USDT{nullptr};
    TBybitContracts() {
      Aim(Perpetual);
      Aim(Futures);
      Aim(USDT);
    }
    template <class T>
    static void Aim(T& aRest) {
      aRest.TLSOptions().RootCertFile = Fixture->CAFile();
      aRest.BybitOptions().ApiKey = "oracle-key";
      aRest.BybitOptions().ApiSecret = kSecret;
      aRest.BybitOptions().Endpoints.Production = Fixture->URL("");
    }
  };

  inline static std::unique_ptr<TRestFixture> Fixture;

public:
  // The suite's recorder, for helpers outside the test bodies.
  static TRestFixture& Recorder() { return *Fixture; }
};

}  // namespace connector_oracle
}  // namespace vrx::test

