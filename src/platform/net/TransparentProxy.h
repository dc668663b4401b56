// Transparent proxies: the handshakes that turn a TCP connection to a proxy into a
// tunnel to the target, after which the connection carries the target's bytes (and
// a TLS session starts inside the tunnel).
//
// - TIdConnectThroughHttpProxy: HTTP CONNECT (RFC 9110 9.3.6), Basic credentials
//   when a user name is set; any 2xx answer opens the tunnel.
// - TIdSocksInfo: SOCKS 4, 4A and 5 (RFC 1928, user name and password per RFC 1929).
//   SOCKS 4 carries only IPv4 addresses, so a host name is resolved here; SOCKS 4A
//   and 5 hand a host name to the proxy (SOCKS 5: address type 3), which resolves it.
//
// Settings that cannot go on the wire (CR, LF or NUL in a host or a credential, a
// SOCKS 5 field over 255 bytes, a ":" in a Basic user name) are refused by
// CheckSettings before the proxy is even connected.
//
// Threading: a proxy object is configured by its owner and then only read by the IO
// handler's Open, on the owner's thread.
#pragma once

#include "platform/net/IOHandlerSocket.h"

#include <cstdint>
#include <string>

namespace vrx {

VRX_DECLARE_EXCEPTION(EIdProxyError, EIdException);
VRX_DECLARE_EXCEPTION(EIdHttpProxyError, EIdProxyError);
VRX_DECLARE_EXCEPTION(EIdSocksError, EIdProxyError);
VRX_DECLARE_EXCEPTION(EIdSocksAuthError, EIdSocksError);
VRX_DECLARE_EXCEPTION(EIdSocksRequestFailed, EIdSocksError);

class TIdCustomTransparentProxy {
public:
  virtual ~TIdCustomTransparentProxy() = default;
  virtual bool Enabled() const = 0;
  // Raises EIdProxyError for a setting or target that cannot be sent safely.
  virtual void CheckSettings(const std::string& aHost, int32_t aPort) const;
  // Runs the handshake over aChannel (connected to Host:Port of the proxy) so that
  // it then leads to aHost:aPort.
  virtual void MakeConnection(TIdSocketChannel& aChannel, const std::string& aHost, int32_t aPort,
                              TIdIPVersion aIPVersion) = 0;

  std::string Host;
  int32_t Port = 0;
  std::string Username;
  std::string Password;
};

class TIdConnectThroughHttpProxy : public TIdCustomTransparentProxy {
public:
  bool Enabled() const override { return FEnabled; }
  void SetEnabled(bool aValue) { FEnabled = aValue; }
  void CheckSettings(const std::string& aHost, int32_t aPort) const override;
  void MakeConnection(TIdSocketChannel& aChannel, const std::string& aHost, int32_t aPort,
                      TIdIPVersion aIPVersion) override;

  // The request that opens the tunnel (exposed for the tests of its bytes).
  std::string BuildConnectRequest(const std::string& aHost, int32_t aPort) const;

private:
  bool FEnabled = false;
};

enum TSocksVersion { svNoSocks, svSocks4, svSocks4A, svSocks5 };
enum TSocksAuthentication { saNoAuthentication, saUsernamePassword };

class TIdSocksInfo : public TIdCustomTransparentProxy {
public:
  bool Enabled() const override { return Version != svNoSocks; }
  void CheckSettings(const std::string& aHost, int32_t aPort) const override;
  void MakeConnection(TIdSocketChannel& aChannel, const std::string& aHost, int32_t aPort,
                      TIdIPVersion aIPVersion) override;

  TSocksVersion Version = svNoSocks;
  TSocksAuthentication Authentication = saNoAuthentication;

private:
  void MakeSocks4Connection(TIdSocketChannel& aChannel, const std::string& aHost, int32_t aPort);
  void MakeSocks5Connection(TIdSocketChannel& aChannel, const std::string& aHost, int32_t aPort);
};

}  // namespace vrx
