// The TLS server handler on OpenSSL 3: one context for all connections of a server,
// made at activation, and a TLS IO handler per accepted connection that shares it.
//
// Init loads the certificate chain (CertFile) and its key (KeyFile, or CertFile when
// empty; an encrypted key asks OnGetPassword) and checks that they belong together;
// a server without a certificate, or with one that does not load, fails its
// activation: it never falls back to plain TCP. With VerifyPeer (off unless set, unlike
// a client's, which checks its server by default) clients are asked for
// a certificate, checked against RootCertFile (whose CA names go into the request)
// or the system store; VerifyFailIfNoPeerCert refuses clients without one. Versions
// as in the client handler (MinVersion/MaxVersion); renegotiation is refused.
//
// The connection handlers start in pass-through mode: the server decides per
// binding whether a connection speaks TLS and then calls StartSSL in the
// connection's own thread, so a slow or silent client holds no one else up.
//
// OnALPNSelect chooses an application protocol among those a client offers (ALPN,
// RFC 7301); a choice the client did not offer, or none, negotiates no protocol.
//
// Threading: Init, Shutdown and the settings belong to the server's owner while no
// connection is open; MakeClientIOHandler runs on listener threads; OnALPNSelect and
// OnGetPassword (for Init only) run on connection threads and the owner's.
#pragma once

#include "platform/net/SSLOpenSSL.h"
#include "platform/net/TCPServer.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vrx {

class TIdServerIOHandlerSSLBase : public TIdServerIOHandler {};

class TIdServerIOHandlerSSLOpenSSL : public TIdServerIOHandlerSSLBase {
public:
  TIdServerIOHandlerSSLOpenSSL();
  ~TIdServerIOHandlerSSLOpenSSL() override;

  // Raises EIdOSSLLoadingCertError, EIdOSSLLoadingKeyError,
  // EIdOSSLLoadingRootCertError or EIdOSSLUnderlyingCryptoError.
  void Init() override;
  void Shutdown() override;
  // A TLS handler (server mode, pass-through until StartSSL) on this server's context.
  std::shared_ptr<TIdIOHandlerSocket> MakeClientIOHandler() override;

  TIdSSLOptions SSLOptions;
  std::function<void(std::string& aPassword)> OnGetPassword;
  std::function<void(const std::vector<std::string>& aProtocols, std::string& aProtocol)> OnALPNSelect;

private:
  static int PasswordCallback(char* aBuffer, int aSize, int aRWFlag, void* aUser);
  static int ALPNCallback(SSL* aSSL, const unsigned char** aOut, unsigned char* aOutLength,
                          const unsigned char* aIn, unsigned int aInLength, void* aUser);
  void FreeContext();

  SSL_CTX* FContext = nullptr;
};

}  // namespace vrx
