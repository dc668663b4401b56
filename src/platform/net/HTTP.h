// The HTTP/1.1 client of the network library.
//
// Every method (Get, Post, Put, Delete, Patch, Head, Options, Trace) goes through
// the one virtual request routine DoRequest: it checks the request, connects (a new
// connection per request, "Connection: close"), sends the head and the body (looking
// for an early answer while it does, see below), reads the answer with
// TIdHTTPResponseReader and closes. Redirects (301, 302,
// 303, 307, 308) are followed when HandleRedirects is set; before each connection,
// the first and every redirect, DoPrepareIOHandler lets a descendant choose the IO
// handler for that URL (a TLS handler for https).
//
// Rules kept on every request:
// - Nothing goes out that could split the head: CR, LF or NUL in the URL, a header
//   line, the user agent, the credentials or the proxy's settings raises
//   EIdHTTPRequestError before a connection is made.
// - Redirects: at most RedirectMaximum (never more than 5); never from https to
//   http; 303 (and 301/302 after a POST) continue as GET without a body, 307 and 308
//   keep method and body; a relative Location is resolved against the current URL.
//   Credentials (Basic credentials and Authorization, Proxy-Authorization and Cookie
//   lines) go only to the origin (scheme, host, port) of the first URL.
// - Limits: the answer's head MaxHeaderBytes (64 KiB), its body MaxResponseBytes
//   (64 MiB by default); an answer beyond them ends with EIdHTTPResponseError.
// - ReadTimeout (60 s by default; 0 or less: no limit) bounds every wait for bytes
//   of the answer and every wait for room to write the request, and
//   ResponseTimeoutMs (5 minutes; ReadTimeout when that is larger) the whole request,
//   from the first byte of its connect (proxy and TLS handshakes included, whatever
//   the scheme) to the answer's last, so a server that never reads the request or
//   sends a byte now and then cannot hold the caller for ever; EIdReadTimeout when
//   either passes.
// - A body goes out while the client looks for an answer: a server that answers
//   before it has read the whole body (413, 401) has its answer reported, the rest of
//   the body unsent (RFC 9112 9.6), also when it then stops reading or resets the
//   connection.
//   RequestTimeoutMs (off by default), when set, bounds the whole request from its
//   start: connects, proxy and TLS handshakes and answers, redirects included.
// - An answer of 400 or above, unless listed in the ignored replies, raises
//   EIdHTTPProtocolException with the status (ErrorCode), the body (ErrorMessage, at
//   most 64 KiB of it) and the answer's header lines (ResponseHeaders). So does a
//   redirect (3xx but 304) that is not followed, its Location in the message: the
//   caller cannot take it for the answer it asked for.
// - Answers that cannot be what was asked for end with EIdHTTPResponseError: a 101
//   (this client asks for no protocol switch), a transfer coding other than chunked,
//   and, over TLS, a body that ends with the connection but without the peer's
//   close_notify (it may have been cut short by anyone on the way).
//
// Text bodies: the forms that return text give the body as UTF-8; a body declared
// ISO-8859-1, US-ASCII or windows-1252 is converted, any other (JSON among them,
// whose charset is always UTF-8) is passed as it came. The forms that fill a
// response string give the bytes as they came.
//
// Threading: one object serves one thread at a time; nothing in it is locked, except
// for Abort, which any other thread may call while a request runs.
#pragma once

#include "platform/net/HTTPResponseReader.h"
#include "platform/net/HeaderList.h"
#include "platform/net/TCPClient.h"
#include "platform/net/TransparentProxy.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vrx {

class EIdHTTPProtocolException : public EIdException {
public:
  EIdHTTPProtocolException(std::string aMessage, int32_t aErrorCode, std::string aErrorMessage,
                           TIdHeaderList aResponseHeaders = {})
      : EIdException(std::move(aMessage)),
        FErrorCode(aErrorCode),
        FErrorMessage(std::move(aErrorMessage)),
        FResponseHeaders(std::move(aResponseHeaders)) {}
  const char* ClassName() const noexcept override { return "EIdHTTPProtocolException"; }
  int32_t ErrorCode() const { return FErrorCode; }
  const std::string& ErrorMessage() const { return FErrorMessage; }
  // The error answer's header lines, so a caller can read what a service says beside
  // the body (Retry-After on 429 and 503, its rate-limit counters).
  const TIdHeaderList& ResponseHeaders() const { return FResponseHeaders; }
  // The answer's Retry-After value as sent (seconds or an HTTP date); empty when it
  // had none: when a service that limits its callers (429, 418, 503) takes calls again.
  std::string RetryAfter() const { return FResponseHeaders.Values("Retry-After"); }

private:
  int32_t FErrorCode;
  std::string FErrorMessage;
  TIdHeaderList FResponseHeaders;
};

// A redirect the client refuses to follow (too many, https to http, a bad Location).
class EIdHTTPRedirectError : public EIdHTTPProtocolException {
public:
  using EIdHTTPProtocolException::EIdHTTPProtocolException;
  const char* ClassName() const noexcept override { return "EIdHTTPRedirectError"; }
};

VRX_DECLARE_EXCEPTION(EIdHTTPRequestError, EIdException);
VRX_DECLARE_EXCEPTION(EIdIOHandlerPropInvalid, EIdException);
// The request was ended by Abort.
VRX_DECLARE_EXCEPTION(EIdHTTPAborted, EIdException);

class TIdHTTPRequest {
public:
  std::string Accept = "text/html, */*";
  std::string AcceptCharSet;
  std::string AcceptEncoding;
  std::string AcceptLanguage;
  std::string ContentType;
  std::string Referer;
  std::string UserAgent = "Mozilla/5.0";
  // With BasicAuthentication, "Authorization: Basic" from Username and Password.
  bool BasicAuthentication = false;
  std::string Username;
  std::string Password;
  // Further header lines, "Name: value" each. A line named like one of the lines
  // above (Host, User-Agent, Accept, Content-Type, Authorization, ...) replaces it;
  // Content-Length, Transfer-Encoding and Connection lines are the client's own and
  // are left out.
  TIdHeaderList CustomHeaders;

  // The request under way (set by the client).
  std::string Method;
  std::string URL;
};

class TIdHTTPResponse {
public:
  int32_t ResponseCode = 0;
  std::string ResponseText;  // the status line
  std::string ResponseVersion;
  TIdHeaderList RawHeaders;
  std::string ContentType;
  std::string CharSet;
  int64_t ContentLength = -1;
  std::string Location;
};

// A classic HTTP proxy: plain requests go to it with the absolute URL, https goes
// through a CONNECT tunnel.
class TIdProxyConnectionInfo {
public:
  std::string ProxyServer;
  int32_t ProxyPort = 0;
  std::string ProxyUsername;
  std::string ProxyPassword;
};

class TIdHTTP : public TIdTCPClient {
public:
  using TIgnoreReplies = std::vector<int16_t>;

  TIdHTTP();
  ~TIdHTTP() override;

  std::string Get(const std::string& aURL, const TIgnoreReplies& aIgnoreReplies = {});
  void Get(const std::string& aURL, std::string& aResponse, const TIgnoreReplies& aIgnoreReplies = {});
  std::string Post(const std::string& aURL, const std::string& aSource);
  void Post(const std::string& aURL, const std::string& aSource, std::string& aResponse);
  // Form fields "name=value", sent as application/x-www-form-urlencoded with name and
  // value percent-encoded apart.
  std::string Post(const std::string& aURL, const std::vector<std::string>& aFields);
  void Post(const std::string& aURL, const std::vector<std::string>& aFields, std::string& aResponse);
  std::string Put(const std::string& aURL, const std::string& aSource);
  void Put(const std::string& aURL, const std::string& aSource, std::string& aResponse);
  std::string Patch(const std::string& aURL, const std::string& aSource);
  void Patch(const std::string& aURL, const std::string& aSource, std::string& aResponse);
  std::string Delete(const std::string& aURL);
  // DELETE with a body (Content-Length framed).
  std::string Delete(const std::string& aURL, const std::string& aSource);
  void Delete(const std::string& aURL, const std::string& aSource, std::string& aResponse);
  void Head(const std::string& aURL);
  std::string Options(const std::string& aURL);
  std::string Trace(const std::string& aURL);

  TIdHTTPRequest& Request() { return FRequest; }
  const TIdHTTPResponse& Response() const { return FResponse; }
  int32_t ResponseCode() const { return FResponse.ResponseCode; }
  const std::string& ResponseText() const { return FResponse.ResponseText; }
  int32_t RedirectCount() const { return FRedirectCount; }
  // The URL of the last request made (after redirects).
  const std::string& URL() const { return FURL; }

  // From any thread: ends the request under way (its connection is closed, which wakes
  // a wait for the answer; a connect or TLS handshake under way ends within 100 ms) and
  // every later one of this object with EIdHTTPAborted "Request aborted.". A proxy's
  // handshake under way ends at its own time-out (ReadTimeout), then raises the same.
  void Abort();
  bool Aborted() const { return FAborted.load(); }

  // The form body for aFields (exposed for the tests of its encoding).
  static std::string EncodeFormFields(const std::vector<std::string>& aFields);
  // A body as UTF-8 text, given the answer's Content-Type value.
  static std::string DecodeText(const std::string& aBody, const std::string& aContentType);

  TIdProxyConnectionInfo ProxyParams;
  bool HandleRedirects = false;
  int32_t RedirectMaximum = 5;
  uint64_t MaxResponseBytes = 64ull * 1024 * 1024;
  size_t MaxHeaderBytes = kHTTPMaxHeadBytes;
  // Milliseconds a whole request may take, from the first byte of its connect to the
  // answer's last, when ReadTimeout is not larger; 0 or less: no limit beyond
  // ReadTimeout's.
  int32_t ResponseTimeoutMs = 300000;
  // Milliseconds the whole request may take, from its start to the answer's last
  // byte (connects, handshakes, redirects included); 0 or less: no such limit.
  // EIdReadTimeout when it passes.
  int32_t RequestTimeoutMs = 0;

protected:
  // The one request routine. aSource is the body (none for nullptr); the answer's
  // body goes to aResponse when given.
  virtual void DoRequest(const std::string& aMethod, const std::string& aURL, const std::string* aSource,
                         std::string* aResponse, const TIgnoreReplies& aIgnoreReplies);
  // Called before each connection with the URL about to be requested, to set the IO
  // handler for it. Without one set, the client makes a plain socket handler; an
  // https URL then needs a TLS handler (EIdIOHandlerPropInvalid).
  virtual void DoPrepareIOHandler(const std::string& aURL) {}
  // The value of an Authorization line for the request under way only (a token a
  // descendant fetched for it), asked for while the head for aURL is built, before
  // the connection; empty for none. It never enters CustomHeaders: while it is given,
  // the custom lines whose first 13 characters are "authorization" (any case) are
  // left out of the head, and as every credential it goes only to the first URL's
  // origin. A descendant may raise to stop a request that must not carry it.
  virtual std::string DoRequestAuthorization(const std::string& aURL) const { return {}; }

private:
  struct TTarget;
  void CheckRequest(const std::string& aURL, const std::string* aSource) const;
  void ExecuteOnce(const std::string& aMethod, const TTarget& aTarget, const std::string* aSource,
                   bool aWithCredentials);
  std::string BuildHead(const std::string& aMethod, const TTarget& aTarget, const std::string* aSource,
                        bool aWithCredentials, bool aThroughHttpProxy) const;
  // The request a part at a time; EIdReadTimeout when the server takes none of it for
  // the write time-out or the request's deadline (aDeadline, monotonic ms; -1 none;
  // aDeadlineText the error's text) passes. Returns early, the rest unsent, once an
  // answer (not an interim one) has begun to arrive.
  void WriteRequest(TIdIOHandlerSocket& aSocket, std::string_view aRequest, int64_t aDeadline,
                    const std::string& aDeadlineText);
  void ReadResponse(bool aHeadRequest, int64_t aDeadline, const std::string& aDeadlineText);
  std::string RequestTimeoutText() const;
  void FillResponse(const class TIdHTTPResponseReader& aReader);

  TIdHTTPRequest FRequest;
  TIdHTTPResponse FResponse;
  std::string FBody;
  std::string FURL;
  int32_t FRedirectCount = 0;
  int64_t FRequestDeadline = -1;  // RequestTimeoutMs's end (IdMonotonicMs), -1: none
  std::shared_ptr<TIdIOHandlerStack> FDefaultIOHandler;
  std::shared_ptr<TIdConnectThroughHttpProxy> FParamsProxy;
  std::atomic<bool> FAborted{false};
  std::mutex FAbortLock;          // FRequestIO
  TIdIOHandlerPtr FRequestIO;     // the handler of the connection under way, for Abort
};

}  // namespace vrx
