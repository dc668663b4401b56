/*
 * Carries out proxy handshakes over a channel already connected to the proxy. Each MakeConnection
 * first runs CheckSettings (the base checks plus the subclass's own limits), then writes a request
 * and reads the answer, raising an EIdProxyError subclass when it is not a grant. HTTP CONNECT
 * reads one answer head; SOCKS 4 sends one request; SOCKS 5 negotiates a method, optionally
 * authenticates, sends the request and drains the bound address from the reply.
 */
#include "platform/net/TransparentProxy.h"

#include "platform/net/HTTPFraming.h"

#include "platform/net/URI.h"

#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>

namespace vrx {

namespace {

// Upper bound in bytes given to ReceiveHead for the HTTP proxy's answer head.
constexpr size_t kMaxProxyAnswerBytes = 16384;

bool IsIPv4Literal(const std::string& aHost, in_addr& aAddress) {
  return inet_pton(AF_INET, aHost.c_str(), &aAddress) == 1;
}

bool IsIPv6Literal(const std::string& aHost, in6_addr& aAddress) {
  return inet_pton(AF_INET6, aHost.c_str(), &aAddress) == 1;
}

// Appends the low 16 bits in network order: port 1080 becomes the bytes 4 and 56.
void Put16(std::string& aOut, int32_t aValue) {
  aOut += char((aValue >> 8) & 0xFF);
  aOut += char(aValue & 0xFF);
}

// SOCKS 4 reply codes (the second byte of the answer).
std::string Socks4ReplyText(unsigned char aCode) {
  switch (aCode) {
    case 0x5B: return "request rejected or failed";
    case 0x5C: return "request rejected: the proxy cannot reach the client's identd";
    case 0x5D: return "request rejected: identd reports a different user id";
    default: return "unknown reply " + std::to_string(aCode);
  }
}

// RFC 1928 6: the REP field.
std::string Socks5ReplyText(unsigned char aCode) {
  switch (aCode) {
    case 1: return "general SOCKS server failure";
    case 2: return "connection not allowed by ruleset";
    case 3: return "network unreachable";
    case 4: return "host unreachable";
    case 5: return "connection refused";
    case 6: return "TTL expired";
    case 7: return "command not supported";
    case 8: return "address type not supported";
    default: return "unknown reply " + std::to_string(aCode);
  }
}

}  // namespace

// The proxy port must lie in 1..65535; a blank in the target host and CR, LF or NUL in any host or
// credential are refused before anything is sent.
void TIdCustomTransparentProxy::CheckSettings(const std::string& aHost, int32_t aPort) const {
  if (Host.empty()) throw EIdProxyError("The proxy host is empty.");
  if (Port < 1 || Port > 65535) throw EIdProxyError("Invalid proxy port " + std::to_string(Port) + ".");
  if (IdHasLineBreakOrNul(Host) || IdHasLineBreakOrNul(aHost) || aHost.find(' ') != std::string::npos)
    throw EIdProxyError("Host names must not contain blanks, CR, LF or NUL.");
  if (IdHasLineBreakOrNul(Username) || IdHasLineBreakOrNul(Password))
    throw EIdProxyError("Proxy credentials must not contain CR, LF or NUL.");
}

// ---- HTTP CONNECT ----

void TIdConnectThroughHttpProxy::CheckSettings(const std::string& aHost, int32_t aPort) const {
  TIdCustomTransparentProxy::CheckSettings(aHost, aPort);
  // RFC 7617 2: the user-id of Basic credentials cannot hold a colon.
  if (Username.find(':') != std::string::npos) throw EIdProxyError("A Basic user name must not contain \":\".");
}

// A host holding a colon is taken as an IPv6 literal and bracketed: "::1" and 443 give "[::1]:443"
// in both the request line and Host.
std::string TIdConnectThroughHttpProxy::BuildConnectRequest(const std::string& aHost, int32_t aPort) const {
  const std::string authority =
      (aHost.find(':') != std::string::npos ? "[" + aHost + "]" : aHost) + ":" + std::to_string(aPort);
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  // Basic credentials are user:password in Base64, which is why a colon in the user name is
  // refused.
  if (!Username.empty())
    request += "Proxy-Authorization: Basic " + IdEncodeBase64(Username + ":" + Password) + "\r\n";
  request += "\r\n";
  return request;
}

void TIdConnectThroughHttpProxy::MakeConnection(TIdSocketChannel& aChannel, const std::string& aHost,
                                                int32_t aPort, TIdIPVersion /*aIPVersion*/) {
  CheckSettings(aHost, aPort);
  aChannel.Send(BuildConnectRequest(aHost, aPort));
  const std::string head = aChannel.ReceiveHead(kMaxProxyAnswerBytes);
  const std::string statusLine(HTTPLineText(std::string_view(head).substr(0, head.find('\n'))));
  // "HTTP/1.x 200 ...": any 2xx opens the tunnel.
  const bool ok = statusLine.size() >= 12 && statusLine.compare(0, 5, "HTTP/") == 0 &&
                  statusLine.find(' ') != std::string::npos &&
                  statusLine[statusLine.find(' ') + 1] == '2';
  // "HTTP/1.1 200 Connection established" passes: at least 12 characters, the HTTP/ prefix, and
  // '2' right after the first blank; "HTTP/1.1 407 ..." fails.
  if (!ok) throw EIdHttpProxyError("The HTTP proxy refused the tunnel: " + statusLine);
}

// ---- SOCKS ----

void TIdSocksInfo::CheckSettings(const std::string& aHost, int32_t aPort) const {
  TIdCustomTransparentProxy::CheckSettings(aHost, aPort);
  in6_addr v6;
  // SOCKS 4 and 4A requests carry a four-byte address, so an IPv6 literal target cannot be
  // expressed.
  if ((Version == svSocks4 || Version == svSocks4A) && IsIPv6Literal(aHost, v6))
    throw EIdSocksError("SOCKS 4 cannot reach an IPv6 address.");
  if (Version == svSocks5) {
    // These lengths go into single length bytes of the SOCKS 5 messages, so 255 is the most they
    // can hold.
    if (aHost.size() > 255) throw EIdSocksError("A host name over 255 bytes cannot go through SOCKS 5.");
    if (Authentication == saUsernamePassword && (Username.size() > 255 || Password.size() > 255))
      throw EIdSocksError("SOCKS 5 user names and passwords are limited to 255 bytes.");
  }
}

void TIdSocksInfo::MakeConnection(TIdSocketChannel& aChannel, const std::string& aHost, int32_t aPort,
                                  TIdIPVersion /*aIPVersion*/) {
  CheckSettings(aHost, aPort);
  if (Version == svSocks5)
    MakeSocks5Connection(aChannel, aHost, aPort);
  else
    MakeSocks4Connection(aChannel, aHost, aPort);
}

void TIdSocksInfo::MakeSocks4Connection(TIdSocketChannel& aChannel, const std::string& aHost, int32_t aPort) {
  in_addr address{};
  bool sendName = false;
  // A target that is not an IPv4 literal is either sent by name (4A) or resolved here to its first
  // IPv4 address (4).
  if (!IsIPv4Literal(aHost, address)) {
    if (Version == svSocks4A) {
      // SOCKS 4A: the address 0.0.0.x (x not 0) tells the proxy a name follows.
      sendName = true;
      address.s_addr = htonl(1);
    } else {
      addrinfo hints{};
      hints.ai_family = AF_INET;
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* found = nullptr;
      const int rc = ::getaddrinfo(aHost.c_str(), nullptr, &hints, &found);
      if (rc != 0 || !found) {
        if (found) ::freeaddrinfo(found);
        throw EIdResolveError("Could not resolve host \"" + aHost + "\" for SOCKS 4: " + ::gai_strerror(rc) + ".");
      }
      address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
      ::freeaddrinfo(found);
    }
  }
  // Layout: version 4, command, port in network order, the four address bytes, the user id only
  // with saUsernamePassword, a NUL, and for 4A the host name with its own NUL.
  std::string request;
  request += char(4);
  request += char(1);  // CONNECT
  Put16(request, aPort);
  request.append(reinterpret_cast<const char*>(&address.s_addr), 4);
  if (Authentication == saUsernamePassword) request += Username;
  request += '\0';
  if (sendName) {
    request += aHost;
    request += '\0';
  }
  aChannel.Send(request);
  // The eight-byte reply is judged by its second byte alone: 0x5A grants, any other value is
  // turned into text by Socks4ReplyText.
  const std::string reply = aChannel.Receive(8);
  if ((unsigned char)reply[1] != 0x5A)
    throw EIdSocksRequestFailed("SOCKS 4 proxy: " + Socks4ReplyText((unsigned char)reply[1]) + ".");
}

void TIdSocksInfo::MakeSocks5Connection(TIdSocketChannel& aChannel, const std::string& aHost, int32_t aPort) {
  const bool withPassword = Authentication == saUsernamePassword;
  // Method selection (RFC 1928 3): no authentication, and user name/password when set.
  std::string greeting{char(5)};
  // Version 5, the method count, then the methods: with a password 5,2,0,2, otherwise 5,1,0.
  if (withPassword)
    greeting += std::string{char(2), char(0), char(2)};
  else
    greeting += std::string{char(1), char(0)};
  aChannel.Send(greeting);
  const std::string choice = aChannel.Receive(2);
  if (choice[0] != 5) throw EIdSocksError("The proxy does not speak SOCKS 5.");
  const auto method = (unsigned char)choice[1];
  if (method == 0xFF) throw EIdSocksAuthError("SOCKS 5 proxy: no acceptable authentication method.");
  // Method 2 is accepted only when it was offered; any choice other than 0 is refused.
  if (method == 2 && withPassword) {
    // RFC 1929 2: version 1, user name and password, each with its length.
    std::string auth{char(1)};
    auth += char(Username.size());
    auth += Username;
    auth += char(Password.size());
    auth += Password;
    aChannel.Send(auth);
    const std::string status = aChannel.Receive(2);
    if (status[1] != 0) throw EIdSocksAuthError("SOCKS 5 proxy: authentication failed.");
  } else if (method != 0) {
    throw EIdSocksAuthError("SOCKS 5 proxy chose an authentication method that was not offered.");
  }
  // Request head: version 5, CONNECT, the reserved zero byte, then the address type and address.
  std::string request{char(5), char(1), char(0)};
  in_addr v4;
  in6_addr v6;
  if (IsIPv4Literal(aHost, v4)) {
    request += char(1);
    request.append(reinterpret_cast<const char*>(&v4.s_addr), 4);
  } else if (IsIPv6Literal(aHost, v6)) {
    request += char(4);
    request.append(reinterpret_cast<const char*>(&v6), 16);
  } else {
    request += char(3);  // a domain name, resolved by the proxy
    // Fits one byte, since CheckSettings refused names over 255 bytes.
    request += char(aHost.size());
    request += aHost;
  }
  Put16(request, aPort);
  aChannel.Send(request);
  const std::string reply = aChannel.Receive(4);
  if (reply[0] != 5) throw EIdSocksError("The proxy does not speak SOCKS 5.");
  if (reply[1] != 0) throw EIdSocksRequestFailed("SOCKS 5 proxy: " + Socks5ReplyText((unsigned char)reply[1]) + ".");
  // The bound address follows; its length depends on its type.
  switch (reply[3]) {
    // The bound address and port are read and dropped so the next bytes on the channel are the
    // target's; for a name whose length byte is 9, 11 more bytes are read.
    case 1: aChannel.Receive(4 + 2); break;
    case 4: aChannel.Receive(16 + 2); break;
    case 3: aChannel.Receive((unsigned char)aChannel.Receive(1)[0] + 2); break;
    default: throw EIdSocksError("SOCKS 5 proxy answered with an unknown address type.");
  }
}

}  // namespace vrx
