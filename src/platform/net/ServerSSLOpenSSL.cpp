/*
 * Builds the one OpenSSL server context that every accepted connection of a listening server
 * shares, and hands out connection handlers bound to it. Init turns SSLOptions into that context:
 * protocol bounds, library options, the password and ALPN callbacks (each gets this handler as its
 * user data), the certificate and key, and how client certificates are checked.
 * MakeClientIOHandler needs a finished Init and gives each connection a server-mode handler on the
 * context. FContext is freed by the next Init, by a failed Init and by the destructor.
 */
#include "platform/net/ServerSSLOpenSSL.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstring>

namespace vrx {

namespace {

// Resumed sessions of clients that showed a certificate need a context name.
const unsigned char kSessionIdContext[] = "vrx server";

}  // namespace

TIdServerIOHandlerSSLOpenSSL::TIdServerIOHandlerSSLOpenSSL() {
  SSLOptions.Mode = sslmServer;
  // A client certificate is asked for only when the owner wants one: asked by default,
  // every client that has one is prompted for it (a browser shows a dialog).
  SSLOptions.VerifyPeer = false;
}

TIdServerIOHandlerSSLOpenSSL::~TIdServerIOHandlerSSLOpenSSL() { FreeContext(); }

void TIdServerIOHandlerSSLOpenSSL::FreeContext() {
  if (FContext) SSL_CTX_free(FContext);
  FContext = nullptr;
}

int TIdServerIOHandlerSSLOpenSSL::PasswordCallback(char* aBuffer, int aSize, int /*aRWFlag*/, void* aUser) {
  return IdSSLPasswordFromEvent(static_cast<TIdServerIOHandlerSSLOpenSSL*>(aUser)->OnGetPassword, aBuffer, aSize);
}

int TIdServerIOHandlerSSLOpenSSL::ALPNCallback(SSL* /*aSSL*/, const unsigned char** aOut,
                                               unsigned char* aOutLength, const unsigned char* aIn,
                                               unsigned int aInLength, void* aUser) {
  auto* self = static_cast<TIdServerIOHandlerSSLOpenSSL*>(aUser);
  // The offer is a list of length-prefixed names (RFC 7301 3.1).
  std::vector<std::string> offered;
  std::vector<const unsigned char*> places;
  // Walks the length-prefixed names: for the offer 02 "h2" 08 "http/1.1" (12 bytes), n=2 takes
  // "h2" at offset 1 and moves i to 3, then n=8 passes 3+1+8=12 and moves i to 12, which ends the
  // loop. A zero length or a name running past aInLength refuses the whole offer.
  for (unsigned int i = 0; i < aInLength;) {
    const unsigned int n = aIn[i];
    if (n == 0 || i + 1 + n > aInLength) return SSL_TLSEXT_ERR_NOACK;
    offered.emplace_back(reinterpret_cast<const char*>(aIn + i + 1), n);
    places.push_back(aIn + i + 1);
    i += 1 + n;
  }
  // Stays empty when no OnALPNSelect is set or it chooses nothing, and then no name matches below.
  std::string chosen;
  try {
    if (self->OnALPNSelect) self->OnALPNSelect(offered, chosen);
  } catch (...) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  // Only a name the client offered: the answer points into the client's own list.
  for (size_t i = 0; i < offered.size(); ++i) {
    if (chosen.empty() || offered[i] != chosen) continue;
    *aOut = places[i];
    *aOutLength = static_cast<unsigned char>(offered[i].size());
    return SSL_TLSEXT_ERR_OK;
  }
  return SSL_TLSEXT_ERR_NOACK;
}

// Rebuilt from the current SSLOptions on every call. The error queue is emptied first, so the
// error texts name only this attempt's failures.
void TIdServerIOHandlerSSLOpenSSL::Init() {
  FreeContext();
  ERR_clear_error();
  if (SSLOptions.CertFile.empty()) throw EIdOSSLLoadingCertError("A TLS server needs a certificate file.");
  SSL_CTX* c = SSL_CTX_new(TLS_server_method());
  if (!c) throw EIdOSSLCouldNotLoadSSLLibrary("Could not load SSL library. " + IdSSLTakeErrorText());
  FContext = c;
  try {
    if (SSLOptions.MinVersion) SSL_CTX_set_min_proto_version(c, SSLOptions.MinVersion);
    if (SSLOptions.MaxVersion) SSL_CTX_set_max_proto_version(c, SSLOptions.MaxVersion);
    // A top version below TLS 1.2 drops the security level to 0; otherwise OpenSSL 3 would refuse
    // those versions.
    if (SSLOptions.MaxVersion && SSLOptions.MaxVersion < TLS1_2_VERSION) SSL_CTX_set_security_level(c, 0);
    // A client that closes without close_notify reads as an end of data instead of an error.
    SSL_CTX_set_options(c, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
    // Partial writes let SSL_write report part of a buffer; the moving buffer lets a retry pass
    // the same bytes from another address.
    SSL_CTX_set_mode(c, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Always a callback of ours: without one the library would ask on the terminal.
    SSL_CTX_set_default_passwd_cb(c, &PasswordCallback);
    SSL_CTX_set_default_passwd_cb_userdata(c, this);
    // The length leaves out the string's closing NUL.
    SSL_CTX_set_session_id_context(c, kSessionIdContext, sizeof kSessionIdContext - 1);
    if (!SSLOptions.CipherList.empty() && SSL_CTX_set_cipher_list(c, SSLOptions.CipherList.c_str()) != 1)
      throw EIdOSSLUnderlyingCryptoError("Could not set the cipher list \"" + SSLOptions.CipherList + "\". " +
                                         IdSSLTakeErrorText());
    if (SSL_CTX_use_certificate_chain_file(c, SSLOptions.CertFile.c_str()) != 1)
      throw EIdOSSLLoadingCertError("Could not load certificate \"" + SSLOptions.CertFile + "\". " +
                                    IdSSLTakeErrorText());
    // An empty KeyFile means the key is read from the same PEM file as the chain.
    const std::string keyFile = SSLOptions.KeyFile.empty() ? SSLOptions.CertFile : SSLOptions.KeyFile;
    if (SSL_CTX_use_PrivateKey_file(c, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
      throw EIdOSSLLoadingKeyError("Could not load key \"" + keyFile + "\". " + IdSSLTakeErrorText());
    if (SSL_CTX_check_private_key(c) != 1)
      throw EIdOSSLLoadingKeyError("The key does not match the certificate. " + IdSSLTakeErrorText());
    if (SSLOptions.VerifyPeer) {
      int mode = SSL_VERIFY_PEER;
      if (SSLOptions.VerifyFailIfNoPeerCert) mode |= SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
      if (SSLOptions.VerifyClientOnce) mode |= SSL_VERIFY_CLIENT_ONCE;
      if (!SSLOptions.RootCertFile.empty()) {
        if (SSL_CTX_load_verify_locations(c, SSLOptions.RootCertFile.c_str(), nullptr) != 1)
          throw EIdOSSLLoadingRootCertError("Could not load root certificate \"" + SSLOptions.RootCertFile +
                                            "\". " + IdSSLTakeErrorText());
        // These CA names go into the certificate request; when the file yields none, the list is
        // left unset.
        if (STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(SSLOptions.RootCertFile.c_str()))
          SSL_CTX_set_client_CA_list(c, names);
      } else if (SSL_CTX_set_default_verify_paths(c) != 1) {
        throw EIdOSSLLoadingRootCertError("Could not load the system's root certificates. " + IdSSLTakeErrorText());
      }
      // With no callback, the library's own verdict alone accepts or refuses a client certificate.
      SSL_CTX_set_verify(c, mode, nullptr);
      if (SSLOptions.VerifyDepth > 0) SSL_CTX_set_verify_depth(c, SSLOptions.VerifyDepth);
    } else {
      SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
    }
    SSL_CTX_set_alpn_select_cb(c, &ALPNCallback, this);
  } catch (...) {
    // A partly set-up context never stays behind, so MakeClientIOHandler keeps refusing after a
    // failed Init.
    FreeContext();
    throw;
  }
  ERR_clear_error();
}

// Does nothing: the context lives on until the next Init or the destructor.
void TIdServerIOHandlerSSLOpenSSL::Shutdown() {}

std::shared_ptr<TIdIOHandlerSocket> TIdServerIOHandlerSSLOpenSSL::MakeClientIOHandler() {
  if (!FContext) throw EIdOSSLCouldNotLoadSSLLibrary("The TLS server handler was not initialised.");
  auto handler = std::make_shared<TIdSSLIOHandlerSocketOpenSSL>();
  handler->SSLOptions = SSLOptions;
  handler->SSLOptions.Mode = sslmServer;
  handler->UseContext(FContext);
  // The connection carries plain bytes until the server calls StartSSL on its thread.
  handler->PassThrough = true;
  return handler;
}

}  // namespace vrx
