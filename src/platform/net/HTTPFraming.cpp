/*
 * Parses the framing of HTTP/1 messages: Content-Length lists, chunk sizes and chunk-size lines,
 * field sections with their folded continuations, Transfer-Encoding lists and Content-Type media
 * types. The list readers split each field value at commas and trim SP and HTAB with TrimBlanks.
 * HTTPChunkLine builds on HTTPChunkSize, and HTTPBodyKind builds on HTTPMediaType. Only
 * TIdHTTPHeadEnd::Take keeps state between calls: the open line's length and its first two bytes.
 */
#include "platform/net/HTTPFraming.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>

namespace vrx {

namespace http_framing {

// Strips only SP and HTAB from both ends, so "\t5 " gives "5" and an all-blank text gives an empty
// view.
std::string_view TrimBlanks(std::string_view aText) {
  while (!aText.empty() && (aText.front() == ' ' || aText.front() == '\t')) aText.remove_prefix(1);
  while (!aText.empty() && (aText.back() == ' ' || aText.back() == '\t')) aText.remove_suffix(1);
  return aText;
}

}  // namespace http_framing

int64_t HTTPContentLength(const std::vector<std::string>& aValues) {
  int64_t result = -1;
  for (const std::string& header : aValues) {
    size_t pos = 0;
    // The bound is <= so that a trailing comma still yields a last, empty item, which fails: "5,"
    // and "" both give -1.
    while (pos <= header.size()) {
      size_t end = header.find(',', pos);
      if (end == std::string::npos) end = header.size();
      std::string_view item = http_framing::TrimBlanks(std::string_view(header).substr(pos, end - pos));
      if (item.empty()) return -1;
      // Leading zeros do not count toward the 18 digits, as for a chunk size.
      while (item.size() > 1 && item.front() == '0') item.remove_prefix(1);
      // Eighteen decimal digits stay below 10^18, under the int64_t maximum, so the sum below
      // cannot overflow. "000" keeps one "0" and reads as 0.
      if (item.size() > 18) return -1;
      int64_t value = 0;
      for (char c : item) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
      }
      // Equal values merge, so "5, 5" gives 5 and "5, 6" gives -1. An empty aValues leaves result
      // at -1.
      if (result >= 0 && value != result) return -1;
      result = value;
      pos = end + 1;
    }
  }
  return result;
}

THTTPChunkSize HTTPChunkSize(std::string_view aDigits, uint64_t& aSize) {
  aSize = 0;
  if (aDigits.empty()) return THTTPChunkSize::Empty;
  size_t i = 0;
  while (i < aDigits.size() && aDigits[i] == '0') ++i;
  // Fifteen hex digits fit in 60 bits. A longer run is still scanned so that a non-hex byte
  // reports NotHex rather than TooLarge.
  if (aDigits.size() - i > 15) {
    for (size_t k = i; k < aDigits.size(); ++k)
      if (!std::isxdigit(static_cast<unsigned char>(aDigits[k]))) return THTTPChunkSize::NotHex;
    return THTTPChunkSize::TooLarge;
  }
  for (; i < aDigits.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(aDigits[i]);
    if (!std::isxdigit(c)) return THTTPChunkSize::NotHex;
    aSize = aSize * 16 + uint64_t(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
  }
  return THTTPChunkSize::Valid;
}

THTTPChunkLine HTTPChunkLine(std::string_view aLine, uint64_t& aSize) {
  size_t i = 0;
  while (i < aLine.size() && std::isxdigit(static_cast<unsigned char>(aLine[i]))) ++i;
  // The run holds only hex digits, so NotHex cannot come back here; an empty run gives Empty,
  // which maps to NoSize.
  switch (HTTPChunkSize(aLine.substr(0, i), aSize)) {
    case THTTPChunkSize::Valid: break;
    case THTTPChunkSize::TooLarge: return THTTPChunkLine::TooLarge;
    default: return THTTPChunkLine::NoSize;
  }
  // chunk-ext = *( BWS ";" BWS chunk-ext-name [ BWS "=" BWS chunk-ext-val ] )
  while (i < aLine.size() && (aLine[i] == ' ' || aLine[i] == '\t')) ++i;
  // After the blanks, only the end of the line or ';' may follow; the extension itself is never
  // checked. "1a ;x" reads as 26, while "1a x" is BadLine with aSize reset to 0.
  if (i < aLine.size() && aLine[i] != ';') {
    aSize = 0;
    return THTTPChunkLine::BadLine;
  }
  return THTTPChunkLine::Valid;
}

std::vector<THTTPField> HTTPReadFields(std::string_view aSection) {
  std::vector<THTTPField> fields;
  while (!aSection.empty()) {
    const size_t end = aSection.find('\n');
    const std::string_view line = HTTPLineText(aSection.substr(0, end));
    // A last line without LF is still read.
    aSection.remove_prefix(end == std::string_view::npos ? aSection.size() : end + 1);
    if (line.empty()) break;
    const THTTPFieldParts parts = HTTPReadFieldLine(line);
    const bool blankFirst = line.front() == ' ' || line.front() == '\t';
    // A continuation with no field before it falls through and is kept as a field of its own, with
    // an empty name and kind Continuation.
    if (blankFirst && !fields.empty()) {
      THTTPField& field = fields.back();
      HTTPFoldInto(field.Value, parts.Value);
      // A folded field keeps the first bad kind among its lines; a plain Continuation line does
      // not mark it.
      if (field.Kind == THTTPFieldLine::Field && parts.Kind != THTTPFieldLine::Continuation) field.Kind = parts.Kind;
      continue;
    }
    if (parts.Kind == THTTPFieldLine::NoColon) continue;
    fields.push_back({std::string(parts.Name), std::string(parts.Value), parts.Kind});
  }
  return fields;
}

THTTPTransferCoding HTTPTransferCoding(const std::vector<std::string>& aValues) {
  if (aValues.empty()) return THTTPTransferCoding::None;
  size_t codings = 0, chunked = 0;
  bool chunkedLast = false;
  for (const std::string& value : aValues) {
    size_t pos = 0;
    while (pos <= value.size()) {
      size_t end = value.find(',', pos);
      if (end == std::string::npos) end = value.size();
      const std::string_view item = http_framing::TrimBlanks(std::string_view(value).substr(pos, end - pos));
      pos = end + 1;
      // Empty list elements count for nothing (RFC 9110 5.6.1).
      if (item.empty()) continue;
      ++codings;
      // Recomputed per item, so only the last non-empty item across all values counts: "gzip,
      // chunked" is ChunkedLast, "chunked, gzip" is NotChunked, and "," is Invalid.
      chunkedLast = item.size() == 7 && strncasecmp(item.data(), "chunked", 7) == 0;
      chunked += chunkedLast;
    }
  }
  if (codings == 0 || chunked > 1) return THTTPTransferCoding::Invalid;
  if (!chunkedLast) return THTTPTransferCoding::NotChunked;
  return codings == 1 ? THTTPTransferCoding::Chunked : THTTPTransferCoding::ChunkedLast;
}

size_t TIdHTTPHeadEnd::Take(std::string_view aBytes) {
  size_t at = 0;
  while (!FComplete && at < aBytes.size()) {
    const void* found = std::memchr(aBytes.data() + at, '\n', aBytes.size() - at);
    const size_t lineEnd = found ? size_t(static_cast<const char*>(found) - aBytes.data()) : aBytes.size();
    // Only a line's first two bytes are kept, since an empty line is "" or "\r"; FLineBytes counts
    // the whole length, even across calls.
    for (size_t i = at; i < lineEnd && FLineBytes + (i - at) < sizeof FLineStart; ++i)
      FLineStart[FLineBytes + (i - at)] = aBytes[i];
    FLineBytes += lineEnd - at;
    at = lineEnd;
    if (!found) break;
    ++at;  // the LF
    FComplete = FLineBytes <= sizeof FLineStart && IsHTTPHeadEndLine(std::string_view(FLineStart, FLineBytes));
    FLineBytes = 0;
  }
  // Once Complete, the count stops right after the empty line's LF, so the caller's bytes beyond
  // it are not the head's.
  return at;
}

std::string HTTPMediaType(std::string_view aContentType) {
  std::string_view type = http_framing::TrimBlanks(aContentType.substr(0, aContentType.find(';')));
  const size_t slash = type.find('/');
  // Cuts at the first ';' before trimming; "/html", "text" and "text/" give an empty string.
  if (slash == 0 || slash == std::string_view::npos || slash + 1 == type.size()) return std::string();
  std::string out;
  for (size_t i = 0; i < type.size(); ++i) {
    const char c = type[i];
    // Only the one slash is exempt, so "a/b/c" fails; " Text/HTML ; q" gives "text/html".
    if (i != slash && !IsHTTPTokenChar(c)) return std::string();
    out += char(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

THTTPBodyKind HTTPBodyKind(std::string_view aContentType) {
  const std::string type = HTTPMediaType(aContentType);
  if (type == "application/x-www-form-urlencoded") return THTTPBodyKind::Form;
  if (type == "multipart/form-data") return THTTPBodyKind::Multipart;
  return THTTPBodyKind::Opaque;
}

}  // namespace vrx
