// The HTTP/1.x request handling of the network library's HTTP server: one request read
// from a connection, handed to the command events, and answered.
//
// TIdHTTPServerCore does the work and opens no socket: DoExecuteHTTP reads one request
// from a context's connection, fills a TIdHTTPRequestInfo, runs DoCommandGet (GET,
// HEAD, POST) or DoCommandOther (every other method), writes the TIdHTTPResponseInfo
// and reports whether the connection may carry another request. TIdHTTPServer is the
// listening server that runs it for each connection; a WebSocket server that decides
// the first request itself mixes the core into its own listener.
//
// Reading a request:
// - the head (request line and header lines to the empty line) within MaxHeaderBytes
//   (431 beyond) and HeadTimeOutMs (408), its line ends and its end taken from
//   platform/net/HTTPFraming as every other reader of HTTP/1 here takes them (a bare
//   LF ends a line); a request line that is no "METHOD target HTTP/1.x", or a header
//   line that is no field line there (a CR, LF or NUL inside, no colon, a blank
//   before the colon, a name that is no token, an obsolete folded line) gets 400 and
//   the connection closes: a reader that split or named it otherwise would see
//   another request in the same bytes;
// - the body by Content-Length only: a Transfer-Encoding gets 411, a length that is no
//   decimal number (or two that differ) 400, one above MaxPostBytes 413 before a byte
//   of it is read;
// - then the head alone goes to OnHeadersAvailable (credentials already parsed, see
//   below): a handler that refuses or answers the request from its head alone leaves
//   the body unread, the answer says "Connection: close" and the connection may not
//   carry another request. Only then is a client that asked for it told
//   "100 Continue";
// - the body goes to the post stream (OnCreatePostStream may give a file stream; a
//   memory stream otherwise, which is charged to a budget of MaxPostBytesInFlight
//   shared by all connections as its bytes arrive, never by the length it announces,
//   and of which one client address (IdAddressKey) holds at most
//   MaxPostBytesInFlightPerAddress: a body whose announced length does not fit what
//   is free gets 503 unread, one that stops fitting while it arrives gets 503 then);
//   a body that stalls for PostIdleTimeOutMs gets 408, and so does one that falls
//   behind its deadline: PostTimeOutMs after it began, one second later for every
//   PostMinBytesPerSec bytes that arrived, but never more than PostTimeOutMs ahead of
//   now, so bytes sent early bank no time for a trickle later (a client that trickles
//   keeps neither thread nor budget);
//   a memory body is held once, in no more than the bytes that arrived (and a block),
//   and a form's Params are decoded from it, not from a copy gathered beside it; a
//   form whose bytes go to a handler's stream is gathered beside it for its Params,
//   and what is gathered is charged to the same budget as it arrives (a form, a
//   multipart body or an opaque one, as HTTPBodyKind of platform/net/HTTPFraming
//   tells from the media type alone, in any letter case);
//   a form of more fields than MaxParams (with the query's) gets 413, a query of more
//   414, before a field is decoded;
// - once the handlers are done with it (the command and OnDoneWithPostStream), the
//   body and its Params leave memory and its charge the budget, before the answer is
//   written: a client that does not read its answer holds no body;
// - Document is the path of the target, percent-decoded; a path holding a NUL byte
//   gets 400. Host is the Host field's value, or the authority of an absolute-form
//   target ("http://host:81/path"), which overrides the field (RFC 9112 3.2.2); a
//   target in no form of RFC 9112 3.2 ("a/x") gets 400. QueryParams is the query as sent; with ParseParams, Params holds the
//   decoded "name=value" pairs of the query and of a form-urlencoded body (at most
//   MaxParams of them).
// - "Authorization": OnParseAuthentication sees every scheme first; a Basic header it
//   did not handle is decoded into AuthUsername and AuthPassword (split at the first
//   colon).
// - Sessions (with SessionState): the cookie IDHTTPSESSIONID names the session; an id
//   the list does not hold goes to OnInvalidSession; with AutoStartSession a request
//   without a session gets a new one to store values in, which joins the list (and its
//   cookie the answer, and OnSessionStart is raised) only when the command stored
//   something in it: anonymous requests leave no session behind. The cookie is
//   "Path=/; HttpOnly; SameSite=Lax", and Secure when the request came over TLS. A
//   full list makes room by ending an idle anonymous session, never one that holds a
//   sign-in (see TIdHTTPSessionList).
//
// Answering: the answer goes out from where it lies (ContentText, or ContentStream a
// block of 64 KiB at a time), so a client that reads slowly holds one block and the
// socket's buffer, never a copy of the whole answer; a write whose client takes
// nothing for WriteTimeOutMs drops the connection (EIdReadTimeout "Write timed out."),
// and so does an answer the client takes below AnswerMinBytesPerSec (a minimum rate
// over a recent window, as for bodies: a trickle of reads holds no thread for long).
// What the client took is what it received, not what the kernel accepted for it
// (platform/net/ProgressClock.h): a client that reads steadily above the rate is kept
// however seldom the kernel reports room. The head:
// the status line (the standard reason unless ResponseText is set), Server,
// Content-Type (with CharSet), Content-Length, the session cookie, CustomHeaders (a
// line holding CR, LF or NUL is dropped, so no handler can split the head), a Basic
// challenge for 401 when AuthRealm is set, and Connection. An error status without
// content gets a short HTML text. A HEAD answer carries no body. A step that raises
// (the post stream cannot be made, a command handler fails, the done-with handler
// cannot decode the body) is answered 500 (400 for the body) before the exception
// leaves DoExecuteHTTP, so a client never waits on a request that failed.
//
// Threading: DoExecuteHTTP runs on connection threads, for many connections at once;
// the settings belong to the owner and are read only while the server runs. The
// session list has its own lock; session events are raised without it held.
#pragma once

#include "platform/net/HeaderList.h"
#include "platform/net/ProgressClock.h"
#include "platform/net/Resolve.h"
#include "platform/net/TCPServer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vrx {

// The name of the session cookie.
inline constexpr const char* kIdHTTPSessionCookie = "IDHTTPSESSIONID";

class TIdHTTPSession {
public:
  TIdHTTPSession(std::string aSessionID, std::string aRemoteHost)
      : SessionID(std::move(aSessionID)), RemoteHost(std::move(aRemoteHost)), AddressKey(IdAddressKey(RemoteHost)) {}

  const std::string SessionID;
  const std::string RemoteHost;
  // What the per-address cap counts the session under (IdAddressKey of RemoteHost).
  const std::string AddressKey;
  // Values the application keeps with the session; any thread.
  std::string Value(const std::string& aName) const;
  void SetValue(const std::string& aName, const std::string& aValue);
  // True while nothing was stored.
  bool IsEmpty() const;
  // Whether the session holds a sign-in: the application marks one where a user signed
  // in (and unmarks it on sign-out). A full list never ends such a session to make room
  // for a newcomer. Any thread.
  bool SignedIn() const { return FSignedIn.load(); }
  void SetSignedIn(bool aValue) { FSignedIn = aValue; }

private:
  friend class TIdHTTPSessionList;
  mutable std::mutex FLock;
  std::map<std::string, std::string> FContent;
  int64_t FLastUsedMs = 0;   // under the list's lock
  bool FUsedAgain = false;   // under the list's lock: found by its id since it began
  std::atomic<bool> FSignedIn{false};
};

using TIdHTTPSessionPtr = std::shared_ptr<TIdHTTPSession>;

// The sessions of a server. A session ends when it was not used for SessionTimeOutMs,
// when it is ended, or when the list is cleared; OnSessionEnd reports each end once.
// At most MaxSessions live at once, and at most MaxSessionsPerAddress of one client
// address (IdAddressKey: an IPv6 client counts by its /64). An address at its cap is
// refused a new session (Add and CreateSession give empty). A full list gives a
// newcomer room only by ending an idle anonymous session: one that nothing but the
// list holds (no request is using it and no application keeps it) and that holds no
// sign-in (SignedIn). Of those, one never used again since it began goes first, then
// one of the address that holds the most sessions, then the least recently used
// (OnSessionEnd reports it): clients that fill the list and never come back keep no
// one else out for SessionTimeOutMs, and a flood of anonymous clients, however often
// they come back, ends none of the signed-in users' sessions. When no session may go,
// the newcomer is refused; a session in use or holding a sign-in is never ended to
// make room.
class TIdHTTPSessionList {
public:
  // A new session with an id of 128 random bits (OpenSSL's RAND_bytes), or aSession
  // when given (its id must be new); empty when the list has no room for it.
  TIdHTTPSessionPtr Add(TIdHTTPSessionPtr aSession);
  TIdHTTPSessionPtr CreateSession(const std::string& aRemoteIP);
  // The live session of that id, marked used; empty when there is none.
  TIdHTTPSessionPtr GetSession(const std::string& aSessionID);
  void EndSession(const std::string& aSessionID);
  void Clear();
  size_t Count();
  // Ends the sessions that were not used in time.
  void PurgeStaleSessions();

  std::atomic<int64_t> SessionTimeOutMs{600000};
  size_t MaxSessions = 10000;
  size_t MaxSessionsPerAddress = 100;
  // A session id of 128 random bits, not yet in any list.
  static TIdHTTPSessionPtr NewSession(const std::string& aRemoteIP);
  std::function<void(TIdHTTPSession& aSession)> OnSessionEnd;

private:
  void Ended(std::vector<TIdHTTPSessionPtr> aSessions);
  // Takes out the sessions that are past their time; under FLock.
  std::vector<TIdHTTPSessionPtr> TakeStale(int64_t aNowMs);
  // Room for one more session of the address aAddressKey, ending an idle session of
  // a full list (added to aEnded) when it must; false when there is none. Under FLock.
  bool MakeRoom(const std::string& aAddressKey, std::vector<TIdHTTPSessionPtr>& aEnded);

  std::mutex FLock;
  std::map<std::string, TIdHTTPSessionPtr> FSessions;
};

// The post stream of a request: memory, or a file an upload handler made.
using TIdPostStreamPtr = std::shared_ptr<std::iostream>;

class TIdHTTPRequestInfo {
public:
  std::string Command;      // "GET"
  std::string URI;          // the target as sent
  std::string Document;     // its path, percent-decoded, starting with "/"
  std::string QueryParams;  // the query as sent, without "?"
  std::string Version;      // "HTTP/1.1"
  TIdHeaderList RawHeaders;
  // Decoded "name=value" pairs (ParseParams).
  std::vector<std::string> Params;
  std::string Host;
  std::string ContentType;
  int64_t ContentLength = 0;
  std::string UserAgent;
  std::string RemoteIP;
  bool AuthExists = false;
  std::string AuthUsername;
  std::string AuthPassword;
  TIdHTTPSessionPtr Session;
  TIdPostStreamPtr PostStream;
  // True once the whole body is in PostStream.
  bool PostStreamComplete = false;
  // The "name=value" cookies of the request.
  std::vector<std::pair<std::string, std::string>> Cookies;
  // The head: request line and header lines as read, each ended by CR LF (whatever
  // line ends came).
  std::string RawHeadText;
};

class TIdHTTPResponseInfo {
public:
  int32_t ResponseNo = 200;
  std::string ResponseText;  // the reason phrase; the standard one when empty
  std::string ContentType;
  std::string CharSet;
  std::string ContentText;
  // When set, the body (read from its current position to its end); else ContentText.
  std::shared_ptr<std::istream> ContentStream;
  TIdHeaderList CustomHeaders;
  // With a 401 answer: "WWW-Authenticate: Basic realm=..." with this realm.
  std::string AuthRealm;
  bool CloseConnection = false;
  // "Set-Cookie" values.
  std::vector<std::string> Cookies;
  std::string ServerSoftware;

  // The standard reason phrase of a status ("Unknown" for one it does not know).
  static std::string StatusText(int32_t aCode);
};

class TIdHTTPServerCore {
public:
  TIdHTTPServerCore();
  virtual ~TIdHTTPServerCore() = default;

  // Reads, handles and answers one request (see the header comment); true when the
  // connection may carry the next one (KeepAlive set, the client asked for it, the
  // request was read whole and nothing asked to close).
  // aStatus gets the status answered (0 when the peer left before a request).
  bool DoExecuteHTTP(TIdContext& aContext, int32_t* aStatus = nullptr);
  // The MIME type for a file name's extension; "application/octet-stream" for one
  // not in the table.
  static std::string MIMEType(std::string_view aFileName);

  bool AutoStartSession = false;
  bool KeepAlive = false;
  bool ParseParams = true;
  // The most fields Params may hold, the query's and a form body's together: a query
  // with more gets 414, a form body with more 413 (the body read, no field decoded),
  // so what the server builds from them stays within a small multiple of their bytes.
  size_t MaxParams = 1000;
  bool SessionState = false;
  // Milliseconds a session lives unused; 0 or less: 10 minutes.
  int32_t SessionTimeOut = 0;
  std::string ServerSoftware;
  size_t MaxHeaderBytes = 16 * 1024;
  int32_t HeadTimeOutMs = 10000;
  int64_t MaxPostBytes = 64ll * 1024 * 1024;
  // The bytes all request bodies held in memory at one time may take together, and
  // the part of them the bodies from one client address may take.
  int64_t MaxPostBytesInFlight = 256ll * 1024 * 1024;
  int64_t MaxPostBytesInFlightPerAddress = 64ll * 1024 * 1024;
  int32_t PostIdleTimeOutMs = 30000;
  // A body's deadline: PostTimeOutMs after it began, one second later for every
  // PostMinBytesPerSec bytes that arrived (0: no later), never more than PostTimeOutMs
  // ahead of now: a body that falls below that rate ends with 408 within
  // PostTimeOutMs, whatever it sent before. PostTimeOutMs 0 or less: none.
  int32_t PostTimeOutMs = 20000;
  int32_t PostMinBytesPerSec = 500;
  // Milliseconds a write of an answer may wait without the client taking a byte
  // before the connection is dropped; 0 or less: 30 s.
  int32_t WriteTimeOutMs = 30000;
  // An answer's deadline, as a body's: WriteTimeOutMs after its first write, one
  // second later for every AnswerMinBytesPerSec bytes the client took (received, not
  // merely handed to the kernel: see platform/net/ProgressClock.h), never more
  // than WriteTimeOutMs ahead of now (only the time spent writing counts). A client
  // that reads below that rate (a byte now and then renews no wait) is dropped within
  // WriteTimeOutMs of falling behind, and its thread is free. 0 or less: none.
  int32_t AnswerMinBytesPerSec = 500;
  // The bytes of bodies in memory that the client address aAddress holds now (its
  // share as IdAddressKey counts it). Any thread.
  int64_t PostBytesHeld(const std::string& aAddress) const;
  TIdHTTPSessionList& SessionList() { return FSessionList; }

  using TIdHTTPCommandEvent =
      std::function<void(TIdContext& aContext, TIdHTTPRequestInfo& aRequest, TIdHTTPResponseInfo& aResponse)>;
  TIdHTTPCommandEvent OnCommandGet;
  TIdHTTPCommandEvent OnCommandOther;
  // May make the session object for a new id (left empty: a plain session).
  std::function<void(TIdContext& aContext, TIdHTTPSessionPtr& aSession)> OnCreateSession;
  std::function<void(TIdContext& aContext, TIdHTTPRequestInfo& aRequest, TIdHTTPResponseInfo& aResponse,
                     bool& aContinueProcessing, const std::string& aInvalidSessionID)>
      OnInvalidSession;
  std::function<void(TIdHTTPSession& aSession)> OnSessionStart;
  std::function<void(TIdHTTPSession& aSession)> OnSessionEnd;
  std::function<void(TIdContext& aContext, const std::string& aAuthType, const std::string& aAuthData,
                     std::string& aUsername, std::string& aPassword, bool& aHandled)>
      OnParseAuthentication;
  // The head is read and its credentials parsed, the body not yet: aContinueProcessing
  // false makes aResponse the answer, and the body is never read.
  std::function<void(TIdContext& aContext, TIdHTTPRequestInfo& aRequest, TIdHTTPResponseInfo& aResponse,
                     bool& aContinueProcessing)>
      OnHeadersAvailable;
  // The stream for a body about to be read, given the request's header lines.
  std::function<void(TIdContext& aContext, const TIdHeaderList& aHeaders, TIdPostStreamPtr& aPostStream)>
      OnCreatePostStream;
  // After the command: the post stream is done with; aCanFree false keeps it alive
  // for the handler that took it over. A handler that raises (a body it cannot decode)
  // makes the answer 400; the exception then leaves DoExecuteHTTP.
  std::function<void(TIdContext& aContext, TIdHTTPRequestInfo& aRequest, bool& aCanFree)> OnDoneWithPostStream;

  // The share of the in-flight budget one body held in memory holds: taken as its
  // bytes arrive, given back when it goes. A reader of bodies beside this one (a
  // WebSocket server's posts) charges the bodies it holds with one too. Any thread.
  class TPostCharge {
  public:
    TPostCharge(TIdHTTPServerCore& aCore, std::string aAddressKey)
        : FCore(aCore), FAddressKey(std::move(aAddressKey)) {}
    TPostCharge(const TPostCharge&) = delete;
    TPostCharge& operator=(const TPostCharge&) = delete;
    ~TPostCharge() { FCore.ReleasePostBytes(FAddressKey, FBytes); }
    // Whether aBytes more fit beside what is held now (nothing is taken).
    bool Fits(int64_t aBytes) const { return FCore.PostBytesFit(FAddressKey, aBytes); }
    // Takes aBytes more; false (nothing taken) when they do not fit.
    bool Take(int64_t aBytes);

  private:
    TIdHTTPServerCore& FCore;
    const std::string FAddressKey;
    int64_t FBytes = 0;
  };

protected:
  // The command steps; the base raises the events, answering 404 (GET, HEAD, POST) or
  // 501 (other methods) without a handler.
  virtual void DoCommandGet(TIdContext& aContext, TIdHTTPRequestInfo& aRequest, TIdHTTPResponseInfo& aResponse);
  virtual void DoCommandOther(TIdContext& aContext, TIdHTTPRequestInfo& aRequest, TIdHTTPResponseInfo& aResponse);
  virtual void DoCreatePostStream(TIdContext& aContext, const TIdHeaderList& aHeaders, TIdPostStreamPtr& aStream);
  virtual void DoDoneWithPostStream(TIdContext& aContext, TIdHTTPRequestInfo& aRequest, bool& aCanFree);
  virtual void DoParseAuthentication(TIdContext& aContext, const std::string& aAuthType,
                                     const std::string& aAuthData, std::string& aUsername,
                                     std::string& aPassword, bool& aHandled);
  virtual void DoHeadersAvailable(TIdContext& aContext, TIdHTTPRequestInfo& aRequest, TIdHTTPResponseInfo& aResponse,
                                  bool& aContinueProcessing);
private:
  enum class TReadResult { Ok, PeerLeft, Refused };
  TReadResult ReadRequest(TIdContext& aContext, TIdHTTPRequestInfo& aRequest, TIdHTTPResponseInfo& aRefusal);
  // aCharge: the budget a memory body (aInMemory), or the form gathered beside a
  // handler's stream, is charged to as it arrives; null for any other body.
  bool ReadBody(TIdIOHandler& aIO, TIdHTTPRequestInfo& aRequest, TPostCharge* aCharge, bool aInMemory,
                TIdHTTPResponseInfo& aRefusal);
  void ParseAuthorization(TIdContext& aContext, TIdHTTPRequestInfo& aRequest);
  // False when an invalid session ended the request. A session started here is only
  // offered (aStarted); KeepStartedSession lists it once something was stored in it.
  bool StartSession(TIdContext& aContext, TIdHTTPRequestInfo& aRequest, TIdHTTPResponseInfo& aResponse,
                    TIdHTTPSessionPtr& aStarted);
  // aTLS: the request came over TLS; its cookie is then Secure.
  void KeepStartedSession(TIdHTTPRequestInfo& aRequest, TIdHTTPResponseInfo& aResponse,
                          const TIdHTTPSessionPtr& aStarted, bool aTLS);
  void WriteResponse(TIdIOHandler& aIO, const TIdHTTPRequestInfo& aRequest, TIdHTTPResponseInfo& aResponse,
                     bool aKeepAlive);
  // The progress clock of one answer's writes (see AnswerMinBytesPerSec), started at
  // its first write.
  struct TAnswerPace {
    TIdProgressClock Clock;
    int64_t LeftAt = 0;  // when its last write returned
  };
  // Writes all of aBytes, the client taking them as it reads; a wait of WriteTimeOutMs
  // without progress, or an answer that falls behind aPace, closes the connection and
  // raises EIdReadTimeout.
  void WriteAnswerBytes(TIdIOHandler& aIO, std::string_view aBytes, TAnswerPace& aPace) const;
  // An error answer that closes the connection; aStatus gets aCode.
  void WriteFailure(TIdIOHandler& aIO, const TIdHTTPRequestInfo& aRequest, int32_t aCode, int32_t& aStatus);

  // Whether aBytes more fit the in-flight budget and the share of aAddressKey.
  bool PostBytesFit(const std::string& aAddressKey, int64_t aBytes) const;
  // Takes aBytes when they fit; false (nothing taken) otherwise.
  bool TakePostBytes(const std::string& aAddressKey, int64_t aBytes);
  void ReleasePostBytes(const std::string& aAddressKey, int64_t aBytes);
  // PostBytesFit's test; under FPostLock.
  bool PostBytesFitLocked(const std::string& aAddressKey, int64_t aBytes) const;

  TIdHTTPSessionList FSessionList;
  mutable std::mutex FPostLock;
  int64_t FPostBytesInFlight = 0;                        // under FPostLock
  std::map<std::string, int64_t> FPostBytesByAddress;   // under FPostLock; no zero entries
};

// The listening HTTP server: every connection runs DoExecuteHTTP until it ends or
// may not carry another request.
class TIdHTTPServer : public TIdTCPServer, public TIdHTTPServerCore {
public:
  ~TIdHTTPServer() override;

protected:
  bool DoExecute(TIdContext& aContext) override;
};

}  // namespace vrx
