// Length prefixes, server keys, URLs and delimited lists of vrxWebSocket_Helpers.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "core/base/vrxWebSocket_Helpers.h"
#include "platform/rtl/SysUtils.h"

namespace vrx {

namespace {

// Both the writer and the reader use this fixed width, so the payload always starts at byte 10.
constexpr int kPrefixDigits = 10;

// A URL scheme: a letter, then letters, digits, "+", "-" or "."; anything else before
// a "://" makes that "://" part of a path or query.
bool IsScheme(std::string_view aText) {
  if (aText.empty() || !std::isalpha(static_cast<unsigned char>(aText.front()))) return false;
  return std::all_of(aText.begin(), aText.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

// Builds the new content in one buffer (digits, then the text, then the old bytes) and replaces
// the stream with it. For example, "abc" in front of "XYZ" gives "0000000003abcXYZ", because
// "%.10llu" pads the byte count with zeros to ten digits.
void vrxWriteLengthPrefix(std::string_view aText, TvrxBytesStream& aStream) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%.10llu", static_cast<unsigned long long>(aText.size()));
  TBytes content;
  content.reserve(kPrefixDigits + aText.size() + size_t(aStream.Size()));
  content.insert(content.end(), digits, digits + kPrefixDigits);
  content.insert(content.end(), aText.begin(), aText.end());
  content.insert(content.end(), aStream.Bytes().begin(), aStream.Bytes().end());
  aStream.Clear();
  aStream.WriteBytes(content);
  aStream.SetPosition(0);
}

// The count is read up to the first byte that is not a digit. Tracing "0000000003abcXYZ": count 3,
// aText "abc", and the stream is left holding "XYZ".
void vrxReadLengthPrefix(TvrxBytesStream& aStream, std::string& aText) {
  aStream.SetPosition(0);
  char digits[kPrefixDigits];
  aStream.ReadBuffer(digits, kPrefixDigits);
  int64_t count = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') break;
    count = count * 10 + (c - '0');
  }
  aText.clear();
  // A count of 0 (or a first byte that is not a digit) leaves aText empty and the stream content
  // unchanged.
  if (count <= 0) return;
  // The count comes from the peer: check it against what the stream holds before
  // allocating anything for it.
  if (count > aStream.Size() - kPrefixDigits) throw EReadError("Stream read error");
  // all refers to the stream's own buffer, so the text and the rest must both be copied out before
  // Clear.
  const TBytes& all = aStream.Bytes();
  aText.assign(all.begin() + kPrefixDigits, all.begin() + kPrefixDigits + count);
  TBytes rest(all.begin() + kPrefixDigits + count, all.end());
  aStream.Clear();
  aStream.WriteBytes(rest);
  aStream.SetPosition(0);
}

// Splitting at ":" means a bare IPv6 host, with its own colons, gives more than three parts and
// returns false.
bool vrxParseHostURL(std::string_view aText, std::string& aHost, int& aPort, bool& aSecure) {
  TvrxDelimitedStringList parts;
  parts.Delimiter = ':';
  parts.SetDelimitedText(aText);
  if (parts.Count() != 3) return false;
  std::string host;
  for (char c : parts[1])
    if (c != '/') host += c;
  // The port is converted before any output is assigned, so an EConvertError leaves aHost, aPort
  // and aSecure untouched.
  int port = StrToInt(parts[2]);
  aSecure = SameText(parts[0], "WSS");
  aHost = std::move(host);
  aPort = port;
  return true;
}

void vrxParseURL(std::string_view aURL, std::string& aProtocol, std::string& aHost, std::string& aPort,
                 std::string& aPath, std::string& aQuery) {
  aProtocol.clear();
  aHost.clear();
  aPort.clear();
  std::string_view rest = aURL.substr(0, aURL.find('#'));
  size_t scheme = rest.find("://");
  if (scheme != std::string_view::npos && IsScheme(rest.substr(0, scheme))) {
    aProtocol = rest.substr(0, scheme);
    rest.remove_prefix(scheme + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?"));
    rest.remove_prefix(authority.size());
    // Taking the last "@" keeps user info that itself holds an "@" out of the host.
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    size_t portColon;
    if (!authority.empty() && authority.front() == '[') {
      size_t close = authority.find(']');
      aHost = authority.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
      // The port colon is searched only after "]", so the colons inside an IPv6 address are never
      // taken for it.
      portColon = close == std::string_view::npos ? close : authority.find(':', close);
    } else {
      portColon = authority.find(':');
      aHost = authority.substr(0, portColon);
    }
    if (portColon != std::string_view::npos) aPort = authority.substr(portColon + 1);
  }
  size_t q = rest.find('?');
  std::string_view path = rest.substr(0, q);
  aPath.assign(path.empty() ? std::string_view("/") : path);
  aQuery = q == std::string_view::npos ? std::string() : std::string(rest.substr(q + 1));
}

// In strict mode only the delimiter ends an item ("a,,b" gives "a", "", "b"). Otherwise a blank or
// control character also ends an item, and empty items are dropped.
void TvrxDelimitedStringList::SetDelimitedText(std::string_view aText) {
  Strings.clear();
  if (aText.empty()) return;
  size_t start = 0;
  for (;;) {
    size_t end = start;
    while (end < aText.size() && aText[end] != Delimiter && (StrictDelimiter || uint8_t(aText[end]) > ' ')) ++end;
    std::string_view item = aText.substr(start, end - start);
    if (StrictDelimiter || !item.empty()) Strings.emplace_back(item);
    if (end >= aText.size()) break;
    start = end + 1;
    if (StrictDelimiter && start == aText.size()) {
      Strings.emplace_back();  // "a," ends with an empty item
      break;
    }
  }
}

std::vector<std::string> vrxSplitDelimited(std::string_view aText, char aDelimiter) {
  TvrxDelimitedStringList list;
  list.Delimiter = aDelimiter;
  list.SetDelimitedText(aText);
  return std::move(list.Strings);
}

// For example, a"b c becomes "a""b c", quoted because of the blank, with the inner quote doubled.
std::string vrxCommaTextItem(const std::string& aText) {
  bool quote = std::any_of(aText.begin(), aText.end(), [](char c) {
    return static_cast<unsigned char>(c) <= ' ' || c == '"' || c == ',';
  });
  if (!quote) return aText;
  std::string s = "\"";
  for (char c : aText) {
    if (c == '"') s += '"';
    s += c;
  }
  return s + "\"";
}


// Items are joined without quoting, so an item holding the delimiter splits into several items
// when read back.
std::string TvrxDelimitedStringList::DelimitedText() const {
  std::string out;
  for (size_t i = 0; i < Strings.size(); ++i) {
    if (i) out += Delimiter;
    out += Strings[i];
  }
  return out;
}

}  // namespace vrx
