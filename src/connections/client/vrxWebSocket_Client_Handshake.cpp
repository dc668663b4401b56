#include "connections/client/vrxWebSocket_Client_Handshake.h"

#include "core/base/vrxBase_Encoding.h"
#include "core/base/vrxBase_Random.h"
#include "core/base/vrxWebSocket_Helpers.h"
#include "core/websocket/vrxWebSocket_Classes.h"
#include "core/wire/vrxWebSocket_HTTPHead.h"
#include "platform/rtl/SysUtils.h"

#include <array>
#include <cctype>

namespace vrx {

namespace {

constexpr const char* kRefusalTexts[] = {
    "Error Decoding Header: Switching Protocols",
    "Error Decoding Header: Upgrade",
    "Handshake Error: Invalid Accept Key",
    "Protocol not supported %s.",
    "Extension not supported %s.",
    "Redirect to: %s",
    "Redirect refused: %s",
    "Handshake Error: Answer Too Large",
    "Handshake Error: No Answer",
    "Handshake Error: Invalid Request Line %s",
};
static_assert(std::size(kRefusalTexts) == size_t(TwsClientHandshakeRefusal::RequestLine) + 1);

std::string FormatText(const char* aText, std::string_view aDetail) {
  std::string text(aText);
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, aDetail);
  return text;
}

void JoinField(std::string& aField, bool& aSeen, const std::string& aValue) {
  if (aSeen) aField.append(", ");
  aField.append(aValue);
  aSeen = true;
}

bool IsRedirectCode(int aCode) {
  return aCode == 301 || aCode == 302 || aCode == 303 || aCode == 307 || aCode == 308;
}

// ---- URL references (RFC 3986) ----

struct TURLParts {
  std::string Scheme;  // lower case, "" for a relative reference
  bool HasAuthority = false;
  std::string Authority;
  std::string Path;
  bool HasQuery = false;
  std::string Query;
};

bool IsSchemeText(std::string_view aText) {
  if (aText.empty() || !std::isalpha(static_cast<unsigned char>(aText[0]))) return false;
  for (char c : aText)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

// RFC 3986 appendix B.
TURLParts SplitReference(std::string_view aText) {
  TURLParts parts;
  aText = aText.substr(0, aText.find('#'));
  const size_t colon = aText.find(':');
  const size_t firstDelimiter = aText.find_first_of("/?");
  if (colon != std::string_view::npos && colon < firstDelimiter && IsSchemeText(aText.substr(0, colon))) {
    parts.Scheme = LowerCase(aText.substr(0, colon));
    aText.remove_prefix(colon + 1);
  }
  if (aText.substr(0, 2) == "//") {
    aText.remove_prefix(2);
    const size_t end = aText.find_first_of("/?");
    parts.HasAuthority = true;
    parts.Authority.assign(aText.substr(0, end));
    aText.remove_prefix(end == std::string_view::npos ? aText.size() : end);
  }
  const size_t q = aText.find('?');
  parts.Path.assign(aText.substr(0, q));
  if (q != std::string_view::npos) {
    parts.HasQuery = true;
    parts.Query.assign(aText.substr(q + 1));
  }
  return parts;
}

// RFC 3986 5.2.4.
std::string RemoveDotSegments(std::string_view aPath) {
  std::string out;
  while (!aPath.empty()) {
    if (aPath.substr(0, 3) == "../") {
      aPath.remove_prefix(3);
    } else if (aPath.substr(0, 2) == "./") {
      aPath.remove_prefix(2);
    } else if (aPath.substr(0, 3) == "/./") {
      aPath.remove_prefix(2);
    } else if (aPath == "/.") {
      aPath = "/";
    } else if (aPath.substr(0, 4) == "/../" || aPath == "/..") {
      aPath = aPath.size() == 3 ? std::string_view("/") : aPath.substr(3);
      const size_t last = out.rfind('/');
      out.erase(last == std::string::npos ? 0 : last);
    } else if (aPath == "." || aPath == "..") {
      aPath = {};
    } else {
      const size_t next = aPath.find('/', 1);
      out.append(aPath.substr(0, next));
      aPath.remove_prefix(next == std::string_view::npos ? aPath.size() : next);
    }
  }
  return out;
}

// The WebSocket scheme a location scheme stands for; "" for one we do not follow.
std::string WebSocketScheme(const std::string& aScheme) {
  if (aScheme == "ws" || aScheme == "http") return "ws";
  if (aScheme == "wss" || aScheme == "https") return "wss";
  return {};
}

int32_t DefaultPort(const std::string& aWebSocketScheme) { return aWebSocketScheme == "wss" ? 443 : 80; }

}  // namespace

const char* vrxClientHandshakeText(TwsClientHandshakeRefusal aRefusal) {
  return kRefusalTexts[size_t(aRefusal)];
}

void vrxRaiseClientHandshake(TwsClientHandshakeRefusal aRefusal, std::string_view aDetail) {
  const char* text = vrxClientHandshakeText(aRefusal);
  if (aRefusal == TwsClientHandshakeRefusal::Status) {
    std::string message(text);
    message.append(" [").append(aDetail).append("]");
    throw Exception(message);
  }
  throw TvrxWSException(FormatText(text, aDetail));
}

// ---- The answer ----

TvrxWSHandShakeClient::TvrxWSHandShakeClient(const TvrxStringList& aLines) {
  const std::string statusLine = aLines.empty() ? std::string() : aLines.front();
  StatusCode = vrxParseHTTPStatusCode(statusLine);
  Redirect = IsRedirectCode(StatusCode);
  if (StatusCode != 101 && !Redirect) vrxRaiseClientHandshake(TwsClientHandshakeRefusal::Status, statusLine);

  std::string upgrade, connection;
  bool isUpgrade = false, isConnection = false, isAccept = false, isProtocols = false, isExtensions = false;
  bool isLocation = false;
  std::string name, value;
  for (size_t i = 1; i < aLines.size(); ++i) {
    if (!vrxSplitHeaderLine(aLines[i], name, value)) continue;
    name = LowerCase(name);
    if (Redirect) {
      if (name == "location" && !isLocation) {
        Location = value;
        isLocation = true;
      }
    } else if (name == "upgrade") {
      JoinField(upgrade, isUpgrade, value);
    } else if (name == "connection") {
      JoinField(connection, isConnection, value);
    } else if (name == "sec-websocket-accept") {
      JoinField(Accept, isAccept, value);
    } else if (name == "sec-websocket-protocol") {
      JoinField(Protocols, isProtocols, value);
    } else if (name == "sec-websocket-extensions") {
      JoinField(Extensions, isExtensions, value);
    }
  }
  if (Redirect) {
    // A redirect that does not say where to is no answer we can act on.
    if (Location.empty()) vrxRaiseClientHandshake(TwsClientHandshakeRefusal::Status, statusLine);
    return;
  }
  // RFC 6455 4.1: "If the response lacks an |Upgrade| header field or the |Upgrade|
  // header field contains a value that is not an ASCII case-insensitive match for
  // the value "websocket", the client MUST _Fail the WebSocket Connection_"; the same
  // for a |Connection| field without the token "Upgrade".
  if (!isUpgrade || LowerCase(upgrade) != "websocket" || !vrxHeaderValueHasToken(connection, "upgrade"))
    vrxRaiseClientHandshake(TwsClientHandshakeRefusal::Upgrade);
}

// ---- Request parts ----

std::string vrxNewClientKey() {
  std::array<uint8_t, 16> key{};
  for (uint8_t& b : key) {
    // Each byte from 0 to 254, drawn again on 255 so that no value is favoured.
    do vrxRandomFill(&b, 1);
    while (b == 255);
  }
  return vrxEncodeBase64Bytes(key.data(), key.size());
}

std::string vrxBracketHost(std::string_view aHost) {
  if (aHost.find(':') == std::string_view::npos || (!aHost.empty() && aHost.front() == '['))
    return std::string(aHost);
  std::string s("[");
  s.append(aHost).append("]");
  return s;
}

std::string vrxHostHeaderValue(std::string_view aHost, int32_t aPort, bool aTLS) {
  std::string value = vrxBracketHost(aHost);
  if (aPort != (aTLS ? 443 : 80)) value.append(":").append(std::to_string(aPort));
  return value;
}

std::string vrxDefaultOrigin(std::string_view aHost, int32_t aPort, bool aTLS) {
  std::string origin(aTLS ? "https://" : "http://");
  return origin.append(vrxHostHeaderValue(aHost, aPort, aTLS));
}

std::string vrxWebSocketURL(std::string_view aHost, int32_t aPort, bool aTLS, std::string_view aResource) {
  std::string url(aTLS ? "wss://" : "ws://");
  url.append(vrxHostHeaderValue(aHost, aPort, aTLS));
  if (aResource.empty() || aResource.front() != '/') url.append("/");
  return url.append(aResource);
}

std::string vrxClientAuthorizationLine(const TvrxWSAuthenticationClient_Options& aAuthentication) {
  if (!aAuthentication.Enabled) return {};
  const auto& token = aAuthentication.Token;
  if (token.Enabled && !token.AuthToken.empty()) {
    std::string line("Authorization: ");
    return line.append(token.AuthName).append(" ").append(token.AuthToken);
  }
  if (aAuthentication.Basic.Enabled) {
    std::string credentials(aAuthentication.User);
    credentials.append(":").append(aAuthentication.Password);
    return "Authorization: Basic " + vrxEncodeBase64(credentials);
  }
  return {};
}

std::string vrxJoinProtocols(const std::vector<std::string>& aItems) {
  std::string list;
  for (const std::string& item : aItems) {
    if (!list.empty()) list.append(", ");
    list.append(item);
  }
  return list;
}

std::vector<std::string> vrxExtensionNames(std::string_view aValue) {
  std::vector<std::string> names;
  for (const std::string& item : vrxSplitDelimited(aValue, ',')) {
    std::string_view name = vrxTrimBlanks(std::string_view(item).substr(0, item.find(';')));
    if (!name.empty()) names.emplace_back(name);
  }
  return names;
}

int vrxFindInvalidRequestLine(const TvrxStringList& aLines) {
  for (size_t i = 0; i < aLines.size(); ++i) {
    const std::string& line = aLines[i];
    if (line.empty() || line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return int(i);
  }
  return -1;
}

// ---- Redirects ----

std::string vrxResolveRedirectLocation(std::string_view aBaseURL, std::string_view aLocation) {
  const TURLParts base = SplitReference(aBaseURL);
  const TURLParts ref = SplitReference(vrxTrimBlanks(aLocation));
  TURLParts target;
  if (!ref.Scheme.empty()) {
    target = ref;
    target.Path = RemoveDotSegments(ref.Path);
  } else {
    target.Scheme = base.Scheme;
    if (ref.HasAuthority) {
      target.HasAuthority = true;
      target.Authority = ref.Authority;
      target.Path = RemoveDotSegments(ref.Path);
      target.HasQuery = ref.HasQuery;
      target.Query = ref.Query;
    } else {
      target.HasAuthority = base.HasAuthority;
      target.Authority = base.Authority;
      if (ref.Path.empty()) {
        target.Path = base.Path;
        target.HasQuery = ref.HasQuery || base.HasQuery;
        target.Query = ref.HasQuery ? ref.Query : base.Query;
      } else {
        if (ref.Path.front() == '/') {
          target.Path = RemoveDotSegments(ref.Path);
        } else {
          const size_t slash = base.Path.rfind('/');
          std::string merged = slash == std::string::npos ? "/" : base.Path.substr(0, slash + 1);
          target.Path = RemoveDotSegments(merged + ref.Path);
        }
        target.HasQuery = ref.HasQuery;
        target.Query = ref.Query;
      }
    }
  }
  const std::string scheme = WebSocketScheme(target.Scheme);
  if (scheme.empty() || !target.HasAuthority || target.Authority.empty()) return {};
  std::string url = scheme + "://" + target.Authority;
  url.append(target.Path.empty() ? "/" : target.Path);
  if (target.HasQuery) url.append("?").append(target.Query);
  return url;
}

bool vrxSameOrigin(std::string_view aURL1, std::string_view aURL2) {
  struct TOrigin {
    std::string Scheme, Host;
    int32_t Port = 0;
  };
  auto origin = [](std::string_view aURL) {
    std::string protocol, host, port, path, query;
    vrxParseURL(aURL, protocol, host, port, path, query);
    TOrigin o;
    o.Scheme = WebSocketScheme(LowerCase(protocol));
    o.Host = LowerCase(host);
    if (!TryStrToInt(port, o.Port)) o.Port = DefaultPort(o.Scheme);
    return o;
  };
  const TOrigin a = origin(aURL1), b = origin(aURL2);
  return !a.Scheme.empty() && a.Scheme == b.Scheme && a.Host == b.Host && a.Port == b.Port;
}

}  // namespace vrx
