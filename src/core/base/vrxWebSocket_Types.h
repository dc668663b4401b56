// Enumerations shared by the socket, TCP and WebSocket layers.
//
// The enumerator names are the library's public vocabulary (options, events and the
// console's commands refer to them), so they keep their short lower-case prefixes.
#pragma once

#include <cstdint>

namespace vrx {

// Frame opcodes as the frame reader and writer name them; opNone marks "no frame yet".
enum TOpcode { opContinuation, opText, opBinary, opClose, opPing, opPong, opNone };

// Where a component raises its events: in the thread that noticed them, queued to
// the main thread without waiting, or run in the main thread while the notifier waits.
enum TwsNotifyEvent { neNoSync, neAsynchronous, neSynchronous };

enum TwsTransport {
  trpUndefined, trpRFC6455, trpHixie76, trpFlash, trpSSE, trpTCP,
  trpHTTP, trpRFC8441, trpHTTP2, trpUDP, trpQUIC
};

enum TwsFragmentedMessages { frgOnlyBuffer, frgOnlyFragmented, frgAll };

enum TwsProxy { pxyHTTP, pxySocks4, pxySocks4A, pxySocks5 };

enum TwsIPVersion { ipV4, ipV6 };

// Which side an object works for (extensions, handshakes).
enum TwsApplicationMode { appNone, appServer, appClient };

// How a raw-TCP reader looks for the end-of-frame marker bytes.
enum TtcpEOFScanBuffer { eofScanNone, eofScanLatestBytes, eofScanAllBytes };

enum TwsTLSVersions { tlsUndefined, tls1_0, tls1_1, tls1_2, tls1_3 };
enum TwsTLSIOHandler { iohOpenSSL, iohSChannel };

// Settings for loading the TLS library at run time. OpenSSL is linked at build time
// here, so these are accepted, copied and otherwise have no effect.
enum TwsOpenSSLAPI { oslAPI_1_0, oslAPI_1_1, oslAPI_3_0 };
enum TwsOpenSSLLibPath { oslpNone, oslpDefaultFolder, oslpCustomPath };
enum TwsOpenSSLSymLinks {
  oslsSymLinksDefault, oslsSymLinksLoadFirst, oslsSymLinksLoad, oslsSymLinksDontLoad
};

// Certificate store settings of a Windows-only TLS provider; kept so that option
// objects copy and compare the same everywhere.
enum TvrxSChannelCertStoreName { scsnMY, scsnRoot, scsnTrust, scsnCA };
enum TvrxSChannelCertStorePath { scspStoreCurrentUser, scspStoreLocalMachine };

// The kind of TLS handler a component asks its OnSSLGetHandler for.
enum TwsSSLHandler { sslClient, sslServer, sslSession, sslProxy, sslLoadBalancer };

// How a server connection proved who it is.
enum TwsAuthentication {
  authNone, authSession, authURL, authBasic, authOAuth2, authJWT, authOAuth2Provider
};

}  // namespace vrx
