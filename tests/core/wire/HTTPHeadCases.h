// The head scanner's table of heads, each up to and including its empty line, with
// the lines it holds. Its own test feeds them cut at every point; the traffic log's
// differential test feeds them to the log's unit reader too, which must end each
// head where the scanner ends it.
#pragma once

#include "core/wire/vrxWebSocket_HTTPHead.h"

#include <string>
#include <vector>

namespace vrx::http_head_cases {

using Lines = std::vector<std::string>;

inline constexpr TvrxHTTPHeadKind kAnswer = TvrxHTTPHeadKind::Answer;
inline constexpr TvrxHTTPHeadKind kRequest = TvrxHTTPHeadKind::Request;

struct HeadCase {
  const char* Name;
  TvrxHTTPHeadKind Kind;
  std::string Head;   // up to and including the empty line
  Lines Expected;
};

inline const HeadCase kHeads[] = {
    {"CR LF lines", kAnswer, "HTTP/1.1 101 OK\r\nUpgrade: websocket\r\n\r\n", {"HTTP/1.1 101 OK", "Upgrade: websocket"}},
    {"bare LF lines", kAnswer, "HTTP/1.1 101 OK\nA: b\n\n", {"HTTP/1.1 101 OK", "A: b"}},
    {"mixed line ends", kAnswer, "HTTP/1.1 101 OK\r\nA: b\n\r\n", {"HTTP/1.1 101 OK", "A: b"}},
    {"CR inside a line stays", kAnswer, "X: a\rb\r\n\r\n", {"X: a\rb"}},
    {"empty answer head", kAnswer, "\r\n", {}},
    {"request", kRequest, "GET / HTTP/1.1\r\nHost: a\r\n\r\n", {"GET / HTTP/1.1", "Host: a"}},
    {"empty lines before a request line are skipped", kRequest, "\r\n\n\r\nGET / HTTP/1.1\nHost: a\r\n\n",
     {"GET / HTTP/1.1", "Host: a"}},
};

}  // namespace vrx::http_head_cases
