// Option objects of the socket, TCP and WebSocket components: keep-alive, log file,
// throttle, TLS (with its OpenSSL and SChannel settings), certificate verification,
// proxy, watchdog and heart-beat.
//
// Each is a value type: the constructor sets the defaults, Assign copies every
// property from an object of the same class or a descendant (nested option objects
// and string lists deeply, through their own Assign), and any other source goes to
// the parent's Assign, which ends in EConvertError with the target unchanged.
// Components own their option objects; setters of owned sub-objects copy the given
// values in and never take the caller's object over.
//
// Thread safety: options are set before a component is activated and copied into
// connections; readers on other threads see a copy. The watchdog and heart-beat
// settings are the exception: a user may change them while the component runs and
// its threads read them, so they are TvrxSetting values.
#pragma once

#include "core/base/vrxBase_Setting.h"
#include "core/base/vrxWebSocket_Types.h"
#include "platform/rtl/Persistent.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vrx {

using TvrxStringList = std::vector<std::string>;

// Keep-alive probes of the socket. Time (idle time before the first probe) and
// Interval (time between probes) count milliseconds. All zero by default: the owning
// component sets its own defaults.
class TvrxSocketKeepAlive : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxSocketKeepAlive)
  void Assign(const TPersistent& aSource) override;

  bool Enabled = false;
  int32_t Interval = 0;
  int32_t Time = 0;
};

// Traffic log of a component; used only when enabled and named.
class TvrxSocketLogFile : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxSocketLogFile)
  void Assign(const TPersistent& aSource) override;

  bool Enabled = false;
  std::string FileName;
};

class TvrxSocketThrottle : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxSocketThrottle)
  void Assign(const TPersistent& aSource) override;

  int32_t BitsPerSec = 0;
  bool Enabled = false;
};

// Run-time loading settings of the TLS library; accepted and copied, no effect here
// because OpenSSL is linked at build time.
class TvrxSocketOpenSSL_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxSocketOpenSSL_Options)
  void Assign(const TPersistent& aSource) override;

  TwsOpenSSLAPI APIVersion = oslAPI_1_0;
  std::string LibPathCustom;
  TwsOpenSSLLibPath LibPath = oslpNone;
  TwsOpenSSLSymLinks UnixSymLinks = oslsSymLinksDefault;
};

class TvrxSocketSChannel_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxSocketSChannel_Options)
  void Assign(const TPersistent& aSource) override;

  TvrxSChannelCertStoreName CertStoreName = scsnMY;
  TvrxSChannelCertStorePath CertStorePath = scspStoreCurrentUser;
  std::string CertHash;
  std::string CipherList;
};

class TvrxOpenSSLClient_Options : public TvrxSocketOpenSSL_Options {
public:
  VRX_PERSISTENT_CLASS(TvrxOpenSSLClient_Options)
};

class TvrxSChannelClient_Options : public TvrxSocketSChannel_Options {
public:
  VRX_PERSISTENT_CLASS(TvrxSChannelClient_Options)
};

// TLS settings shared by clients and servers.
//
// VerifyCertificate is on by default: a client checks the peer's certificate chain
// against the system store and the host name against the certificate. Turning it
// off is the user's explicit choice. Version tlsUndefined and tls1_3 allow TLS 1.2
// and 1.3 (1.3 is preferred whenever the peer offers it); tls1_0, tls1_1 and tls1_2
// allow exactly that version (see vrxTLSVersionRange).
class TvrxSocketTLS_Options_Base : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxSocketTLS_Options_Base)
  void Assign(const TPersistent& aSource) override;

  std::string CertFile;
  std::string KeyFile;
  std::string Password;
  std::string RootCertFile;
  bool VerifyCertificate = true;
  int32_t VerifyDepth = 0;
  TwsTLSVersions Version = tlsUndefined;
};

// Client-certificate checks of a TLS server.
class TvrxSSL_Verify_Certificate_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxSSL_Verify_Certificate_Options)
  void Assign(const TPersistent& aSource) override;

  bool FailIfNoCertificate = false;
  bool VerifyClientOnce = false;
};

class TvrxSocketTLS_Options : public TvrxSocketTLS_Options_Base {
public:
  VRX_PERSISTENT_CLASS(TvrxSocketTLS_Options)
  void Assign(const TPersistent& aSource) override;

  // Copy the given values into the owned objects; the caller keeps its objects.
  void SetALPNProtocols(const TvrxStringList& aValue) { ALPNProtocols = aValue; }
  void SetOpenSSL_Options(const TvrxSocketOpenSSL_Options& aValue) { OpenSSL_Options.Assign(aValue); }
  void SetSChannel_Options(const TvrxSocketSChannel_Options& aValue) { SChannel_Options.Assign(aValue); }

  TvrxStringList ALPNProtocols;
  TwsTLSIOHandler IOHandler = iohOpenSSL;
  TvrxOpenSSLClient_Options OpenSSL_Options;
  TvrxSChannelClient_Options SChannel_Options;
};

// The protocol versions a TLS context may negotiate, as (major << 8 | minor) wire
// numbers: 0x0301 is TLS 1.0, 0x0304 TLS 1.3.
struct TvrxTLSVersionRange {
  uint16_t Min;
  uint16_t Max;
};
TvrxTLSVersionRange vrxTLSVersionRange(TwsTLSVersions aVersion);

class TvrxSocketProxy_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxSocketProxy_Options)
  void Assign(const TPersistent& aSource) override;

  bool Enabled = false;
  std::string Host;
  std::string Password;
  int32_t Port = 0;
  TwsProxy ProxyType = pxyHTTP;
  std::string Username;
};

// Interval counts seconds.
class TvrxSocketWatchDog_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxSocketWatchDog_Options)
  void Assign(const TPersistent& aSource) override;

  TvrxSetting<int32_t> Attempts = 0;
  TvrxSetting<bool> Enabled = false;
  TvrxSetting<int32_t> Interval = 60;
};

// Interval counts seconds.
class TvrxSocketHeartBeat_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxSocketHeartBeat_Options)
  void Assign(const TPersistent& aSource) override;

  TvrxSetting<bool> Enabled = false;
  TvrxSetting<int32_t> Interval = 60;
};

// The watchdog family of the TCP and WebSocket components; a line of its own, so a
// socket watchdog object does not assign to it. Interval counts seconds.
class TvrxTCPWatchDog_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxTCPWatchDog_Options)
  void Assign(const TPersistent& aSource) override;

  TvrxSetting<int32_t> Attempts = 0;
  TvrxSetting<bool> Enabled = false;
  TvrxSetting<int32_t> Interval = 60;
};

// The names under which the TCP and WebSocket components publish the options.
class TvrxTCPKeepAlive : public TvrxSocketKeepAlive {
public:
  VRX_PERSISTENT_CLASS(TvrxTCPKeepAlive)
};
class TvrxTCPLogFile : public TvrxSocketLogFile {
public:
  VRX_PERSISTENT_CLASS(TvrxTCPLogFile)
};
class TvrxTCPThrottle : public TvrxSocketThrottle {
public:
  VRX_PERSISTENT_CLASS(TvrxTCPThrottle)
};
class TvrxTCPOpenSSL_Options : public TvrxSocketOpenSSL_Options {
public:
  VRX_PERSISTENT_CLASS(TvrxTCPOpenSSL_Options)
};
class TvrxTCPTLS_Options_Base : public TvrxSocketTLS_Options_Base {
public:
  VRX_PERSISTENT_CLASS(TvrxTCPTLS_Options_Base)
};
class TvrxTCPTLS_Options : public TvrxSocketTLS_Options {
public:
  VRX_PERSISTENT_CLASS(TvrxTCPTLS_Options)
};
class TvrxTCPProxy_Options : public TvrxSocketProxy_Options {
public:
  VRX_PERSISTENT_CLASS(TvrxTCPProxy_Options)
};
class TvrxTCPHeartBeat_Options : public TvrxSocketHeartBeat_Options {
public:
  VRX_PERSISTENT_CLASS(TvrxTCPHeartBeat_Options)
};

}  // namespace vrx
