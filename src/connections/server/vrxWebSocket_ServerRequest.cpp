#include "connections/server/vrxWebSocket_ServerRequest.h"

#include "connections/common/vrxWebSocket_HeadReader.h"
#include "core/websocket/vrxWebSocket_Classes.h"
#include "core/wire/vrxWebSocket_HTTPAnswers.h"
#include "platform/rtl/SysUtils.h"
#include "platform/net/HTTPFraming.h"
#include "platform/net/URI.h"

#include <algorithm>
#include <cctype>
#include <array>
#include <optional>

namespace vrx {

namespace {

constexpr std::array<TvrxRequestRefusalInfo, 10> kRefusals = {{
    {0, "", ""},
    {0, "", "Connection closed before the request was complete."},
    {431, "Request Header Fields Too Large", "Error Decoding Header: request head too large"},
    {408, "Request Timeout", "Error Decoding Header: request head not complete in time"},
    {400, "Bad Request", "Error Decoding Header: malformed header line"},
    {408, "Request Timeout", "Error Reading Request: body not complete in time"},
    {400, "Bad Request", "Error Decoding Header: Content-Length"},
    {413, "Content Too Large", "Error Reading Request: body larger than the limit"},
    {411, "Length Required", "Error Decoding Header: Transfer-Encoding not supported"},
    {503, "Service Unavailable", "Error Reading Request: no room for the body"},
}};
static_assert(kRefusals.size() == size_t(TwsRequestRefusal::NoRoom) + 1, "one row per refusal");

// The longest single wait for the source (see vrxReadHTTPHead).
constexpr int64_t kRequestWaitSliceMs = 1000;
// How long the Flash policy request's NUL may lag behind the request.
constexpr int32_t kPolicyNulWaitMs = 50;

// "Name: value" with a token name right before the colon (RFC 9112 5.1: "No
// whitespace is allowed between the field name and colon"); a line that starts with a
// blank is an obsolete folded continuation (RFC 9112 5.2), refused like the former.
// A field line as every reader of heads reads it (HTTPReadFieldLine): false for one
// that is none there (a control byte, a blank before the colon, a fold, ...).
bool SplitField(std::string_view aLine, std::string_view& aName, std::string_view& aValue) {
  const THTTPFieldParts field = HTTPReadFieldLine(aLine);
  if (field.Kind != THTTPFieldLine::Field) return false;
  aName = field.Name;
  aValue = field.Value;
  return true;
}

bool IsDecimal(std::string_view aText) {
  return !aText.empty() && aText.find_first_not_of("0123456789") == std::string_view::npos;
}

// The decimal value, or nullopt past int64 (a length that large is refused anyway).
std::optional<int64_t> DecimalValue(std::string_view aText) {
  while (aText.size() > 1 && aText.front() == '0') aText.remove_prefix(1);
  if (aText.size() > 18) return std::nullopt;
  int64_t value = 0;
  for (char c : aText) value = value * 10 + (c - '0');
  return value;
}

// Takes the NUL that Flash sends behind its policy request, waiting for it briefly: a
// byte left unread when the connection closes would make the peer's system reset the
// connection and lose the answer.
void DropPolicyNul(TIdIOHandler& aIO) {
  if (aIO.InputBufferIsEmpty()) aIO.CheckForDataOnSource(kPolicyNulWaitMs);
  std::string next;
  if (aIO.ReadBuffered(next, 1) == 1 && next[0] != '\0') aIO.InputBufferUnread(next);
}

TwsRequestRefusal ReadHead(TIdIOHandler& aIO, const TvrxWSRequestLimits& aLimits, int64_t aDeadlineMs,
                           TvrxHeaderLines& aHeaders) {
  TvrxHTTPHeadScanner scanner{aLimits.MaxHeadBytes, TvrxHTTPHeadKind::Request};
  switch (vrxReadHTTPHead(aIO, scanner, aDeadlineMs)) {
    case TvrxHeadReadResult::Complete: break;
    case TvrxHeadReadResult::TooLarge: return TwsRequestRefusal::HeadTooLarge;
    case TvrxHeadReadResult::TimedOut: return TwsRequestRefusal::HeadTimeOut;
    case TvrxHeadReadResult::Closed: return TwsRequestRefusal::PeerLeft;
  }
  aHeaders = scanner.Lines();
  return TwsRequestRefusal::None;
}

}  // namespace

// ---- refusals ----

const TvrxRequestRefusalInfo& vrxRequestRefusalInfo(TwsRequestRefusal aRefusal) {
  return kRefusals.at(size_t(aRefusal));
}

std::string vrxRequestRefusalAnswer(TwsRequestRefusal aRefusal) {
  const TvrxRequestRefusalInfo& info = vrxRequestRefusalInfo(aRefusal);
  if (info.Code == 0) return std::string();
  return BuildResponseHTTPStatus(info.Code, info.Reason, {"Connection: close", std::string(kvrxServerHeader)});
}

// ---- the first bytes ----

TvrxRequestStartScanner::TState TvrxRequestStartScanner::ReceiveData(std::string_view aData) {
  for (char c : aData) {
    if (FState != NeedMore) break;
    FState = Step(c);
  }
  return FState;
}

TvrxRequestStartScanner::TState TvrxRequestStartScanner::Finish() {
  if (FState == NeedMore) FState = FSawMethod ? HTTP : Raw;
  return FState;
}

// One byte of "GET /target HTTP/1.1" CRLF (blank lines before it allowed, RFC 9112
// 2.2), or of the policy request. Any byte that cannot stand where it stands makes
// the bytes a raw TCP stream.
TvrxRequestStartScanner::TState TvrxRequestStartScanner::Step(char c) {
  static constexpr std::string_view kVersion = "HTTP/1.";
  switch (FStep) {
    case LeadingLines:
      if (c == '\n') return FBlankFirstLineIsRaw ? Raw : NeedMore;
      if (c == '\r') {
        FStep = LeadingCR;
        return NeedMore;
      }
      if (c == kvrxPolicyFileRequest[0]) {
        FStep = Policy;
        FIndex = 1;
        return NeedMore;
      }
      if (!IsHTTPTokenChar(c)) return Raw;
      FStep = Method;
      return NeedMore;
    case LeadingCR:
      if (c != '\n' || FBlankFirstLineIsRaw) return Raw;
      FStep = LeadingLines;
      return NeedMore;
    case Policy:
      if (c != kvrxPolicyFileRequest[FIndex]) return Raw;
      return ++FIndex == kvrxPolicyFileRequest.size() ? PolicyFile : NeedMore;
    case Method:
      if (c == ' ') {
        FSawMethod = true;
        FStep = Target;
        FIndex = 0;
        return NeedMore;
      }
      return IsHTTPTokenChar(c) ? NeedMore : Raw;
    case Target: {
      const auto u = static_cast<unsigned char>(c);
      if (c == ' ' && FIndex > 0) {
        FStep = Version;
        FIndex = 0;
        return NeedMore;
      }
      // A DEL (or a byte above 0x7E) makes a target no request reads, but the line is
      // still HTTP's: its head reader refuses it (400), as every server here does.
      if (u <= 0x20) return Raw;
      ++FIndex;
      return NeedMore;
    }
    case Version:
      if (FIndex < kVersion.size()) {
        if ((c | (FIndex < 4 ? 0x20 : 0)) != (kVersion[FIndex] | (FIndex < 4 ? 0x20 : 0))) return Raw;
        ++FIndex;
        return NeedMore;
      }
      if (FIndex == kVersion.size()) {
        if (c < '0' || c > '9') return Raw;
        ++FIndex;
        return NeedMore;
      }
      if (c == '\n') return HTTP;
      if (c != '\r') return Raw;
      FStep = VersionCR;
      return NeedMore;
    case VersionCR:
      return c == '\n' ? HTTP : Raw;
  }
  return Raw;
}

// ---- request targets ----

namespace {

// host [ ":" port ] (RFC 3986 3.2.2-3.2.3): a registered name or IPv4 address of
// unreserved characters, or an IPv6 address in brackets; percent-encoding and the
// sub-delimiters, which no host name here uses, are refused with the rest.
bool IsPlainAuthority(std::string_view aAuthority) {
  std::string_view host = aAuthority, port;
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos || close < 3) return false;
    for (const char c : host.substr(1, close - 1))
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    port = host.substr(close + 1);
    if (!port.empty() && port.front() != ':') return false;
    host = {};
  } else if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon);
    host = host.substr(0, colon);
    if (host.empty()) return false;
  } else if (host.empty()) {
    return false;
  }
  for (const char c : host)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_' && c != '~') return false;
  if (port.empty()) return true;
  port.remove_prefix(1);
  return port.size() <= 5 && port.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

TwsRequestRefusal vrxNormaliseRequestTarget(TvrxHeaderLines& aHeaders) {
  if (aHeaders.empty()) return TwsRequestRefusal::None;
  const THTTPRequestLine line = HTTPReadRequestLine(aHeaders[0]);
  if (!line.Valid || !HTTPIsAbsoluteTarget(line.Target)) return TwsRequestRefusal::None;
  const std::string_view target = line.Target;
  const size_t schemeEnd = target.find("://");
  const std::string_view scheme = target.substr(0, schemeEnd);
  if (!SameText(scheme, "http") && !SameText(scheme, "https") && !SameText(scheme, "ws") && !SameText(scheme, "wss"))
    return TwsRequestRefusal::HeadSyntax;
  const size_t pathStart = std::min(target.find_first_of("/?#", schemeEnd + 3), target.size());
  const std::string_view authority = target.substr(schemeEnd + 3, pathStart - schemeEnd - 3);
  // User information ("user:password@host") is refused rather than read past: an
  // http(s) URI must not carry it (RFC 9110 4.2.4).
  if (!IsPlainAuthority(authority)) return TwsRequestRefusal::HeadSyntax;
  std::string path(target.substr(pathStart));
  if (path.empty() || path.front() != '/') path.insert(0, "/");
  const std::string host(authority);
  aHeaders[0] = std::string(line.Method) + " " + path + " " + std::string(line.Version);
  bool hostSeen = false;
  for (size_t i = 1; i < aHeaders.size(); ++i) {
    const size_t colon = aHeaders[i].find(':');
    if (colon != std::string::npos && SameText(std::string_view(aHeaders[i]).substr(0, colon), "Host")) {
      aHeaders[i] = "Host: " + host;
      hostSeen = true;
    }
  }
  if (!hostSeen && line.Version == "HTTP/1.0") aHeaders.push_back("Host: " + host);
  return TwsRequestRefusal::None;
}

// ---- body framing ----

TwsRequestRefusal vrxCheckRequestBody(const TvrxHeaderLines& aHeaders, int64_t aMaxBodyBytes, int64_t& aLength) {
  aLength = 0;
  bool transferEncoding = false, badLength = false;
  std::optional<int64_t> length;
  // The request line and the Host fields as every server here reads them: a line the
  // HTTP request handling would refuse is refused here as well (RFC 9112 3, 3.2).
  const THTTPRequestLine requestLine = aHeaders.empty() ? THTTPRequestLine() : HTTPReadRequestLine(aHeaders[0]);
  if (!requestLine.Valid) return TwsRequestRefusal::HeadSyntax;
  // A path that decodes to a NUL byte is refused, as the HTTP request handling
  // refuses it: no server here reads such a request one way and another the other.
  const std::string_view target = requestLine.Target;
  if (TIdURI::URLDecode(std::string(target.substr(0, target.find_first_of("?#")))).find('\0') != std::string::npos)
    return TwsRequestRefusal::HeadSyntax;
  size_t hosts = 0;
  for (size_t i = 1; i < aHeaders.size(); ++i) {
    std::string_view name, value;
    if (!SplitField(aHeaders[i], name, value)) return TwsRequestRefusal::HeadSyntax;
    if (SameText(name, "Host")) ++hosts;
    if (SameText(name, "Transfer-Encoding")) {
      transferEncoding = true;
    } else if (SameText(name, "Content-Length")) {
      // RFC 9112 6.3: an invalid length, or several that differ, is an unrecoverable
      // error; a list ("5, 5") is refused as well rather than read one way here and
      // another way by the next parser.
      const std::optional<int64_t> value64 = IsDecimal(value) ? DecimalValue(value) : std::nullopt;
      if (!IsDecimal(value) || (length && value64 != length)) badLength = true;
      length = value64 ? value64 : std::optional<int64_t>(INT64_MAX);
    }
  }
  if (!HTTPHostFieldsValid(requestLine.Version, hosts)) return TwsRequestRefusal::HeadSyntax;
  if (transferEncoding) return TwsRequestRefusal::TransferEncoding;
  if (badLength) return TwsRequestRefusal::ContentLength;
  if (length && *length > aMaxBodyBytes) return TwsRequestRefusal::BodyTooLarge;
  aLength = length.value_or(0);
  return TwsRequestRefusal::None;
}

// ---- reading ----

TvrxWSServerRequest vrxReadServerRequest(TIdIOHandler& aIO, const TvrxWSRequestLimits& aLimits) {
  TvrxWSServerRequest request;
  const int64_t deadline = vrxMonotonicMs() + aLimits.HeadTimeOutMs;

  // The start is taken from the buffer while it is looked at and put back afterwards,
  // so that the head reader or the raw TCP reader gets every byte.
  TvrxRequestStartScanner start;
  start.SetBlankFirstLineIsRaw(aLimits.BlankFirstLineIsRaw);
  std::string seen;
  while (start.State() == TvrxRequestStartScanner::NeedMore) {
    std::string chunk;
    if (seen.size() < aLimits.MaxHeadBytes &&
        aIO.ReadBuffered(chunk, int64_t(aLimits.MaxHeadBytes - seen.size())) > 0) {
      seen += chunk;
      start.ReceiveData(chunk);
      continue;
    }
    const int64_t left = deadline - vrxMonotonicMs();
    if (seen.size() >= aLimits.MaxHeadBytes || !aIO.Connected() || left <= 0) {
      if (seen.empty() && !aIO.Connected()) request.Refusal = TwsRequestRefusal::PeerLeft;
      start.Finish();
      break;
    }
    aIO.CheckForDataOnSource(int32_t(std::min(left, kRequestWaitSliceMs)));
  }
  aIO.InputBufferUnread(seen);

  switch (start.State()) {
    case TvrxRequestStartScanner::Raw:
    case TvrxRequestStartScanner::NeedMore:
      request.Kind = TwsRequestKind::Raw;
      return request;
    case TvrxRequestStartScanner::PolicyFile: {
      request.Kind = TwsRequestKind::PolicyFile;
      std::string line;
      aIO.ReadBuffered(line, int64_t(seen.find(kvrxPolicyFileRequest) + kvrxPolicyFileRequest.size()));
      DropPolicyNul(aIO);
      request.Headers.emplace_back(kvrxPolicyFileRequest);
      return request;
    }
    case TvrxRequestStartScanner::HTTP: break;
  }

  request.Kind = TwsRequestKind::HTTP;
  request.Refusal = ReadHead(aIO, aLimits, deadline, request.Headers);
  if (request.Refusal == TwsRequestRefusal::None) request.Refusal = vrxNormaliseRequestTarget(request.Headers);
  if (request.Refusal != TwsRequestRefusal::None) return request;
  int64_t length = 0;
  request.Refusal = vrxCheckRequestBody(request.Headers, aLimits.MaxBodyBytes, length);
  if (request.Refusal != TwsRequestRefusal::None || length == 0) return request;
  request.BodyLength = length;
  request.BodyBuffered = !aLimits.ReadBody || (aLimits.DeferPostBody && request.Headers[0].rfind("POST ", 0) == 0);
  if (request.BodyBuffered) return request;
  vrxReadServerRequestBody(aIO, length, aLimits.HeadTimeOutMs, request);
  return request;
}

void vrxReadServerRequestBody(TIdIOHandler& aIO, int64_t aLength, int32_t aTimeOutMs, TvrxWSServerRequest& aRequest,
                              TvrxBodyCharge* aCharge) {
  const int64_t deadline = vrxMonotonicMs() + aTimeOutMs;
  if (aCharge) {
    // Charged as the bytes arrive, never by the length announced: a client that
    // announces much and sends little holds little.
    aRequest.Body.clear();
    while (int64_t(aRequest.Body.size()) < aLength) {
      std::string part;
      aIO.ReadBuffered(part, aLength - int64_t(aRequest.Body.size()));
      if (!part.empty()) {
        if (!aCharge->Take(int64_t(part.size()))) {
          aRequest.Body.clear();
          aRequest.Refusal = TwsRequestRefusal::NoRoom;
          return;
        }
        aRequest.Body += part;
        continue;
      }
      const int64_t left = deadline - vrxMonotonicMs();
      if (!aIO.Connected() || left <= 0) {
        aRequest.Refusal = left > 0 ? TwsRequestRefusal::PeerLeft : TwsRequestRefusal::BodyTimeOut;
        return;
      }
      aIO.CheckForDataOnSource(int32_t(std::min(left, kRequestWaitSliceMs)));
    }
    return;
  }
  // A read that failed before its deadline failed because the peer left (what it sent
  // of the body may still be buffered).
  if (!vrxReadBytesBefore(aIO, size_t(aLength), deadline, aRequest.Body))
    aRequest.Refusal = vrxMonotonicMs() < deadline ? TwsRequestRefusal::PeerLeft : TwsRequestRefusal::BodyTimeOut;
}

}  // namespace vrx
