/*
 * Runs the server side of one connection: reading the request head under a deadline, decoding it
 * and writing the handshake answer, plus the helpers around it. DoHandshake is the entry point; it
 * reads the head unless one is already stored, and each failed check calls Refuse, which may write
 * an HTTP refusal, marks the connection disconnected and throws. TvrxWSPostSequence runs event
 * posts one at a time in the order their tickets were taken, until End. The authentication record
 * and the parsed handshake are created on demand and freed by the destructor.
 */
#include "connections/server/vrxWebSocket_ServerConnection.h"

#include "connections/common/vrxWebSocket_HeadReader.h"
#include "connections/server/vrxWebSocket_ServerRequest.h"
#include "core/base/vrxBase_Encoding.h"
#include "core/base/vrxBase_Random.h"
#include "core/wire/extensions/vrxWebSocket_Extensions.h"

#include <openssl/crypto.h>

namespace vrx {

// ---- the parsed request ----

bool TvrxWSHandShakeServer::ReadKey3(TIdTCPConnection& aTCPConnection, int64_t aDeadlineMs) {
  const TIdIOHandlerPtr& io = aTCPConnection.IOHandler();
  std::string bytes;
  // Hixie-76 sends eight bytes after the head; false when there is no IO handler or they do not
  // all arrive before the deadline. They are kept as hex text and turned back into bytes by
  // Key3Bytes.
  if (!io || !vrxReadBytesBefore(*io, 8, aDeadlineMs, bytes)) return false;
  Key3 = vrxBytesToHex(TBytes(bytes.begin(), bytes.end()));
  return true;
}

std::string TvrxWSHandShakeServer::Key3Bytes() const {
  const TBytes bytes = vrxHexToBytes(Key3);
  return std::string(bytes.begin(), bytes.end());
}

// ---- posts to an event stream ----

void TvrxWSPostSequence::Open(const std::function<void()>& aFirst) {
  RunInTurn([&] {
    // Set inside the first turn: a post that finds the stream open takes a later one.
    FOpen = true;
    aFirst();
    return true;
  });
}

bool TvrxWSPostSequence::Raise(const std::function<bool()>& aOpen, const std::function<void()>& aRaise) {
  // aOpen is asked inside the turn, so each post sees the state as of its own turn; false when not
  // open or when the sequence has ended.
  return RunInTurn([&] {
    if (!aOpen()) return false;
    aRaise();
    return true;
  });
}

bool TvrxWSPostSequence::RunInTurn(const std::function<bool()>& aTurn) {
  std::unique_lock lock(FLock);
  // Tickets give strict arrival order: posts holding tickets 0, 1 and 2 run in that order, because
  // ticket 2 waits until the guards of 0 and 1 have advanced FServing to 2.
  const uint64_t ticket = FNextTicket++;
  FTurn.wait(lock, [&] { return FServing == ticket; });
  // The next ticket's turn comes however this one ends (a handler may raise).
  struct TNext {
    TvrxWSPostSequence& Self;
    std::unique_lock<std::mutex>& Lock;
    ~TNext() {
      if (!Lock.owns_lock()) Lock.lock();
      Self.FRaising = std::thread::id();
      ++Self.FServing;
      Self.FTurn.notify_all();
    }
  } next{*this, lock};
  // After End a queued ticket runs nothing and returns false, but its guard still passes the turn
  // on.
  if (FEnded) return false;
  // FRaising names the running thread, so End called from inside a handler does not wait for its
  // own turn.
  FRaising = std::this_thread::get_id();
  // The turn runs unlocked so other callers can take tickets while it runs.
  lock.unlock();
  return aTurn();
}

void TvrxWSPostSequence::End() {
  std::unique_lock lock(FLock);
  FEnded = true;
  // Inside a running turn End returns at once, since waiting there would never finish.
  if (FRaising == std::this_thread::get_id()) return;
  // The posts still waiting for their turn see the end and raise nothing.
  FTurn.wait(lock, [&] { return FServing == FNextTicket; });
}

std::string TvrxWSPostSequence::NewToken() {
  // 32 random bytes give a 64-character hex token; each call replaces the previous token.
  FToken = vrxBytesToHex(vrxRandomBytes(32));
  return FToken;
}

bool TvrxWSPostSequence::IsToken(std::string_view aToken) const {
  // The sizes are compared first because CRYPTO_memcmp compares a fixed count; its time then does
  // not depend on where the texts differ.
  if (!IsOpen() || FToken.empty() || aToken.size() != FToken.size()) return false;
  return CRYPTO_memcmp(aToken.data(), FToken.data(), FToken.size()) == 0;
}

// ---- the connection ----

TvrxWSConnectionServer::TvrxWSConnectionServer() {
  // Both specifications are accepted unless turned off before the handshake.
  ServerSpecifications.RFC6455 = true;
  ServerSpecifications.Drafts.Hixie76 = true;
  Extensions().SetMode(appServer);
}

void TvrxWSConnectionServer::WaitForWork(TIdIOHandlerSocket& aSocket, int32_t aIdleMs, bool aPeerEnded) {
  // Marked before looking at the queue (under its lock), and a writer looks at the
  // mark after its append or flush (under the same lock): whichever comes second sees
  // the other, so no bytes are left waiting for the whole wait.
  FIdleWaiting = true;
  aSocket.WaitForSocketOrWake(IsSendPendingUnwritten(), aIdleMs, FWake, !aPeerEnded);
  FIdleWaiting = false;
}

void TvrxWSConnectionServer::WakeOwnThread() {
  // Signals only while WaitForWork is inside its wait.
  if (FIdleWaiting.load()) FWake.Signal();
}

void TvrxWSConnectionServer::MarkDisconnectRaised() {
  DisconnectRaised = true;
  // Looked for, not waited on with a timed lock: the report holds the lock as long as
  // its handler runs, and a timed wait on a recursive lock is not what every tool
  // (ThreadSanitizer) follows.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReportBeforeDisconnectMs);
  // Polls every millisecond; after kReportBeforeDisconnectMs it returns without the lock and lets
  // the running report finish on its own. Taking and releasing the lock only shows that no report
  // holds it.
  while (!ReportLock.try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ReportLock.unlock();
}

TvrxWSConnectionServer::~TvrxWSConnectionServer() {
  vrxFreeAndNil(FAuthentication);
  vrxFreeAndNil(FHandshake);
}

bool TvrxWSConnectionServer::GetConnected() const {
  if (TvrxWSConnection_Indy::GetConnected()) return true;
  // After the base reports the link gone, a TCP transport with ListenAfterPeerEndMs set still
  // counts as connected while its IO handler is open.
  if (ListenAfterPeerEndMs.load() == 0 || Transport.load() != trpTCP) return false;
  const TIdIOHandler* io = IO();
  return io && io->Opened();
}

void TvrxWSConnectionServer::Disconnect(int32_t aCloseCode) {
  EndEvents();
  TvrxWSConnection_Indy::Disconnect(aCloseCode);
}

void TvrxWSConnectionServer::Close(int32_t aCloseCode) {
  EndEvents();
  TvrxWSConnection_Indy::Close(aCloseCode);
}

TvrxWSConnectionAuthentication& TvrxWSConnectionServer::GetAuthentication() {
  // The record is created on first use, so callers always get one.
  if (!FAuthentication) FAuthentication = std::make_unique<TvrxWSConnectionAuthentication>();
  return *FAuthentication;
}

std::string TvrxWSConnectionServer::GetResourceName() {
  std::lock_guard lock(FURLLock);
  // The first non-empty result is cached; an empty one is worked out again on the next call.
  if (FURL.empty()) {
    if (FHandshake && !FHandshake->Get.empty()) {
      FURL = FHandshake->Get;
    } else {
      FURL = vrxGetGETPath(HeadersRequest());
      if (FURL.empty()) FURL = vrxGetPOSTPath(HeadersRequest());
    }
  }
  return FURL;
}

void TvrxWSConnectionServer::Refuse(TwsHandshakeRefusal aRefusal, const std::string& aDetail, bool aAnswer) {
  const std::string text = vrxHandshakeRefusalText(aRefusal, aDetail);
  // aAnswer is false when the peer has already closed.
  if (aAnswer) {
    try {
      WriteBlock(vrxHandshakeRefusalAnswer(aRefusal, ServerSpecifications.RFC6455));
    } catch (const std::exception&) {
      // The peer left; the refusal is still reported below.
    }
  }
  SetDisconnected(true);
  // Refuse always throws, so code after a call is never reached; the switch cases in
  // ReadRequestHead therefore never fall through.
  throw TvrxWSException(text);
}

void TvrxWSConnectionServer::ReadRequestHead() {
  const std::shared_ptr<TIdTCPConnection>& tcp = GetTCPConnection();
  if (!tcp || !tcp->IOHandler()) throw TvrxWSException("Not Connected");
  // The deadline is kept so the Hixie-76 key read in DoHandshake shares it.
  FHeadDeadlineMs = vrxMonotonicMs() + RequestHeadTimeOutMs;
  // A negative limit is clamped to zero.
  TvrxHTTPHeadScanner scanner{size_t(std::max(MaxRequestHeadBytes, 0)), TvrxHTTPHeadKind::Request};
  switch (vrxReadHTTPHead(*tcp->IOHandler(), scanner, FHeadDeadlineMs)) {
    case TvrxHeadReadResult::Complete:
      HeadersRequest() = scanner.Lines();
      // Read here when no request decision read it first: its target is brought to
      // origin-form as there (vrxNormaliseRequestTarget).
      if (vrxNormaliseRequestTarget(HeadersRequest()) != TwsRequestRefusal::None)
        Refuse(TwsHandshakeRefusal::RequestLine);
      return;
    case TvrxHeadReadResult::TooLarge:
      Refuse(TwsHandshakeRefusal::HeadTooLarge);
    case TvrxHeadReadResult::TimedOut:
      Refuse(TwsHandshakeRefusal::HeadTimeOut);
    case TvrxHeadReadResult::Closed:
      // The peer closed, so no answer is written.
      Refuse(TwsHandshakeRefusal::HeadTimeOut, std::string(), false);
  }
}

bool TvrxWSConnectionServer::IsSpecificationEnabled(TwsSpecification aSpecification) const {
  if (aSpecification == spHixie76) return ServerSpecifications.Drafts.Hixie76;
  // Every specification other than hixie-76 uses the RFC 6455 flag.
  return ServerSpecifications.RFC6455;
}

std::string TvrxWSConnectionServer::DoSelectProtocol() {
  const std::string offered = FHandshake ? FHandshake->Protocols : std::string();
  std::string chosen;
  if (!vrxSelectProtocol(offered, Protocol, chosen))
    throw TvrxWSException(vrxHandshakeRefusalText(TwsHandshakeRefusal::Protocol, vrxOfferedProtocolsText(offered)));
  return chosen;
}

TvrxServerOrigin TvrxWSConnectionServer::OriginRuleServer(const std::string& aHost) {
  TvrxServerOrigin server;
  server.TLS = ServerSSL;
  server.Host = aHost;
  server.LocalIP = GetLocalIP();
  server.LocalPort = GetLocalPort();
  server.HostNames = ServerHostNames;
  return server;
}

void TvrxWSConnectionServer::DoValidateOrigin() {
  if (!FHandshake) return;
  if (!vrxIsOriginAllowed(FHandshake->Origin, ServerOriginsAllowed, OriginRuleServer(FHandshake->Host)))
    throw TvrxWSException(vrxHandshakeRefusalText(TwsHandshakeRefusal::Origin, FHandshake->Origin));
}

void TvrxWSConnectionServer::DecodeExtensions() {
  if (FHandshake) Extensions().DecodeExtensions(FHandshake->Extensions);
}

void TvrxWSConnectionServer::GetProtocol() {
  const std::string path = GetResourceName();
  std::string chosen;
  // Example: Protocol "chat,echo" with path "/app/echo" picks "echo"; when no name matches,
  // Protocol becomes empty. Empty names are skipped.
  for (const std::string& name : vrxSplitDelimited(Protocol, ',')) {
    if (!name.empty() && vrxMatchesMask(path, "*" + name + "*")) {
      chosen = name;
      break;
    }
  }
  Protocol = chosen;
}

void TvrxWSConnectionServer::Authenticate() {
  TvrxWSConnectionAuthentication& authentication = GetAuthentication();
  // The record is created even when there is no handler.
  if (!OnAuthentication) return;
  bool authenticated = authentication.Authenticated;
  OnAuthentication(Self(), authentication.User, authentication.Password, authenticated);
  authentication.Authenticated = authenticated;
}

TvrxStringList TvrxWSConnectionServer::AnswerLines() {
  // Needs FHandshake set, as DoHandshake does before calling.
  const TvrxWSHandShakeServer& request = *FHandshake;
  if (Specification == spHixie76)
    return vrxHandshakeAnswerHixie76(request.Origin, request.Host, request.Get, Protocol, ServerSSL);
  TvrxStringList lines = vrxHandshakeAnswerRFC6455(request.Key, Protocol);
  Extensions().WriteHeader(lines);
  return lines;
}

void TvrxWSConnectionServer::DoHandshake() {
  // Runs once: a refused request leaves the connection disconnected, not half open.
  if (FHandshakeDone.exchange(true)) return;
  const std::shared_ptr<TIdTCPConnection> tcp = GetTCPConnection();
  if (!tcp || !tcp->IOHandler()) throw TvrxWSException("Not Connected");
  // When a request decision already stored the head, only the deadline starts afresh.
  if (HeadersRequest().empty())
    ReadRequestHead();
  else
    FHeadDeadlineMs = vrxMonotonicMs() + RequestHeadTimeOutMs;

  FHandshake = std::make_unique<TvrxWSHandShakeServer>();
  if (const TwsHandshakeRefusal refusal = FHandshake->DecodeHeaders(HeadersRequest());
      refusal != TwsHandshakeRefusal::None)
    Refuse(refusal);
  Specification = FHandshake->GetSpecification();
  // Refused before the 101, so that a client never sees a handshake succeed on a
  // connection that is dropped right after.
  if (!IsSpecificationEnabled(Specification))
    Refuse(TwsHandshakeRefusal::SpecificationOff, Specification == spHixie76 ? "hixie-76" : "RFC 6455");
  if (Specification == spHixie76 && !FHandshake->ReadKey3(*tcp, FHeadDeadlineMs))
    Refuse(TwsHandshakeRefusal::HeadTimeOut, std::string(), tcp->Connected());

  std::string protocol;
  if (!vrxSelectProtocol(FHandshake->Protocols, Protocol, protocol))
    Refuse(TwsHandshakeRefusal::Protocol, vrxOfferedProtocolsText(FHandshake->Protocols));
  Protocol = protocol;
  HeadersResponse().clear();
  try {
    CheckOrigin();
  } catch (const TvrxWSException&) {
    Refuse(TwsHandshakeRefusal::Origin, FHandshake->Origin);
  }
  // Hixie-76 has no extensions: its answer could not name one.
  if (Specification == spRFC6455) {
    try {
      DecodeExtensions();
    } catch (const std::exception& e) {
      Refuse(TwsHandshakeRefusal::Extensions, e.what());
    }
  }

  TwsTransport undefined = trpUndefined;
  // Only a transport still undefined is replaced; one set earlier stays.
  Transport.compare_exchange_strong(undefined, Specification == spHixie76 ? trpHixie76 : trpRFC6455);
  HeadersResponse() = AnswerLines();
  // OnHandshake may change the answer lines, so they are checked afterwards, before anything is
  // written.
  if (OnHandshake) OnHandshake(Self(), HeadersResponse());
  if (!vrxAreAnswerLinesSafe(HeadersResponse())) Refuse(TwsHandshakeRefusal::AnswerLine);

  std::string answer;
  for (const std::string& line : HeadersResponse()) answer.append(line).append("\r\n");
  answer.append("\r\n");
  // The Hixie-76 answer bytes follow the blank line that ends the head.
  if (Specification == spHixie76)
    answer += vrxHixie76Answer(FHandshake->Key1, FHandshake->Key2, FHandshake->Key3Bytes());
  WriteBlock(answer);

  // Enabled only after the answer is written.
  SetEnabled(true);
  if (OnUpdate) OnUpdate(Self(), 1);
  // Any code other than 1000 closes the connection with that code right after the handshake.
  if (AuthenticationCloseCode != 1000) Close(AuthenticationCloseCode);
}

}  // namespace vrx
