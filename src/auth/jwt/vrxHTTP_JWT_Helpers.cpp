#include "auth/jwt/vrxHTTP_JWT_Helpers.h"

#include <iterator>

#include "core/base/vrxBase_Helpers.h"

namespace vrx {

namespace {

struct TAlgorithmName {
  TvrxHTTP_JWT_Algorithm Algorithm;
  const char* Name;
};

// In the order the names are compared.
constexpr TAlgorithmName kAlgorithmNames[] = {
    {jwtHS256, "HS256"}, {jwtHS384, "HS384"}, {jwtHS512, "HS512"},
    {jwtRS256, "RS256"}, {jwtRS384, "RS384"}, {jwtRS512, "RS512"},
    {jwtES256, "ES256"}, {jwtES384, "ES384"}, {jwtES512, "ES512"},
};
static_assert(std::size(kAlgorithmNames) == jwtES512, "one name per signing algorithm");

}  // namespace

std::string vrxJWTAlgorithmToString(TvrxHTTP_JWT_Algorithm aAlgorithm) {
  for (const TAlgorithmName& entry : kAlgorithmNames)
    if (entry.Algorithm == aAlgorithm) return entry.Name;
  return std::string();
}

TvrxHTTP_JWT_Algorithm vrxStringToJWTAlgorithm(std::string_view aText) {
  for (const TAlgorithmName& entry : kAlgorithmNames)
    if (aText == entry.Name) return entry.Algorithm;
  return jwtNone;
}

std::string vrxJWTEncodeBase64(const TBytes& aBytes) {
  return vrxEncodeBase64Bytes(aBytes);
}

std::string vrxJWTToBase64URL(std::string_view aText) {
  std::string out = vrxReplaceAll(aText, "\r\n", "");
  out = vrxReplaceAll(out, "\r", "");
  out = vrxReplaceAll(out, "\n", "");
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  }
  return out;
}

std::string vrxJWTFromBase64URL(std::string_view aText) {
  std::string out(aText);
  out.append((4 - out.size() % 4) % 4, '=');
  for (char& c : out) {
    if (c == '-')
      c = '+';
    else if (c == '_')
      c = '/';
  }
  return out;
}

TBytes vrxJWTDecodeBase64(std::string_view aText) {
  return vrxDecodeBase64ToBytes(aText);
}

std::string vrxJWTEncodeSegment(std::string_view aText) {
  return vrxEncodeBase64URL(aText);
}

std::string vrxJWTKeyText(const std::vector<std::string>& aLines) {
  std::string text;
  for (const std::string& line : aLines) text.append(line).append("\n");
  return text;
}

}  // namespace vrx
