// The signing oracle of the service fixture kit (tests/interop/services/
// signing_oracle.mjs: npm ccxt with a fixed clock) from C++ tests: the requests ccxt
// would sign, one parsed answer per request line.
//
//   auto answers = test::SigningOracle({R"({"exchange":"kraken","credentials":{...},"clock":1,
//                                          "call":"privatePostBalance"})"});
//   answers[0]->GetNode("body")->GetValue().AsString();
#pragma once

#include "PeerCheck.h"
#include "core/base/vrxJSON.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vrx::test {

// Whether the oracle's npm packages are installed (tests/interop: npm ci); under CI a
// missing oracle fails the test that asked (tests/common/PeerCheck.h).
inline bool SigningOracleInstalled() {
  return PeerPresent(std::filesystem::exists(std::string(VRX_TEST_DATA) + "/interop/node_modules/ccxt/package.json"),
                     "npm ccxt (tests/interop: npm ci)");
}

// The oracle's answer lines, one per request line, in order (fewer when node fails).
// Loading ccxt takes about a second: pass every request of a test in one call.
inline std::vector<std::string> SigningOracleLines(const std::vector<std::string>& aRequests) {
  const std::filesystem::path input =
      std::filesystem::temp_directory_path() / ("vrx-oracle-" + std::to_string(::getpid()) + ".jsonl");
  {
    std::ofstream out(input);
    for (const std::string& r : aRequests) out << r << "\n";
  }
  const std::string folder = std::string(VRX_TEST_DATA) + "/interop/services";
  const std::string command = "cd '" + folder + "' && /usr/bin/node signing_oracle.mjs < '" + input.string() + "'";
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    pclose(pipe);
  }
  std::filesystem::remove(input);
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// One parsed answer per request (a JSON object each); raises when an answer is missing.
inline std::vector<IvrxJSON> SigningOracle(const std::vector<std::string>& aRequests) {
  const std::vector<std::string> lines = SigningOracleLines(aRequests);
  if (lines.size() != aRequests.size()) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    throw std::runtime_error("the signing oracle answered " + std::to_string(lines.size()) + " of " +
                             std::to_string(aRequests.size()) + " requests: " + text);
  }
  std::vector<IvrxJSON> answers;
  for (const std::string& line : lines) {
    IvrxJSON answer = vrxCreateJSON();
    answer->Read(line);
    answers.push_back(answer);
  }
  return answers;
}

// A text member of an oracle answer ("url", "body", "method"), or of its "headers".
inline std::string OracleText(const IvrxJSON& aAnswer, const std::string& aName) {
  IvrxObjectJSON node = aAnswer->GetNode(aName);
  return node && node->GetJSONType() != vrxJSONNull ? node->GetValue().AsString() : std::string();
}
inline std::string OracleHeader(const IvrxJSON& aAnswer, const std::string& aName) {
  IvrxObjectJSON headers = aAnswer->GetNode("headers");
  IvrxObjectJSON node = headers ? headers->GetNode(aName) : nullptr;
  return node ? node->GetValue().AsString() : std::string();
}

}  // namespace vrx::test
