// The side-by-side peer of the WebSocket load benchmark: an echo server on
// Boost.Beast with a thread per connection (blocking reads and writes), echoing
// text and binary messages as they came. Bench only.
//
// Usage: beast_echo_server PORT [BIND_IP] [--auto-fragment]   (PORT 0: any free port)
// Prints "listening PORT" and serves until killed. Echoes leave in one frame (Beast's
// fastest setting) unless --auto-fragment keeps Beast's default of cutting them into
// frames of its write buffer's size (4 KiB).
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdio>
#include <string>
#include <thread>

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

bool gAutoFragment = false;

void Session(tcp::socket aSocket) {
  try {
    aSocket.set_option(tcp::no_delay(true));
    websocket::stream<tcp::socket> ws{std::move(aSocket)};
    ws.auto_fragment(gAutoFragment);
    ws.read_message_max(64 << 20);
    ws.accept();
    beast::flat_buffer buffer;
    for (;;) {
      ws.read(buffer);
      ws.text(ws.got_text());
      ws.write(buffer.data());
      buffer.consume(buffer.size());
    }
  } catch (const std::exception&) {
    // The client left.
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PORT [BIND_IP]\n", argv[0]);
    return 2;
  }
  std::string ip = "127.0.0.1";
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--auto-fragment")
      gAutoFragment = true;
    else
      ip = argv[i];
  }
  net::io_context context{1};
  const auto address = net::ip::make_address(ip);
  tcp::acceptor acceptor{context, {address, static_cast<unsigned short>(std::stoi(argv[1]))}};
  std::printf("listening %d\n", acceptor.local_endpoint().port());
  std::fflush(stdout);
  for (;;) {
    tcp::socket socket{context};
    acceptor.accept(socket);
    std::thread(&Session, std::move(socket)).detach();
  }
}
