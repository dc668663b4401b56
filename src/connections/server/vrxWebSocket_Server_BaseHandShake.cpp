#include "connections/server/vrxWebSocket_Server_BaseHandShake.h"

#include "core/wire/vrxWebSocket_HTTPAnswers.h"
#include "core/wire/vrxWebSocket_Keys.h"
#include "platform/rtl/SysUtils.h"

#include <array>

namespace vrx {

namespace {

constexpr std::array<TvrxHandshakeRefusalInfo, 19> kHandshakeRefusals = {{
    {0, "", ""},
    {431, "Request Header Fields Too Large", "Error Decoding Header: request head too large"},
    {408, "Request Timeout", "Error Decoding Header: request head not complete in time"},
    {400, "Bad Request", "Error Decoding Header: malformed header line"},
    {400, "Bad Request", "Error Decoding Header: GET"},
    {400, "Bad Request", "Error Decoding Header: Host"},
    {400, "Bad Request", "Error Decoding Header: WebSocket"},
    {400, "Bad Request", "Error Decoding Header: Upgrade"},
    {400, "Bad Request", "Error Decoding Header: WebSocket-Key"},
    {426, "Upgrade Required", "Error Decoding Header: WebSocket Version"},
    {400, "Bad Request", "Error Decoding Header: WebSocket-Key1"},
    {400, "Bad Request", "Error Decoding Header: WebSocket-Key2"},
    {426, "Upgrade Required", "Error Handshake: %s is not enabled on this server"},
    {400, "Bad Request", "Error Protocol: %s not supported."},
    {403, "Forbidden", "Origin %s not allowed"},
    {400, "Bad Request", "Error Decoding Header: Origin"},
    {400, "Bad Request", "Error Decoding Header: WebSocket-Extensions %s"},
    {400, "Bad Request", "Error Decoding Header: an upgrade request carries no body"},
    {500, "Internal Server Error", "Error Handshake: line break in an answer line"},
}};
static_assert(kHandshakeRefusals.size() == size_t(TwsHandshakeRefusal::AnswerLine) + 1, "one row per refusal");

// RFC 9110 5.6.2 token characters.
bool IsHandshakeTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}

bool IsToken(std::string_view aText) {
  if (aText.empty()) return false;
  for (char c : aText)
    if (!IsHandshakeTokenChar(static_cast<unsigned char>(c))) return false;
  return true;
}

void JoinInto(std::string& aList, std::string_view aValue) {
  if (!aList.empty()) aList += ", ";
  aList += aValue;
}

bool IsLoopbackHost(std::string_view aHost) {
  return SameText(aHost, "localhost") || aHost == "127.0.0.1" || aHost == "::1";
}

// "name", "name:port", "[v6]", "[v6]:port" -> host (lower case, without brackets) and
// port (aDefaultPort when none). False for a port that is not a number in 1-65535.
bool SplitHostPort(std::string_view aText, int32_t aDefaultPort, std::string& aHost, int32_t& aPort) {
  std::string_view host = aText, port;
  if (!aText.empty() && aText.front() == '[') {
    const size_t close = aText.find(']');
    if (close == std::string_view::npos) return false;
    host = aText.substr(1, close - 1);
    std::string_view rest = aText.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
  } else if (const size_t colon = aText.rfind(':'); colon != std::string_view::npos) {
    if (aText.find(':') != colon) return false;  // a bare IPv6 address is no valid host
    host = aText.substr(0, colon);
    port = aText.substr(colon + 1);
  }
  if (host.empty()) return false;
  aPort = aDefaultPort;
  if (!port.empty()) {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return false;
    aPort = std::stoi(std::string(port));
    if (aPort < 1 || aPort > 65535) return false;
  }
  aHost = LowerCase(host);
  return true;
}

bool SameHost(const std::string& a, const std::string& b) {
  return a == b || (IsLoopbackHost(a) && IsLoopbackHost(b));
}

// The address a connection came in on, as a host: an IPv4 peer of an IPv6 socket
// shows it in its mapped form.
std::string LocalHost(const TvrxServerOrigin& aServer) {
  std::string local = LowerCase(aServer.LocalIP);
  if (local.rfind("::ffff:", 0) == 0 && local.find('.') != std::string::npos) local.erase(0, 7);
  return local;
}

// The host of a mask of origins or host names: the scheme, path and port left off,
// an IPv6 address without its brackets ("http://*.example.com:*" -> "*.example.com",
// "[::1]:80" -> "::1", "*" -> "*").
std::string_view MaskHost(std::string_view aMask) {
  if (const size_t scheme = aMask.find("://"); scheme != std::string_view::npos) aMask.remove_prefix(scheme + 3);
  aMask = aMask.substr(0, aMask.find('/'));
  if (!aMask.empty() && aMask.front() == '[') {
    const size_t close = aMask.find(']');
    return close == std::string_view::npos ? aMask.substr(1) : aMask.substr(1, close - 1);
  }
  if (const size_t colon = aMask.rfind(':'); colon != std::string_view::npos && aMask.find(':') == colon)
    aMask = aMask.substr(0, colon);
  return aMask;
}

bool MatchesAnyHost(const std::string& aHost, std::string_view aMasks) {
  for (const std::string& mask : vrxSplitHeaderList(aMasks)) {
    const std::string_view host = MaskHost(mask);
    if (!host.empty() && vrxMatchesMask(aHost, host)) return true;
  }
  return false;
}

bool IsSameOrigin(std::string_view aOrigin, const TvrxServerOrigin& aServer) {
  const std::string_view scheme = aServer.TLS ? "https://" : "http://";
  if (aOrigin.size() <= scheme.size() || !SameText(aOrigin.substr(0, scheme.size()), scheme)) return false;
  std::string_view authority = aOrigin.substr(scheme.size());
  if (!authority.empty() && authority.back() == '/') authority.remove_suffix(1);
  const int32_t defaultPort = aServer.TLS ? 443 : 80;
  std::string originHost, host;
  int32_t originPort = 0, port = 0;
  if (authority.find_first_of("/?#@") != std::string_view::npos ||
      !SplitHostPort(authority, defaultPort, originHost, originPort))
    return false;
  if (SplitHostPort(aServer.Host, defaultPort, host, port) && SameHost(originHost, host) && originPort == port)
    return true;
  const std::string local = LocalHost(aServer);
  return !local.empty() && SameHost(originHost, local) && originPort == aServer.LocalPort;
}

}  // namespace

// ---- refusals ----

bool vrxIsFieldValue(std::string_view aValue) {
  for (char c : aValue) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && u != '\t') || u == 0x7F) return false;
  }
  return true;
}

const TvrxHandshakeRefusalInfo& vrxHandshakeRefusalInfo(TwsHandshakeRefusal aRefusal) {
  return kHandshakeRefusals.at(size_t(aRefusal));
}

std::string vrxHandshakeRefusalText(TwsHandshakeRefusal aRefusal, const std::string& aDetail) {
  return vrxReplaceAll(vrxHandshakeRefusalInfo(aRefusal).Text, "%s", aDetail);
}

std::string vrxHandshakeRefusalAnswer(TwsHandshakeRefusal aRefusal, bool aOfferVersion13) {
  const TvrxHandshakeRefusalInfo& info = vrxHandshakeRefusalInfo(aRefusal);
  TvrxStringList headers{"Connection: close"};
  if (info.Code == 426 && aOfferVersion13) headers.push_back("Sec-WebSocket-Version: 13");
  headers.push_back(std::string(kvrxServerHeader));
  return BuildResponseHTTPStatus(info.Code, info.Reason, headers);
}

// ---- the request ----

TwsHandshakeRefusal TvrxWSHandShakeServer_Base::DecodeHeaders(const TvrxHeaderLines& aHeaders) {
  if (aHeaders.empty()) return TwsHandshakeRefusal::RequestLine;
  if (const TwsHandshakeRefusal refusal = ReadRequestLine(aHeaders[0]); refusal != TwsHandshakeRefusal::None)
    return refusal;
  for (size_t i = 1; i < aHeaders.size(); ++i) {
    const std::string& line = aHeaders[i];
    if (line.empty()) break;
    // A line that starts with a blank continues the previous one (obsolete folding,
    // RFC 9112 5.2): refused, as the recipient of a request may.
    const size_t colon = line.find(':');
    if (colon == std::string::npos || !IsToken(std::string_view(line).substr(0, colon)))
      return TwsHandshakeRefusal::HeadSyntax;
    const std::string_view value = vrxTrimBlanks(std::string_view(line).substr(colon + 1));
    if (!vrxIsFieldValue(value)) return TwsHandshakeRefusal::HeadSyntax;
    if (const TwsHandshakeRefusal refusal = ReadField(std::string_view(line).substr(0, colon), value);
        refusal != TwsHandshakeRefusal::None)
      return refusal;
  }
  return Check();
}

TwsHandshakeRefusal TvrxWSHandShakeServer_Base::ReadRequestLine(const std::string& aLine) {
  // method SP request-target SP HTTP-version (RFC 9112 3); the target holds no blank,
  // so it is everything between the two blanks, "HTTP" inside it included.
  const size_t first = aLine.find(' ');
  const size_t last = aLine.rfind(' ');
  if (first == std::string::npos || first == last) return TwsHandshakeRefusal::RequestLine;
  const std::string_view line(aLine);
  const std::string_view method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, last - first - 1);
  const std::string_view version = line.substr(last + 1);
  IsGET = SameText(method, "GET");
  // RFC 6455 4.1: "The method of the request MUST be GET, and the HTTP version MUST be
  // at least 1.1."
  if (!IsGET || target.empty() || target.front() != '/' || !vrxIsFieldValue(target) ||
      target.find(' ') != std::string_view::npos)
    return TwsHandshakeRefusal::RequestLine;
  if (version.size() < 8 || version.substr(0, 7) != "HTTP/1." ||
      version.substr(7).find_first_not_of("0123456789") != std::string_view::npos || version.substr(7) == "0")
    return TwsHandshakeRefusal::RequestLine;
  Get = std::string(target);
  return TwsHandshakeRefusal::None;
}

TwsHandshakeRefusal TvrxWSHandShakeServer_Base::ReadField(std::string_view aName, std::string_view aValue) {
  const std::string value(aValue);
  if (SameText(aName, "Host")) {
    IsHost = true;
    Host = value;
    if (++FHostCount > 1) return TwsHandshakeRefusal::Host;
  } else if (SameText(aName, "Upgrade")) {
    IsUpgrade = true;
    JoinInto(FUpgrade, aValue);
  } else if (SameText(aName, "Connection")) {
    IsConnection = true;
    JoinInto(FConnection, aValue);
  } else if (SameText(aName, "Sec-WebSocket-Key")) {
    IsKey = true;
    Key = value;
    if (++FKeyCount > 1) return TwsHandshakeRefusal::Key;
  } else if (SameText(aName, "Origin")) {
    if (++FOriginCount > 1) return TwsHandshakeRefusal::OriginRepeated;
    IsOrigin = true;
    Origin = value;
  } else if (SameText(aName, "Sec-WebSocket-Origin")) {
    // Clients of protocol version 8 name their page's origin so; Origin wins.
    if (++FLegacyOriginCount > 1) return TwsHandshakeRefusal::OriginRepeated;
    if (FOriginCount == 0) {
      IsOrigin = true;
      Origin = value;
    }
  } else if (SameText(aName, "Sec-WebSocket-Protocol")) {
    IsProtocols = true;
    JoinInto(Protocols, aValue);
  } else if (SameText(aName, "Sec-WebSocket-Version")) {
    IsVersion = true;
    Version = value;
    if (++FVersionCount > 1) return TwsHandshakeRefusal::Version;
  } else if (SameText(aName, "Sec-WebSocket-Extensions")) {
    IsExtensions = true;
    JoinInto(Extensions, aValue);
  } else if (SameText(aName, "Sec-WebSocket-Key1")) {
    if (IsKey1) return TwsHandshakeRefusal::Key1;
    IsKey1 = true;
    Key1 = value;
  } else if (SameText(aName, "Sec-WebSocket-Key2")) {
    if (IsKey2) return TwsHandshakeRefusal::Key2;
    IsKey2 = true;
    Key2 = value;
  } else if (SameText(aName, "Transfer-Encoding") ||
             (SameText(aName, "Content-Length") && (aValue.empty() || aValue.find_first_not_of('0') != std::string_view::npos))) {
    // A body would stand where the first frames go; the server could only read it as
    // frames (the client's data taken for commands) or drop it unseen.
    return TwsHandshakeRefusal::Body;
  }
  return TwsHandshakeRefusal::None;
}

// RFC 6455 4.2.1, one check per line, in the order of the RFC.
TwsHandshakeRefusal TvrxWSHandShakeServer_Base::Check() const {
  if (Host.empty()) return TwsHandshakeRefusal::Host;
  if (!vrxHeaderValueHasToken(FUpgrade, "websocket")) return TwsHandshakeRefusal::Upgrade;
  if (!vrxHeaderValueHasToken(FConnection, "Upgrade")) return TwsHandshakeRefusal::Connection;
  if (!IsKey && !IsKey1 && !IsKey2) return TwsHandshakeRefusal::Key;
  if (!IsKey) {
    if (!vrxIsHixie76KeyValid(Key1)) return TwsHandshakeRefusal::Key1;
    if (!vrxIsHixie76KeyValid(Key2)) return TwsHandshakeRefusal::Key2;
    return TwsHandshakeRefusal::None;
  }
  // Version 8 is the last draft before the RFC; its handshake and framing are the same.
  if (Version != "13" && Version != "8") return TwsHandshakeRefusal::Version;
  if (!vrxIsWebSocketKeyValid(Key)) return TwsHandshakeRefusal::Key;
  return TwsHandshakeRefusal::None;
}

TwsSpecification TvrxWSHandShakeServer_Base::GetSpecification() const {
  return !IsKey && (IsKey1 || IsKey2) ? spHixie76 : spRFC6455;
}

bool vrxIsHixie76KeyValid(std::string_view aKey) {
  uint64_t number = 0;
  uint32_t spaces = 0;
  for (char c : aKey) {
    if (c == ' ') {
      ++spaces;
    } else if (c >= '0' && c <= '9') {
      number = number * 10 + uint64_t(c - '0');
      if (number > 0xFFFFFFFFull) return false;
    }
  }
  return spaces > 0 && number % spaces == 0;
}

bool vrxIsWebSocketKeyValid(std::string_view aKey) {
  // 16 bytes are 22 Base64 characters and "==" (RFC 6455 4.1: "a nonce consisting of a
  // randomly selected 16-byte value that has been base64-encoded").
  if (aKey.size() != 24 || aKey.substr(22) != "==") return false;
  for (char c : aKey.substr(0, 22)) {
    const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alpha && c != '+' && c != '/') return false;
  }
  return true;
}

// ---- sub-protocol ----

bool vrxSelectProtocol(std::string_view aOffered, std::string_view aServerProtocols, std::string& aProtocol) {
  aProtocol.clear();
  const std::vector<std::string> offered = vrxSplitHeaderList(aOffered);
  const std::vector<std::string> served = vrxSplitHeaderList(aServerProtocols);
  for (const std::string& name : offered) {
    for (const std::string& mine : served) {
      if (SameText(mine, name)) {
        aProtocol = name;
        return true;
      }
    }
  }
  return offered.empty();
}

std::string vrxOfferedProtocolsText(std::string_view aOffered) {
  std::string text;
  for (const std::string& name : vrxSplitHeaderList(aOffered)) text.append(name).append("\n");
  return text;
}

// ---- origin ----

bool vrxIsServerHost(const TvrxServerOrigin& aServer, std::string_view aOriginsAllowed) {
  std::string host;
  int32_t port = 0;
  if (!SplitHostPort(vrxTrimBlanks(aServer.Host), 0, host, port)) return false;
  if (IsLoopbackHost(host)) return true;
  const std::string local = LocalHost(aServer);
  if (!local.empty() && host == local) return true;
  return MatchesAnyHost(host, aServer.HostNames) || MatchesAnyHost(host, aOriginsAllowed);
}

bool vrxIsOriginAllowed(std::string_view aOrigin, std::string_view aOriginsAllowed, const TvrxServerOrigin& aServer) {
  const std::string_view origin = vrxTrimBlanks(aOrigin);
  if (origin.empty()) return true;
  if (!vrxIsServerHost(aServer, aOriginsAllowed)) return false;
  const std::vector<std::string> masks = vrxSplitHeaderList(aOriginsAllowed);
  for (const std::string& mask : masks)
    if (vrxMatchesMask(origin, mask)) return true;
  return masks.empty() && IsSameOrigin(origin, aServer);
}

// ---- answers ----

TvrxStringList vrxHandshakeAnswerRFC6455(std::string_view aKey, std::string_view aProtocol) {
  TvrxStringList lines{"HTTP/1.1 101 Switching Protocols", "Upgrade: websocket", "Connection: Upgrade"};
  if (!aProtocol.empty()) lines.push_back("Sec-WebSocket-Protocol: " + std::string(aProtocol));
  lines.push_back("Sec-WebSocket-Accept: " + vrxGetAcceptKey(aKey));
  lines.emplace_back(kvrxServerHeader);
  return lines;
}

TvrxStringList vrxHandshakeAnswerHixie76(std::string_view aOrigin, std::string_view aHost, std::string_view aGet,
                                         std::string_view aProtocol, bool aTLS) {
  // The location names the scheme the client used; a client over TLS that is told
  // ws:// refuses the answer.
  return {"HTTP/1.1 101 WebSocket Protocol Handshake",
          "Upgrade: WebSocket",
          "Connection: Upgrade",
          "Sec-WebSocket-Origin: " + std::string(aOrigin),
          std::string(aTLS ? "Sec-WebSocket-Location: wss://" : "Sec-WebSocket-Location: ws://") +
              std::string(aHost) + std::string(aGet),
          "Sec-WebSocket-Protocol: " + (aProtocol.empty() ? std::string("*") : std::string(aProtocol)),
          std::string(kvrxServerHeader)};
}

bool vrxAreAnswerLinesSafe(const TvrxStringList& aLines) {
  for (const std::string& line : aLines)
    if (line.find_first_of("\r\n") != std::string::npos) return false;
  return true;
}

}  // namespace vrx
