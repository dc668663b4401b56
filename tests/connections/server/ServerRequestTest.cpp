// Reading a server connection's first request: what its first bytes are, the body
// framing rules of a head, and the reading itself over the in-memory IO handler pair
// (head and body kept apart, bytes behind the request left buffered, the refusals).
#include "connections/server/vrxWebSocket_ServerRequest.h"
#include "platform/net/IOHandlerMemory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vrx {
namespace server_request_test {
namespace {

using TState = TvrxRequestStartScanner::TState;

// One row for the start scanner.
struct StartCase {
  const char* name;
  std::string bytes;
  TState state;     // after the bytes
  TState finished;  // after Finish
};

// Each byte sequence is fed in two pieces at every cut from 0 to its full length, so a result that
// depends on how the bytes arrive would show. Finish must decide any NeedMore: a prefix that can
// still become a request line turns into HTTP, anything else into Raw.
TEST(RequestStart, TheFirstBytesTellHTTPThePolicyRequestAndRawTCPApartWhereverTheyAreCut) {
  // The policy request is built with an explicit length of 23 so that its trailing NUL is kept; a
  // plain literal would end at the NUL.
  const StartCase cases[] = {
      {"a request line", "GET /chat HTTP/1.1\r\n", TState::HTTP, TState::HTTP},
      {"HTTP/1.0 with a bare LF", "POST /vrx/xhr/1 HTTP/1.0\n", TState::HTTP, TState::HTTP},
      {"empty lines before it", "\r\n\nGET / HTTP/1.1\r\n", TState::HTTP, TState::HTTP},
      {"letter case of method and version", "get / http/1.1\r\n", TState::HTTP, TState::HTTP},
      {"the policy request", std::string("<policy-file-request/>\0", 23), TState::PolicyFile, TState::PolicyFile},
      {"JSON of a raw TCP client", "{\"message\":\"hi\"}\n", TState::Raw, TState::Raw},
      {"a text line", "hello world\n", TState::Raw, TState::Raw},
      {"a TLS hello on a plain port", "\x16\x03\x01\x02", TState::Raw, TState::Raw},
      {"a blank inside the target", "GET /a b HTTP/1.1\r\n", TState::Raw, TState::Raw},
      {"a DEL inside the target: HTTP, refused by its head reader", "GET /a\x7f" "b HTTP/1.1\r\n", TState::HTTP,
       TState::HTTP},
      {"another HTTP version", "GET / HTTP/2.0\r\n", TState::Raw, TState::Raw},
      {"a CR that ends no line", "GET / HTTP/1.1\rX", TState::Raw, TState::Raw},
      {"two blanks after the method", "GET  / HTTP/1.1\r\n", TState::Raw, TState::Raw},
      {"a request line still coming", "GET /chat HTTP/1", TState::NeedMore, TState::HTTP},
      {"a word that may be a method", "PING", TState::NeedMore, TState::Raw},
      {"the policy request still coming", "<policy-file-req", TState::NeedMore, TState::Raw},
  };
  for (const StartCase& c : cases) {
    for (size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      TvrxRequestStartScanner scanner;
      // At cut 0 the first piece is empty, and at the last cut the second piece is; the scanner
      // must accept either.
      scanner.ReceiveData(std::string_view(c.bytes).substr(0, cut));
      scanner.ReceiveData(std::string_view(c.bytes).substr(cut));
      EXPECT_EQ(scanner.State(), c.state) << c.name << ", cut at " << cut;
      EXPECT_EQ(scanner.Finish(), c.finished) << c.name << ", cut at " << cut;
    }
  }
}

// One row for the body framing check.
struct BodyCase {
  const char* name;
  TvrxHeaderLines head;
  TwsRequestRefusal refusal;
  int64_t length;
};

// The checks run with a body limit of 100, so 100 is accepted and 101 is refused.
TEST(RequestBody, FramingIsReadOneWayOnlyAndRefusedWhenItCouldBeReadTwoWays) {
  const std::string post = "POST /vrx/xhr/1 HTTP/1.1";
  const BodyCase cases[] = {
      {"no body", {post, "Host: h"}, TwsRequestRefusal::None, 0},
      // RFC 9112 3.2, and the request line and field lines as every server here reads them.
      {"no Host", {post}, TwsRequestRefusal::HeadSyntax, 0},
      {"two Hosts", {post, "Host: h", "host: h"}, TwsRequestRefusal::HeadSyntax, 0},
      {"HTTP/1.0 without Host", {"POST /vrx/xhr/1 HTTP/1.0"}, TwsRequestRefusal::None, 0},
      {"a VT in a value", {post, "Host: h", "X-A: a\x0b" "b"}, TwsRequestRefusal::HeadSyntax, 0},
      {"a DEL in a value", {post, "Host: h", "X-A: a\x7f" "b"}, TwsRequestRefusal::HeadSyntax, 0},
      {"a DEL in the target", {"POST /vrx\x7f HTTP/1.1", "Host: h"}, TwsRequestRefusal::HeadSyntax, 0},
      {"a byte above 0x7E in the target", {"POST /vrx\xff HTTP/1.1", "Host: h"}, TwsRequestRefusal::HeadSyntax, 0},
      {"a length", {post, "Host: h", "content-length: 5"}, TwsRequestRefusal::None, 5},
      {"leading zeros", {post, "Host: h", "Content-Length: 007"}, TwsRequestRefusal::None, 7},
      {"the same length twice", {post, "Host: h", "Content-Length: 5", "Content-Length: 5"}, TwsRequestRefusal::None, 5},
      {"a header value that mentions the field", {post, "Host: h", "X-Note: Content-Length: 99"}, TwsRequestRefusal::None, 0},
      {"the limit itself", {post, "Host: h", "Content-Length: 100"}, TwsRequestRefusal::None, 100},
      {"a sign", {post, "Host: h", "Content-Length: -1"}, TwsRequestRefusal::ContentLength, 0},
      {"hexadecimal", {post, "Host: h", "Content-Length: 0x10"}, TwsRequestRefusal::ContentLength, 0},
      {"no digits", {post, "Host: h", "Content-Length: "}, TwsRequestRefusal::ContentLength, 0},
      {"a list", {post, "Host: h", "Content-Length: 5, 5"}, TwsRequestRefusal::ContentLength, 0},
      {"two lengths that differ", {post, "Host: h", "Content-Length: 5", "Content-Length: 6"},
       TwsRequestRefusal::ContentLength, 0},
      {"above the limit", {post, "Host: h", "Content-Length: 101"}, TwsRequestRefusal::BodyTooLarge, 0},
      {"far above any number", {post, "Host: h", "Content-Length: 99999999999999999999999"}, TwsRequestRefusal::BodyTooLarge, 0},
      {"chunked", {post, "Host: h", "Transfer-Encoding: chunked"}, TwsRequestRefusal::TransferEncoding, 0},
      {"a length beside chunked", {post, "Host: h", "Content-Length: 5", "transfer-encoding: chunked"},
       TwsRequestRefusal::TransferEncoding, 0},
      {"a folded line", {post, "Host: h", "X-A: 1", " Content-Length: 5"}, TwsRequestRefusal::HeadSyntax, 0},
      {"a blank before the colon", {post, "Host: h", "Content-Length : 5"}, TwsRequestRefusal::HeadSyntax, 0},
      {"a line without a colon", {post, "Host: h", "Content-Length 5"}, TwsRequestRefusal::HeadSyntax, 0},
  };
  for (const BodyCase& c : cases) {
    // Starting at -1 shows that the check writes 0 itself both on refusal and when there is no
    // body.
    int64_t length = -1;
    EXPECT_EQ(vrxCheckRequestBody(c.head, 100, length), c.refusal) << c.name;
    EXPECT_EQ(length, c.length) << c.name;
  }
}

TEST(RequestBody, EachRefusalHasItsAnswer) {
  EXPECT_EQ(vrxRequestRefusalAnswer(TwsRequestRefusal::TransferEncoding),
            "HTTP/1.1 411 Length Required\r\nConnection: close\r\nServer: vrxWebSockets 2023.2.0\r\n"
            "Content-Length: 0\r\n\r\n");
  // Each refusal maps to its status code: 413 for a body too large, 400 for a bad length, 431 for
  // a head too large and 408 for a body timeout.
  EXPECT_EQ(vrxRequestRefusalInfo(TwsRequestRefusal::BodyTooLarge).Code, 413);
  EXPECT_EQ(vrxRequestRefusalInfo(TwsRequestRefusal::ContentLength).Code, 400);
  EXPECT_EQ(vrxRequestRefusalInfo(TwsRequestRefusal::HeadTooLarge).Code, 431);
  EXPECT_EQ(vrxRequestRefusalInfo(TwsRequestRefusal::BodyTimeOut).Code, 408);
  EXPECT_EQ(vrxRequestRefusalAnswer(TwsRequestRefusal::PeerLeft), "") << "nobody to answer";
}

// The server end of a pair; the test writes as the client.
struct Link {
  // Pair returns two connected in-memory handlers: bytes written on Client are read on Server.
  std::shared_ptr<TIdIOHandlerMemory> Server, Client;
  TvrxWSRequestLimits Limits;
  Link() {
    std::tie(Server, Client) = TIdIOHandlerMemory::Pair();
    // The head timeout is generous so that ordinary reads never hit it. The body cap of 1000 is
    // what the 1001-byte case below exceeds.
    Limits.HeadTimeOutMs = 2000;
    Limits.MaxBodyBytes = 1000;
  }
  // All bytes are written before reading starts, so the reader finds the whole input already
  // waiting.
  TvrxWSServerRequest Read(const std::string& aBytes) {
    Client->Write(aBytes);
    return vrxReadServerRequest(*Server, Limits);
  }
  // Returns whatever the server side still holds after the request has been read.
  std::string Left() {
    std::string rest;
    Server->ReadBuffered(rest, -1);
    return rest;
  }
};

TEST(ServerRequest, BodyLinesNeverBecomeHeadersAndWhatFollowsTheRequestStaysBuffered) {
  Link link;
  // The body holds lines that look like headers and a second request line. The reader must take
  // exactly Content-Length bytes as the body and leave the trailing "NEXT" unread.
  const std::string body = "Accept: text/event-stream\r\nAuthorization: Basic dXNlcjpwYXNz\r\n\r\nGET / HTTP/1.1";
  const TvrxWSServerRequest request = link.Read("POST /vrx/xhr/ABC HTTP/1.1\r\nHost: h\r\nContent-Length: " +
                                                std::to_string(body.size()) + "\r\n\r\n" + body + "NEXT");
  EXPECT_EQ(request.Kind, TwsRequestKind::HTTP);
  EXPECT_EQ(request.Refusal, TwsRequestRefusal::None);
  EXPECT_EQ(request.Headers,
            (TvrxHeaderLines{"POST /vrx/xhr/ABC HTTP/1.1", "Host: h", "Content-Length: " + std::to_string(body.size())}));
  EXPECT_EQ(request.Body, body);
  // Both checks must be false, because those lines arrived in the body and not in the head.
  EXPECT_FALSE(vrxIsEventStreamRequest(request.Headers));
  EXPECT_FALSE(vrxHasAuthorization(request.Headers));
  EXPECT_EQ(link.Left(), "NEXT");
}

TEST(ServerRequest, RawBytesAndThePolicyRequestLeaveTheRestForTheReaderAfterThem) {
  Link raw;
  // A raw client's bytes are left unread, so the raw TCP reader receives them all.
  const TvrxWSServerRequest request = raw.Read("{\"message\":\"hi\"}\n{\"message\":\"again\"}\n");
  EXPECT_EQ(request.Kind, TwsRequestKind::Raw);
  EXPECT_TRUE(request.Headers.empty());
  EXPECT_EQ(raw.Left(), "{\"message\":\"hi\"}\n{\"message\":\"again\"}\n") << "every byte for the raw TCP reader";

  Link flash;
  // 28 bytes: the 23-byte request with its NUL, then the 5 bytes "after".
  const TvrxWSServerRequest policy = flash.Read(std::string("<policy-file-request/>\0after", 28));
  EXPECT_EQ(policy.Kind, TwsRequestKind::PolicyFile);
  EXPECT_EQ(policy.Headers, TvrxHeaderLines{"<policy-file-request/>"});
  EXPECT_EQ(flash.Left(), "after") << "the request's NUL is taken with it";
}

TEST(ServerRequest, ARequestArrivingByteByByteIsReadWhole) {
  Link link;
  const std::string bytes = "GET /chat HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc";
  // A separate thread writes one byte every 200 microseconds while the reader is already waiting,
  // so the reader has to assemble the head and the 3-byte body across many small arrivals.
  std::thread writer([&] {
    for (char c : bytes) {
      link.Client->Write(std::string(1, c));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const TvrxWSServerRequest request = vrxReadServerRequest(*link.Server, link.Limits);
  // The writer thread is joined before the checks so the thread ends even when the read finished
  // early.
  writer.join();
  EXPECT_EQ(request.Refusal, TwsRequestRefusal::None);
  EXPECT_EQ(request.Headers.size(), 3u);
  EXPECT_EQ(request.Body, "abc");
}

struct RefusalCase {
  const char* name;
  std::string bytes;
  bool clientLeaves;
  TwsRequestRefusal refusal;
};

// Every case starts like HTTP, so each refusal must still report the HTTP kind.
TEST(ServerRequest, OversizedSlowAndBrokenRequestsAreRefusedInTime) {
  const std::string get = "GET / HTTP/1.1\r\n";
  const RefusalCase cases[] = {
      {"a head above its cap", get + "X-Big: " + std::string(20000, 'a') + "\r\n\r\n", false,
       TwsRequestRefusal::HeadTooLarge},
      {"a request line above the cap", "GET /" + std::string(20000, 'a'), false, TwsRequestRefusal::HeadTooLarge},
      {"a head that never ends", get + "Host: h\r\n", false, TwsRequestRefusal::HeadTimeOut},
      {"a request line that never ends", "GET /chat HTT", false, TwsRequestRefusal::HeadTimeOut},
      {"a body shorter than its length", "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc", false,
       TwsRequestRefusal::BodyTimeOut},
      {"a body above the limit", "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 1001\r\n\r\n", false,
       TwsRequestRefusal::BodyTooLarge},
      {"a client that leaves mid head", get + "Host: h\r\n", true, TwsRequestRefusal::PeerLeft},
      {"a client that leaves mid body", "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc", true,
       TwsRequestRefusal::PeerLeft},
  };
  for (const RefusalCase& c : cases) {
    Link link;
    // The head timeout drops to 150 ms so the cases that never complete end quickly; the 2-second
    // bound checks that no refusal waits much longer.
    link.Limits.HeadTimeOutMs = 150;
    link.Client->Write(c.bytes);
    // Closing the client must give PeerLeft instead of a wait for the timeout.
    if (c.clientLeaves) link.Client->Close();
    const auto start = std::chrono::steady_clock::now();
    const TvrxWSServerRequest request = vrxReadServerRequest(*link.Server, link.Limits);
    EXPECT_EQ(request.Refusal, c.refusal) << c.name;
    EXPECT_EQ(request.Kind, TwsRequestKind::HTTP) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.name;
  }
}

// A target in absolute-form is read in origin-form, its authority as the Host field,
// before anything looks at the head; one in no form a server takes is 400.
TEST(ServerRequest, AnAbsoluteTargetIsReadInOriginFormWithItsAuthorityAsHost) {
  // One row of the absolute-form table; headers are checked only for rows that are not refused.
  struct Case {
    const char* name;
    std::string bytes;
    TwsRequestRefusal refusal;
    TvrxHeaderLines headers;  // as read, when not refused
  };
  const Case cases[] = {
      {"origin-form, as sent", "GET /chat?x=1 HTTP/1.1\r\nHost: h\r\n\r\n", TwsRequestRefusal::None,
       {"GET /chat?x=1 HTTP/1.1", "Host: h"}},
      {"an authority that is not the Host field's", "GET ws://127.0.0.1:8080/chat?x=1 HTTP/1.1\r\nhost: evil\r\n\r\n",
       TwsRequestRefusal::None, {"GET /chat?x=1 HTTP/1.1", "Host: 127.0.0.1:8080"}},
      {"a scheme in capitals, no path", "GET HTTP://h HTTP/1.1\r\nHost: h\r\n\r\n", TwsRequestRefusal::None,
       {"GET / HTTP/1.1", "Host: h"}},
      {"a query right after the authority", "GET https://h:443?q=1 HTTP/1.1\r\nHost: h\r\n\r\n",
       TwsRequestRefusal::None, {"GET /?q=1 HTTP/1.1", "Host: h:443"}},
      {"HTTP/1.0 without Host, an IPv6 address", "GET wss://[::1]:81/a HTTP/1.0\r\n\r\n", TwsRequestRefusal::None,
       {"GET /a HTTP/1.0", "Host: [::1]:81"}},
      {"HTTP/1.1 without Host", "GET http://h/a HTTP/1.1\r\n\r\n", TwsRequestRefusal::HeadSyntax, {}},
      {"another scheme", "GET ftp://h/a HTTP/1.1\r\nHost: h\r\n\r\n", TwsRequestRefusal::HeadSyntax, {}},
      {"user information", "GET http://h@evil/a HTTP/1.1\r\nHost: h\r\n\r\n", TwsRequestRefusal::HeadSyntax, {}},
      {"no host", "GET http:///a HTTP/1.1\r\nHost: h\r\n\r\n", TwsRequestRefusal::HeadSyntax, {}},
      {"a port that is no number", "GET http://h:8o/a HTTP/1.1\r\nHost: h\r\n\r\n", TwsRequestRefusal::HeadSyntax, {}},
      {"an IPv6 address left open", "GET http://[::1/a HTTP/1.1\r\nHost: h\r\n\r\n", TwsRequestRefusal::HeadSyntax, {}},
      {"an encoded slash in the host", "GET http://h%2Fx/a HTTP/1.1\r\nHost: h\r\n\r\n",
       TwsRequestRefusal::HeadSyntax, {}},
      {"no form at all", "GET a/x HTTP/1.1\r\nHost: h\r\n\r\n", TwsRequestRefusal::HeadSyntax, {}},
  };
  for (const Case& c : cases) {
    Link link;
    const TvrxWSServerRequest request = link.Read(c.bytes);
    EXPECT_EQ(request.Refusal, c.refusal) << c.name;
    if (c.refusal == TwsRequestRefusal::None) {
      EXPECT_EQ(request.Headers, c.headers) << c.name;
    }
  }
}

// Closing before any byte arrives counts as the peer leaving, not as a timeout.
TEST(ServerRequest, AConnectionThatEndsBeforeItsFirstByteIsGone) {
  Link link;
  link.Client->Close();
  const TvrxWSServerRequest request = vrxReadServerRequest(*link.Server, link.Limits);
  EXPECT_EQ(request.Refusal, TwsRequestRefusal::PeerLeft);
}

}  // namespace
}  // namespace server_request_test
}  // namespace vrx
