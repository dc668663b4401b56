#include "platform/net/SSLOpenSSL.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

namespace vrx {

namespace {

// Slices in which a writer that waits for the peer re-checks the session, because
// the reading thread may take the bytes it waits for.
constexpr int32_t kWriteWaitSliceMs = 50;
// A write offers the session one record's plaintext at most: given more, it finishes a
// record begun earlier, blocks on the next one and reports "want write", so a peer
// that takes records one by one would seem to take nothing at all.
static_assert(TIdRecordPace::kMaxBytes == SSL3_RT_MAX_PLAIN_LENGTH);

bool IsIPLiteral(const std::string& aHost) {
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, aHost.c_str(), buffer) == 1 || inet_pton(AF_INET6, aHost.c_str(), buffer) == 1;
}

// The socket under a TLS session. OpenSSL's own socket BIO writes with plain
// send flags, so a peer that reset the connection would raise SIGPIPE and end the
// process; this one sends with MSG_NOSIGNAL and reads with recv, non-blocking.
int SocketWrite(BIO* aBio, const char* aData, int aLength) {
  BIO_clear_retry_flags(aBio);
  const int h = int(reinterpret_cast<intptr_t>(BIO_get_data(aBio)));
  const ssize_t n = ::send(h, aData, size_t(aLength), MSG_NOSIGNAL);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(aBio);
  return int(n);
}

int SocketRead(BIO* aBio, char* aData, int aLength) {
  BIO_clear_retry_flags(aBio);
  const int h = int(reinterpret_cast<intptr_t>(BIO_get_data(aBio)));
  const ssize_t n = ::recv(h, aData, size_t(aLength), 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(aBio);
  return int(n);
}

long SocketControl(BIO* /*aBio*/, int aCommand, long /*aNumber*/, void* /*aPointer*/) {
  return aCommand == BIO_CTRL_FLUSH ? 1 : 0;
}

int SocketCreate(BIO* aBio) {
  BIO_set_init(aBio, 1);
  return 1;
}

BIO_METHOD* SocketMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "socket without SIGPIPE");
    BIO_meth_set_write(m, &SocketWrite);
    BIO_meth_set_read(m, &SocketRead);
    BIO_meth_set_ctrl(m, &SocketControl);
    BIO_meth_set_create(m, &SocketCreate);
    return m;
  }();
  return method;
}

std::string NameText(const X509_NAME* aName) {
  BIO* out = BIO_new(BIO_s_mem());
  if (!out) return std::string();
  X509_NAME_print_ex(out, aName, 0, XN_FLAG_RFC2253);
  char* data = nullptr;
  const long n = BIO_get_mem_data(out, &data);
  std::string text(data, size_t(n > 0 ? n : 0));
  BIO_free(out);
  return text;
}

std::string TimeText(const ASN1_TIME* aTime) {
  BIO* out = BIO_new(BIO_s_mem());
  if (!out) return std::string();
  ASN1_TIME_print(out, aTime);
  char* data = nullptr;
  const long n = BIO_get_mem_data(out, &data);
  std::string text(data, size_t(n > 0 ? n : 0));
  BIO_free(out);
  return text;
}

std::string SSLHexText(const unsigned char* aBytes, size_t aSize) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < aSize; ++i) {
    text += digits[aBytes[i] >> 4];
    text += digits[aBytes[i] & 15];
  }
  return text;
}

TIdX509 DescribeCertificate(X509* aCertificate) {
  TIdX509 c;
  if (!aCertificate) return c;
  c.Subject = NameText(X509_get_subject_name(aCertificate));
  c.Issuer = NameText(X509_get_issuer_name(aCertificate));
  if (BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(aCertificate), nullptr)) {
    if (char* hex = BN_bn2hex(serial)) {
      c.SerialNumber = hex;
      OPENSSL_free(hex);
    }
    BN_free(serial);
  }
  c.NotBefore = TimeText(X509_get0_notBefore(aCertificate));
  c.NotAfter = TimeText(X509_get0_notAfter(aCertificate));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (X509_digest(aCertificate, EVP_sha256(), digest, &size) == 1) c.Fingerprint = SSLHexText(digest, size);
  return c;
}

// The host check's own failures: no answer of the peer check lifts them.
bool IsNameMismatch(int aError) {
  return aError == X509_V_ERR_HOSTNAME_MISMATCH || aError == X509_V_ERR_IP_ADDRESS_MISMATCH ||
         aError == X509_V_ERR_EMAIL_MISMATCH;
}

std::string Unbracketed(const std::string& aHost) {
  if (aHost.size() >= 2 && aHost.front() == '[' && aHost.back() == ']') return aHost.substr(1, aHost.size() - 2);
  return aHost;
}

}  // namespace

TIdSSLIOHandlerSocketOpenSSL::TIdSSLIOHandlerSocketOpenSSL() = default;

TIdSSLIOHandlerSocketOpenSSL::~TIdSSLIOHandlerSocketOpenSSL() {
  try {
    CloseSource();
  } catch (...) {
  }
  FreeSession();
  if (FContext) SSL_CTX_free(FContext);
}

void TIdSSLIOHandlerSocketOpenSSL::FreeSession() {
  std::lock_guard lock(FSessionLock);
  if (FSSL) SSL_free(FSSL);
  FSSL = nullptr;
  FEstablished = false;
  FFailed = false;
  FClosedWithoutNotify = false;
  // The next session has a peer of its own.
  FRecordPace = {};
  FPendingOffer = 0;
}

std::string IdSSLTakeErrorText() {
  std::string text;
  while (unsigned long e = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(e, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text;
}

int IdSSLPasswordFromEvent(const std::function<void(std::string& aPassword)>& aOnGetPassword, char* aBuffer,
                           int aSize) {
  std::string password;
  try {
    if (aOnGetPassword) aOnGetPassword(password);
  } catch (...) {
    return -1;
  }
  const int n = int(std::min<size_t>(password.size(), size_t(aSize)));
  std::memcpy(aBuffer, password.data(), size_t(n));
  return n;
}

int TIdSSLIOHandlerSocketOpenSSL::PasswordCallback(char* aBuffer, int aSize, int /*aRWFlag*/, void* aUser) {
  return IdSSLPasswordFromEvent(static_cast<TIdSSLIOHandlerSocketOpenSSL*>(aUser)->OnGetPassword, aBuffer, aSize);
}

void TIdSSLIOHandlerSocketOpenSSL::UseContext(SSL_CTX* aContext) {
  if (aContext) SSL_CTX_up_ref(aContext);
  if (FContext) SSL_CTX_free(FContext);
  FContext = aContext;
  FSharedContext = aContext != nullptr;
}

// On a client, OpenSSL calls this only when the server sent a certificate request.
int TIdSSLIOHandlerSocketOpenSSL::CertificateRequestCallback(SSL* /*aSSL*/, void* aUser) {
  static_cast<TIdSSLIOHandlerSocketOpenSSL*>(aUser)->FPeerAskedForCertificate = true;
  return 1;
}

int TIdSSLIOHandlerSocketOpenSSL::VerifyCallback(int aPreverify, X509_STORE_CTX* aContext) {
  SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(aContext, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* self = ssl ? static_cast<TIdSSLIOHandlerSocketOpenSSL*>(SSL_get_app_data(ssl)) : nullptr;
  if (!self || !self->OnVerifyPeer) return aPreverify;
  const int error = X509_STORE_CTX_get_error(aContext);
  bool accept = false;
  try {
    accept = self->OnVerifyPeer(DescribeCertificate(X509_STORE_CTX_get_current_cert(aContext)), aPreverify == 1,
                                X509_STORE_CTX_get_error_depth(aContext), error);
  } catch (...) {
    accept = false;
  }
  if (aPreverify != 1 && IsNameMismatch(error)) accept = false;
  // A refusal of a certificate the library passed needs an error of its own, or the
  // handshake's failure would read as "ok".
  if (!accept && aPreverify == 1) X509_STORE_CTX_set_error(aContext, X509_V_ERR_APPLICATION_VERIFICATION);
  return accept ? 1 : 0;
}

void TIdSSLIOHandlerSocketOpenSSL::CreateContext() {
  if (FSharedContext) return;
  if (FContext) SSL_CTX_free(FContext);
  ERR_clear_error();
  FContext = SSL_CTX_new(TLS_client_method());
  if (!FContext) throw EIdOSSLCouldNotLoadSSLLibrary("Could not load SSL library. " + IdSSLTakeErrorText());
  SSL_CTX* c = FContext;
  if (SSLOptions.MinVersion) SSL_CTX_set_min_proto_version(c, SSLOptions.MinVersion);
  if (SSLOptions.MaxVersion) SSL_CTX_set_max_proto_version(c, SSLOptions.MaxVersion);
  if (SSLOptions.MaxVersion && SSLOptions.MaxVersion < TLS1_2_VERSION) SSL_CTX_set_security_level(c, 0);
  SSL_CTX_set_options(c, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(c, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_default_passwd_cb(c, &PasswordCallback);
  SSL_CTX_set_default_passwd_cb_userdata(c, this);
  if (SSLOptions.VerifyPeer) {
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER, OnVerifyPeer ? &VerifyCallback : nullptr);
    if (!SSLOptions.RootCertFile.empty()) {
      if (SSL_CTX_load_verify_locations(c, SSLOptions.RootCertFile.c_str(), nullptr) != 1)
        throw EIdOSSLLoadingRootCertError("Could not load root certificate \"" + SSLOptions.RootCertFile +
                                          "\". " + IdSSLTakeErrorText());
    } else if (SSL_CTX_set_default_verify_paths(c) != 1) {
      throw EIdOSSLLoadingRootCertError("Could not load the system's root certificates. " + IdSSLTakeErrorText());
    }
    if (SSLOptions.VerifyDepth > 0) SSL_CTX_set_verify_depth(c, SSLOptions.VerifyDepth);
  } else {
    SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
  }
  if (!SSLOptions.CertFile.empty() &&
      SSL_CTX_use_certificate_chain_file(c, SSLOptions.CertFile.c_str()) != 1)
    throw EIdOSSLLoadingCertError("Could not load certificate \"" + SSLOptions.CertFile + "\". " +
                                  IdSSLTakeErrorText());
  if (!SSLOptions.KeyFile.empty()) {
    if (SSL_CTX_use_PrivateKey_file(c, SSLOptions.KeyFile.c_str(), SSL_FILETYPE_PEM) != 1)
      throw EIdOSSLLoadingKeyError("Could not load key \"" + SSLOptions.KeyFile + "\". " + IdSSLTakeErrorText());
    if (!SSLOptions.CertFile.empty() && SSL_CTX_check_private_key(c) != 1)
      throw EIdOSSLLoadingKeyError("The key does not match the certificate. " + IdSSLTakeErrorText());
  }
}

void TIdSSLIOHandlerSocketOpenSSL::ConnectClient(int64_t aDeadline) {
  if (PassThrough) return;
  CreateContext();
  Handshake(aDeadline);
}

void TIdSSLIOHandlerSocketOpenSSL::StartSSL() {
  if (!IsSourceOpen()) throw EIdNotConnected("Not Connected");
  PassThrough = false;
  CreateContext();
  Handshake(HandshakeDeadline());
}

void TIdSSLIOHandlerSocketOpenSSL::Handshake(int64_t aDeadline) {
  FreeSession();
  const std::string host = Unbracketed(Host);
  std::unique_lock lock(FSessionLock);
  ERR_clear_error();
  FSSL = SSL_new(FContext);
  if (!FSSL) throw EIdOSSLUnderlyingCryptoError("Could not create a TLS session. " + IdSSLTakeErrorText());
  BIO* bio = BIO_new(SocketMethod());
  if (!bio) throw EIdOSSLUnderlyingCryptoError("Could not create a TLS session. " + IdSSLTakeErrorText());
  BIO_set_data(bio, reinterpret_cast<void*>(intptr_t(Handle())));
  SSL_set_bio(FSSL, bio, bio);
  SSL_set_app_data(FSSL, this);
  const bool server = SSLOptions.Mode == sslmServer;
  if (server) {
    SSL_set_accept_state(FSSL);
  } else {
    FPeerAskedForCertificate = false;
    SSL_set_cert_cb(FSSL, &CertificateRequestCallback, this);
    // A bare end of the connection must stay apart from close_notify: a reader of a
    // body that ends with the connection has to know whether it was cut short.
    SSL_clear_options(FSSL, SSL_OP_IGNORE_UNEXPECTED_EOF);
    const bool literal = IsIPLiteral(host);
    if (!literal) SSL_set_tlsext_host_name(FSSL, host.c_str());
    if (SSLOptions.VerifyPeer) {
      X509_VERIFY_PARAM* param = SSL_get0_param(FSSL);
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      const int set = literal ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                              : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
      if (set != 1) throw EIdOSSLConnectError("Cannot check the host \"" + host + "\" against a certificate.");
    }
    SSL_set_connect_state(FSSL);
  }
  const std::string failure = server ? "Error accepting with SSL." : "Error connecting with SSL.";
  for (;;) {
    ERR_clear_error();
    const int r = server ? SSL_accept(FSSL) : SSL_connect(FSSL);
    if (r == 1) break;
    const int error = SSL_get_error(FSSL, r);
    short events = 0;
    if (error == SSL_ERROR_WANT_READ) events = POLLIN;
    if (error == SSL_ERROR_WANT_WRITE) events = POLLOUT;
    if (!events) {
      FFailed = true;
      std::string reason;
      const long verify = SSL_get_verify_result(FSSL);
      if (verify != X509_V_OK) reason = std::string(" ") + X509_verify_cert_error_string(verify) + ".";
      // The default trust store is the system's; where a private authority signed the
      // server's certificate the reader needs to know how to add it.
      const std::string hint = verify != X509_V_OK && !server && SSLOptions.RootCertFile.empty()
                                   ? " To trust a private certificate authority, set SSL_CERT_FILE to a file that "
                                     "holds it."
                                   : "";
      const std::string detail = IdSSLTakeErrorText();
      if (reason.empty() && detail.empty()) reason = " " + std::string(std::strerror(errno ? errno : ECONNRESET)) + ".";
      std::string text = failure + reason + (detail.empty() ? "" : " " + detail);
      if (!hint.empty() && text.back() != '.') text += '.';
      throw EIdOSSLConnectError(text + hint);
    }
    lock.unlock();
    const int32_t left = IdMsLeft(aDeadline);
    const bool ready = left != 0 && WaitForSocket(events, left);
    lock.lock();
    if (!ready) {
      FFailed = true;
      throw EIdOSSLConnectError(failure + " The handshake timed out.");
    }
  }
  FEstablished = true;
}

std::string TIdSSLIOHandlerSocketOpenSSL::SSLProtocolVersion() const {
  std::lock_guard lock(FSessionLock);
  return FSSL && FEstablished ? SSL_get_version(FSSL) : "";
}

bool TIdSSLIOHandlerSocketOpenSSL::HasDecodedInput() const {
  if (PassThrough) return false;
  std::lock_guard lock(FSessionLock);
  return FSSL && FEstablished && SSL_pending(FSSL) > 0;
}

int64_t TIdSSLIOHandlerSocketOpenSSL::ReadFromSource(char* aBuffer, size_t aSize, int32_t aTimeOut) {
  if (PassThrough) return TIdSSLIOHandlerSocketBase::ReadFromSource(aBuffer, aSize, aTimeOut);
  const int64_t deadline = aTimeOut < 0 ? -1 : IdMonotonicMs() + aTimeOut;
  for (;;) {
    short events = 0;
    {
      std::lock_guard lock(FSessionLock);
      if (!FSSL || !FEstablished || !IsSourceOpen()) return -1;
      ERR_clear_error();
      size_t n = 0;
      const int r = SSL_read_ex(FSSL, aBuffer, aSize, &n);
      if (r == 1) return int64_t(n);
      const int error = SSL_get_error(FSSL, r);
      switch (error) {
        case SSL_ERROR_ZERO_RETURN: return -1;  // close_notify, or a close without it
        case SSL_ERROR_WANT_READ: events = POLLIN; break;
        case SSL_ERROR_WANT_WRITE: events = POLLOUT; break;
        case SSL_ERROR_SYSCALL: {
          const int e = errno;
          FFailed = true;
          if (e == 0) FClosedWithoutNotify = true;
          if (!IsSourceOpen() || e == 0) return -1;
          RaiseSocketError(e);
        }
        default: {
          FFailed = true;
          if (!IsSourceOpen()) return -1;
          if (error == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            // The peer closed without close_notify: a closed peer, noted as such.
            ERR_clear_error();
            FClosedWithoutNotify = true;
            return -1;
          }
          throw EIdOSSLUnderlyingCryptoError("TLS read failed. " + IdSSLTakeErrorText());
        }
      }
    }
    const int32_t left = IdMsLeft(deadline);
    if (left == 0 || !WaitForSocket(events, left)) return 0;
  }
}

size_t TIdSSLIOHandlerSocketOpenSSL::WriteRecords(std::string_view aBytes, short& aEvents) {
  std::lock_guard lock(FSessionLock);
  if (!FSSL || !FEstablished || !IsSourceOpen()) throw EIdNotConnected("Not Connected");
  ERR_clear_error();
  size_t n = 0;
  const int64_t now = IdMonotonicMs();
  const size_t record = FRecordPace.LookDue(now) ? FRecordPace.Look(now, BytesTakenByPeer()) : FRecordPace.Bytes();
  // A retry offers the same bytes again, and at least as many as before, so a record
  // begun earlier is always within these.
  const size_t offer = std::min(aBytes.size(), std::max(record, FPendingOffer));
  const int r = SSL_write_ex(FSSL, aBytes.data(), offer, &n);
  if (r == 1) {
    FPendingOffer = 0;
    return n;
  }
  const int error = SSL_get_error(FSSL, r);
  if (error == SSL_ERROR_WANT_WRITE) {
    aEvents = POLLOUT;
    FPendingOffer = offer;
  } else if (error == SSL_ERROR_WANT_READ) {
    aEvents = POLLIN;
    FPendingOffer = offer;
  } else {
    FFailed = true;
    const int e = errno;
    if (!IsSourceOpen()) throw EIdNotConnected("Not Connected");
    if (error == SSL_ERROR_SYSCALL && e != 0) RaiseSocketError(e);
    throw EIdOSSLUnderlyingCryptoError("TLS write failed. " + IdSSLTakeErrorText());
  }
  return 0;
}

bool TIdSSLIOHandlerSocketOpenSSL::WaitToWrite(short aEvents, int64_t aDeadline) const {
  const int32_t left = IdMsLeft(aDeadline);
  if (left == 0) return false;
  // A session that must read first (a key update, a renegotiation) is asked again
  // soon: the bytes it waits for may already sit in its own buffer.
  if (aEvents == POLLIN) {
    WaitForSocket(POLLIN, left < 0 ? kWriteWaitSliceMs : std::min(kWriteWaitSliceMs, left));
    return true;
  }
  // A wait that timed out ends the write: trying the session once more would start a
  // new wait of a whole time-out whenever the socket took a few bytes meanwhile.
  return WaitForSocket(POLLOUT, left);
}

void TIdSSLIOHandlerSocketOpenSSL::WriteToSource(std::string_view aBytes) {
  if (PassThrough) {
    TIdSSLIOHandlerSocketBase::WriteToSource(aBytes);
    return;
  }
  const int64_t deadline = WriteTimeout > 0 ? IdMonotonicMs() + WriteTimeout : -1;
  while (!aBytes.empty()) {
    short events = 0;
    const size_t n = WriteRecords(aBytes, events);
    if (n > 0) {
      aBytes.remove_prefix(n);
      continue;
    }
    if (!WaitToWrite(events, deadline)) RaiseSocketError(ETIMEDOUT);
  }
}

void TIdSSLIOHandlerSocketOpenSSL::ShutdownWrite() {
  if (!PassThrough && IsSourceOpen()) {
    std::lock_guard lock(FSessionLock);
    if (FSSL && FEstablished && !FFailed) {
      ERR_clear_error();
      SSL_shutdown(FSSL);
      ERR_clear_error();
    }
  }
  TIdSSLIOHandlerSocketBase::ShutdownWrite();
}

size_t TIdSSLIOHandlerSocketOpenSSL::WriteToSourceSome(std::string_view aBytes, int32_t aTimeOut) {
  if (PassThrough) return TIdSSLIOHandlerSocketBase::WriteToSourceSome(aBytes, aTimeOut);
  // As a plain write: the caller's time-out holds for this call, whatever the
  // handler's WriteTimeout. The session writes whole records (partial writes are on):
  // what it reports is out of its hands, and a record it began and could not finish
  // in time is finished by the next call, which offers the same bytes again.
  int64_t deadline = -1;  // no limit, or (aTimeOut > 0) set at the first wait
  for (;;) {
    short events = 0;
    const size_t n = WriteRecords(aBytes, events);
    if (n > 0) return n;
    if (aTimeOut == 0) return 0;
    if (aTimeOut > 0 && deadline < 0) deadline = IdMonotonicMs() + aTimeOut;
    if (!WaitToWrite(events, deadline)) return 0;
  }
}

void TIdSSLIOHandlerSocketOpenSSL::CloseSource() {
  if (!PassThrough && IsSourceOpen()) {
    std::lock_guard lock(FSessionLock);
    if (FSSL && FEstablished && !FFailed) {
      // close_notify: one attempt, the socket is non-blocking and closes next.
      ERR_clear_error();
      SSL_shutdown(FSSL);
      ERR_clear_error();
    }
  }
  TIdSSLIOHandlerSocketBase::CloseSource();
}

void TIdSSLIOHandlerSocketBase::RaisePeerClosed() const {
  if (!PassThrough && ClosedWithoutNotify())
    throw EIdConnCutWithoutNotify("Connection cut: the TLS stream ended without close_notify.");
  TIdIOHandlerStack::RaisePeerClosed();
}

}  // namespace vrx
