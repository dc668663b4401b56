// The endpoint table that is not ours: every REST operation is called once against its
// service fixture, and the verb and path it sent are held against the row written for
// it and that row against the endpoint lists of npm ccxt (its describe().api, through
// tests/interop/services/ccxt_endpoints.cjs), or, for an endpoint ccxt never listed,
// against the service's documentation cited beside the entry.
//
//   TEndpointTable table;
//   table.AddCcxt("", "krakenfutures");                 // the pinned ccxt
//   table.AddCcxt("ccxt2", "ftx");                      // the older release's tree
//   table.AddDocumented({{"GET", "/ver1/bots", "3commas-official-api-docs bots_api.md"}});
//   CheckOperations(*Fixture, table, {{"GetBots", [&] { return rest->GetBots(); }, "GET", "/ver1/bots"}, ...},
//                   [](const std::string& aAnswer) { return aAnswer.find("error") == std::string::npos; });
#pragma once

#include "../../../common/ServiceFixtures.h"

#include <gtest/gtest.h>

#include "core/base/vrxJSON.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vrx::test {

// One endpoint of an independent list: "{name}" in the template stands for one value.
struct TListedEndpoint {
  std::string Method;
  std::string Template;  // the URL path, from the first "/"
  std::string Source;    // "ccxt 4.5.82 bybit private GET v5/market/time" or the cited page
};

// A verb and path the service documents where ccxt lists none, with where it says so.
struct TDocumentedEndpoint {
  const char* Method;
  const char* Template;
  const char* Source;
};

// Whether a path fills a template: each "{name}" takes one or more characters, no "/"
// unless aSlashInValues (a market name such as "BTC/USD" keeps its slash); everything
// else is compared as it is.
inline bool PathFillsTemplate(std::string_view aTemplate, std::string_view aPath, bool aSlashInValues = false) {
  if (aTemplate.empty()) return aPath.empty();
  if (aTemplate[0] != '{')
    return !aPath.empty() && aPath[0] == aTemplate[0] &&
           PathFillsTemplate(aTemplate.substr(1), aPath.substr(1), aSlashInValues);
  const size_t close = aTemplate.find('}');
  if (close == std::string_view::npos) return false;
  const std::string_view rest = aTemplate.substr(close + 1);
  for (size_t n = 1; n <= aPath.size(); ++n) {
    if (!aSlashInValues && aPath[n - 1] == '/') break;
    if (PathFillsTemplate(rest, aPath.substr(n), aSlashInValues)) return true;
  }
  return false;
}

// The folder of a ccxt tree under tests/interop ("" for the pinned one).
inline std::string CcxtTree(const std::string& aTree) {
  return std::string(VRX_TEST_DATA) + "/interop" + (aTree.empty() ? "" : "/" + aTree);
}

// Whether that tree's ccxt is installed (tests/interop[/tree]: npm ci).
inline bool CcxtInstalled(const std::string& aTree = "") {
  return std::filesystem::exists(CcxtTree(aTree) + "/node_modules/ccxt/package.json");
}

class TEndpointTable {
public:
  // Every endpoint ccxt lists for the exchange, with the path its sign() writes; with
  // aOnly, just the endpoints of those "VERB /path/{template}" (each must be listed).
  void AddCcxt(const std::string& aTree, const std::string& aExchange, const std::vector<std::string>& aOnly = {}) {
    const std::string command = "/usr/bin/node '" + std::string(VRX_TEST_DATA) +
                                "/interop/services/ccxt_endpoints.cjs' '" + CcxtTree(aTree) + "' " + aExchange;
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[8192];
      for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
      pclose(pipe);
    }
    size_t added = 0;
    std::vector<std::string> taken;
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      IvrxJSON line = vrxCreateJSON();
      line->Read(text.substr(start, end - start));
      start = end + 1;
      const std::string url = Member(line, "url");
      if (url.empty()) continue;
      const std::string key = Member(line, "method") + " " + url;
      if (!aOnly.empty() && std::find(aOnly.begin(), aOnly.end(), key) == aOnly.end()) continue;
      taken.push_back(key);
      FEntries.push_back({Member(line, "method"), url,
                          "ccxt " + Member(line, "version") + " " + aExchange + " " + Member(line, "api") + " " +
                              Member(line, "method") + " " + Member(line, "path")});
      ++added;
    }
    ASSERT_GT(added, 0u) << "no endpoint list from " << command;
    for (const std::string& wanted : aOnly)
      EXPECT_NE(std::find(taken.begin(), taken.end(), wanted), taken.end()) << wanted << " is not in " << command;
  }

  void AddDocumented(const std::vector<TDocumentedEndpoint>& aEndpoints) {
    for (const TDocumentedEndpoint& e : aEndpoints) FEntries.push_back({e.Method, e.Template, e.Source});
  }

  // The entry that lists this verb and path, or nullptr.
  const TListedEndpoint* Find(const std::string& aMethod, const std::string& aPath) const {
    for (const TListedEndpoint& e : FEntries)
      if (e.Method == aMethod && PathFillsTemplate(e.Template, aPath, SlashInValues)) return &e;
    return nullptr;
  }

  // Whether a value in a path may hold "/" (FTX's market names do).
  bool SlashInValues = false;

private:
  static std::string Member(const IvrxJSON& aLine, const char* aName) {
    IvrxObjectJSON node = aLine->GetNode(aName);
    return node && node->GetJSONType() != vrxJSONNull ? node->GetValue().AsString() : std::string();
  }

  std::vector<TListedEndpoint> FEntries;
};

// One row: the operation, and the verb and path it must send.
struct TRestOperation {
  std::string Name;
  std::function<std::string()> Call;
  std::string Method;
  std::string Path;  // without the query
};

// Calls each operation once; the request the fixture recorded must carry the row's verb
// and path, the row must be in the independent table, and the fixture must have
// accepted it (aAccepted sees the answer: the fixture refuses a wrong verb, an unknown
// path, a bad key or signature).
inline void CheckOperations(TRestFixture& aFixture, const TEndpointTable& aTable,
                            const std::vector<TRestOperation>& aOperations,
                            const std::function<bool(const std::string&)>& aAccepted) {
  for (const TRestOperation& op : aOperations) {
    SCOPED_TRACE(op.Name + ": " + op.Method + " " + op.Path);
    const TListedEndpoint* listed = aTable.Find(op.Method, op.Path);
    EXPECT_NE(listed, nullptr) << "no independent list has this verb and path";
    aFixture.Clear();
    std::string answer;
    EXPECT_NO_THROW(answer = op.Call());
    const auto requests = aFixture.Requests(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Method, op.Method);
    EXPECT_EQ(requests[0].Path, op.Path);
    EXPECT_TRUE(aAccepted(answer)) << answer;
  }
}

}  // namespace vrx::test
