// What the loopback servers of the stream API tests say, byte by byte, on a
// THostileServer connection: the answer to a WebSocket upgrade, server text frames,
// an HTTP answer, and one that trickles (its head, then a byte now and then).
#pragma once

#include "../../../common/HostileServer.h"

#include "core/wire/vrxWebSocket_Keys.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace vrx::test {

// The request line of an HTTP head ("GET /path HTTP/1.1").
inline std::string RequestLine(const std::string& aHead) { return aHead.substr(0, aHead.find("\r\n")); }

inline bool IsUpgrade(const std::string& aHead) { return aHead.find("Sec-WebSocket-Key: ") != std::string::npos; }

// Answers the upgrade request aHead with 101; false when it carries no key.
inline bool AnswerUpgrade(THostileServer::TPeer& aPeer, const std::string& aHead) {
  const size_t at = aHead.find("Sec-WebSocket-Key: ");
  if (at == std::string::npos) return false;
  const std::string key = aHead.substr(at + 19, aHead.find("\r\n", at) - at - 19);
  return aPeer.Write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Accept: " +
                     vrxGetAcceptKey(key) + "\r\n\r\n");
}

// One unmasked text frame, as a server sends it.
inline std::string ServerTextFrame(const std::string& aText) {
  std::string frame(1, char(0x81));
  const uint64_t n = aText.size();
  if (n < 126) {
    frame += char(n);
  } else if (n < 65536) {
    frame += char(126);
    frame += char(n >> 8);
    frame += char(n & 0xFF);
  } else {
    frame += char(127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += char((n >> shift) & 0xFF);
  }
  return frame + aText;
}

inline bool AnswerJSON(THostileServer::TPeer& aPeer, const std::string& aBody) {
  return aPeer.Write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                     std::to_string(aBody.size()) + "\r\n\r\n" + aBody);
}

// An answer of 100000 announced bytes that sends its head and then one byte every
// aEveryMs, for at most a minute (or until the server stops): each wait for a byte is
// short, the answer does not end. aStarted counts the answers begun.
inline void TrickleAnswer(THostileServer::TPeer& aPeer, std::atomic<int>& aStarted, int aEveryMs = 200) {
  if (!aPeer.Write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n{")) return;
  ++aStarted;
  for (int waited = 0; waited < 60000 && aPeer.Pause(aEveryMs); waited += aEveryMs)
    if (!aPeer.Write(" ")) return;
}

}  // namespace vrx::test
