// Keys and token builders shared by the JWT tests.
#pragma once

#include <fstream>
#include <stdexcept>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "auth/jwt/vrxHTTP_JWT_Signers.h"
#include "auth/jwt/vrxHTTP_JWT_Types.h"
#include "core/base/vrxBase_Encoding.h"

namespace vrx::test {

// The text of tests/auth/jwt/keys/<aName> (see make_test_keys.py).
inline std::string Key(std::string_view aName) {
  std::ifstream in(std::string(VRX_TEST_DATA) + "/auth/jwt/keys/" + std::string(aName), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (text.str().empty()) throw std::runtime_error("missing key file " + std::string(aName));
  return text.str();
}

// A key text as the lines an option object holds.
inline std::vector<std::string> Lines(std::string_view aText) {
  std::vector<std::string> lines;
  std::istringstream in{std::string(aText)};
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline TBytes Bytes(std::string_view aText) {
  return TBytes(aText.begin(), aText.end());
}

inline std::string Segment(std::string_view aText) {
  return vrxEncodeBase64URL(aText);
}

// A compact token of the given header and payload texts, signed by aAlgorithm with
// aKey as our signers sign (an empty signature for jwtNone): the token is refused or
// accepted for what it says, never for a bad signature.
inline std::string MakeToken(std::string_view aHeader, std::string_view aPayload, TvrxHTTP_JWT_Algorithm aAlgorithm,
                             std::string_view aKey) {
  const std::string input = Segment(aHeader) + "." + Segment(aPayload);
  return input + "." + vrxEncodeBase64URL(vrxJWTSign(aAlgorithm, Bytes(input), Bytes(aKey)));
}

}  // namespace vrx::test
