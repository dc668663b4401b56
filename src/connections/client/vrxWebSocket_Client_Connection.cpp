#include "connections/client/vrxWebSocket_Client_Connection.h"

#include "connections/common/vrxWebSocket_HeadReader.h"
#include "core/base/vrxWebSocket_Helpers.h"
#include "core/wire/extensions/vrxWebSocket_Extensions.h"
#include "core/wire/vrxWebSocket_Keys.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>

namespace vrx {

TvrxWSConnectionClient::TvrxWSConnectionClient() = default;

TvrxWSConnectionClient::~TvrxWSConnectionClient() = default;

std::string TvrxWSConnectionClient::GetResourceName() { return FOptions.GetParameters(); }

void TvrxWSConnectionClient::DoInitialize(std::shared_ptr<TIdTCPConnection> aTCPConnection) {
  SetTCPConnection(std::move(aTCPConnection));
  switch (Transport.load()) {
    case trpTCP:
      SetEnabled(true);
      if (OnEnabled) OnEnabled(*this);
      break;
    case trpRFC8441:
      if (GetALPNProtocol() == "h2") break;
      Transport = trpRFC6455;
      WriteHandshake();
      break;
    default:
      WriteHandshake();
      break;
  }
}

// ---- the request ----

void TvrxWSConnectionClient::WriteHandshake() {
  FKey = vrxNewClientKey();
  TvrxStringList& lines = HeadersRequest();
  lines.clear();
  lines.push_back("GET " + GetResourceName() + " HTTP/1.1");
  lines.push_back("Host: " + vrxHostHeaderValue(Host, ServerPort, TLS));
  lines.push_back("Upgrade: websocket");
  lines.push_back("Connection: Upgrade");
  lines.push_back("Sec-WebSocket-Key: " + FKey);
  lines.push_back("Origin: " + (FOptions.Origin.empty() ? vrxDefaultOrigin(Host, ServerPort, TLS) : FOptions.Origin));
  const std::string protocols = vrxJoinProtocols(vrxSplitHeaderList(Protocol));
  if (!protocols.empty()) lines.push_back("Sec-WebSocket-Protocol: " + protocols);
  const std::string authorization = vrxClientAuthorizationLine(FAuthentication);
  if (!authorization.empty()) lines.push_back(authorization);
  Extensions().WriteHeader(lines);
  lines.push_back("Sec-WebSocket-Version: 13");
  CallOnHandshake();
  CheckRequestLines();

  std::string block;
  for (const std::string& line : lines) block.append(line).append("\r\n");
  block.append("\r\n");
  // The clock starts before the write, so an answer can never come before it.
  FHandshakeDeadlineMs = vrxMonotonicMs() + FOptions.EffectiveHandshakeTimeoutMs();
  WriteBlock(block);
}

void TvrxWSConnectionClient::CallOnHandshake() {
  if (OnHandshake) OnHandshake(Self(), HeadersRequest());
}

// What was offered is read back from the lines that go out, so a line that
// OnHandshake added or removed counts as it was sent.
void TvrxWSConnectionClient::CheckRequestLines() {
  const TvrxStringList& lines = HeadersRequest();
  const int bad = vrxFindInvalidRequestLine(lines);
  if (bad >= 0) vrxRaiseClientHandshake(TwsClientHandshakeRefusal::RequestLine, std::to_string(bad + 1));
  FOfferedProtocols.clear();
  FOfferedExtensions.clear();
  std::string name, value;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (!vrxSplitHeaderLine(lines[i], name, value)) continue;
    name = LowerCase(name);
    if (name == "sec-websocket-protocol") {
      for (auto& item : vrxSplitHeaderList(value)) FOfferedProtocols.push_back(std::move(item));
    } else if (name == "sec-websocket-extensions") {
      for (auto& item : vrxExtensionNames(value)) FOfferedExtensions.push_back(LowerCase(item));
    }
  }
}

void TvrxWSConnectionClient::DoWriteHandshakeRFC8441() {
  TvrxStringList& lines = HeadersRequest();
  lines.clear();
  lines.push_back(":method = CONNECT");
  lines.push_back(":protocol = websocket");
  lines.push_back(":scheme = https");
  lines.push_back(":path = " + GetResourceName());
  lines.push_back(":authority = " + vrxHostHeaderValue(Host, ServerPort, TLS));
  lines.push_back("origin = " + (FOptions.Origin.empty() ? vrxDefaultOrigin(Host, ServerPort, TLS) : FOptions.Origin));
  const std::string protocols = vrxJoinProtocols(vrxSplitHeaderList(Protocol));
  if (!protocols.empty()) lines.push_back("sec-websocket-protocol = " + protocols);
  const std::string authorization = vrxClientAuthorizationLine(FAuthentication);
  if (!authorization.empty()) lines.push_back(authorization);
  TvrxStringList offer;
  Extensions().WriteHeader(offer);
  std::string name, value;
  for (const std::string& line : offer)
    if (vrxSplitHeaderLine(line, name, value)) lines.push_back("sec-websocket-extensions = " + value);
  lines.push_back("sec-webSocket-version = 13");
  CallOnHandshake();
}

// ---- the answer ----

bool TvrxWSConnectionClient::HandshakeTimedOut() const {
  const int64_t deadline = FHandshakeDeadlineMs.load();
  return deadline != 0 && !Enabled() && vrxMonotonicMs() >= deadline;
}

void TvrxWSConnectionClient::ReadHandshakeHead(TvrxStringList& aLines) {
  const auto& tcp = GetTCPConnection();
  if (!tcp || !tcp->IOHandler()) throw EIdNotConnected("Not Connected");
  TvrxHTTPHeadScanner scanner{size_t(FOptions.EffectiveMaxHandshakeBytes())};
  int64_t deadline = FHandshakeDeadlineMs.load();
  if (deadline == 0) deadline = vrxMonotonicMs() + FOptions.EffectiveHandshakeTimeoutMs();
  const TvrxHeadReadResult result = vrxReadHTTPHead(*tcp->IOHandler(), scanner, deadline);
  RecBytes += int64_t(scanner.BytesReceived());
  switch (result) {
    case TvrxHeadReadResult::Complete:
      aLines = scanner.Lines();
      return;
    case TvrxHeadReadResult::TooLarge:
      vrxRaiseClientHandshake(TwsClientHandshakeRefusal::TooLarge);
    case TvrxHeadReadResult::TimedOut:
      vrxRaiseClientHandshake(TwsClientHandshakeRefusal::TimedOut);
    case TvrxHeadReadResult::Closed:
      // The IO handler's own exception: EIdConnClosedGracefully when the peer
      // closed, which the read thread takes as a quiet end, EIdNotConnected when
      // the connection was closed here.
      tcp->IOHandler()->CheckForDisconnect(true);
      throw EIdNotConnected("Not Connected");
  }
}

void TvrxWSConnectionClient::DoHandshake() {
  if (Enabled()) return;
  if (FRedirected.load()) {
    DropRedirectBody();
    return;
  }
  TvrxStringList lines;
  ReadHandshakeHead(lines);
  HeadersRequest() = lines;
  if (Transport.load() == trpRFC8441) {
    DoReadHandshakeRFC8441();
    return;
  }
  FHandshake = std::make_unique<TvrxWSHandShakeClient>(lines);
  if (FHandshake->Redirect) {
    FollowRedirect();
    return;
  }
  // RFC 6455 4.1: "If the |Sec-WebSocket-Accept| contains a value other than the
  // base64-encoded SHA-1 of the concatenation of the |Sec-WebSocket-Key| ... the
  // client MUST _Fail the WebSocket Connection_."
  if (FHandshake->Accept != vrxGetAcceptKey(FKey)) vrxRaiseClientHandshake(TwsClientHandshakeRefusal::AcceptKey);
  CheckProtocol();
  CheckExtensions();
  Protocol = FHandshake->Protocols;
  DoDecodeHandshakeExtensions();
  SetEnabled(true);
  if (OnEnabled) OnEnabled(*this);
}

std::string TvrxWSConnectionClient::RedirectTarget() {
  if (!FHandshake || !FHandshake->Redirect) return std::string();
  return vrxResolveRedirectLocation(vrxWebSocketURL(Host, ServerPort, TLS, GetResourceName()), FHandshake->Location);
}

void TvrxWSConnectionClient::FollowRedirect() {
  const std::string& location = FHandshake->Location;
  const std::string target = RedirectTarget();
  // Never from TLS to plain: the next request would carry the same credentials in
  // the clear.
  const bool downgrade = TLS && target.rfind("ws://", 0) == 0;
  if (target.empty() || downgrade || Redirects >= kvrxMaxRedirects)
    vrxRaiseClientHandshake(TwsClientHandshakeRefusal::RedirectRefused, location);
  // The handler and the refusal text see the Location as the server sent it.
  if (!OnRedirect) vrxRaiseClientHandshake(TwsClientHandshakeRefusal::RedirectTo, location);
  FRedirected = true;
  DropRedirectBody();
  OnRedirect(*this, location);
}

// A redirect answer usually carries a short page, which is no answer head: read as
// one, it would hold the link until the handshake's time-out. The link has nothing
// more to say, so what arrives of the body is dropped unread.
void TvrxWSConnectionClient::DropRedirectBody() {
  const auto& tcp = GetTCPConnection();
  if (tcp && tcp->IOHandler()) tcp->IOHandler()->InputBufferClear();
}

// RFC 6455 4.1: "If the response includes a |Sec-WebSocket-Protocol| header field and
// this header field indicates the use of a subprotocol that was not present in the
// client's handshake ... the client MUST _Fail the WebSocket Connection_." An offer
// that the server leaves unanswered fails as well: the application asked for one of
// its sub-protocols.
void TvrxWSConnectionClient::CheckProtocol() {
  const std::string& answered = FHandshake->Protocols;
  if (FOfferedProtocols.empty() && answered.empty()) return;
  if (std::find(FOfferedProtocols.begin(), FOfferedProtocols.end(), answered) == FOfferedProtocols.end())
    vrxRaiseClientHandshake(TwsClientHandshakeRefusal::Protocol, answered);
}

// RFC 6455 4.1: "If the response includes a |Sec-WebSocket-Extensions| header field
// and this header field indicates the use of an extension that was not present in the
// client's handshake ... the client MUST _Fail the WebSocket Connection_."
void TvrxWSConnectionClient::CheckExtensions() {
  for (const std::string& name : vrxExtensionNames(FHandshake->Extensions)) {
    if (std::find(FOfferedExtensions.begin(), FOfferedExtensions.end(), LowerCase(name)) ==
        FOfferedExtensions.end())
      vrxRaiseClientHandshake(TwsClientHandshakeRefusal::Extension, name);
  }
  // RFC 7692 5.1: an answer that does not describe one configuration we can use fails
  // the connection as well (a repeated or unknown parameter, a malformed one).
  const std::string fault = vrxPerMessageDeflateAnswerFault(FHandshake->Extensions);
  if (!fault.empty()) vrxRaiseClientHandshake(TwsClientHandshakeRefusal::Extension, fault);
}

void TvrxWSConnectionClient::DoDecodeHandshakeExtensions() {
  if (FHandshake) Extensions().DecodeExtensions(FHandshake->Extensions);
}

void TvrxWSConnectionClient::DoReadHandshakeRFC8441() {
  std::string dropped;
  ReadBytes(dropped, -1);
}

// ---- closing ----

void TvrxWSConnectionClient::DoDisconnect(const std::string& aText, int32_t aCode) {
  if (!FBeforeDisconnect.exchange(true) && OnBeforeDisconnect) OnBeforeDisconnect(*this);
  // Set before the drop, whose disconnect event the client then holds back; cleared
  // when the sequence returns without raising (it had already run).
  const bool raises = !aText.empty() && RaiseDisconnectExceptions;
  if (raises) FReportFollowsDrop = true;
  TvrxWSConnection_Indy::DoDisconnect(aText, aCode);
  if (raises) FReportFollowsDrop = false;
}

}  // namespace vrx
