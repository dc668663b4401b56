// The TLS IO handler on OpenSSL 3, for clients and for the connections a TLS
// server accepted.
//
// After the TCP connection (and a proxy's tunnel) stands, Open runs the TLS
// handshake bounded by the handshake deadline. The server name (SNI) is the host
// the handler connects to when that is a name; an IP address is not sent as SNI
// (RFC 6066 3) but checked against the certificate's IP entries. With VerifyPeer
// the chain is checked against RootCertFile, or the system store when none is
// given, and the host against the certificate; a failure ends the handshake with
// EIdOSSLConnectError naming the reason. A handler opened again for another host
// (a redirect) checks that host. OnVerifyPeer, when set, has the last word on each
// certificate of the chain, except that a name that does not match the host is
// refused whatever it answers.
//
// Versions: MinVersion/MaxVersion as wire numbers (0x0303 is TLS 1.2); 0 leaves the
// library's bound. OpenSSL 3 refuses TLS 1.0 and 1.1 at its default security level,
// so naming only those versions lowers the level to what they need.
//
// Close sends close_notify when the session stands and has not failed, then shuts
// the socket down. A peer that closes without close_notify reads as a closed peer,
// and ClosedWithoutNotify tells it apart from an orderly close (as does the exception
// the reads raise for it, EIdConnCutWithoutNotify).
//
// Server side (Mode sslmServer): the handler takes over an accepted socket
// (Accept) with the context its server IO handler made (UseContext) and starts the
// session with StartSSL, which answers the client's handshake within the handshake
// deadline. No name is sent or checked; the context decides about client
// certificates.
//
// Threading: reads and writes may run on different threads at once. Every call into
// the TLS session holds the session lock; waiting for the socket happens outside
// it (the socket is non-blocking), so a reader waiting for data never holds up a
// writer. Close may come from any thread.
#pragma once

#include "platform/net/IOHandlerSocket.h"
#include "platform/net/ProgressClock.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_store_ctx_st X509_STORE_CTX;

namespace vrx {

VRX_DECLARE_EXCEPTION(EIdOpenSSLError, EIdException);
VRX_DECLARE_EXCEPTION(EIdOSSLCouldNotLoadSSLLibrary, EIdOpenSSLError);
VRX_DECLARE_EXCEPTION(EIdOSSLLoadingRootCertError, EIdOpenSSLError);
VRX_DECLARE_EXCEPTION(EIdOSSLLoadingCertError, EIdOpenSSLError);
VRX_DECLARE_EXCEPTION(EIdOSSLLoadingKeyError, EIdOpenSSLError);
VRX_DECLARE_EXCEPTION(EIdOSSLConnectError, EIdOpenSSLError);
VRX_DECLARE_EXCEPTION(EIdOSSLUnderlyingCryptoError, EIdOpenSSLError);

enum TIdSSLMode { sslmClient, sslmServer };

class TIdSSLOptions {
public:
  TIdSSLMode Mode = sslmClient;
  uint16_t MinVersion = 0x0303;
  uint16_t MaxVersion = 0x0304;
  std::string RootCertFile;
  std::string CertFile;
  std::string KeyFile;
  bool VerifyPeer = true;
  // Longest chain accepted; 0 or less: the library's default.
  int32_t VerifyDepth = 0;
  // A server's checks of client certificates (with VerifyPeer): refuse a client that
  // sends none; ask only in the first handshake, not on renegotiation.
  bool VerifyFailIfNoPeerCert = false;
  bool VerifyClientOnce = false;
  // OpenSSL cipher list for TLS 1.2 and older; empty: the library's default.
  std::string CipherList;
};

// A certificate of the peer's chain as the peer check sees it.
class TIdX509 {
public:
  // Names in RFC 2253 form ("CN=localhost,O=Example").
  std::string Subject;
  std::string Issuer;
  // Hexadecimal, as the certificate holds it.
  std::string SerialNumber;
  // As the library prints times ("Jan  2 03:04:05 2025 GMT").
  std::string NotBefore;
  std::string NotAfter;
  // SHA-256 of the DER form, lower-case hexadecimal.
  std::string Fingerprint;
};

// The peer check: the certificate at aDepth of the chain (0: the peer's own), the
// library's verdict on it and the library's error code (0 when none). True accepts.
using TIdSSLVerifyPeerEvent =
    std::function<bool(const TIdX509& aCertificate, bool aOk, int32_t aDepth, int32_t aError)>;

class TIdSSLIOHandlerSocketBase : public TIdIOHandlerStack {
public:
  // While True the handler carries plain bytes; StartSSL ends that on an open
  // connection.
  bool PassThrough = false;
  virtual void StartSSL() = 0;
  // The peer ended the session's connection without close_notify: what came last may
  // have been cut short by anyone on the way. Cleared by the next handshake.
  virtual bool ClosedWithoutNotify() const { return false; }

protected:
  // The TLS session reads and writes the socket itself and waits with poll: the
  // socket stays non-blocking, also while the handler passes plain bytes.
  bool UsesBlockingReads() const override { return false; }
  // EIdConnCutWithoutNotify when the session's connection ended without close_notify.
  [[noreturn]] void RaisePeerClosed() const override;
};

class TIdSSLIOHandlerSocketOpenSSL : public TIdSSLIOHandlerSocketBase {
public:
  TIdSSLIOHandlerSocketOpenSSL();
  ~TIdSSLIOHandlerSocketOpenSSL() override;

  void StartSSL() override;
  // Sessions use aContext (made by a server IO handler, which configured it) instead
  // of a context of their own; the handler keeps its own reference.
  void UseContext(SSL_CTX* aContext);
  void ShutdownWrite() override;
  // The negotiated protocol version as the library names it ("TLSv1.3"); empty
  // without a session.
  std::string SSLProtocolVersion() const;
  // A client's last handshake met a server that asked for a client certificate, also
  // when the handshake (or, with TLS 1.3, the first read) then failed because none
  // was sent: such a server was there and answering.
  bool PeerAskedForCertificate() const { return FPeerAskedForCertificate.load(); }
  bool ClosedWithoutNotify() const override { return FClosedWithoutNotify.load(); }
  // Decoded bytes of the session's records not read yet (SSL_pending).
  bool HasDecodedInput() const override;

  TIdSSLOptions SSLOptions;
  // Asked for the password of an encrypted key file.
  std::function<void(std::string& aPassword)> OnGetPassword;
  // With VerifyPeer: asked for every certificate of the chain during the handshake, on
  // the connecting thread (it must not call back into this handler). It may refuse a
  // certificate that passed, or accept one whose chain failed (an unknown issuer, an
  // expired date); a certificate that does not name the host stays refused, so the
  // host is checked on every path. An exception it raises refuses.
  TIdSSLVerifyPeerEvent OnVerifyPeer;

protected:
  void ConnectClient(int64_t aDeadline) override;
  int64_t ReadFromSource(char* aBuffer, size_t aSize, int32_t aTimeOut) override;
  void WriteToSource(std::string_view aBytes) override;
  // Through the session what it takes within aTimeOut ms, as a plain socket's write
  // (a record once begun is finished by the next call with the same bytes); plain
  // bytes while PassThrough.
  size_t WriteToSourceSome(std::string_view aBytes, int32_t aTimeOut) override;
  void CloseSource() override;

private:
  static int PasswordCallback(char* aBuffer, int aSize, int aRWFlag, void* aUser);
  static int VerifyCallback(int aPreverify, X509_STORE_CTX* aContext);
  static int CertificateRequestCallback(SSL* aSSL, void* aUser);
  void CreateContext();
  void Handshake(int64_t aDeadline);
  // One SSL_write of aBytes, one record at most (as large as the peer's pace allows,
  // see TIdRecordPace): the bytes it wrote, or 0 with aEvents what the session waits
  // for (POLLIN, POLLOUT); raises for a failed or closed session.
  size_t WriteRecords(std::string_view aBytes, short& aEvents);
  // Waits for what a write waits for (aEvents) until aDeadline (negative: no limit);
  // false when the time is up.
  bool WaitToWrite(short aEvents, int64_t aDeadline) const;
  void FreeSession();

  mutable std::mutex FSessionLock;
  SSL_CTX* FContext = nullptr;
  bool FSharedContext = false;
  SSL* FSSL = nullptr;
  bool FEstablished = false;
  bool FFailed = false;
  // The size of the records written next, by the peer's pace (under FSessionLock).
  TIdRecordPace FRecordPace;
  // The bytes offered to a write that waits for room: its retry offers no fewer, as
  // the record it began holds them (under FSessionLock).
  size_t FPendingOffer = 0;
  std::atomic<bool> FPeerAskedForCertificate{false};
  std::atomic<bool> FClosedWithoutNotify{false};
};

// OpenSSL's error queue (of this thread) as one text, emptied.
std::string IdSSLTakeErrorText();

// OpenSSL's key-password callback for an OnGetPassword event: copies the password the
// event gives, cut to aSize bytes, into aBuffer and returns its length; -1 when the
// event raises (OpenSSL must never see an exception).
int IdSSLPasswordFromEvent(const std::function<void(std::string& aPassword)>& aOnGetPassword, char* aBuffer,
                           int aSize);

}  // namespace vrx
