// The server's reading of a connection's first request and its opening handshake.
//
// Input: a mode byte (bit 0: a 300-byte head cap, else the default), a cut seed, then
// the bytes a client sends before the connection ends.
//
// Properties:
// - the head scanner and the request-start scanner reach the same result whether the
//   bytes come whole, one at a time or in random pieces, and the scanner never takes
//   a byte past the head's empty line nor more than its cap;
// - the request read from a connection has no line with CR or LF, and a body no
//   longer than its limit and exactly as long as its Content-Length; every refusal
//   has its HTTP answer;
// - an upgrade the handshake accepts gives answer lines that are safe to send, a
//   sub-protocol from the served list, and extension lines that are safe to send;
// - an origin is accepted only when the request's Host names the server;
// - a request with two Origin lines, a body, or a control character in a field value
//   is no upgrade.
#include "FuzzSupport.h"
#include "connections/server/vrxWebSocket_ServerRequest.h"
#include "connections/server/vrxWebSocket_Server_BaseHandShake.h"
#include "core/wire/extensions/vrxWebSocket_Extensions.h"
#include "platform/net/IOHandlerMemory.h"

using namespace vrx;
using namespace vrx::fuzz;

namespace {

bool HasLineBreak(std::string_view aText) { return aText.find_first_of("\r\n") != std::string_view::npos; }

void CheckScanners(size_t aCap, uint32_t aSeed, std::string_view aInput) {
  std::string wholeResult;
  TvrxRequestStartScanner::TState wholeStart{}, wholeFinish{};
  for (int way = 0; way < kCutWays; ++way) {
    TvrxHTTPHeadScanner head(aCap, TvrxHTTPHeadKind::Request);
    TvrxRequestStartScanner start;
    size_t pos = 0, taken = 0;
    for (size_t n : CutInput(aInput.size(), way, aSeed)) {
      const std::string_view piece = aInput.substr(pos, n);
      pos += n;
      if (start.State() == TvrxRequestStartScanner::NeedMore) start.ReceiveData(piece);
      if (head.Complete() || head.TooLarge()) continue;
      const size_t took = head.ReceiveData(piece);
      FUZZ_CHECK(took <= piece.size());
      taken += took;
    }
    FUZZ_CHECK(taken == head.BytesReceived());
    FUZZ_CHECK(taken <= aCap);
    if (head.Complete()) FUZZ_CHECK(aInput.substr(0, taken).ends_with("\n"));
    std::string result = std::to_string(head.Complete()) + std::to_string(head.TooLarge()) +
                         std::to_string(taken) + "|";
    for (const std::string& line : head.Lines()) {
      FUZZ_CHECK(line.find('\n') == std::string::npos);
      result += line + "\n";
    }
    const auto state = start.State(), finished = start.Finish();
    if (way == 0) {
      wholeResult = result;
      wholeStart = state;
      wholeFinish = finished;
    } else {
      FUZZ_CHECK(result == wholeResult);
      FUZZ_CHECK(state == wholeStart);
      FUZZ_CHECK(finished == wholeFinish);
    }
  }
}

void CheckHandshake(const TvrxHeaderLines& aHeaders) {
  TvrxWSHandShakeServer_Base handshake;
  const TwsHandshakeRefusal refusal = handshake.DecodeHeaders(aHeaders);
  // Two origins, a body or a control character in a value: never an upgrade.
  size_t origins = 0;
  bool body = false, control = false;
  for (size_t i = 1; i < aHeaders.size() && !aHeaders[i].empty(); ++i) {
    std::string name, value;
    if (!vrxSplitHeaderLine(aHeaders[i], name, value)) continue;
    origins += SameText(name, "Origin");
    body = body || SameText(name, "Transfer-Encoding") ||
           (SameText(name, "Content-Length") && value.find_first_not_of('0') != std::string::npos);
    control = control || !vrxIsFieldValue(value);
  }
  if (origins > 1 || body || control) FUZZ_CHECK(refusal != TwsHandshakeRefusal::None);
  if (refusal != TwsHandshakeRefusal::None) {
    FUZZ_CHECK(vrxHandshakeRefusalAnswer(refusal, true).starts_with("HTTP/1.1 4"));
    return;
  }
  std::string protocol;
  const std::string served = "chat, superchat";
  if (vrxSelectProtocol(handshake.Protocols, served, protocol) && !protocol.empty()) {
    bool listed = false;
    for (std::string_view name : {"chat", "superchat"})
      listed = listed || (protocol.size() == name.size() && vrxStartsText(protocol, name));
    FUZZ_CHECK(listed);
  }
  // A page's request is let in only under a name of this server, whatever its origin.
  const TvrxServerOrigin local{false, handshake.Host, "127.0.0.1", 8080, ""};
  const TvrxServerOrigin named{true, handshake.Host, "::1", 443, "*.example.org, [fd00::1]"};
  const bool page = !vrxTrimBlanks(handshake.Origin).empty();
  if (vrxIsOriginAllowed(handshake.Origin, "", local) && page) FUZZ_CHECK(vrxIsServerHost(local, ""));
  const std::string_view masks = "http://*.example.com, https://a.b";
  if (vrxIsOriginAllowed(handshake.Origin, masks, named) && page) FUZZ_CHECK(vrxIsServerHost(named, masks));
  if (handshake.GetSpecification() == spHixie76) {
    FUZZ_CHECK(vrxAreAnswerLinesSafe(
        vrxHandshakeAnswerHixie76(handshake.Origin, handshake.Host, handshake.Get, protocol, false)));
  } else {
    FUZZ_CHECK(vrxIsWebSocketKeyValid(handshake.Key));
    FUZZ_CHECK(vrxAreAnswerLinesSafe(vrxHandshakeAnswerRFC6455(handshake.Key, protocol)));
  }
  TvrxWSExtensions extensions;
  extensions.PerMessage_Deflate().SetEnabled(true);
  extensions.DeflateFrame().SetEnabled(true);
  extensions.SetMode(appServer);
  try {
    extensions.DecodeExtensions(handshake.Extensions);
  } catch (const Exception&) {
    return;  // answered with the Extensions refusal
  }
  std::vector<std::string> lines;
  extensions.WriteHeader(lines);
  for (const std::string& line : lines) FUZZ_CHECK(!HasLineBreak(line));
}

void CheckRequest(size_t aCap, std::string_view aInput) {
  auto [server, client] = TIdIOHandlerMemory::Pair();
  client->Write(aInput);
  client->Close();
  TvrxWSRequestLimits limits;
  limits.MaxHeadBytes = aCap;
  limits.HeadTimeOutMs = 1000;
  limits.MaxBodyBytes = 1000;
  const TvrxWSServerRequest request = vrxReadServerRequest(*server, limits);
  if (request.Refusal != TwsRequestRefusal::None) {
    FUZZ_CHECK(request.Refusal == TwsRequestRefusal::PeerLeft ||
               vrxRequestRefusalAnswer(request.Refusal).starts_with("HTTP/1.1 4"));
    return;
  }
  for (const std::string& line : request.Headers) FUZZ_CHECK(line.find('\n') == std::string::npos);
  if (request.Kind != TwsRequestKind::HTTP) return;
  int64_t length = -1;
  FUZZ_CHECK(vrxCheckRequestBody(request.Headers, limits.MaxBodyBytes, length) == TwsRequestRefusal::None);
  FUZZ_CHECK(int64_t(request.Body.size()) == length);
  CheckHandshake(request.Headers);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 2) return 0;
  const size_t cap = (aData[0] & 0x01) ? 300 : kvrxMaxHTTPHeadBytes;
  const uint32_t seed = aData[1];
  const std::string_view input(reinterpret_cast<const char*>(aData + 2), aSize - 2);
  CheckScanners(cap, seed, input);
  CheckRequest(cap, input);
  return 0;
}
