#include "core/base/vrxWebSocket_Helpers.h"

#include "core/base/vrxBase_Helpers.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Threads.h"

namespace vrx {

namespace {

char16_t FoldCase(char16_t c) {
  return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}

// Matches one "[...]" set at aMask[aPos] (the "[") against c. Returns false when the
// set is not closed; otherwise sets aMatched and aNext (the index after "]").
bool MatchSet(const std::u16string& aMask, size_t aPos, char16_t c, bool& aMatched, size_t& aNext) {
  size_t i = aPos + 1;
  bool negate = i < aMask.size() && aMask[i] == u'!';
  if (negate) ++i;
  bool found = false;
  for (bool first = true; i < aMask.size(); first = false) {
    if (aMask[i] == u']' && !first) {
      aMatched = found != negate;
      aNext = i + 1;
      return true;
    }
    char16_t lo = FoldCase(aMask[i]), hi = lo;
    if (i + 2 < aMask.size() && aMask[i + 1] == u'-' && aMask[i + 2] != u']') {
      hi = FoldCase(aMask[i + 2]);
      i += 3;
    } else {
      i += 1;
    }
    if (FoldCase(c) >= lo && FoldCase(c) <= hi) found = true;
  }
  return false;
}

// One mask element against one character; aNext receives the index of the next element.
bool MatchOne(const std::u16string& aMask, size_t aPos, char16_t c, size_t& aNext) {
  char16_t m = aMask[aPos];
  if (m == u'?') {
    aNext = aPos + 1;
    return true;
  }
  if (m == u'[') {
    bool matched;
    if (MatchSet(aMask, aPos, c, matched, aNext)) return matched;
  }
  aNext = aPos + 1;
  return FoldCase(m) == FoldCase(c);
}

const std::string& Line0(const TvrxHeaderLines& aHeaders) {
  static const std::string kEmpty;
  return aHeaders.empty() ? kEmpty : aHeaders[0];
}

// The value of a "Name: value" line when the line starts with that field name.
bool FieldValue(std::string_view aLine, std::string_view aName, std::string_view& aValue) {
  if (aLine.size() <= aName.size() || aLine[aName.size()] != ':' || !vrxStartsText(aLine, aName)) return false;
  aValue = vrxTrimBlanks(aLine.substr(aName.size() + 1));
  return true;
}

// The credentials of the first Authorization field using the scheme; false when none.
bool AuthorizationWithScheme(const TvrxHeaderLines& aHeaders, std::string_view aScheme, std::string_view& aCredentials) {
  for (const std::string& line : aHeaders) {
    std::string_view value;
    if (!FieldValue(line, "Authorization", value)) continue;
    if (!vrxStartsText(value, aScheme)) continue;
    std::string_view rest = value.substr(aScheme.size());
    if (!rest.empty() && rest.front() != ' ') continue;  // "Basicx" is another scheme
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    aCredentials = rest;
    return true;
  }
  return false;
}

bool AnyLineMatches(const TvrxHeaderLines& aHeaders, std::string_view aMask) {
  for (const std::string& line : aHeaders)
    if (vrxMatchesMask(line, aMask)) return true;
  return false;
}

// The text from the fifth character up to the first " HTTP", blanks trimmed; empty
// without " HTTP".
std::string TargetFrom5th(std::string_view aLine) {
  size_t http = aLine.find(" HTTP");
  if (http == std::string_view::npos || http < 4) return std::string();
  return Trim(aLine.substr(4, http - 4));
}

}  // namespace

// ---- Header field values ----

std::string_view vrxTrimBlanks(std::string_view aText) {
  while (!aText.empty() && (aText.front() == ' ' || aText.front() == '\t')) aText.remove_prefix(1);
  while (!aText.empty() && (aText.back() == ' ' || aText.back() == '\t')) aText.remove_suffix(1);
  return aText;
}

bool vrxHeaderValueHasToken(std::string_view aValue, std::string_view aToken) {
  for (;;) {
    const size_t comma = aValue.find(',');
    if (SameText(vrxTrimBlanks(aValue.substr(0, comma)), aToken)) return true;
    if (comma == std::string_view::npos) return false;
    aValue.remove_prefix(comma + 1);
  }
}

std::vector<std::string> vrxSplitHeaderList(std::string_view aValue) {
  std::vector<std::string> items;
  for (const std::string& item : vrxSplitDelimited(aValue, ',')) {
    const std::string_view trimmed = vrxTrimBlanks(item);
    if (!trimmed.empty()) items.emplace_back(trimmed);
  }
  return items;
}

bool vrxMatchesMask(std::string_view aText, std::string_view aMask) {
  const std::u16string text = vrxUTF8ToUTF16(aText), mask = vrxUTF8ToUTF16(aMask);
  // Greedy matching with one back-tracking point (the last "*"): linear in practice,
  // never exponential, whatever the mask.
  size_t t = 0, m = 0, starMask = std::u16string::npos, starText = 0;
  while (t < text.size()) {
    size_t next;
    if (m < mask.size() && mask[m] == u'*') {
      starMask = ++m;
      starText = t;
    } else if (m < mask.size() && MatchOne(mask, m, text[t], next)) {
      m = next;
      ++t;
    } else if (starMask != std::u16string::npos) {
      m = starMask;
      t = ++starText;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == u'*') ++m;
  return m == mask.size();
}

bool vrxStartsText(std::string_view aText, std::string_view aPrefix) {
  return aText.size() >= aPrefix.size() && SameText(aText.substr(0, aPrefix.size()), aPrefix);
}

std::string vrxGetGETLine(const TvrxHeaderLines& aHeaders) {
  return vrxMatchesMask(Line0(aHeaders), "GET *") ? Line0(aHeaders) : std::string();
}

std::string vrxGetPOSTLine(const TvrxHeaderLines& aHeaders) {
  return vrxMatchesMask(Line0(aHeaders), "POST *") ? Line0(aHeaders) : std::string();
}

std::string vrxGetGETPath(const TvrxHeaderLines& aHeaders) {
  return TargetFrom5th(vrxGetGETLine(aHeaders));
}

std::string vrxGetGETQuery(const TvrxHeaderLines& aHeaders) {
  std::string path = vrxGetGETPath(aHeaders);
  size_t q = path.find('?');
  return q == std::string::npos ? std::string() : Trim(std::string_view(path).substr(q + 1));
}

std::string vrxGetGETDocument(std::string_view aLine) {
  std::string target = TargetFrom5th(aLine);
  size_t slash = target.rfind('/');
  return slash == std::string::npos ? target : target.substr(slash + 1);
}

std::string vrxGetPOSTPath(const TvrxHeaderLines& aHeaders) {
  return TargetFrom5th(vrxGetPOSTLine(aHeaders));
}

std::string vrxGetRequestPath(const TvrxHeaderLines& aHeaders) {
  if (!vrxIsHTTP1Request(aHeaders)) return std::string();
  std::string_view line = Line0(aHeaders);
  size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return std::string();
  size_t http = line.find(" HTTP", blank);
  if (http == std::string_view::npos) return std::string();
  return Trim(line.substr(blank + 1, http > blank ? http - blank - 1 : 0));
}

bool vrxCanonicalDocument(std::string_view aDocument, std::string& aPath) {
  aPath.clear();
  if (aDocument.empty() || aDocument[0] != '/') return false;
  if (aDocument.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) return false;
  std::string path;
  size_t at = 1;
  while (at <= aDocument.size()) {
    size_t end = aDocument.find('/', at);
    if (end == std::string_view::npos) end = aDocument.size();
    const std::string_view segment = aDocument.substr(at, end - at);
    if (segment == "..") return false;
    if (!segment.empty() && segment != ".") (path += '/') += segment;
    at = end + 1;
  }
  // "/a/" and "/a/." name the folder: the slash stays.
  const std::string_view last = aDocument.substr(aDocument.rfind('/') + 1);
  if (last.empty() || last == ".") path += '/';
  aPath = path.empty() ? std::string("/") : path;
  return true;
}

bool vrxIsHTTP1Request(const TvrxHeaderLines& aHeaders) {
  return !aHeaders.empty() && vrxMatchesMask(aHeaders[0], "*HTTP/1.*");
}

bool vrxIsWebSocketUpgrade(const TvrxHeaderLines& aHeaders) {
  if (!vrxIsHTTP1Request(aHeaders) || !vrxMatchesMask(aHeaders[0], "GET *")) return false;
  for (const std::string& line : aHeaders) {
    std::string_view value;
    // RFC 6455 4.2.1: "An |Upgrade| header field containing the value "websocket",
    // treated as an ASCII case-insensitive value"; it may list other protocols too.
    if (FieldValue(line, "Upgrade", value) && vrxHeaderValueHasToken(value, "websocket")) return true;
  }
  return false;
}

bool vrxHasAuthorization(const TvrxHeaderLines& aHeaders) {
  std::string_view value;
  for (const std::string& line : aHeaders)
    if (FieldValue(line, "Authorization", value)) return true;
  return false;
}

bool vrxHasBasicAuthorization(const TvrxHeaderLines& aHeaders) {
  std::string_view credentials;
  return AuthorizationWithScheme(aHeaders, "Basic", credentials);
}

bool vrxIsAuthSessionRequest(const TvrxHeaderLines& aHeaders) {
  return vrxContainsText(vrxGetGETLine(aHeaders), "GET /vrx/req/auth/session/");
}

bool vrxIsAuthURLRequest(const TvrxHeaderLines& aHeaders) {
  return vrxContainsText(vrxGetGETLine(aHeaders), "GET /vrx/auth/url/");
}

bool vrxIsAuthSessionGet(const TvrxHeaderLines& aHeaders) {
  return vrxContainsText(vrxGetGETLine(aHeaders), "GET /vrx/auth/session/");
}

bool vrxIsPolicyFileRequest(const TvrxHeaderLines& aHeaders) {
  return Line0(aHeaders) == "<policy-file-request/>";
}

namespace {

// A media range's parameters (after its first ";") give it a weight of 0: "q=0",
// "q=0.0" ... "q=0.000" (RFC 9110 12.4.2), which marks the type not acceptable.
bool IsWeightZero(std::string_view aParameters) {
  for (const std::string& parameter : vrxSplitDelimited(std::string(aParameters), ';')) {
    const size_t equals = parameter.find('=');
    if (equals == std::string::npos || !SameText(Trim(std::string_view(parameter).substr(0, equals)), "q")) continue;
    const std::string value = Trim(std::string_view(parameter).substr(equals + 1));
    if (value.empty() || value[0] != '0' || value.size() > 5) return false;
    if (value.size() == 1) return true;
    return value[1] == '.' && value.find_first_not_of('0', 2) == std::string::npos;
  }
  return false;
}

}  // namespace

bool vrxIsEventStreamRequest(const TvrxHeaderLines& aHeaders) {
  // RFC 9110 12.5.1: Accept is a comma list of media ranges, each with parameters
  // after ";", and blanks around the value are no part of it ("Accept:text/event-stream",
  // "text/event-stream, */*" are what clients send); a range of weight 0 is one the
  // client does not accept. Field lines end at the head's empty line: a body is data.
  for (size_t i = 1; i < aHeaders.size() && !aHeaders[i].empty(); ++i) {
    const std::string_view line = aHeaders[i];
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !SameText(line.substr(0, colon), "Accept")) continue;
    for (const std::string& range : vrxSplitDelimited(std::string(line.substr(colon + 1)), ',')) {
      const size_t semicolon = range.find(';');
      if (!SameText(Trim(range.substr(0, semicolon)), "text/event-stream")) continue;
      if (semicolon == std::string::npos || !IsWeightZero(std::string_view(range).substr(semicolon + 1))) return true;
    }
  }
  return false;
}

bool vrxIsXHRRequest(const TvrxHeaderLines& aHeaders) {
  return vrxMatchesMask(vrxGetPOSTLine(aHeaders), "POST /vrx/xhr/*");
}

bool vrxIsProtocolPOST(const TvrxHeaderLines& aHeaders) {
  return vrxMatchesMask(vrxGetPOSTLine(aHeaders), "POST /vrx/protocol/*");
}

bool vrxFirstLineMatches(const TvrxHeaderLines& aHeaders, std::string_view aText) {
  if (aHeaders.empty()) return false;
  std::string mask = "*/";
  mask.append(aText).append("*");
  return vrxMatchesMask(aHeaders[0], mask);
}

bool vrxHeaderMatches(const TvrxHeaderLines& aHeaders, std::string_view aPath, std::string_view aMethod) {
  std::string mask = "*";
  mask.append(aMethod).append("*").append(aPath).append("*");
  return AnyLineMatches(aHeaders, mask);
}

std::string vrxGetBasicCredentials(const TvrxHeaderLines& aHeaders) {
  std::string_view credentials;
  if (!AuthorizationWithScheme(aHeaders, "Basic", credentials)) return std::string();
  return vrxDecodeBase64(credentials);
}

std::string vrxGetBearerToken(const TvrxHeaderLines& aHeaders) {
  std::string_view token;
  if (!AuthorizationWithScheme(aHeaders, "Bearer", token)) return std::string();
  return std::string(token);
}

int64_t vrxGetContentLength(const TvrxHeaderLines& aHeaders) {
  for (const std::string& line : aHeaders) {
    std::string_view value;
    if (!FieldValue(line, "Content-Length", value)) continue;
    if (value.empty()) return -1;
    // Only decimal digits make a length: the integer syntax would also take a sign or
    // "$"/"0x" hexadecimal.
    if (value.find_first_not_of("0123456789") != std::string_view::npos)
      throw EConvertError("'" + std::string(value) + "' is not a valid integer value");
    return StrToInt64(value);
  }
  return -1;
}

void vrxQueueMethod(std::function<void()> aMethod) {
  TThread::Queue(std::move(aMethod));
}

void vrxSynchronizeMethod(std::function<void()> aMethod) {
  TThread::Synchronize(std::move(aMethod));
}

}  // namespace vrx
