// The WebSocket pieces shared by the frame reader and round-trip targets: both ends of
// a negotiated compression extension, and events written as comparable text.
#pragma once

#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "core/wire/vrxWebSocket_ExtensionsHook.h"
#include "core/wire/vrxWebSocket_Protocol.h"

namespace vrx::fuzz {

// The client offers that the targets negotiate; 0 is no compression.
inline const char* const kOffers[] = {
    "",
    "permessage-deflate",
    "permessage-deflate; client_max_window_bits",
    "permessage-deflate; server_no_context_takeover; client_no_context_takeover",
    "permessage-deflate; server_max_window_bits=9; client_max_window_bits=8",
    "permessage-deflate; server_max_window_bits=10; client_no_context_takeover",
    "x-webkit-deflate-frame",
};
inline constexpr size_t kOfferCount = sizeof(kOffers) / sizeof(kOffers[0]);

// One connection's extensions after the opening handshake: the server reads the
// client's offer and answers, the client reads that answer.
struct TCompressionPair {
  TvrxWSExtensions Client, Server;
  TvrxWSExtensionsHook ClientHook{Client}, ServerHook{Server};

  explicit TCompressionPair(size_t aOffer) {
    const std::string offer = kOffers[aOffer % kOfferCount];
    if (offer.empty()) return;
    for (TvrxWSExtensions* e : {&Client, &Server}) {
      e->PerMessage_Deflate().SetEnabled(true);
      e->DeflateFrame().SetEnabled(true);
    }
    Client.SetMode(appClient);
    Server.SetMode(appServer);
    Server.DecodeExtensions(offer);
    FUZZ_CHECK(Server.ExtensionNegotiated());
    std::vector<std::string> answer;
    Server.WriteHeader(answer);
    FUZZ_CHECK(answer.size() == 1);
    const std::string prefix = "Sec-WebSocket-Extensions: ";
    FUZZ_CHECK(answer[0].compare(0, prefix.size(), prefix) == 0);
    Client.DecodeExtensions(answer[0].substr(prefix.size()));
    FUZZ_CHECK(Client.ExtensionNegotiated());
  }
  bool Active() const { return Server.Compression(); }
};

// The options of a client (masks what it sends, refuses masked frames) or a server.
inline TvrxWSProtocolOptions EndOptions(bool aServer) {
  TvrxWSProtocolOptions o;
  o.Masked = !aServer;
  o.Reader.MasksRequired = aServer;
  o.Reader.MasksForbidden = !aServer;
  return o;
}

inline std::string EventText(const TvrxWSEvent& e) {
  std::string s = std::to_string(int(e.Kind)) + "/" + std::to_string(int(e.Op)) + "/" +
                  std::to_string(e.More) + "/" + std::to_string(e.Code) + "/" +
                  std::to_string(e.Answered) + ":";
  return s + std::string(e.Payload());
}

}  // namespace vrx::fuzz
