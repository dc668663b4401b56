// Reading the first request of a server connection: what the peer's first bytes are
// (an HTTP request, the Flash policy request, or bytes of a raw TCP protocol), and for
// HTTP the head up to its empty line and the body that its Content-Length announces.
//
// The head and the body are kept apart: Headers holds the request line and the header
// lines only, never a line of the body, so a body line that looks like a header
// ("Accept: text/event-stream", "Authorization: ...") can never steer the request
// tests (request smuggling). The body is read once, here, and handed on as Body.
//
// Body framing: a Transfer-Encoding field (chunked or any other coding) is refused
// with 411, also beside a Content-Length (the pair that lets two parsers disagree on
// where a request ends); a Content-Length that is not all digits, or two that differ,
// with 400; a length above the limit with 413 before a byte of the body is read.
//
// Limits: the head may hold MaxHeadBytes (431 beyond) and must arrive within
// HeadTimeOutMs (408); the body, read after the head, has as long again. Waits use
// the monotonic clock (vrxMonotonicMs).
//
// Raw TCP: bytes that cannot begin an HTTP/1 request line ("GET /path HTTP/1.1") are
// not read as a head at all; they stay in the IO handler's input buffer for the raw
// TCP reader. A client that starts like an HTTP request and stops before its request
// line ends is an HTTP client that ran out of time (408).
//
// Threading: runs on the connection's reading thread; the pure functions run anywhere.
#pragma once

#include "core/base/vrxWebSocket_Helpers.h"
#include "core/wire/vrxWebSocket_HTTPHead.h"
#include "platform/net/IOHandler.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vrx {

// The Flash socket-policy request; Flash ends it with a NUL byte.
inline constexpr std::string_view kvrxPolicyFileRequest = "<policy-file-request/>";
// Default limit of a request body, in bytes.
inline constexpr int64_t kvrxMaxRequestBodyBytes = 1024000;

enum class TwsRequestKind : uint8_t {
  HTTP,        // an HTTP/1 request: Headers and Body
  PolicyFile,  // "<policy-file-request/>" (its NUL consumed); Headers holds that one line
  Raw,         // anything else; the bytes stay buffered, Headers is empty
};

// Why a request is not handed to the request decision.
enum class TwsRequestRefusal : uint8_t {
  None,
  PeerLeft,          // the connection ended before the request was complete (no answer)
  HeadTooLarge,      // head above its byte limit
  HeadTimeOut,       // head not complete in time
  HeadSyntax,        // a request line or header line no server here reads (a folded line, a blank before
                     // the colon, a control byte), or HTTP/1.1 without one Host field
  BodyTimeOut,       // body not complete in time
  ContentLength,     // a Content-Length that is not a decimal number, or two that differ
  BodyTooLarge,      // Content-Length above the body limit
  TransferEncoding,  // a Transfer-Encoding field: no coding is read here
  NoRoom,            // the body does not fit the budget of bodies held in memory
};

struct TvrxRequestRefusalInfo {
  int Code;            // HTTP status of the answer; 0: none is written
  const char* Reason;  // its reason phrase
  const char* Text;    // the error text reported for the connection
};

const TvrxRequestRefusalInfo& vrxRequestRefusalInfo(TwsRequestRefusal aRefusal);
// The whole answer of a refused request, closing the connection; empty for PeerLeft.
std::string vrxRequestRefusalAnswer(TwsRequestRefusal aRefusal);

// What the first bytes of a connection are, read one chunk after the other.
class TvrxRequestStartScanner {
public:
  enum TState : uint8_t { NeedMore, HTTP, PolicyFile, Raw };

  // Looks at the next bytes of the connection; the state once it is known.
  TState ReceiveData(std::string_view aData);
  // No more bytes will come in time (deadline, peer gone, byte limit): a request line
  // begun with a method and a blank is HTTP (whose head reader reports what went
  // wrong), anything else Raw.
  TState Finish();
  TState State() const { return FState; }
  // An empty line as the first bytes makes them Raw (a server that takes plain TCP
  // clients: such a client may announce itself with one), where it is otherwise
  // skipped before an HTTP request.
  void SetBlankFirstLineIsRaw(bool aValue) { FBlankFirstLineIsRaw = aValue; }

private:
  enum TStep : uint8_t { LeadingLines, LeadingCR, Policy, Method, Target, Version, VersionCR };
  TState Step(char c);

  TState FState = NeedMore;
  TStep FStep = LeadingLines;
  size_t FIndex = 0;  // position inside the policy request or "HTTP/1."
  bool FSawMethod = false;
  bool FBlankFirstLineIsRaw = false;
};

// Request targets (RFC 9112 3.2): a target in absolute-form ("http://host:81/p?q",
// which a server must accept, RFC 9112 3.2.2) is rewritten to origin-form ("/p?q")
// once, as soon as its head is read and before any step looks at it, and its
// authority becomes the value of the Host field, whatever the client wrote there.
// Every later step (the private-path checks, the request decision, the handshake,
// the HTTP request handling) reads origin-form only, so no way of writing a target
// can pass a check that its origin form meets. The scheme must be http, https, ws or
// wss and the authority a host name, an IPv4 address or a bracketed IPv6 address
// with an optional port and no user information; any other absolute target is
// HeadSyntax (400). A head that is no request line, or another form, is left as it is
// for the checks after it. The Host field is rewritten only where the client sent
// one: HTTP/1.1 without one is refused by vrxCheckRequestBody as in origin-form, and
// HTTP/1.0 gets one.
TwsRequestRefusal vrxNormaliseRequestTarget(TvrxHeaderLines& aHeaders);

// Body framing of a request head: TwsRequestRefusal::None with aLength the body's
// length (0 without Content-Length), or the refusal.
TwsRequestRefusal vrxCheckRequestBody(const TvrxHeaderLines& aHeaders, int64_t aMaxBodyBytes, int64_t& aLength);

struct TvrxWSRequestLimits {
  size_t MaxHeadBytes = kvrxMaxHTTPHeadBytes;
  int32_t HeadTimeOutMs = kvrxHTTPHeadTimeOutMs;
  int64_t MaxBodyBytes = kvrxMaxRequestBodyBytes;
  // False: the body's framing is checked, but its bytes stay buffered for a reader
  // that takes them itself (the HTTP server's request handling).
  bool ReadBody = true;
  // True: the body of a POST stays buffered (BodyBuffered) until the request decision
  // has checked the head; bodies of other requests are read as ReadBody says.
  bool DeferPostBody = false;
  // See TvrxRequestStartScanner::SetBlankFirstLineIsRaw.
  bool BlankFirstLineIsRaw = false;
};

// The first request of a server connection.
struct TvrxWSServerRequest {
  TwsRequestKind Kind = TwsRequestKind::Raw;
  TwsRequestRefusal Refusal = TwsRequestRefusal::None;
  TvrxHeaderLines Headers;
  std::string Body;
  // The body's length from the head; with BodyBuffered its bytes are still in the IO
  // handler's input buffer (Body is empty), to be read once the head has passed.
  int64_t BodyLength = 0;
  bool BodyBuffered = false;
};

// Reads the first request from aIO (see above); bytes behind it (the first WebSocket
// frames, the rest of a raw TCP stream) stay buffered.
TvrxWSServerRequest vrxReadServerRequest(TIdIOHandler& aIO, const TvrxWSRequestLimits& aLimits);
// The share of its server's budget of bodies held in memory that one body holds:
// taken as the body's bytes arrive, given back when the charge goes.
class TvrxBodyCharge {
public:
  virtual ~TvrxBodyCharge() = default;
  // Takes aBytes more; false (nothing taken) when they do not fit.
  virtual bool Take(int64_t aBytes) = 0;
};

// Reads a body of aLength bytes into aRequest.Body within aTimeOutMs; the refusal
// (PeerLeft, BodyTimeOut) goes into aRequest when it does not come whole. With
// aCharge, each part is charged to it as it arrives: a part that does not fit ends
// the read with NoRoom (and an empty Body).
void vrxReadServerRequestBody(TIdIOHandler& aIO, int64_t aLength, int32_t aTimeOutMs, TvrxWSServerRequest& aRequest,
                              TvrxBodyCharge* aCharge = nullptr);

}  // namespace vrx
