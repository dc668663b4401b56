// The log's redaction as it was before its rules were made to cost little per byte:
// each rule a pass that builds a new copy of the text. Kept only as the reference of
// the differential tests (LogRedactionDifferentialTest.cpp), which require the log's
// redaction to give the same bytes for every input.
#pragma once

#include "core/log/vrxSocket_Classes_Indy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vrx::log_redaction_reference {

inline bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

inline char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; }

// Case-insensitive search from aFrom for the ASCII lower-case aNeedle. Every rule runs
// it over every unit, so it compares bytes inline and tries the rest of the needle
// only where its first byte stands.
inline size_t FindNoCase(std::string_view aText, std::string_view aNeedle, size_t aFrom) {
  if (aNeedle.size() > aText.size()) return std::string_view::npos;
  if (aNeedle.empty()) return aFrom <= aText.size() ? aFrom : std::string_view::npos;
  const char first = aNeedle[0];
  const char firstUpper = first >= 'a' && first <= 'z' ? char(first - ('a' - 'A')) : first;
  for (size_t i = aFrom; i + aNeedle.size() <= aText.size(); ++i) {
    if (aText[i] != first && aText[i] != firstUpper) continue;
    size_t k = 1;
    while (k < aNeedle.size() && LowerASCII(aText[i + k]) == aNeedle[k]) ++k;
    if (k == aNeedle.size()) return i;
  }
  return std::string_view::npos;
}

// Whether a header name starting at aPos begins a header line: at the start of the
// text or of a line, or right after a log entry's "<stamp>: " prefix.
inline bool StartsHeaderLine(std::string_view aText, size_t aPos) {
  if (aPos == 0 || aText[aPos - 1] == '\n') return true;
  return aPos >= 2 && aText[aPos - 2] == ':' && aText[aPos - 1] == ' ';
}

// Replaces the value of every Authorization and Proxy-Authorization line.
inline std::string RedactHeaders(std::string_view aText) {
  static constexpr std::string_view kName = "authorization:";
  std::string out;
  size_t done = 0;
  for (size_t pos = FindNoCase(aText, kName, 0); pos != std::string_view::npos;
       pos = FindNoCase(aText, kName, std::max(done, pos + kName.size()))) {
    size_t start = pos;
    if (start >= 6 && FindNoCase(aText.substr(start - 6, 6), "proxy-", 0) == 0) start -= 6;
    if (!StartsHeaderLine(aText, start)) continue;
    size_t valueStart = pos + kName.size();
    size_t valueEnd = valueStart;
    while (valueEnd < aText.size() && !IsLineEnd(aText[valueEnd])) ++valueEnd;
    out.append(aText.substr(done, valueStart - done)).append(" ***");
    done = valueEnd;
  }
  out.append(aText.substr(done));
  return out;
}

// Replaces what follows each authentication path prefix up to the end of the path.
inline std::string RedactPaths(std::string_view aText) {
  static constexpr std::array<std::string_view, 4> kPrefixes = {
      "/vrx/req/auth/session/", "/vrx/auth/session/", "/vrx/auth/url/", "/vrx/xhr/"};
  std::string out(aText);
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
  return out;
}

// Replaces the watchdog probe's secret path, a request target of "/" and 32
// hexadecimal digits: anyone reading the log could otherwise pass as the probe,
// which skips authentication.
inline std::string RedactProbePaths(std::string_view aText) {
  static constexpr size_t kDigits = 32;
  std::string out(aText);
  for (size_t pos = out.find(" /"); pos != std::string::npos; pos = out.find(" /", pos + 2)) {
    const size_t start = pos + 2;
    size_t end = start;
    while (end < out.size() && std::isxdigit((unsigned char)out[end])) ++end;
    if (end - start != kDigits) continue;
    if (end < out.size() && out[end] != ' ' && out[end] != '?' && out[end] != '#' && !IsLineEnd(out[end])) continue;
    out.replace(start, kDigits, "***");
  }
  return out;
}

inline std::string LowerCaseASCII(std::string_view aText) {
  std::string lower(aText);
  for (char& c : lower) c = char(std::tolower((unsigned char)c));
  return lower;
}

// The names a test added beside the words below (through AddName, which also adds
// them to the log's own list).
inline std::set<std::string, std::less<>>& AddedNames() {
  static std::set<std::string, std::less<>> names;
  return names;
}

// Names of headers, query parameters and JSON members that carry credentials: API
// keys, signatures, pass phrases, passwords and tokens of the service clients, and
// the names the services added.
inline bool IsSecretName(std::string_view aName) {
  const std::string lower = LowerCaseASCII(aName);
  // The WebSocket handshake key is a nonce, not a credential.
  if (lower.rfind("sec-websocket-", 0) == 0) return false;
  // The scheme word of an OAuth 2 token answer ("Bearer") and its hint: no secret.
  if (lower.rfind("token_type", 0) == 0) return false;
  static constexpr std::array<std::string_view, 7> kWords = {"key",   "sign",  "secret",  "passphrase",
                                                             "password", "token", "verifier"};
  for (std::string_view word : kWords)
    if (lower.find(word) != std::string::npos) return true;
  // Cookies carry sessions (a hub's, a sign-in's) as good as a password.
  if (lower == "cookie" || lower == "set-cookie") return true;
  return AddedNames().count(lower) > 0;
}

// Query and form parameters are also secret under the OAuth 2 names whose values
// let anyone who reads them finish an authorization: the code and the state of a
// redirect or token request.
inline bool IsSecretParameterName(std::string_view aName) {
  return IsSecretName(aName) || aName == "code" || aName == "state";
}

inline bool IsNameChar(char c) {
  return std::isalnum((unsigned char)c) || c == '-' || c == '_' || c == '.';
}

// Replaces the values of header lines with a credential name.
inline std::string RedactSecretHeaders(std::string_view aText) {
  std::string out;
  size_t done = 0;
  for (size_t start = 0; start < aText.size();) {
    size_t end = start;
    while (end < aText.size() && IsNameChar(aText[end])) ++end;
    if (end > start && end < aText.size() && aText[end] == ':' && IsSecretName(aText.substr(start, end - start))) {
      size_t valueEnd = end + 1;
      while (valueEnd < aText.size() && !IsLineEnd(aText[valueEnd])) ++valueEnd;
      out.append(aText.substr(done, end + 1 - done)).append(" ***");
      done = valueEnd;
    }
    const size_t next = aText.find('\n', start);
    if (next == std::string_view::npos) break;
    start = next + 1;
  }
  out.append(aText.substr(done));
  return out;
}

// Replaces the values of query and form parameters with a credential name: a
// parameter begins after "?" or "&", or at the start of a line (the first field of a
// form body).
inline std::string RedactSecretQueryValues(std::string_view aText) {
  std::string out;
  size_t done = 0;
  for (size_t pos = aText.find_first_of("?&\n"); pos != std::string_view::npos;
       pos = aText.find_first_of("?&\n", pos + 1)) {
    size_t eq = pos + 1;
    while (eq < aText.size() && IsNameChar(aText[eq])) ++eq;
    if (eq == pos + 1 || eq >= aText.size() || aText[eq] != '=' ||
        !IsSecretParameterName(aText.substr(pos + 1, eq - pos - 1)))
      continue;
    size_t end = eq + 1;
    while (end < aText.size() && aText[end] != '&' && aText[end] != '#' && aText[end] != ' ' && !IsLineEnd(aText[end]))
      ++end;
    if (end == eq + 1) continue;
    out.append(aText.substr(done, eq + 1 - done)).append("***");
    done = end;
    pos = end - 1;
  }
  out.append(aText.substr(done));
  return out;
}

// The end of a JSON string value whose opening quote (aQuote) ends before aFrom: the
// position of its closing quote, or of the line end or text end that cuts it short.
// aQuote is '"' for a member of the text itself and '\\"' for one of JSON carried in a
// JSON string, where an escaped character of the inner text is a backslash pair
// followed by the character's own (escaped) form.
inline size_t JSONValueEnd(std::string_view aText, size_t aFrom, std::string_view aQuote) {
  size_t end = aFrom;
  while (end < aText.size() && aText.compare(end, aQuote.size(), aQuote) != 0 && !IsLineEnd(aText[end])) {
    if (aText[end] != '\\')
      ++end;
    else if (aQuote.size() == 1)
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
inline std::string RedactSecretJSONMembersQuoted(std::string_view aText, std::string_view aQuote) {
  std::string out;
  size_t done = 0;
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
    if (IsSecretName(aText.substr(open + q, close - open - q)) && valueEnd > valueStart + q) {
      out.append(aText.substr(done, valueStart + q - done)).append("***");
      done = valueEnd;
    }
    if (valueEnd >= aText.size()) break;
    open = aText.find(aQuote, valueEnd + q);
  }
  out.append(aText.substr(done));
  return out;
}

// The members of the text, then those of JSON carried in its strings (a subscription
// identifier that is itself a JSON text).
inline std::string RedactSecretJSONMembers(std::string_view aText) {
  return RedactSecretJSONMembersQuoted(RedactSecretJSONMembersQuoted(aText, "\""), "\\\"");
}

// The end of the JSON array that opens at aOpen ('['): the position after its ']', or
// npos when the text ends first. Strings are skipped whole.
inline size_t JSONArrayEnd(std::string_view aText, size_t aOpen) {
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
inline bool ReadMemberStart(std::string_view aText, size_t aName, size_t aNameSize, size_t& aValue) {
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
inline std::string RedactAuthArguments(std::string_view aText) {
  static constexpr std::string_view kOp = "\"op\"", kArgs = "\"args\"";
  std::string out(aText);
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
  return out;
}


// Adds names whose values are hidden, as vrxAddLogSecretNames adds them to the log's.
inline void AddName(std::string_view aName) { AddedNames().insert(LowerCaseASCII(aName)); }

// vrxRedactLogSecrets as it was (without the rules services add), followed by the
// log's own rules that read the text's structure, which came later and have tests of
// their own.
inline std::string Redact(std::string_view aText) {
  std::string text = "\n";
  text.append(aText);
  text = RedactAuthArguments(RedactSecretJSONMembers(
      RedactSecretQueryValues(RedactSecretHeaders(RedactProbePaths(RedactPaths(RedactHeaders(text)))))));
  detail::RedactLogShapes(text);
  if (!text.empty() && text.front() == '\n') text.erase(0, 1);
  return text;
}

// TvrxLogSecrets::Hide as it was: aValues longest first.
inline std::string Hide(const std::vector<std::string>& aValues, std::string aText) {
  for (const std::string& value : aValues)
    for (size_t at = aText.find(value); at != std::string::npos; at = aText.find(value, at + 3))
      aText.replace(at, value.size(), "***");
  return aText;
}

}  // namespace vrx::log_redaction_reference
