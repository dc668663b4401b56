/*
 * Implements the wire-level checks the OAuth 2 servers run on raw requests. It reads request
 * lines, heads and bodies from a list of lines (the request line first, then the head, an empty
 * line, then the body). It parses form-encoded fields, reads client credentials and cookies,
 * checks PKCE, scope and cookie syntax, and builds error JSON. A local Split helper underlies the
 * form, scope, cookie and password parsing; it always yields at least one part, so each caller
 * handles empty pieces itself. The password functions write and read one text format,
 * scheme$iterations$salt$hash, through OpenSSL's PBKDF2 with SHA-256.
 */
#include "auth/oauth/vrxHTTP_OAuth2_Server_Helpers.h"

#include "connections/server/vrxWebSocket_ServerAuthentication.h"
#include "core/base/vrxBase_Encoding.h"
#include "core/base/vrxBase_Random.h"
#include "core/wire/vrxWebSocket_HTTPHead.h"
#include "platform/net/URI.h"
#include "platform/rtl/SysUtils.h"

#include <openssl/evp.h>

#include <algorithm>

namespace vrx {

namespace {

// A fresh salt is drawn for each hash; 32 bytes is the full SHA-256 output, and vrxCheckPassword
// refuses a stored hash of any other length.
constexpr size_t kPasswordSaltBytes = 16;
constexpr size_t kPasswordHashBytes = 32;
// The first $-separated field of every stored hash; vrxCheckPassword rejects any other tag.
constexpr std::string_view kPasswordScheme = "pbkdf2-sha256";
// Beyond this a stored hash would make a check take minutes.
constexpr int kMaxPasswordIterations = 10000000;

// The field of a head line ("Name: value"): true when its name is aName.
bool IsField(std::string_view aLine, std::string_view aName, std::string& aValue) {
  // A line that vrxSplitHeaderLine cannot split gives false; names are compared with SameText, so
  // "cookie" matches "Cookie".
  std::string name;
  return vrxSplitHeaderLine(aLine, name, aValue) && SameText(name, aName);
}

// Keeps empty parts: "a&&b" gives "a", "", "b", "a&" gives "a", "", and the empty text gives one
// empty part. On the last part find returns npos, and substr with that length takes the rest of
// the text.
std::vector<std::string> Split(std::string_view aText, char aDelimiter) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = aText.find(aDelimiter, start);
    parts.emplace_back(aText.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

// ---- forms and queries ----

bool vrxOAuth2ParseForm(std::string_view aText, TvrxOAuth2Fields& aFields) {
  // Cleared first, so a false return from the field limit leaves aFields empty, while a duplicate
  // leaves every field read in it, repeats included.
  aFields.clear();
  size_t count = 0;
  // A counting pass runs before anything is allocated and counts only non-empty items: in "a&&b"
  // the empty item starts with '&' (amp == 0), so the count is 2. The 65th non-empty item fails
  // the whole call.
  for (std::string_view rest = aText; !rest.empty();) {
    const size_t amp = rest.find('&');
    if (amp != 0 && ++count > kvrxOAuth2MaxFields) return false;
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  bool unique = true;
  // Duplicates are found on decoded names, so two spellings that decode to one name count as a
  // repetition; parsing goes on after one, so all fields are still returned.
  for (const std::string& item : Split(aText, '&')) {
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    std::string name = vrxOAuth2DecodeFormValue(std::string_view(item).substr(0, eq));
    // An item without '=' gets an empty value: "code&state=x" yields ("code", "") and ("state",
    // "x").
    std::string value = eq == std::string::npos ? std::string() : vrxOAuth2DecodeFormValue(std::string_view(item).substr(eq + 1));
    if (vrxOAuth2HasField(aFields, name)) unique = false;
    aFields.emplace_back(std::move(name), std::move(value));
  }
  return unique;
}

std::string vrxOAuth2FieldValue(const TvrxOAuth2Fields& aFields, std::string_view aName) {
  for (const auto& [name, value] : aFields)
    if (name == aName) return value;
  return std::string();
}

bool vrxOAuth2HasField(const TvrxOAuth2Fields& aFields, std::string_view aName) {
  return std::any_of(aFields.begin(), aFields.end(), [&](const auto& f) { return f.first == aName; });
}

bool vrxOAuth2FieldsWithinLimit(const TvrxOAuth2Fields& aFields) {
  return std::all_of(aFields.begin(), aFields.end(), [](const auto& aField) {
    return aField.first.size() <= kvrxOAuth2MaxFieldBytes && aField.second.size() <= kvrxOAuth2MaxFieldBytes;
  });
}

bool vrxOAuth2RequestTarget(std::string_view aRequestLine, std::string& aMethod, std::string& aPath,
                            std::string& aQuery) {
  // The target lies between the first and the last blank: in "GET /a?b HTTP/1.1" blank is 3 and
  // last is 8, so raw is "/a?b". A line with one blank has last == blank and is refused, as is a
  // version not starting with "HTTP/1.".
  const size_t blank = aRequestLine.find(' ');
  const size_t last = aRequestLine.rfind(' ');
  if (blank == std::string_view::npos || last == blank || aRequestLine.substr(last + 1, 7) != "HTTP/1.") return false;
  aMethod = std::string(aRequestLine.substr(0, blank));
  const std::string_view raw = aRequestLine.substr(blank + 1, last - blank - 1);
  // A blank inside the target, as in "GET /a b HTTP/1.1", is refused rather than kept in the path.
  if (raw.empty() || raw.find(' ') != std::string_view::npos) return false;
  // The path exactly as the HTTP request handling reads it (TIdHTTPServerCore): an
  // absolute target ("https://host/p") names its path after the authority; the query
  // follows the first "?", and a fragment is no part of the path.
  std::string path(raw);
  if (const size_t scheme = path.find("://"); scheme != std::string::npos && path[0] != '/') {
    const size_t slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? "/" : path.substr(slash);
  }
  aQuery.clear();
  if (const size_t question = path.find('?'); question != std::string::npos) {
    aQuery = path.substr(question + 1);
    path.resize(question);
  }
  if (const size_t hash = path.find('#'); hash != std::string::npos) path.resize(hash);
  aPath = std::move(path);
  return true;
}

std::string vrxOAuth2RequestBody(const TvrxHeaderLines& aHeaders) {
  // Every line after the first empty one is body and is appended with no separator; without an
  // empty line the body is empty.
  std::string body;
  bool inBody = false;
  for (const std::string& line : aHeaders) {
    if (inBody) body += line;
    else if (line.empty()) inBody = true;
  }
  return body;
}

// Index 0 is the request line and is skipped. Every matching field is counted but only the first
// value is returned, so a caller that must refuse repeats reads aCount.
std::string vrxOAuth2HeaderValue(const TvrxHeaderLines& aHeaders, std::string_view aName, int* aCount) {
  std::string found;
  int count = 0;
  // The head only: a line of the body is data, never a header field.
  for (size_t i = 1; i < aHeaders.size() && !aHeaders[i].empty(); ++i) {
    std::string value;
    if (!IsField(aHeaders[i], aName, value)) continue;
    if (count++ == 0) found = value;
  }
  if (aCount) *aCount = count;
  return found;
}

bool vrxOAuth2IsMediaType(std::string_view aContentType, std::string_view aType) {
  // media-type = type "/" subtype parameters; parameters = *( OWS ";" OWS [ parameter ] )
  const std::string_view type = vrxTrimBlanks(aContentType.substr(0, aContentType.find(';')));
  return SameText(type, aType);
}

// ---- client credentials ----

TvrxOAuth2ClientCredentials vrxOAuth2ReadClientCredentials(const TvrxHeaderLines& aHeaders,
                                                           const TvrxOAuth2Fields& aBody) {
  TvrxOAuth2ClientCredentials c;
  int authorizations = 0;
  const std::string authorization = vrxOAuth2HeaderValue(aHeaders, "Authorization", &authorizations);
  c.InBody = vrxOAuth2HasField(aBody, "client_secret");
  const std::string bodyId = vrxOAuth2FieldValue(aBody, "client_id");
  // Two or more Authorization fields make the result invalid, but the body's credentials are still
  // read below, so callers must check Valid.
  if (authorizations > 1) c.Valid = false;
  // Only the Basic scheme is read here (6 is the length of "Basic "); any other scheme falls
  // through to the body's client_id and client_secret.
  if (authorizations == 1 && vrxStartsText(authorization, "Basic ")) {
    c.Basic = true;
    const std::string_view encoded = vrxTrimBlanks(std::string_view(authorization).substr(6));
    const std::string pair = vrxDecodeBase64(encoded);
    const size_t colon = pair.find(':');
    // Invalid when the decoded text has no ':' or the encoded text holds a byte outside the base64
    // alphabet; both checks come before any decoded value is used.
    if (colon == std::string::npos || encoded.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") !=
                                          std::string_view::npos) {
      c.Valid = false;
      return c;
    }
    // Split at the first ':', so a secret may itself contain ':'; each half is then form-decoded.
    c.ClientId = vrxOAuth2DecodeFormValue(std::string_view(pair).substr(0, colon));
    c.ClientSecret = vrxOAuth2DecodeFormValue(std::string_view(pair).substr(colon + 1));
    // 2.3: "The client MUST NOT use more than one authentication method in each
    // request."
    if (c.InBody || (vrxOAuth2HasField(aBody, "client_id") && bodyId != c.ClientId)) c.Valid = false;
    return c;
  }
  // Without Basic credentials both come from the body; absent fields give empty strings, while
  // InBody records that client_secret was present even if empty.
  c.ClientId = bodyId;
  c.ClientSecret = vrxOAuth2FieldValue(aBody, "client_secret");
  return c;
}

// ---- PKCE ----

bool vrxOAuth2IsPKCEText(std::string_view aText) {
  // A 42-character text fails here; a 43-character one passes if every character is allowed.
  if (aText.size() < 43 || aText.size() > 128) return false;
  return std::all_of(aText.begin(), aText.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
  });
}

bool vrxOAuth2CheckCodeVerifier(std::string_view aVerifier, std::string_view aChallenge) {
  if (!vrxOAuth2IsPKCEText(aVerifier)) return false;
  return vrxSecretEquals(vrxOAuth2CodeChallenge(aVerifier), aChallenge);
}

// ---- scope ----

bool vrxOAuth2IsScopeText(std::string_view aScope) {
  // The empty scope is valid; otherwise Split yields an empty token for "a  b", " a" or "a ", and
  // that token refuses the text.
  if (aScope.empty()) return true;
  for (const std::string& token : Split(aScope, ' ')) {
    if (token.empty()) return false;
    // Any byte outside 0x21..0x7E fails whether char is signed or not, and so do '"' and '\', the
    // two printable bytes RFC 6749 3.3 leaves out.
    for (char c : token)
      if (c < 0x21 || c > 0x7E || c == '"' || c == '\\') return false;
  }
  return true;
}

bool vrxOAuth2IsScopeWithin(std::string_view aScope, std::string_view aGranted) {
  // Each requested token is looked up in turn, in any order and with repeats: "read write" is
  // within "write read admin", "read delete" is not.
  const std::vector<std::string> granted = Split(aGranted, ' ');
  for (const std::string& token : Split(aScope, ' '))
    if (std::find(granted.begin(), granted.end(), token) == granted.end()) return false;
  return true;
}

// ---- answers ----

std::string vrxOAuth2ErrorJSON(std::string_view aError, std::string_view aDescription) {
  // Both strings are JSON-escaped; an empty description is left out: ("invalid_grant", "") gives
  // {"error":"invalid_grant"}.
  std::string text = "{\"error\":\"" + vrxJSONEscape(aError) + "\"";
  if (!aDescription.empty()) text += ",\"error_description\":\"" + vrxJSONEscape(aDescription) + "\"";
  return text + "}";
}

// The function-local static is built once, on first call, with initialization C++ serializes
// across threads; every caller gets the same vector.
const std::vector<std::string>& vrxOAuth2NoStoreHeaders() {
  // 5.1: "The authorization server MUST include the HTTP "Cache-Control" response
  // header field with a value of "no-store" in any response containing tokens,
  // credentials, or other sensitive information, as well as the "Pragma" response
  // header field with a value of "no-cache"."
  static const std::vector<std::string> headers = {"Cache-Control: no-store", "Pragma: no-cache"};
  return headers;
}

// ---- cookies ----

bool vrxIsCookieName(std::string_view aName) {
  // The empty name is refused; otherwise every byte must be printable ASCII outside the
  // separators, so "sid" passes and "s id" or "s=id" fail.
  if (aName.empty()) return false;
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  return std::all_of(aName.begin(), aName.end(), [](char c) {
    return c > 0x20 && c < 0x7F && kSeparators.find(c) == std::string_view::npos;
  });
}

bool vrxIsCookieValue(std::string_view aValue) {
  // Unlike a name, the empty value passes (all_of over nothing is true), so an empty Domain or
  // SameSite option counts as valid.
  return std::all_of(aValue.begin(), aValue.end(), [](char c) {
    return c > 0x20 && c < 0x7F && c != '"' && c != ',' && c != ';' && c != '\\';
  });
}

std::string vrxRequestCookie(const TvrxHeaderLines& aHeaders, std::string_view aName) {
  // Searches the head only, from index 1 to the first empty line; every Cookie field is read in
  // turn and the first pair whose name equals aName byte for byte wins.
  for (size_t i = 1; i < aHeaders.size() && !aHeaders[i].empty(); ++i) {
    std::string value;
    if (!IsField(aHeaders[i], "Cookie", value)) continue;
    // RFC 6265 5.4: "cookie-pair *( ";" SP cookie-pair )".
    for (const std::string& pair : Split(value, ';')) {
      const std::string_view item = vrxTrimBlanks(pair);
      const size_t eq = item.find('=');
      // Pairs without '=' are skipped; the value is returned as sent, not decoded: "a=1; sid=x"
      // with aName "sid" gives "x".
      if (eq != std::string_view::npos && item.substr(0, eq) == aName) return std::string(item.substr(eq + 1));
    }
  }
  return std::string();
}

// ---- passwords ----

namespace {

bool DerivePassword(std::string_view aPassword, const TBytes& aSalt, int aIterations, TBytes& aHash) {
  // aHash is sized to 32 bytes first, since PBKDF2 writes that many into it; OpenSSL returns 1 on
  // success, anything else becomes false.
  aHash.assign(kPasswordHashBytes, 0);
  return PKCS5_PBKDF2_HMAC(aPassword.data(), int(aPassword.size()), aSalt.data(), int(aSalt.size()), aIterations,
                           EVP_sha256(), int(aHash.size()), aHash.data()) == 1;
}

}  // namespace

std::string vrxHashPassword(std::string_view aPassword, int aIterations) {
  // Clamped into 1..10000000: 0 becomes 1, 20000000 becomes 10000000, and the clamped figure is
  // the one written into the hash.
  const int iterations = std::clamp(aIterations, 1, kMaxPasswordIterations);
  const TBytes salt = vrxRandomBytes(kPasswordSaltBytes);
  TBytes hash;
  if (!DerivePassword(aPassword, salt, iterations, hash)) throw Exception("PBKDF2 is not available.");
  // Base64url has no '$', so the four fields split back apart in vrxCheckPassword.
  return std::string(kPasswordScheme) + "$" + std::to_string(iterations) + "$" + vrxEncodeBase64URL(salt) + "$" +
         vrxEncodeBase64URL(hash);
}

bool vrxCheckPassword(std::string_view aPassword, std::string_view aHash) {
  const std::vector<std::string> parts = Split(aHash, '$');
  // At most 8 digits keeps std::stoi from overflowing (99999999 fits an int); the range check
  // below then refuses anything above 10000000.
  if (parts.size() != 4 || parts[0] != kPasswordScheme || parts[1].empty() || parts[1].size() > 8 ||
      parts[1].find_first_not_of("0123456789") != std::string::npos)
    return false;
  const int iterations = std::stoi(parts[1]);
  TBytes salt, stored, hash;
  // The salt may decode to any length, but the stored hash must be exactly 32 bytes; a bad
  // base64url field gives false instead of throwing.
  if (iterations < 1 || iterations > kMaxPasswordIterations || !vrxDecodeBase64URL(parts[2], salt) ||
      !vrxDecodeBase64URL(parts[3], stored) || stored.size() != kPasswordHashBytes)
    return false;
  // The password is derived again with the stored salt and count, and both raw byte arrays are
  // viewed as chars for vrxSecretEquals.
  if (!DerivePassword(aPassword, salt, iterations, hash)) return false;
  return vrxSecretEquals(std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()),
                         std::string_view(reinterpret_cast<const char*>(stored.data()), stored.size()));
}

}  // namespace vrx
