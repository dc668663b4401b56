// The HTTP answer reader's table of answers, each with the body or the rejection it
// must give. Its own test feeds them cut at every point; the traffic log's
// differential test feeds them to the log's unit reader too, which must find the
// same heads and bodies in them.
#pragma once

#include <string>

namespace vrx::http_response_cases {

struct TCase {
  const char* Name;
  bool Head;
  std::string Input;
  bool Eof;           // the connection ends after the input
  int Code;           // 0: the input is rejected
  std::string Body;
};

inline const std::string kChunked =
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nHello\r\n2;ext=\"x\"\r\n, \r\nA \r\n0123456789\r\n"
    "0\r\nTrailer: t\r\n\r\n";

inline std::string Repeated(const std::string& aText, int aTimes) {
  std::string out;
  for (int i = 0; i < aTimes; ++i) out += aText;
  return out;
}

inline const std::string kFinal = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n!";

inline const TCase kCases[] = {
    {"length", false, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, 200, "hello"},
    {"length with extra bytes after", false, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhello", false, 200, "he"},
    {"equal lengths in a list", false, "HTTP/1.1 200 OK\r\nContent-Length: 3, 3\r\n\r\nabc", false, 200, "abc"},
    {"chunked with extension and trailer", false, kChunked, false, 200, "Hello, 0123456789"},
    {"chunked wins over length", false,
     "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n", false, 200, "x"},
    {"bare LF line ends", false, "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", false, 200, "ok"},
    {"until close", false, "HTTP/1.1 200 OK\r\n\r\nto the end", true, 200, "to the end"},
    {"HEAD has no body", true, "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n", false, 200, ""},
    {"304 has no body", false, "HTTP/1.1 304 Not Modified\r\nContent-Length: 50\r\n\r\n", false, 304, ""},
    {"204 has no body", false, "HTTP/1.1 204 No Content\r\nContent-Length: 50\r\n\r\n", false, 204, ""},
    {"interim answers skipped", false,
     "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: x\r\n\r\nHTTP/1.1 201 Created\r\n"
     "Content-Length: 1\r\n\r\n!", false, 201, "!"},
    {"ten interim answers", false, Repeated("HTTP/1.1 100 Continue\r\n\r\n", 10) + kFinal, false, 200, "!"},
    {"no reason phrase", false, "HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n", false, 200, ""},
    {"folded header line", false, "HTTP/1.1 200 OK\r\nX-A: one\r\n  two\r\nContent-Length: 0\r\n\r\n", false, 200, ""},
    // rejections
    {"bad status line", false, "HTTP/1.1 2x0 OK\r\n\r\n", false, 0, ""},
    {"status code below 100", false, "HTTP/1.2 000 OK\r\n\r\nbody until close", true, 0, ""},
    {"status code above 599", false, "HTTP/1.1 600 X\r\nContent-Length: 0\r\n\r\n", false, 0, ""},
    {"not HTTP", false, "SSH-2.0-x\r\n\r\n", false, 0, ""},
    {"header without colon", false, "HTTP/1.1 200 OK\r\nNoColon\r\n\r\n", false, 0, ""},
    {"blank before colon", false, "HTTP/1.1 200 OK\r\nX-A : b\r\n\r\n", false, 0, ""},
    {"negative length", false, "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", false, 0, ""},
    {"differing lengths", false, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", false, 0, ""},
    {"length beyond the limit", false, "HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\n\r\n", false, 0, ""},
    {"chunk size not hex", false, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, 0, ""},
    {"chunk size overflow", false,
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n", false, 0, ""},
    {"chunk data longer than its size", false,
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nxy\r\n0\r\n\r\n", false, 0, ""},
    {"cut short by the close", false, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true, 0, ""},
    {"closed inside the head", false, "HTTP/1.1 200 OK\r\nContent-", true, 0, ""},
    // nothing here decodes another coding: its body would pass for plain
    {"gzip coding", false, "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nzz", true, 0, ""},
    {"gzip then chunked", false, "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n1\r\nz\r\n0\r\n\r\n",
     false, 0, ""},
    {"chunked twice", false,
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", false, 0, ""},
    // a bare CR or a NUL in a line (RFC 9112 5.5)
    {"bare CR in a value", false, "HTTP/1.1 200 OK\r\nX-A: a\rInjected: 1\r\nContent-Length: 0\r\n\r\n", false, 0,
     ""},
    {"NUL in a value", false, std::string("HTTP/1.1 200 OK\r\nX-A: a") + '\0' + "b\r\nContent-Length: 0\r\n\r\n", false,
     0, ""},
    {"bare CR in the reason", false, "HTTP/1.1 200 O\rK\r\nContent-Length: 0\r\n\r\n", false, 0, ""},
    // interim answers: a few, and their heads within the one head limit
    {"eleven interim answers", false, Repeated("HTTP/1.1 100 Continue\r\n\r\n", 11) + kFinal, false, 0, ""},
    {"interim heads together over the limit", false,
     Repeated("HTTP/1.1 103 Early Hints\r\nLink: " + std::string(400, 'l') + "\r\n\r\n", 3) + kFinal, false, 0, ""},
};

}  // namespace vrx::http_response_cases
