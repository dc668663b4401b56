/*
 * Splits URI text into TIdURIParts and writes parts back as text, and resolves a reference against
 * a base per RFC 3986 5.2 by splitting both, choosing each part from the reference or the base,
 * removing dot segments from the path and joining the result. TIdURI fills its own fields from one
 * IdSplitURI call, and URLEncode splits, encodes the path and query through EncodeExcept, then
 * joins. The percent, form and Base64 coders work byte by byte and share nothing but the constant
 * hex digit table.
 */
#include "platform/net/URI.h"

#include <cctype>
#include <openssl/evp.h>
#include <vector>

namespace vrx {

namespace {

const char kHex[] = "0123456789ABCDEF";

// High nibble first, then low, with upper-case digits: 0x20 gives "%20" and 0xE9 gives "%E9".
void AppendPercent(std::string& aOut, unsigned char c) {
  aOut += '%';
  aOut += kHex[c >> 4];
  aOut += kHex[c & 15];
}

bool IsSchemeChar(char c) { return std::isalnum((unsigned char)c) || c == '+' || c == '-' || c == '.'; }

// -1 marks a byte that is not a hex digit; the caller checks both digits before decoding.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// RFC 3986 5.2.4.
std::string RemoveDotSegments(std::string_view aPath) {
  // Segments are the runs between slashes. For "/a/b/../c" they are a, b, "..", c; ".." pops b, so
  // the result is "/a/c". A ".." with nothing to pop is dropped, so "../x" gives "x".
  std::vector<std::string_view> out;
  const bool absolute = !aPath.empty() && aPath.front() == '/';
  bool trailingSlash = false;
  size_t pos = absolute ? 1 : 0;
  // "<=" also visits the empty segment after a final "/", so "/a/b/" keeps its trailing slash.
  // Once the last segment is read, pos becomes size + 1 and the loop ends.
  while (pos <= aPath.size()) {
    size_t end = aPath.find('/', pos);
    if (end == std::string_view::npos) end = aPath.size();
    const std::string_view segment = aPath.substr(pos, end - pos);
    const bool last = end == aPath.size();
    if (segment == ".") {
      trailingSlash = last;
    } else if (segment == "..") {
      if (!out.empty()) out.pop_back();
      trailingSlash = last;
    } else {
      out.push_back(segment);
      trailingSlash = false;
    }
    pos = end + 1;
  }
  std::string result = absolute ? "/" : "";
  for (size_t i = 0; i < out.size(); ++i) {
    if (i) result += '/';
    result += out[i];
  }
  // A "." or ".." as the last segment leaves a directory: "a/b/.." gives "a/".
  if (trailingSlash && !result.empty() && result.back() != '/') result += '/';
  return result;
}

// Bytes up to 0x20 (blank and controls), from 0x7F up (DEL and non-ASCII), and any byte in
// aAlsoEncode become %XX; everything else is copied. For example, "a b" gives "a%20b".
std::string EncodeExcept(std::string_view aText, std::string_view aAlsoEncode) {
  std::string out;
  out.reserve(aText.size());
  for (char ch : aText) {
    const auto c = (unsigned char)ch;
    if (c <= 0x20 || c >= 0x7F || aAlsoEncode.find(ch) != std::string_view::npos)
      AppendPercent(out, c);
    else
      out += ch;
  }
  return out;
}

}  // namespace

bool IdSplitURI(std::string_view aURI, TIdURIParts& aParts) {
  // The parts are reset first, so a false return can leave parts filled in up to the failing
  // check.
  aParts = TIdURIParts{};
  std::string_view rest = aURI;
  // scheme
  const size_t colon = rest.find(':');
  if (colon != std::string_view::npos && colon > 0 && std::isalpha((unsigned char)rest[0])) {
    bool scheme = true;
    for (size_t i = 0; i < colon; ++i) scheme = scheme && IsSchemeChar(rest[i]);
    if (scheme && rest.substr(0, colon).find_first_of("/?#") == std::string_view::npos) {
      for (size_t i = 0; i < colon; ++i) aParts.Scheme += char(std::tolower((unsigned char)rest[i]));
      rest.remove_prefix(colon + 1);
    }
  }
  // fragment and query
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    aParts.HasFragment = true;
    aParts.Fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (size_t question = rest.find('?'); question != std::string_view::npos) {
    aParts.HasQuery = true;
    aParts.Query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  // authority
  if (rest.substr(0, 2) == "//") {
    aParts.HasAuthority = true;
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    // The authority ends at the first "/" after "//", or at the end of the text.
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // The last "@" splits the authority, so "a@b@h" gives the user info "a@b".
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      aParts.UserInfo = std::string(authority.substr(0, at));
      authority.remove_prefix(at + 1);
    }
    std::string_view port;
    // "[::1]:8080" gives the host "::1" and the port "8080". After "]" only a ":" and a port may
    // follow.
    if (!authority.empty() && authority.front() == '[') {
      const size_t close = authority.find(']');
      if (close == std::string_view::npos) return false;
      aParts.Host = std::string(authority.substr(1, close - 1));
      if (aParts.Host.find('[') != std::string::npos) return false;
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') return false;
        port = after.substr(1);
      }
    } else {
      // The last colon separates the port: "h:80" gives h and 80. "h:" leaves the port empty, so
      // Port stays 0.
      const size_t portColon = authority.rfind(':');
      aParts.Host = std::string(authority.substr(0, portColon));
      if (portColon != std::string_view::npos) port = authority.substr(portColon + 1);
      // A colon or a bracket left in a host ("a:1:2", "~::1]", "[a[b]") names no host:
      // written back it would read as an IPv6 literal or as another port.
      if (aParts.Host.find_first_of(":[]") != std::string::npos) return false;
    }
    if (!port.empty()) {
      // Five digits at most keeps the value within int32_t before the range check. "00080" is read
      // as 80, and "0" fails.
      if (port.size() > 5) return false;
      int32_t value = 0;
      for (char c : port) {
        if (!std::isdigit((unsigned char)c)) return false;
        value = value * 10 + (c - '0');
      }
      if (value < 1 || value > 65535) return false;
      aParts.Port = value;
    }
  }
  aParts.Path = std::string(rest);
  return true;
}

std::string IdJoinURI(const TIdURIParts& aParts) {
  std::string out;
  if (!aParts.Scheme.empty()) out += aParts.Scheme + ":";
  if (aParts.HasAuthority) {
    out += "//";
    if (!aParts.UserInfo.empty()) out += aParts.UserInfo + "@";
    // A host holding ":" is taken to be an IPv6 literal and is put back in brackets. Port 0 is not
    // written.
    out += aParts.Host.find(':') != std::string::npos ? "[" + aParts.Host + "]" : aParts.Host;
    if (aParts.Port) out += ":" + std::to_string(aParts.Port);
  }
  out += aParts.Path;
  if (aParts.HasQuery) out += "?" + aParts.Query;
  if (aParts.HasFragment) out += "#" + aParts.Fragment;
  return out;
}

std::string IdResolveURI(std::string_view aBase, std::string_view aReference) {
  TIdURIParts base, ref, target;
  // If either text fails to split, the reference is returned unchanged.
  if (!IdSplitURI(aBase, base) || !IdSplitURI(aReference, ref)) return std::string(aReference);
  if (!ref.Scheme.empty()) {
    target = ref;
    target.Path = RemoveDotSegments(ref.Path);
  } else {
    if (ref.HasAuthority) {
      target = ref;
      target.Path = RemoveDotSegments(ref.Path);
    } else {
      // A reference without scheme or authority inherits the base's authority, path and query. The
      // fragment always comes from the reference.
      target = base;
      target.HasFragment = false;
      if (ref.Path.empty()) {
        if (ref.HasQuery) {
          target.HasQuery = true;
          target.Query = ref.Query;
        }
      } else {
        if (ref.Path.front() == '/') {
          target.Path = RemoveDotSegments(ref.Path);
        } else {
          std::string merged;
          if (base.HasAuthority && base.Path.empty())
            merged = "/" + ref.Path;
          else
            merged = base.Path.substr(0, base.Path.rfind('/') + 1) + ref.Path;
          target.Path = RemoveDotSegments(merged);
        }
        target.HasQuery = ref.HasQuery;
        target.Query = ref.Query;
      }
    }
    target.Scheme = base.Scheme;
  }
  target.HasFragment = ref.HasFragment;
  target.Fragment = ref.Fragment;
  return IdJoinURI(target);
}

bool IdHasLineBreakOrNul(std::string_view aText) {
  // The explicit length 3 puts the NUL byte into the search set.
  return aText.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string IdEncodeBase64(std::string_view aBytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes. The resize to its count drops that NUL: 5 bytes reserve 9 and keep 8.
  std::string out(4 * ((aBytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(aBytes.data()), int(aBytes.size()));
  out.resize(size_t(n));
  return out;
}

// "%" is not in the list, so existing escapes pass through unchanged.
std::string IdPercentEncodeTarget(std::string_view aText) { return EncodeExcept(aText, "\"<>\\^`{|}"); }

std::string IdFormEncode(std::string_view aText) {
  std::string out;
  out.reserve(aText.size() * 3 / 2);
  for (char ch : aText) {
    const auto c = (unsigned char)ch;
    // For example, "a b&c" gives "a+b%26c".
    if (std::isalnum(c) || ch == '*' || ch == '-' || ch == '.' || ch == '_')
      out += ch;
    else if (ch == ' ')
      out += '+';
    else
      AppendPercent(out, c);
  }
  return out;
}

TIdURI::TIdURI(std::string_view aURI) {
  TIdURIParts parts;
  // Empty or unsplittable text leaves every field empty.
  if (aURI.empty() || !IdSplitURI(aURI, parts)) return;
  Protocol = parts.Scheme;
  Host = parts.Host;
  if (parts.Port) Port = std::to_string(parts.Port);
  // The user info splits at its first colon; with no colon the password stays empty.
  if (size_t colon = parts.UserInfo.find(':'); colon != std::string::npos) {
    Username = parts.UserInfo.substr(0, colon);
    Password = parts.UserInfo.substr(colon + 1);
  } else {
    Username = parts.UserInfo;
  }
  // "/a/b.html" gives Path "/a/" and Document "b.html". A path without "/" gives Path "/" with the
  // whole path as Document.
  const size_t slash = parts.Path.rfind('/');
  if (slash == std::string::npos) {
    Path = "/";
    Document = parts.Path;
  } else {
    Path = parts.Path.substr(0, slash + 1);
    Document = parts.Path.substr(slash + 1);
  }
  Params = parts.Query;
  Bookmark = parts.Fragment;
}

std::string TIdURI::PathEncode(std::string_view aText) { return EncodeExcept(aText, "\"#%<>?[\\]^`{|}"); }

std::string TIdURI::ParamsEncode(std::string_view aText) { return EncodeExcept(aText, "\"#%<>[\\]^`{|}"); }

std::string TIdURI::URLEncode(std::string_view aURI) {
  TIdURIParts parts;
  // PathEncode includes "%", so an existing escape is encoded again: "%20" becomes "%2520".
  if (!IdSplitURI(aURI, parts)) return PathEncode(aURI);
  parts.Path = PathEncode(parts.Path);
  if (parts.HasQuery) parts.Query = ParamsEncode(parts.Query);
  return IdJoinURI(parts);
}

std::string TIdURI::URLDecode(std::string_view aText) {
  std::string out;
  out.reserve(aText.size());
  for (size_t i = 0; i < aText.size(); ++i) {
    // Both hex digits must be inside the text. Otherwise, or if either is not a hex digit, the "%"
    // is copied as it is. "+" is never turned into a blank.
    if (aText[i] == '%' && i + 2 < aText.size()) {
      const int hi = HexValue(aText[i + 1]), lo = HexValue(aText[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += char(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += aText[i];
  }
  return out;
}

}  // namespace vrx
