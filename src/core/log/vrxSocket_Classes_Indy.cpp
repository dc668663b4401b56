#include "core/log/vrxSocket_Classes_Indy.h"

#include "platform/net/HTTPFraming.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <set>
#include <shared_mutex>
#include <vector>

namespace vrx {

// The redaction reads every byte a log writes, so its rules are written to cost little
// per byte on the common unit that holds no secret: each rule finds its candidates with
// searches that compare 16 bytes at a time (FindAnyOf, memchr), and changes the unit in
// place, building a new copy only when it hides something.
namespace {

const char* const EOL = "\r\n";

// Where a value the rules hide ends (see vrxLogEndsValue).
bool IsLineEnd(char c) { return vrxLogEndsValue(c); }

char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; }

bool IsASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

using TBytes16 = unsigned char __attribute__((vector_size(16)));

// The position of the first byte at or after aFrom that is one of aSet (one to four
// bytes), or npos: string_view::find_first_of calls memchr on the set for every byte.
size_t FindAnyOf(std::string_view aText, size_t aFrom, std::string_view aSet) {
  const size_t n = aText.size();
  const char* p = aText.data();
  size_t i = aFrom;
  if (i + 16 <= n) {
    const auto setByte = [&](size_t k) { return (unsigned char)aSet[k < aSet.size() ? k : 0]; };
    const TBytes16 s0 = TBytes16{} + setByte(0), s1 = TBytes16{} + setByte(1), s2 = TBytes16{} + setByte(2),
                   s3 = TBytes16{} + setByte(3);
    for (; i + 16 <= n; i += 16) {
      TBytes16 v;
      std::memcpy(&v, p + i, sizeof v);
      const auto hit = (v == s0) | (v == s1) | (v == s2) | (v == s3);
      uint64_t words[2];
      std::memcpy(words, &hit, sizeof words);
      if (words[0] | words[1]) break;
    }
  }
  for (; i < n; ++i)
    if (aSet.find(p[i]) != std::string_view::npos) return i;
  return std::string_view::npos;
}

// Case-insensitive search from aFrom for the ASCII lower-case aNeedle. Every rule runs
// it over every unit: it looks for the needle's first byte that is no letter (one
// byte to search for, as the case of a letter would make two) with memchr, and
// compares the rest around each.
size_t FindNoCase(std::string_view aText, std::string_view aNeedle, size_t aFrom) {
  if (aNeedle.size() > aText.size()) return std::string_view::npos;
  if (aNeedle.empty()) return aFrom <= aText.size() ? aFrom : std::string_view::npos;
  if (aFrom > aText.size() - aNeedle.size()) return std::string_view::npos;
  const auto matchesAt = [&](size_t i) {
    for (size_t k = 0; k < aNeedle.size(); ++k)
      if (LowerASCII(aText[i + k]) != aNeedle[k]) return false;
    return true;
  };
  const size_t last = aText.size() - aNeedle.size();  // the last start a match can have
  size_t anchor = 0;
  while (anchor < aNeedle.size() && IsASCIILetter(aNeedle[anchor])) ++anchor;
  if (anchor == aNeedle.size()) {
    for (size_t i = aFrom; i <= last; ++i)
      if (matchesAt(i)) return i;
    return std::string_view::npos;
  }
  const char* p = aText.data();
  for (size_t at = aFrom + anchor; at <= last + anchor;) {
    const void* hit = std::memchr(p + at, aNeedle[anchor], last + anchor + 1 - at);
    if (!hit) break;
    const size_t i = size_t(static_cast<const char*>(hit) - p) - anchor;
    if (matchesAt(i)) return i;
    at = i + anchor + 1;
  }
  return std::string_view::npos;
}

// Whether a header name starting at aPos begins a header line: at the start of the
// text or of a line, or right after a log entry's "<stamp>: " prefix.
bool StartsHeaderLine(std::string_view aText, size_t aPos) {
  if (aPos == 0 || aText[aPos - 1] == '\n') return true;
  return aPos >= 2 && aText[aPos - 2] == ':' && aText[aPos - 1] == ' ';
}

// A rule's result: the text it was given with some of its parts replaced. Nothing is
// copied until the first replacement; Finish puts the result in place of the text.
class TRedacted {
public:
  explicit TRedacted(std::string& aText) : FText(aText) {}
  // The text from where the last replacement ended up to aFrom stays; aWith replaces
  // the text from aFrom up to aTo.
  void Replace(size_t aFrom, size_t aTo, std::string_view aWith) {
    if (!FChanged) FOut.reserve(FText.size() + 64);
    FChanged = true;
    FOut.append(FText, FDone, aFrom - FDone).append(aWith);
    FDone = aTo;
  }
  size_t Done() const { return FDone; }
  void Finish() {
    if (!FChanged) return;
    FOut.append(FText, FDone);
    FText.swap(FOut);
  }

private:
  std::string& FText;
  std::string FOut;
  bool FChanged = false;
  size_t FDone = 0;
};

// Replaces the value of every Authorization and Proxy-Authorization line.
void RedactHeaders(std::string& aText) {
  static constexpr std::string_view kName = "authorization:";
  const std::string_view text(aText);
  TRedacted out(aText);
  for (size_t pos = FindNoCase(text, kName, 0); pos != std::string_view::npos;
       pos = FindNoCase(text, kName, std::max(out.Done(), pos + kName.size()))) {
    size_t start = pos;
    if (start >= 6 && FindNoCase(text.substr(start - 6, 6), "proxy-", 0) == 0) start -= 6;
    if (!StartsHeaderLine(text, start)) continue;
    size_t valueStart = pos + kName.size();
    size_t valueEnd = valueStart;
    while (valueEnd < text.size() && !IsLineEnd(text[valueEnd])) ++valueEnd;
    out.Replace(valueStart, valueEnd, " ***");
  }
  out.Finish();
}

// Replaces what follows each authentication path prefix up to the end of the path.
void RedactPaths(std::string& aText) {
  // A fallback stream's id names the stream its posts speak for: whoever reads it
  // could post as the stream's user.
  static constexpr std::array<std::string_view, 4> kPrefixes = {
      "/vrx/req/auth/session/", "/vrx/auth/session/", "/vrx/auth/url/", "/vrx/xhr/"};
  std::string& out = aText;
  for (std::string_view prefix : kPrefixes) {
    for (size_t pos = FindNoCase(out, prefix, 0); pos != std::string_view::npos;
         pos = FindNoCase(out, prefix, pos + prefix.size())) {
      size_t start = pos + prefix.size();
      size_t end = start;
      while (end < out.size() && out[end] != ' ' && out[end] != '?' && out[end] != '#' &&
             !IsLineEnd(out[end]))
        ++end;
      if (end > start) out.replace(start, end - start, "***");
    }
  }
}

// Replaces the watchdog probe's secret path, a request target of "/" and 32
// hexadecimal digits: anyone reading the log could otherwise pass as the probe,
// which skips authentication.
void RedactProbePaths(std::string& aText) {
  static constexpr size_t kDigits = 32;
  std::string& out = aText;
  for (size_t pos = out.find(" /"); pos != std::string::npos; pos = out.find(" /", pos + 2)) {
    const size_t start = pos + 2;
    size_t end = start;
    while (end < out.size() && std::isxdigit((unsigned char)out[end])) ++end;
    if (end - start != kDigits) continue;
    if (end < out.size() && out[end] != ' ' && out[end] != '?' && out[end] != '#' && !IsLineEnd(out[end])) continue;
    out.replace(start, kDigits, "***");
  }
}

std::string LowerCaseASCII(std::string_view aText) {
  std::string lower(aText);
  for (char& c : lower) c = char(std::tolower((unsigned char)c));
  return lower;
}

// The exact names (lower case) that services add beside the words below.
struct TSecretNames {
  std::shared_mutex Lock;
  std::set<std::string, std::less<>> Names;
  std::vector<TvrxLogRedactor> Redactors;
  // The words the service rules look for in plain text (lower case), and whether a
  // rule was added without saying (it may look for any word).
  std::set<std::string, std::less<>> RedactorWords;
  bool RedactorWordsUnknown = false;
};

// The words a credential's name holds (any case), and the exact names beside them.
constexpr std::array<std::string_view, 7> kSecretWords = {"key",      "sign",  "secret",  "passphrase",
                                                          "password", "token", "verifier"};
constexpr std::array<std::string_view, 2> kSecretExactNames = {"cookie", "set-cookie"};
// Query and form parameters are also secret under the OAuth 2 names whose values
// let anyone who reads them finish an authorization: the code and the state of a
// redirect or token request.
constexpr std::array<std::string_view, 2> kSecretParameterNames = {"code", "state"};
constexpr std::string_view kAuthorization = "authorization", kProxyPrefix = "proxy-";
constexpr std::array<std::string_view, 2> kChallengeFieldNames = {"www-authenticate", "proxy-authenticate"};

TSecretNames& SecretNames() {
  static TSecretNames names;
  return names;
}

// Names of headers, query parameters and JSON members that carry credentials: API
// keys, signatures, pass phrases, passwords and tokens of the service clients, and
// the names the services added.
bool IsSecretName(std::string_view aName) {
  const std::string lower = LowerCaseASCII(aName);
  // The WebSocket handshake key is a nonce, not a credential.
  if (lower.rfind("sec-websocket-", 0) == 0) return false;
  // The scheme word of an OAuth 2 token answer ("Bearer") and its hint: no secret.
  if (lower.rfind("token_type", 0) == 0) return false;
  for (std::string_view word : kSecretWords)
    if (lower.find(word) != std::string::npos) return true;
  // Cookies carry sessions (a hub's, a sign-in's) as good as a password.
  for (std::string_view name : kSecretExactNames)
    if (lower == name) return true;
  TSecretNames& names = SecretNames();
  std::shared_lock lock(names.Lock);
  return names.Names.count(lower) > 0;
}

bool IsSecretParameterName(std::string_view aName) {
  return IsSecretName(aName) ||
         std::find(kSecretParameterNames.begin(), kSecretParameterNames.end(), aName) != kSecretParameterNames.end();
}

bool IsNameChar(char c) {
  return std::isalnum((unsigned char)c) || c == '-' || c == '_' || c == '.';
}

// Replaces the values of header lines with a credential name.
void RedactSecretHeaders(std::string& aText) {
  const std::string_view text(aText);
  TRedacted out(aText);
  for (size_t start = 0; start < text.size();) {
    size_t end = start;
    while (end < text.size() && IsNameChar(text[end])) ++end;
    if (end > start && end < text.size() && text[end] == ':' && IsSecretName(text.substr(start, end - start))) {
      size_t valueEnd = end + 1;
      while (valueEnd < text.size() && !IsLineEnd(text[valueEnd])) ++valueEnd;
      out.Replace(end + 1, valueEnd, " ***");
    }
    const size_t next = text.find('\n', start);
    if (next == std::string_view::npos) break;
    start = next + 1;
  }
  out.Finish();
}

// Replaces the values of query and form parameters with a credential name: a
// parameter begins after "?" or "&", or at the start of a line (the first field of a
// form body).
void RedactSecretQueryValues(std::string& aText) {
  static constexpr std::string_view kStarts = "?&\n";
  const std::string_view text(aText);
  TRedacted out(aText);
  for (size_t pos = FindAnyOf(text, 0, kStarts); pos != std::string_view::npos;
       pos = FindAnyOf(text, pos + 1, kStarts)) {
    size_t eq = pos + 1;
    while (eq < text.size() && IsNameChar(text[eq])) ++eq;
    if (eq == pos + 1 || eq >= text.size() || text[eq] != '=' ||
        !IsSecretParameterName(text.substr(pos + 1, eq - pos - 1)))
      continue;
    size_t end = eq + 1;
    while (end < text.size() && text[end] != '&' && text[end] != '#' && text[end] != ' ' && !IsLineEnd(text[end]))
      ++end;
    if (end == eq + 1) continue;
    out.Replace(eq + 1, end, "***");
    pos = end - 1;
  }
  out.Finish();
}

// The end of a JSON string value whose opening quote (aQuote) ends before aFrom: the
// position of its closing quote, or of the line end or text end that cuts it short.
// aQuote is '"' for a member of the text itself and '\\"' for one of JSON carried in a
// JSON string, where an escaped character of the inner text is a backslash pair
// followed by the character's own (escaped) form. Values can be long (a whole body of
// one string): the bytes between a quote, a backslash and a line end are skipped 16 at
// a time.
size_t JSONValueEnd(std::string_view aText, size_t aFrom, std::string_view aQuote) {
  const std::string_view stops = aQuote.size() == 1 ? std::string_view("\"\\\r\n") : std::string_view("\\\r\n");
  size_t end = aFrom;
  while (end < aText.size()) {
    end = FindAnyOf(aText, end, stops);
    if (end == std::string_view::npos) return aText.size();
    if (aText.compare(end, aQuote.size(), aQuote) == 0 || IsLineEnd(aText[end])) break;
    // A backslash.
    if (aQuote.size() == 1)
      end += 2;
    else if (aText.compare(end, 2, "\\\\") == 0)
      end += end + 2 < aText.size() && aText[end + 2] == '\\' ? 4 : 3;
    else
      end += 2;
  }
  return std::min(end, aText.size());
}

// Replaces the string values of JSON members with a credential name
// ("access_token": "..." in a token answer), quoted by aQuote (see JSONValueEnd).
void RedactSecretJSONMembersQuoted(std::string& aTextIn, std::string_view aQuote) {
  const std::string_view aText(aTextIn);
  TRedacted out(aTextIn);
  const size_t q = aQuote.size();
  auto skipBlanks = [&](size_t i) {
    while (i < aText.size() && (aText[i] == ' ' || aText[i] == '\t')) ++i;
    return i;
  };
  for (size_t open = aText.find(aQuote); open != std::string_view::npos;) {
    const size_t close = aText.find(aQuote, open + q);
    if (close == std::string_view::npos) break;
    const size_t colon = skipBlanks(close + q);
    if (colon >= aText.size() || aText[colon] != ':') {
      open = close;
      continue;
    }
    const size_t valueStart = skipBlanks(colon + 1);
    if (aText.compare(valueStart, q, aQuote) != 0) {
      open = aText.find(aQuote, colon);
      continue;
    }
    const size_t valueEnd = JSONValueEnd(aText, valueStart + q, aQuote);
    if (IsSecretName(aText.substr(open + q, close - open - q)) && valueEnd > valueStart + q)
      out.Replace(valueStart + q, valueEnd, "***");
    if (valueEnd >= aText.size()) break;
    open = aText.find(aQuote, valueEnd + q);
  }
  out.Finish();
}

// The members of the text, then those of JSON carried in its strings (a subscription
// identifier that is itself a JSON text).
void RedactSecretJSONMembers(std::string& aText) {
  RedactSecretJSONMembersQuoted(aText, "\"");
  RedactSecretJSONMembersQuoted(aText, "\\\"");
}

// The end of the JSON array or object that opens at aOpen ('[' or '{'): the position
// after its closing bracket, or npos when the text ends first. Strings are skipped
// whole.
size_t JSONArrayEnd(std::string_view aText, size_t aOpen) {
  int depth = 0;
  for (size_t i = aOpen; i < aText.size(); ++i) {
    const char c = aText[i];
    if (c == '"') {
      i = JSONValueEnd(aText, i + 1, "\"");
      if (i >= aText.size()) return std::string_view::npos;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if ((c == ']' || c == '}') && --depth == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// Where the value begins of the member whose quoted name (aNameSize bytes) starts at
// aName; false when no colon and value follow the name.
bool ReadMemberStart(std::string_view aText, size_t aName, size_t aNameSize, size_t& aValue) {
  size_t i = aName + aNameSize;
  while (i < aText.size() && (aText[i] == ' ' || aText[i] == '\t')) ++i;
  if (i >= aText.size() || aText[i] != ':') return false;
  ++i;
  while (i < aText.size() && (aText[i] == ' ' || aText[i] == '\t')) ++i;
  aValue = i;
  return i < aText.size();
}

// An authentication request sent as an operation with an argument array
// ({"op": "auth", "args": [key, expires, signature]}): the key and signature carry no
// member name, so the whole array of an operation whose name holds "auth" becomes
// ["***"]. (A login whose arguments are objects keeps them: their members are named.)
void RedactAuthArguments(std::string& aText) {
  static constexpr std::string_view kOp = "\"op\"", kArgs = "\"args\"";
  std::string& out = aText;
  for (size_t op = FindNoCase(out, kOp, 0); op != std::string::npos; op = FindNoCase(out, kOp, op + kOp.size())) {
    size_t value = 0;
    if (!ReadMemberStart(out, op, kOp.size(), value) || out[value] != '"') continue;
    const size_t valueEnd = JSONValueEnd(out, value + 1, "\"");
    const std::string name = LowerCaseASCII(std::string_view(out).substr(value + 1, valueEnd - value - 1));
    if (name.find("auth") == std::string::npos) continue;
    // Its object's arguments, before or after the operation.
    const size_t objectStart = out.rfind('{', op);
    for (size_t args = FindNoCase(out, kArgs, objectStart == std::string::npos ? 0 : objectStart);
         args != std::string::npos; args = FindNoCase(out, kArgs, args + kArgs.size())) {
      size_t open = 0;
      if (!ReadMemberStart(out, args, kArgs.size(), open) || out[open] != '[') continue;
      const size_t end = JSONArrayEnd(out, open);
      out.replace(open, end == std::string::npos ? std::string::npos : end - open, "[\"***\"]");
      break;
    }
  }
}

// Whether a field's value is hidden: the Authorization fields, and those with a
// credential name.
bool IsSecretFieldName(std::string_view aName) {
  if (aName.size() >= kProxyPrefix.size() && SameText(aName.substr(0, kProxyPrefix.size()), kProxyPrefix))
    aName.remove_prefix(kProxyPrefix.size());
  return SameText(aName, kAuthorization) || IsSecretName(aName);
}

// The rules above in turn over aText, which starts with a line end (see
// vrxRedactLogSecrets). None of them changes the text before the first name or
// value it hides.
void RedactByNames(std::string& aText) {
  RedactHeaders(aText);
  RedactPaths(aText);
  RedactProbePaths(aText);
  RedactSecretHeaders(aText);
  RedactSecretQueryValues(aText);
  RedactSecretJSONMembers(aText);
  RedactAuthArguments(aText);
  detail::RedactLogShapes(aText);
}

bool HasServiceRedactors() {
  TSecretNames& names = SecretNames();
  std::shared_lock lock(names.Lock);
  return !names.Redactors.empty();
}

// Every rule: those above, then those the services added.
void RedactAll(std::string& aText) {
  RedactByNames(aText);
  TSecretNames& names = SecretNames();
  std::shared_lock lock(names.Lock);
  for (TvrxLogRedactor redactor : names.Redactors) aText = redactor(aText);
}

// Whether the rules above find nothing in an entry's label and text, nor anything
// that changes what they find after it: a word and a blank ("Recv "), then a time
// stamp or nothing, then ":".
bool IsPlainEntryPrefix(std::string_view aLabel, std::string_view aText) {
  if (aLabel.empty() || aLabel.back() != ' ') return false;
  for (size_t i = 0; i + 1 < aLabel.size(); ++i)
    if (!IsASCIILetter(aLabel[i])) return false;
  for (char c : aText)
    if (!((c >= '0' && c <= '9') || c == '-' || c == ':' || c == ' ')) return false;
  return true;
}

// The label a decoded log puts before a message ("[text] ", "[binary, 2 messages] "):
// no data. What follows it starts a line and a field for the rules, as a unit does: a
// message may begin with a field line or a form ("password=..."), which a rule sees
// only at a line's start.
size_t DecodedLabelSize(std::string_view aData) {
  static constexpr std::string_view kKinds[] = {"text", "binary", "continuation", "ping", "pong", "close"};
  if (aData.empty() || aData[0] != '[') return 0;
  for (std::string_view kind : kKinds) {
    if (aData.substr(1, kind.size()) != kind) continue;
    size_t at = 1 + kind.size();
    if (aData.substr(at, 2) == ", ") {
      size_t end = at + 2;
      while (end < aData.size() && end - at < 22 && aData[end] >= '0' && aData[end] <= '9') ++end;
      if (end == at + 2 || aData.substr(end, 9) != " messages") return 0;
      at = end + 9;
    }
    return aData.substr(at, 2) == "] " ? at + 2 : 0;
  }
  return 0;
}

}  // namespace

namespace detail {

namespace {

bool IsFieldBlank(char c) { return c == ' ' || c == '\t'; }

bool IsJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Replaces aText[aFrom, aTo) with "***" unless it is empty or "***" already.
void HideRange(TRedacted& aOut, std::string_view aText, size_t aFrom, size_t aTo) {
  if (aTo <= aFrom || aFrom < aOut.Done() || aText.substr(aFrom, aTo - aFrom) == "***") return;
  aOut.Replace(aFrom, aTo, "***");
}

// Whether an auth-parameter of a challenge is known to carry no credential.
bool IsPlainChallengeParameter(std::string_view aName) {
  static constexpr std::string_view kPlain[] = {"realm",  "scope",     "error",     "error_description", "error_uri",
                                                "charset", "algorithm", "qop",      "stale",             "domain"};
  return std::any_of(std::begin(kPlain), std::end(kPlain), [&](std::string_view aPlain) { return SameText(aName, aPlain); });
}

// A character of a token or of a token68 (RFC 9110 11.2).
bool IsChallengeWordChar(char c) {
  return std::isalnum((unsigned char)c) || std::string_view("!#$%&'*+-.^_`|~/").find(c) != std::string_view::npos;
}

// The challenges of a WWW-Authenticate or Proxy-Authenticate value in aText[aFrom,
// aTo): a scheme, then a token68 or auth-parameters. A server may hand a credential in
// either (a token, a session, a GSSAPI answer), so every value is hidden but those of
// the parameters known to carry none (realm, scope, error, ...); what does not read as
// a challenge (a quoted string out of place) is hidden too.
void RedactChallenges(TRedacted& aOut, std::string_view aText, size_t aFrom, size_t aTo) {
  const auto blanks = [&](size_t i) {
    while (i < aTo && IsFieldBlank(aText[i])) ++i;
    return i;
  };
  // The end of a quoted string whose opening quote is at aOpen: after its closing quote.
  const auto quoted = [&](size_t aOpen) {
    size_t i = aOpen + 1;
    while (i < aTo && aText[i] != '"') i += aText[i] == '\\' ? 2 : 1;
    return std::min(i, aTo);
  };
  bool afterScheme = false;  // a scheme was read, and nothing of its challenge yet
  for (size_t i = blanks(aFrom); i < aTo; i = blanks(i)) {
    const char c = aText[i];
    if (c == ',') {
      afterScheme = false;
      ++i;
      continue;
    }
    if (c == '"') {
      const size_t close = quoted(i);
      HideRange(aOut, aText, i + 1, close);
      i = close + 1;
      continue;
    }
    size_t end = i;
    while (end < aTo && IsChallengeWordChar(aText[end])) ++end;
    if (end == i) {
      ++i;
      continue;
    }
    const size_t eq = blanks(end);
    const size_t value = eq < aTo && aText[eq] == '=' ? blanks(eq + 1) : aTo;
    if (eq < aTo && aText[eq] == '=' && value < aTo && aText[value] != '=' && aText[value] != ',') {
      // An auth-parameter: a token or a quoted string.
      const bool plain = IsPlainChallengeParameter(aText.substr(i, end - i));
      size_t valueEnd = value;
      if (aText[value] == '"') {
        valueEnd = quoted(value);
        if (!plain) HideRange(aOut, aText, value + 1, valueEnd);
        ++valueEnd;
      } else {
        while (valueEnd < aTo && IsChallengeWordChar(aText[valueEnd])) ++valueEnd;
        if (!plain) HideRange(aOut, aText, value, valueEnd);
      }
      afterScheme = false;
      i = valueEnd;
    } else if (const bool padded = eq < aTo && aText[eq] == '='; afterScheme || padded) {
      // A token68, with its padding.
      size_t padding = eq;
      while (padding < aTo && (aText[padding] == '=' || IsFieldBlank(aText[padding]))) ++padding;
      HideRange(aOut, aText, i, padded ? padding : end);
      afterScheme = false;
      i = padded ? padding : end;
    } else {
      afterScheme = true;
      i = end;
    }
  }
}

bool IsChallengeFieldName(std::string_view aName) {
  return SameText(aName, kChallengeFieldNames[0]) || SameText(aName, kChallengeFieldNames[1]);
}

// Field lines as every HTTP reader reads them (platform/net/HTTPFraming.h), and as
// the readers that differ might: a line ends at a LF, and also at a bare CR or a NUL
// (a reader that takes those for line ends sees a field there); a name is what stands
// before the colon without the blanks around it ("Authorization :"); a line that
// begins with a blank continues the field before it (obs-fold, RFC 9112 5.2), which
// the answer reader joins to that value. A continuation of no hidden field is still
// read as a field of its own: a reader that skips the blank sees one. The challenges
// of WWW-Authenticate and Proxy-Authenticate keep what carries no credential.
void RedactFieldLines(std::string& aText) {
  const std::string_view text(aText);
  TRedacted out(aText);
  bool secret = false;     // the field line before is one whose value is hidden
  bool challenge = false;  // the field line before holds challenges
  for (size_t start = 0; start <= text.size();) {
    size_t end = FindAnyOf(text, start, kLogLineEnds);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    size_t lineStart = start;
    const bool continuation = !line.empty() && IsFieldBlank(line.front());
    if (continuation && secret) {
      const size_t value = line.find_first_not_of(" \t");
      if (value != std::string_view::npos) HideRange(out, text, start + value, end);
    } else if (continuation && challenge) {
      RedactChallenges(out, text, start, end);
    } else {
      if (continuation) {
        const size_t first = line.find_first_not_of(" \t");
        lineStart += first == std::string_view::npos ? line.size() : first;
        line = text.substr(lineStart, end - lineStart);
      }
      const THTTPFieldParts parts = HTTPReadFieldLine(line);
      bool name = !parts.Name.empty() && parts.Kind != THTTPFieldLine::NoColon;
      for (size_t i = 0; name && i < parts.Name.size(); ++i) name = IsHTTPTokenChar(parts.Name[i]);
      secret = name && IsSecretFieldName(parts.Name);
      challenge = name && !secret && IsChallengeFieldName(parts.Name);
      if (secret || challenge) {
        size_t value = lineStart + line.find(':') + 1;
        while (value < end && IsFieldBlank(text[value])) ++value;
        if (secret) HideRange(out, text, value, end);
        else RedactChallenges(out, text, value, end);
      }
      // An empty line ends a head: what follows continues no field.
      if (line.empty()) secret = challenge = false;
    }
    if (end >= text.size()) break;
    // CR LF is one line end.
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  out.Finish();
}

// User information in a URL ("http://user:password@host/"), in a request target or
// anywhere else: after any run of two or more slashes or backslashes, as URL readers
// take them ("//user:password@host" with no scheme, "http:\\user:password@host", "\/\/"
// in a JSON string).
void RedactURLUserInfo(std::string& aText) {
  const std::string_view text(aText);
  TRedacted out(aText);
  const auto slash = [&](size_t i) { return i < text.size() && (text[i] == '/' || text[i] == '\\'); };
  for (size_t pos = FindAnyOf(text, 0, "/\\"); pos != std::string_view::npos; pos = FindAnyOf(text, pos, "/\\")) {
    size_t start = pos;
    while (slash(start)) ++start;
    const size_t run = start - pos;
    pos = start;
    if (run < 2) continue;
    size_t end = start;
    while (end < text.size() && std::string_view("/?#@ \t\r\n\"'<>").find(text[end]) == std::string_view::npos) ++end;
    if (end < text.size() && text[end] == '@') HideRange(out, text, start, end);
  }
  out.Finish();
}

// The characters a JSON string's text stands for (ASCII escapes decoded; others as
// '?'), for comparing names.
std::string DecodeJSONName(std::string_view aText) {
  std::string out;
  for (size_t i = 0; i < aText.size(); ++i) {
    if (aText[i] != '\\' || i + 1 >= aText.size()) {
      out += aText[i];
      continue;
    }
    const char c = aText[++i];
    if (c == 'u' && i + 4 < aText.size()) {
      unsigned value = 0;
      bool hex = true;
      for (size_t k = 1; k <= 4; ++k) {
        const char d = aText[i + k];
        hex = hex && std::isxdigit((unsigned char)d);
        value = value * 16 + unsigned(std::isdigit((unsigned char)d) ? d - '0' : (std::tolower((unsigned char)d) - 'a' + 10));
      }
      if (hex) {
        out += value < 0x80 ? char(value) : '?';
        i += 4;
        continue;
      }
    }
    out += c;
  }
  return out;
}

// The end of the JSON value that starts at aFrom, an array, object or scalar (no
// string); the text's end for one it cuts short. Strings inside are skipped whole.
size_t JSONValueAfter(std::string_view aText, size_t aFrom) {
  if (aText[aFrom] != '[' && aText[aFrom] != '{') {
    size_t end = aFrom;
    while (end < aText.size() && !IsJSONSpace(aText[end]) && std::string_view(",}]").find(aText[end]) == std::string_view::npos)
      ++end;
    return end;
  }
  return std::min(JSONArrayEnd(aText, aFrom), aText.size());
}

// JSON members read as JSON: the name with its escapes decoded ("passw\u006frd"), any
// whitespace around the colon, line ends included, and every kind of value under a
// credential name (a string's text, a number, an array or object whole).
void RedactJSONMembers(std::string& aText) {
  const std::string_view text(aText);
  TRedacted out(aText);
  for (size_t open = text.find('"'); open != std::string_view::npos;) {
    const size_t close = JSONValueEnd(text, open + 1, "\"");
    if (close >= text.size() || text[close] != '"') {
      // A string a line end cuts short: no name; the next string starts after it.
      open = close >= text.size() ? std::string_view::npos : text.find('"', close);
      continue;
    }
    size_t colon = close + 1;
    while (colon < text.size() && IsJSONSpace(text[colon])) ++colon;
    if (colon >= text.size() || text[colon] != ':' ||
        !IsSecretName(DecodeJSONName(text.substr(open + 1, close - open - 1)))) {
      open = text.find('"', close + 1);
      continue;
    }
    size_t value = colon + 1;
    while (value < text.size() && IsJSONSpace(text[value])) ++value;
    if (value >= text.size()) break;
    size_t end = value;
    if (text[value] == '"') {
      // The string's text, up to its closing quote or the line end that cuts it short.
      const size_t close = JSONValueEnd(text, value + 1, "\"");
      HideRange(out, text, value + 1, close);
      end = close < text.size() && text[close] == '"' ? close + 1 : close;
    } else {
      end = JSONValueAfter(text, value);
      // null, true and false carry nothing.
      const std::string_view scalar = text.substr(value, end - value);
      if (end > value && scalar != "null" && scalar != "true" && scalar != "false" && value >= out.Done())
        out.Replace(value, end, "\"***\"");
    }
    open = end >= text.size() ? std::string_view::npos : text.find('"', end);
  }
  out.Finish();
}

// The characters a form or query name stands for: '+' a blank, %XX the byte.
std::string DecodeFormName(std::string_view aText) {
  std::string out;
  for (size_t i = 0; i < aText.size(); ++i) {
    if (aText[i] == '+') {
      out += ' ';
    } else if (aText[i] == '%' && i + 2 < aText.size() && std::isxdigit((unsigned char)aText[i + 1]) &&
               std::isxdigit((unsigned char)aText[i + 2])) {
      out += char(std::stoi(std::string(aText.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += aText[i];
    }
  }
  return out;
}

// Form and query parameters read as forms: separated by '&' or ';', names decoded
// ("access%5Ftoken", "access+token").
void RedactFormParameters(std::string& aText) {
  static constexpr std::string_view kNameStops = "&;?#= \t\r\n\"{}[]:,";
  const std::string_view text(aText);
  TRedacted out(aText);
  for (size_t eq = text.find('='); eq != std::string_view::npos; eq = text.find('=', eq + 1)) {
    size_t name = eq;
    while (name > 0 && kNameStops.find(text[name - 1]) == std::string_view::npos) --name;
    if (name == eq) continue;
    // A parameter starts a text or line, or follows a separator.
    if (name > 0 && std::string_view("&;?\r\n").find(text[name - 1]) == std::string_view::npos &&
        !(text[name - 1] == ' ' && name >= 2 && text[name - 2] == ';'))
      continue;
    const std::string decoded = DecodeFormName(text.substr(name, eq - name));
    // IsSecretName reads any case itself, but "code" and "state" are compared as
    // written: the lower-case name covers both.
    if (!IsSecretParameterName(LowerCaseASCII(decoded))) continue;
    // The value runs where the server's form reader runs it: to the next '&' or the
    // line's end, '#', ';' and blanks included, but for the blank that ends a request
    // target ("GET /?token=t HTTP/1.1").
    size_t end = eq + 1;
    while (end < text.size() && text[end] != '&' && !IsLineEnd(text[end]) &&
           !(text[end] == ' ' && text.compare(end + 1, 5, "HTTP/") == 0))
      ++end;
    HideRange(out, text, eq + 1, end);
  }
  out.Finish();
}

}  // namespace

void RedactLogShapes(std::string& aText) {
  RedactFieldLines(aText);
  RedactURLUserInfo(aText);
  RedactJSONMembers(aText);
  RedactFormParameters(aText);
}

}  // namespace detail

void vrxAddLogSecretNames(std::initializer_list<std::string_view> aNames) {
  TSecretNames& names = SecretNames();
  std::unique_lock lock(names.Lock);
  for (std::string_view name : aNames)
    if (!name.empty()) names.Names.insert(LowerCaseASCII(name));
}

void vrxAddLogRedactor(TvrxLogRedactor aRedactor) {
  TSecretNames& names = SecretNames();
  std::unique_lock lock(names.Lock);
  if (aRedactor && std::find(names.Redactors.begin(), names.Redactors.end(), aRedactor) == names.Redactors.end()) {
    names.Redactors.push_back(aRedactor);
    names.RedactorWordsUnknown = true;
  }
}

void vrxAddLogRedactor(TvrxLogRedactor aRedactor, std::initializer_list<std::string_view> aWords) {
  TSecretNames& names = SecretNames();
  std::unique_lock lock(names.Lock);
  for (std::string_view word : aWords)
    if (!word.empty()) names.RedactorWords.insert(LowerCaseASCII(word));
  if (aRedactor && std::find(names.Redactors.begin(), names.Redactors.end(), aRedactor) == names.Redactors.end())
    names.Redactors.push_back(aRedactor);
}

bool vrxLogNameMayGoOn(std::string_view aRun) {
  if (aRun.empty()) return false;
  // Too long to check cheaply, or encoded: a form name is read decoded ("pass%77ord").
  if (aRun.size() > kMaxLogNameRunBytes || aRun.find_first_of("%+") != std::string_view::npos) return true;
  const std::string run = LowerCaseASCII(aRun);
  // A word the rules look for anywhere in a name: held whole in the run (the value
  // may follow), or begun at its end.
  const auto holdsOrBegins = [&](std::string_view aWord) {
    if (run.find(aWord) != std::string::npos) return true;
    for (size_t k = std::min(run.size(), aWord.size() - 1); k > 0; --k)
      if (run.compare(run.size() - k, k, aWord, 0, k) == 0) return true;
    return false;
  };
  // An exact name: the run is its first part (or all of it). "proxy-" goes before
  // any field name.
  std::string_view name(run);
  if (name.size() <= kProxyPrefix.size() && kProxyPrefix.substr(0, name.size()) == name) return true;
  if (name.substr(0, kProxyPrefix.size()) == kProxyPrefix) name.remove_prefix(kProxyPrefix.size());
  const auto begins = [&](std::string_view aName) {
    return aName.size() >= name.size() && aName.compare(0, name.size(), name) == 0;
  };
  // "auth": an operation's name ("op": "auth"), Authorization, the challenges.
  if (holdsOrBegins("auth")) return true;
  for (std::string_view word : kSecretWords)
    if (holdsOrBegins(word)) return true;
  for (const auto& list : {kSecretExactNames, kSecretParameterNames, kChallengeFieldNames})
    for (std::string_view exact : list)
      if (begins(exact)) return true;
  if (begins(kAuthorization)) return true;
  TSecretNames& names = SecretNames();
  std::shared_lock lock(names.Lock);
  if (names.RedactorWordsUnknown) return true;
  for (const std::string& word : names.RedactorWords)
    if (holdsOrBegins(word)) return true;
  for (const std::string& exact : names.Names)
    if (begins(exact)) return true;
  return false;
}

std::string vrxRedactLogSecrets(std::string_view aText) {
  // The text starts a line and a field (a unit's first header or form parameter): a
  // line end in front lets every rule see that; it goes again at the end.
  std::string text;
  text.reserve(aText.size() + 1);
  text += '\n';
  text.append(aText);
  RedactAll(text);
  if (!text.empty() && text.front() == '\n') text.erase(0, 1);
  return text;
}
void vrxForEachLogJSONObject(std::string_view aText, const std::function<void(size_t, size_t)>& aObject) {
  for (size_t open = aText.find('{'); open != std::string_view::npos;) {
    const size_t end = JSONArrayEnd(aText, open);
    const size_t size = end == std::string_view::npos ? aText.size() - open : end - open;
    aObject(open, size);
    if (end == std::string_view::npos) return;
    open = aText.find('{', end);
  }
}

void TvrxIdLogFileBase::Connect() {
  // A message a connection that ended without its end left open goes out first.
  FlushMessages();
  {
    std::lock_guard lock(FRecvLock);
    FRecvUnits.Reset();
  }
  {
    std::lock_guard lock(FSendLock);
    FSendUnits.Reset();
  }
  TIdLogFile::Connect();
}

void TvrxIdLogFileBase::Disconnect() {
  std::vector<std::string> sent, received;
  {
    std::lock_guard lock(FSendLock);
    sent = FSendUnits.Finish();
  }
  {
    std::lock_guard lock(FRecvLock);
    received = FRecvUnits.Finish();
  }
  if (Active()) {
    LogUnits(sent, true);
    LogUnits(received, false);
  }
  FlushMessages();
  // The values the connection added go with it.
  ReleaseSecrets();
  TIdLogFile::Disconnect();
}

TvrxIdLogFileBase::~TvrxIdLogFileBase() {
  FlushMessages(true);
  ReleaseSecrets();
}

void TvrxIdLogFileBase::AddSecret(std::string_view aValue, std::string_view aName) {
  std::lock_guard lock(FSecretsLock);
  if (FOwnSecretsSet && FOwnSecretsSet != FSecrets) {
    for (const auto& [value, name] : FOwnSecrets) FOwnSecretsSet->Remove(value, name);
    FOwnSecrets.clear();
  }
  FOwnSecretsSet = FSecrets;
  FSecrets->Add(aValue, aName);
  FOwnSecrets.emplace_back(aValue, aName);
}

void TvrxIdLogFileBase::ReleaseSecrets() {
  std::lock_guard lock(FSecretsLock);
  if (FOwnSecretsSet)
    for (const auto& [value, name] : FOwnSecrets) FOwnSecretsSet->Remove(value, name);
  FOwnSecrets.clear();
  FOwnSecretsSet.reset();
}

void TvrxIdLogFileBase::FlushMessages(bool aQuiet) {
  const std::shared_ptr<TvrxLogSecrets> secrets = Secrets();
  std::vector<std::string> sent, received;
  {
    std::lock_guard lock(FSendLock);
    sent = FSendMessages.Finish(secrets.get());
  }
  {
    std::lock_guard lock(FRecvLock);
    received = FRecvMessages.Finish(secrets.get());
  }
  if (!Active() || (sent.empty() && received.empty())) return;
  try {
    for (const std::string& entry : sent) LogSendDecodedString(entry);
    for (const std::string& entry : received) LogRecvDecodedString(entry);
  } catch (...) {
    if (!aQuiet) throw;
  }
}

void TvrxIdLogFileBase::SetActive(bool aValue) {
  if (!aValue && Active()) FlushMessages();
  TIdLogFile::SetActive(aValue);
}

void TvrxIdLogFileBase::LogRecvDecodedMessage(const TvrxLogMessage& aMessage) {
  if (!Active()) return;
  const std::shared_ptr<TvrxLogSecrets> secrets = Secrets();
  std::vector<std::string> entries;
  {
    std::lock_guard lock(FRecvLock);
    entries = FRecvMessages.Add(aMessage, secrets.get());
  }
  for (const std::string& entry : entries) LogRecvDecodedString(entry);
}

void TvrxIdLogFileBase::LogSendDecodedMessage(const TvrxLogMessage& aMessage) {
  if (!Active()) return;
  const std::shared_ptr<TvrxLogSecrets> secrets = Secrets();
  std::vector<std::string> entries;
  {
    std::lock_guard lock(FSendLock);
    entries = FSendMessages.Add(aMessage, secrets.get());
  }
  for (const std::string& entry : entries) LogSendDecodedString(entry);
}

void TvrxIdLogFileBase::LogSendDecodedPart(std::string_view aLabel, std::string_view aPart, bool aFirst,
                                           bool aLast) {
  if (!Active()) return;
  const std::shared_ptr<TvrxLogSecrets> secrets = Secrets();
  std::vector<std::string> entries;
  {
    std::lock_guard lock(FSendLock);
    FSendMessages.AddPart(aLabel, aPart, aFirst, aLast, secrets.get(), entries);
  }
  for (const std::string& entry : entries) LogSendDecodedString(entry);
}

void TvrxIdLogFileBase::LogRecvDecodedPart(std::string_view aLabel, std::string_view aPart, bool aFirst,
                                           bool aLast) {
  if (!Active()) return;
  const std::shared_ptr<TvrxLogSecrets> secrets = Secrets();
  std::vector<std::string> entries;
  {
    std::lock_guard lock(FRecvLock);
    FRecvMessages.AddPart(aLabel, aPart, aFirst, aLast, secrets.get(), entries);
  }
  for (const std::string& entry : entries) LogRecvDecodedString(entry);
}

void TvrxIdLogFileBase::ExpectAnswers(std::mutex& aLock, TvrxLogUnitReader& aReader,
                                      const std::vector<std::string>& aRequests) {
  if (aRequests.empty()) return;
  std::lock_guard lock(aLock);
  for (const std::string& method : aRequests) aReader.ExpectAnswerTo(method);
}

void TvrxIdLogFileBase::Receive(std::string& aBuffer) {
  if (!Active()) return;
  std::vector<std::string> units, requests;
  {
    std::lock_guard lock(FRecvLock);
    units = FRecvUnits.Feed(aBuffer);
    requests = FRecvUnits.TakeRequests();
  }
  ExpectAnswers(FSendLock, FSendUnits, requests);
  LogUnits(units, false);
}

namespace log_batch {
// The entries that LogWriteString gathers on this thread for one log, instead of
// writing each (see LogUnits).
struct TvrxLogBatch {
  const TvrxIdLogFileBase* Log = nullptr;
  std::string Text;
};
thread_local TvrxLogBatch* tLogBatch = nullptr;
}  // namespace log_batch
using log_batch::tLogBatch;
using log_batch::TvrxLogBatch;

// The units of one read go out in one write, under one time stamp: an event stream's
// read may hold many small units, and a write costs far more than an entry.
void TvrxIdLogFileBase::LogUnits(const std::vector<std::string>& aUnits, bool aSent) {
  if (aUnits.empty()) return;
  const std::string stamp = LogTime ? LogTimeStamp() : std::string();
  auto log = [&](const std::string& aUnit) { aSent ? LogSentData(stamp, aUnit) : LogReceivedData(stamp, aUnit); };
  if (aUnits.size() == 1) return log(aUnits.front());
  TvrxLogBatch batch{this, {}};
  {
    struct TGather {
      explicit TGather(TvrxLogBatch* aBatch) { tLogBatch = aBatch; }
      ~TGather() { tLogBatch = nullptr; }
    } gather(&batch);
    for (const std::string& unit : aUnits) log(unit);
  }
  if (!batch.Text.empty()) LogWriteString(batch.Text);
}

void TvrxIdLogFileBase::Send(std::string& aBuffer) {
  if (!Active()) return;
  std::vector<std::string> units, requests;
  {
    std::lock_guard lock(FSendLock);
    units = FSendUnits.Feed(aBuffer);
    requests = FSendUnits.TakeRequests();
  }
  ExpectAnswers(FRecvLock, FRecvUnits, requests);
  LogUnits(units, true);
}

void TvrxIdLogFileBase::SetMaxHeadBytes(size_t aBytes) {
  {
    std::lock_guard lock(FRecvLock);
    FRecvUnits.SetMaxHeadBytes(std::max(aBytes, kMaxLogHeadBytes));
  }
  std::lock_guard lock(FSendLock);
  FSendUnits.SetMaxHeadBytes(std::max(aBytes, kMaxLogHeadBytes));
}

void TvrxIdLogFileBase::SetSendMessagesAsStream() {
  std::lock_guard lock(FSendLock);
  FSendUnits.SetMessagesAsStream();
}

void TvrxIdLogFileBase::SetSecrets(std::shared_ptr<TvrxLogSecrets> aSecrets) {
  if (!aSecrets) return;
  {
    std::lock_guard lock(FRecvLock);
    FRecvUnits.SetSecrets(aSecrets);
  }
  {
    std::lock_guard lock(FSendLock);
    FSendUnits.SetSecrets(aSecrets);
  }
  std::lock_guard lock(FSecretsLock);
  FSecrets = std::move(aSecrets);
}

std::shared_ptr<TvrxLogSecrets> TvrxIdLogFileBase::Secrets() const {
  std::lock_guard lock(FSecretsLock);
  return FSecrets;
}

std::string TvrxIdLogFileBase::Redact(std::string_view aData) const {
  const size_t label = DecodedLabelSize(aData);
  return std::string(aData.substr(0, label)) + vrxRedactLogSecrets(Secrets()->Hide(std::string(aData.substr(label))));
}

// The same as aLabel + aText + ": " + Redact(aData) + EOL, with no copy of the data
// but the entry itself (a unit may be 16 MiB): the entry is built with a line end in
// place of the blank before the data, which is what the rules must see in front of
// it, and the rules run over the whole entry where its label and text cannot change
// what they find (IsPlainEntryPrefix); the blank goes in once they are done. The
// rules services add see the data alone, as before.
std::string TvrxIdLogFileBase::Entry(std::string_view aLabel, std::string_view aText, std::string_view aData) const {
  // A decoded message's label goes before the line end, the blank before it: the
  // message starts a line (see DecodedLabelSize); the line end goes once the rules ran.
  const size_t label = DecodedLabelSize(aData);
  std::string entry;
  entry.reserve(aLabel.size() + aText.size() + 3 + aData.size() + 2);
  entry.append(aLabel).append(aText).append(label > 0 ? ": " : ":").append(aData.substr(0, label)).append("\n");
  const size_t lineEnd = entry.size() - 1;
  entry.append(aData.substr(label));
  Secrets()->HideIn(entry, lineEnd + 1);
  if (IsPlainEntryPrefix(aLabel, aText) && !HasServiceRedactors()) {
    RedactByNames(entry);
    if (label > 0) entry.erase(lineEnd, 1);
    else entry[lineEnd] = ' ';
  } else {
    std::string data(entry, lineEnd);
    RedactAll(data);
    entry.resize(lineEnd);
    if (label == 0) entry += ' ';
    entry.append(data, !data.empty() && data.front() == '\n' ? 1 : 0);
  }
  entry.append(EOL);
  return entry;
}

void TvrxIdLogFileBase::LogReceivedData(const std::string& aText, const std::string& aData) {
  LogWriteString(Entry("Recv ", aText, aData));
}

void TvrxIdLogFileBase::LogSentData(const std::string& aText, const std::string& aData) {
  LogWriteString(Entry("Sent ", aText, aData));
}

void TvrxIdLogFileBase::LogSendString(const std::string& aData) {
  LogSentData(LogTimeStamp(), aData);
}

void TvrxIdLogFileBase::LogSendDecodedString(const std::string& aData) {
  LogWriteString(Entry("Sent ", LogTimeStamp(), aData));
}

void TvrxIdLogFileBase::LogRecvString(const std::string& aData) {
  LogReceivedData(LogTimeStamp(), aData);
}

void TvrxIdLogFileBase::LogRecvDecodedString(const std::string& aData) {
  LogWriteString(Entry("Recv ", LogTimeStamp(), aData));
}

// Entries come here with their data redacted (Redact): the entry's own label and
// stamp are no data, and a rule must not take them for a field.
void TvrxIdLogFileBase::LogWriteString(const std::string& aText) {
  if (tLogBatch && tLogBatch->Log == this) {
    tLogBatch->Text += aText;
    return;
  }
  std::lock_guard<std::recursive_mutex> guard(FLock);
  TIdLogFile::LogWriteString(aText);
}

std::shared_ptr<TIdLogFile> TvrxIdLogFileServer::CreateConnectionLog() {
  auto log = std::make_shared<TvrxIdLogFileClient>();
  log->SetSecrets(FSecrets);
  log->SetMaxHeadBytes(MaxHeadBytes.load());
  return log;
}

}  // namespace vrx
