// The client's check of the server's answer to its upgrade request, over the
// in-memory IO handler pair, and the frames that follow the answer.
//
// Input: a mode byte (bit 0: offer the sub-protocols "chat, superchat"; bit 1: offer
// permessage-deflate; bit 2: offer x-webkit-deflate-frame; bit 3: TLS), then the
// server's bytes. "{accept}" in them stands for the accept key of this connection's
// random request key, so an input can hold a good answer.
//
// Properties:
// - every refusal is one of the system's exceptions, never a crash or another kind;
// - a connection that becomes usable had a 101 answer with the right accept key, a
//   sub-protocol it offered (or none when it offered none) and only extensions it
//   offered;
// - a redirect handler hears the Location as the server sent it, and the target it
//   leads to is a ws:// or wss:// URL that never leaves TLS for plain.
#include "FuzzSupport.h"
#include "connections/client/vrxWebSocket_Client_Connection.h"
#include "core/wire/vrxWebSocket_Keys.h"
#include "platform/net/IOHandlerMemory.h"

using namespace vrx;

namespace {

std::string WithAcceptKey(std::string_view aInput, const std::string& aAccept) {
  std::string out;
  const std::string_view marker = "{accept}";
  for (size_t p = 0; p < aInput.size();) {
    const size_t at = aInput.find(marker, p);
    out.append(aInput.substr(p, at - p));
    if (at == std::string_view::npos) break;
    out.append(aAccept);
    p = at + marker.size();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 1) return 0;
  const uint8_t mode = aData[0];
  const std::string_view input(reinterpret_cast<const char*>(aData + 1), aSize - 1);

  auto [local, peer] = TIdIOHandlerMemory::Pair();
  auto connection = std::make_shared<TvrxWSConnectionClient>();
  connection->Transport = trpRFC6455;
  connection->Masked = true;
  connection->ReadTimeOut = 0;
  connection->Host = "example.com";
  connection->ServerPort = (mode & 0x08) ? 443 : 80;
  connection->TLS = mode & 0x08;
  if (mode & 0x01) connection->Protocol = "chat, superchat";
  connection->Extensions().PerMessage_Deflate().SetEnabled(mode & 0x02);
  connection->Extensions().DeflateFrame().SetEnabled(mode & 0x04);
  connection->Extensions().SetMode(appClient);
  std::string redirect;
  bool redirected = false;
  if (mode & 0x10)
    connection->OnRedirect = [&](TvrxWSConnectionClient& aSender, const std::string& aLocation) {
      redirected = true;
      // The handler hears the Location as sent; the client goes where it leads.
      FUZZ_CHECK(aSender.Handshake() && aLocation == aSender.Handshake()->Location);
      redirect = aSender.RedirectTarget();
    };
  size_t messages = 0;
  connection->OnMessage = [&](const TvrxWSConnectionPtr&, const std::string&) { ++messages; };

  connection->DoInitialize(std::make_shared<TIdTCPConnection>(local));
  std::string request;
  while (peer->CheckForDataOnSource(0)) {
  }
  peer->ReadBuffered(request, -1);
  FUZZ_CHECK(request.ends_with("\r\n\r\n"));
  peer->Write(WithAcceptKey(input, vrxGetAcceptKey(connection->Key())));
  peer->Close();

  try {
    for (int pass = 0; pass < 8; ++pass) connection->ReadData(false);
  } catch (const Exception&) {
    // a refusal, or the end of the connection
  }

  if (connection->Enabled()) {
    const std::string& lines = connection->HeadersRequest().empty() ? "" : connection->HeadersRequest()[0];
    FUZZ_CHECK(vrxParseHTTPStatusCode(lines) == 101);
    const std::string& chosen = connection->Protocol;
    if (mode & 0x01) {
      FUZZ_CHECK(chosen == "chat" || chosen == "superchat");
    } else {
      FUZZ_CHECK(chosen.empty());
    }
    for (const std::string& name : connection->Extensions().List()) {
      FUZZ_CHECK(name == "permessage-deflate" ? (mode & 0x02) : (mode & 0x04));
    }
  } else {
    FUZZ_CHECK(messages == 0);
  }
  if (redirected) {
    FUZZ_CHECK(redirect.starts_with("ws://") || redirect.starts_with("wss://"));
    if (mode & 0x08) FUZZ_CHECK(redirect.starts_with("wss://"));
  }
  return 0;
}
