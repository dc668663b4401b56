// The option objects every WebSocket server publishes, the authentication record of
// one server-side connection and the list of listening bindings.
//
// Option objects are value types in the style of the socket options: defaults from
// the member initialisers, Assign copies every property from an object of the same
// class (or a descendant), owned sub-objects through their own Assign, string lists
// by their text and references to outside components as references; any other
// source goes to the parent's Assign, which ends in EConvertError with the target
// unchanged. Setters of owned sub-objects copy the given values in; the caller keeps
// its object.
//
// A server copies TvrxWSOptionsServer's values into every connection it accepts, so a
// change reaches only connections accepted later.
//
// Thread safety: none. Options are set up before a server starts; a connection's
// authentication record belongs to the connection's thread.
#pragma once

#include "core/socket/vrxSocket_Authentication.h"
#include "core/websocket/vrxWebSocket_Classes_Indy.h"
#include "core/websocket/vrxWebSocket_Classes_Options.h"
#include "core/wire/vrxWebSocket_HTTPHead.h"
#include "http/vrxHTTP_Classes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vrx {


// Options copied into every server-side connection when it is accepted.
class TvrxWSOptionsServer : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSOptionsServer)
  void Assign(const TPersistent& aSource) override;

  // Milliseconds the execute step waits for more request bytes. A stored value below
  // 1 reads as 1 (and is stored as 1 by the read).
  int32_t GetReadTimeOut();
  void SetReadTimeOut(int32_t aValue) { FReadTimeOut = aValue; }

  bool CleanDisconnect = false;
  TwsFragmentedMessages FragmentedMessages = frgOnlyBuffer;
  bool HTMLFiles = false;
  bool JavascriptFiles = true;
  // Milliseconds a write may stand still before its connection is dropped (0: 30 s).
  int32_t WriteTimeOut = 0;
  // While bytes wait for a client (an answer, an event stream, a raw TCP, hixie-76 or
  // WebSocket connection), it must take at least this many bytes a second over the
  // last WriteTimeOut, without credit from earlier (0 or less: no minimum, only the
  // stand-still above). A client below it is dropped and its thread released; one
  // that keeps up is never charged, since only time with bytes waiting counts.
  int32_t AnswerMinBytesPerSec = 500;
  // Bytes that may wait to be written for one connection (0: no limit): each accepted
  // connection takes it before it can be a broadcast target; a handler may still
  // change a connection's own MaxSendBufferBytes at any time.
  uint64_t MaxSendBufferBytes = kwsDefaultMaxSendBufferBytes;
  bool RaiseDisconnectExceptions = true;
  bool ValidateUTF8 = false;
  // The request head (request line and header lines up to the empty line) is read
  // within RequestHeadTimeOutMs and may hold MaxRequestHeadBytes; a longer one is
  // answered 431, a slower one 408. A peer cannot hold a thread or memory with a
  // request that never ends.
  int32_t MaxRequestHeadBytes = int32_t(kvrxMaxHTTPHeadBytes);
  int32_t RequestHeadTimeOutMs = kvrxHTTPHeadTimeOutMs;

private:
  int32_t FReadTimeOut = 10;
};

// OriginsAllowed: a comma list of wildcard masks that the Origin of a browser's
// request must match. Empty accepts requests without an Origin and requests from the
// server's own origin; "*" accepts every origin.
// HostNamesAllowed: a comma list of wildcard masks of further names under which
// browsers reach this server (its DNS names). A request with an Origin must name the
// server in its Host field: localhost, an address the server listens on or the
// connection came in on, the host of an allowed origin, or one of these names;
// any other is refused with 403, so that a page whose own site's name was pointed
// at this machine (DNS rebinding) cannot use it. Empty by default.
class TvrxWSSecurity_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSSecurity_Options)
  void Assign(const TPersistent& aSource) override;

  std::string OriginsAllowed;
  std::string HostNamesAllowed;
};

class TvrxWSAuthenticationServer_URL : public TvrxWSAuthentication_URL {
public:
  VRX_PERSISTENT_CLASS(TvrxWSAuthenticationServer_URL)
};

class TvrxWSAuthenticationServer_Session : public TvrxWSAuthentication_Session {
public:
  VRX_PERSISTENT_CLASS(TvrxWSAuthenticationServer_Session)
};

class TvrxWSAuthenticationServer_Basic : public TvrxWSAuthentication_Basic {
public:
  VRX_PERSISTENT_CLASS(TvrxWSAuthenticationServer_Basic)
};

// The token components a server's authentication asks (not owned): the JSON Web Token
// server (TvrxHTTPComponentServer_JWT), the OAuth 2 server and the OAuth 2 provider
// server. They live in a layer above this one, so they are held through the token
// server base, whose IsRequestTokenValid each of them answers.
class TvrxWSAuthenticationServer_JWT : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSAuthenticationServer_JWT)
  void Assign(const TPersistent& aSource) override;

  TvrxHTTPComponentServerAuthToken_Base* JWT = nullptr;
};

class TvrxWSAuthenticationServer_OAuth : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSAuthenticationServer_OAuth)
  void Assign(const TPersistent& aSource) override;

  TvrxHTTPComponentServerAuthToken_Base* OAuth2 = nullptr;
  TvrxHTTPComponentServerAuthToken_Base* OAuth2Provider = nullptr;
};

// Enabled (inherited) is the master switch of every server-side check. AuthUsers holds
// one "name=password" line per user.
class TvrxWSAuthenticationServer_Options : public TvrxWSAuthentication_Options {
public:
  VRX_PERSISTENT_CLASS(TvrxWSAuthenticationServer_Options)
  void Assign(const TPersistent& aSource) override;

  void SetAuthUsers(const TvrxStringList& aValue) { AuthUsers = aValue; }
  void SetURL(const TvrxWSAuthenticationServer_URL& aValue) { URL.Assign(aValue); }
  void SetSession(const TvrxWSAuthenticationServer_Session& aValue) { Session.Assign(aValue); }
  void SetBasic(const TvrxWSAuthenticationServer_Basic& aValue) { Basic.Assign(aValue); }
  void SetJWT(const TvrxWSAuthenticationServer_JWT& aValue) { JWT.Assign(aValue); }
  void SetOAuth(const TvrxWSAuthenticationServer_OAuth& aValue) { OAuth.Assign(aValue); }

  bool AllowNonAuth = false;
  TvrxStringList AuthUsers;
  TvrxWSAuthenticationServer_URL URL;
  TvrxWSAuthenticationServer_Session Session;
  TvrxWSAuthenticationServer_Basic Basic;
  TvrxWSAuthenticationServer_JWT JWT;
  TvrxWSAuthenticationServer_OAuth OAuth;
};

// The Flash socket-policy answer.
class TvrxWSFallBack_Flash : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSFallBack_Flash)
  void Assign(const TPersistent& aSource) override;

  std::string Domain = "*";
  bool Enabled = false;
  std::string Ports = "*";
};

// The Server-Sent Events fallback; Retry counts seconds.
class TvrxWSFallBack_SSE : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSFallBack_SSE)
  void Assign(const TPersistent& aSource) override;

  bool Enabled = false;
  int32_t Retry = 3000;
};

class TvrxWSFallBack_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSFallBack_Options)
  void Assign(const TPersistent& aSource) override;

  void SetFlash(const TvrxWSFallBack_Flash& aValue) { Flash.Assign(aValue); }
  void SetServerSentEvents(const TvrxWSFallBack_SSE& aValue) { ServerSentEvents.Assign(aValue); }

  TvrxWSFallBack_Flash Flash;
  TvrxWSFallBack_SSE ServerSentEvents;
};

enum TwsPostStreamType { pstMemoryStream, pstFileStream };

// How the HTTP server stores request bodies. MinSize: the smallest Content-Length kept
// in a file (0: any size); RemoveBoundaries: decode a stored multipart body into its
// files and delete the stored body; SaveDirectory: folder of the stored body and of
// the decoded files.
class TvrxHTTPUploadFilesServer : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTPUploadFilesServer)
  void Assign(const TPersistent& aSource) override;

  int64_t MinSize = 0;
  bool RemoveBoundaries = true;
  std::string SaveDirectory;
  TwsPostStreamType StreamType = pstMemoryStream;
};

// Settings of an HTTP/2 transport that this library does not carry; stored and
// copied only.
class TvrxWSHTTP2AlternateService : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSHTTP2AlternateService)
  void Assign(const TPersistent& aSource) override;

  bool Enabled = true;
};

class TvrxHTTP2ServerEvents : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTP2ServerEvents)
  void Assign(const TPersistent& aSource) override;

  bool OnConnect = false;
  bool OnDisconnect = false;
};

class TvrxHTTP2ServerSettings : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTP2ServerSettings)
  void Assign(const TPersistent& aSource) override;

  bool EnableConnectProtocol = false;
  bool EnablePush = true;
  int32_t HeaderTableSize = 4096;
  int32_t InitialWindowSize = 65535;
  int32_t MaxConcurrentStreams = 2147483647;
  int32_t MaxFrameSize = 16384;
  int32_t MaxHeaderListSize = 2147483647;
};

enum Th2FragmentedData { h2fdOnlyBuffer, h2fdOnlyFragmented, h2fdAll };

class TvrxWSHTTP2Server_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSHTTP2Server_Options)
  void Assign(const TPersistent& aSource) override;

  // Always False: there is no HTTP/2 transport, so TLS never negotiates "h2".
  bool GetEnabled() const { return false; }
  void SetEnabled(bool aValue) { FEnabled = aValue; }
  void SetAltSvc(const TvrxWSHTTP2AlternateService& aValue) { AltSvc.Assign(aValue); }
  void SetEvents(const TvrxHTTP2ServerEvents& aValue) { Events.Assign(aValue); }
  void SetSettings(const TvrxHTTP2ServerSettings& aValue) { Settings.Assign(aValue); }

  TvrxWSHTTP2AlternateService AltSvc;
  TvrxHTTP2ServerEvents Events;
  Th2FragmentedData FragmentedData = h2fdOnlyBuffer;
  TvrxHTTP2ServerSettings Settings;

private:
  bool FEnabled = false;
};

// The send-queue levels of a server's connections; all qmNone.
class TvrxWSQueueServer_Options : public TvrxWSQueueOptions {
public:
  VRX_PERSISTENT_CLASS(TvrxWSQueueServer_Options)
};

// The authentication record of one server-side connection: whether it passed a check,
// by which method, and the credentials and session it came with.
class TvrxWSConnectionAuthentication {
public:
  // The connection's session identifier; a new random GUID text (32 hexadecimal
  // digits) when none was read or set before.
  const std::string& SessionID();
  void SetSessionID(std::string aValue) { FSessionID = std::move(aValue); }

  bool Authenticated = false;
  TwsAuthentication AuthType = authNone;
  std::string Password;
  std::string User;

private:
  std::string FSessionID;
};

// One listening address of a server. Parameters is the resource path.
class TvrxWSBinding : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSBinding)
  void Assign(const TPersistent& aSource) override;

  std::string Host;
  TwsIPVersion IPVersion = ipV4;
  std::string Parameters;
  int32_t Port = 0;
  bool SSL = false;
  std::string SSLCertStoreName;
  std::string SSLHash;
};

// The bindings of a server, owned by the list.
class TvrxWSBindings {
public:
  TvrxWSBinding& NewBinding(const std::string& aHost, int32_t aPort, const std::string& aParameters = "",
                            bool aSSL = false, const std::string& aSSLHash = "", TwsIPVersion aIPVersion = ipV4,
                            const std::string& aSSLCertStoreName = "");
  // A new binding with the values of aBinding.
  TvrxWSBinding& NewBinding(const TvrxWSBinding& aBinding);
  void Clear();
  int Count() const { return int(FItems.size()); }
  TvrxWSBinding& operator[](int aIndex) { return *FItems.at(size_t(aIndex)); }
  const TvrxWSBinding& operator[](int aIndex) const { return *FItems.at(size_t(aIndex)); }

  // "http[s]://host:port/parameters/" for the binding at aIndex; an IPv6 address goes
  // in brackets ("http://[::1]:8080/"), so the port stays apart from the address. The
  // empty text for an index outside the list.
  std::string GetURL(int aIndex) const;

private:
  std::vector<std::unique_ptr<TvrxWSBinding>> FItems;
};

}  // namespace vrx
