// The URL parser and coders of the network library.
//
// Input: a URI, optionally a newline and a reference to resolve against it.
//
// Properties:
// - a URI that splits, joined again and split again, gives the same parts;
// - resolving a reference with a path against a URI gives a URI without "." or ".."
//   segments;
// - decoding what PathEncode wrote gives the text back; the request-target and form
//   encoders leave no byte that their context cannot carry;
// - a forward's request target always starts with "/" and has no fragment; a forward
//   (the URI as forward URL, the reference as target) is judged the same whether its
//   dots are written as "." or as "%2e".
#include <cctype>

#include "FuzzSupport.h"
#include "http/vrxHTTP_Helpers.h"
#include "platform/net/URI.h"

using namespace vrx;

namespace {

bool SameParts(const TIdURIParts& a, const TIdURIParts& b) {
  return a.Scheme == b.Scheme && a.HasAuthority == b.HasAuthority && a.UserInfo == b.UserInfo &&
         a.Host == b.Host && a.Port == b.Port && a.Path == b.Path && a.HasQuery == b.HasQuery &&
         a.Query == b.Query && a.HasFragment == b.HasFragment && a.Fragment == b.Fragment;
}

bool HasDotSegment(std::string_view aPath) {
  for (size_t p = 0; p <= aPath.size();) {
    const size_t end = std::min(aPath.find('/', p), aPath.size());
    const std::string_view segment = aPath.substr(p, end - p);
    if (p > 0 && (segment == "." || segment == "..")) return true;
    p = end + 1;
  }
  return false;
}

void CheckSplit(std::string_view aURI) {
  TIdURIParts parts;
  if (!IdSplitURI(aURI, parts)) return;
  const std::string joined = IdJoinURI(parts);
  TIdURIParts again;
  FUZZ_CHECK(IdSplitURI(joined, again));
  FUZZ_CHECK(SameParts(parts, again));
  TIdURI uri(aURI);
}

void CheckCoders(std::string_view aText) {
  FUZZ_CHECK(TIdURI::URLDecode(TIdURI::PathEncode(aText)) == aText);
  for (unsigned char c : IdPercentEncodeTarget(aText)) FUZZ_CHECK(c > 0x20 && c < 0x7F);
  for (unsigned char c : IdFormEncode(aText))
    FUZZ_CHECK(std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_' || c == '+' || c == '%');
  TIdURI::ParamsEncode(aText);
  TIdURI::URLEncode(aText);
}

// The text with every "%2e" (any letter case) written as ".".
std::string PlainDots(std::string_view aText) {
  std::string out;
  for (size_t i = 0; i < aText.size(); ++i) {
    if (aText[i] == '%' && i + 2 < aText.size() && aText[i + 1] == '2' && (aText[i + 2] | 0x20) == 'e') {
      out += '.';
      i += 2;
    } else {
      out += aText[i];
    }
  }
  return out;
}

void CheckForward(std::string_view aURL, std::string_view aTarget) {
  const std::string target = vrxRequestTargetPath(aTarget);
  FUZZ_CHECK(!target.empty() && target.front() == '/' && target.find('#') == std::string::npos);
  // As a forward is made: an http URL and a target that starts with "/" (elsewhere a
  // "." could turn the text in front of a ":" into a scheme).
  TIdURIParts url;
  if (!IdSplitURI(aURL, url) || url.Scheme.empty() || !url.HasAuthority) return;
  FUZZ_CHECK(vrxIsForwardPathInside(aURL, target) == vrxIsForwardPathInside(aURL, PlainDots(target)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  const std::string_view input(reinterpret_cast<const char*>(aData), aSize);
  const size_t newline = input.find('\n');
  const std::string_view first = input.substr(0, newline);
  CheckSplit(first);
  CheckCoders(input);
  if (newline == std::string_view::npos) return 0;
  const std::string_view reference = input.substr(newline + 1);
  CheckSplit(reference);
  CheckForward(first, reference);
  // RFC 3986 5.2.2 removes dot segments from a merged or given path only; a reference
  // without a path keeps the base's path as it stands.
  TIdURIParts base, ref;
  if (!IdSplitURI(first, base) || base.Scheme.empty() || !base.HasAuthority) return 0;
  if (!IdSplitURI(reference, ref) || ref.Path.empty()) return 0;
  const std::string resolved = IdResolveURI(first, reference);
  TIdURIParts parts;
  if (IdSplitURI(resolved, parts) && parts.HasAuthority) FUZZ_CHECK(!HasDotSegment(parts.Path));
  return 0;
}
