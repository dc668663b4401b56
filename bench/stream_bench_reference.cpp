// The C++ reference client of the market-data stream benchmark (stream_bench.cpp),
// in a translation unit of its own, as it would be in a program of its own.
#include "stream_bench.h"

#include "bench_process.h"

#if VRX_HAVE_SIMDJSON
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffered_read_stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <simdjson.h>

namespace boost::beast {
// Beast's WebSocket stream tears its next layer down on a failure or a close: through
// the read buffer, that is the socket's.
template <class NextLayer, class Buffer>
void teardown(role_type aRole, buffered_read_stream<NextLayer, Buffer>& aStream, error_code& aError) {
  using boost::beast::websocket::teardown;
  teardown(aRole, aStream.next_layer(), aError);
}
template <class NextLayer, class Buffer, class Handler>
void async_teardown(role_type aRole, buffered_read_stream<NextLayer, Buffer>& aStream, Handler&& aHandler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(aRole, aStream.next_layer(), std::forward<Handler>(aHandler));
}
}  // namespace boost::beast
#include <chrono>
#include <stdexcept>

namespace vrx::bench::stream {
namespace {

using Clock = std::chrono::steady_clock;

// The C++ reference: Boost.Beast over a socket read through a 64 KiB buffer (Beast's
// own reads are 1,536 bytes), simdjson On-Demand reading each message where Beast left
// it. The fields are read in the order the server writes them.
class TReference : public TSide {
  using TSocket = boost::asio::ip::tcp::socket;
  using TBuffered = boost::beast::buffered_read_stream<TSocket, boost::beast::flat_buffer>;

public:
  const char* Name() const override { return "beast+simdjson"; }
  void Open(int aPort) override {
    using boost::asio::ip::tcp;
    FStream = std::make_unique<boost::beast::websocket::stream<TBuffered>>(FContext);
    TSocket& socket = FStream->next_layer().next_layer();
    socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), uint16_t(aPort)));
    socket.set_option(tcp::no_delay(true));
    // Beast reads as much as the buffer has room for (512 bytes at the least): room for
    // 64 KiB from the start.
    FStream->next_layer().capacity(64 * 1024);
    FStream->next_layer().buffer().reserve(64 * 1024);
    FStream->handshake("127.0.0.1:" + std::to_string(aPort), "/");
  }
  TRun Run(long aCount) override {
    FTally = TTally();
    const double cpu = OwnCpuSeconds();
    const auto start = Clock::now();
    FStream->text(true);
    FStream->write(boost::asio::buffer("push " + std::to_string(aCount)));
    bool ended = false;
    while (!ended) {
      FBuffer.consume(FBuffer.size());
      FStream->read(FBuffer);
      const size_t size = FBuffer.size();
      // simdjson reads up to SIMDJSON_PADDING bytes past the text: room the buffer has.
      FBuffer.prepare(simdjson::SIMDJSON_PADDING);
      const char* data = static_cast<const char*>(FBuffer.data().data());
      ended = Handle(simdjson::padded_string_view(data, size, size + simdjson::SIMDJSON_PADDING));
    }
    TRun run{std::chrono::duration<double>(Clock::now() - start).count(), (OwnCpuSeconds() - cpu) * 1e6};
    if (FWrong) throw std::runtime_error("the reference's updates do not match what the server sent");
    return run;
  }
  void Close() override {
    boost::system::error_code ignored;
    FStream->next_layer().next_layer().shutdown(TSocket::shutdown_both, ignored);
    FStream->next_layer().next_layer().close(ignored);
    FStream.reset();
  }

private:
  // True for the end message.
  bool Handle(simdjson::padded_string_view aText) {
    simdjson::ondemand::document doc = FParser.iterate(aText);
    const std::string_view event = doc["e"].get_string();
    if (event == "depthUpdate") {
      TDepthUpdate update;
      update.EventTime = doc["E"].get_int64();
      update.Symbol = std::string_view(doc["s"].get_string());
      update.FirstUpdateId = doc["U"].get_int64();
      update.FinalUpdateId = doc["u"].get_int64();
      ReadLevels(doc["b"].get_array(), update.Bids);
      ReadLevels(doc["a"].get_array(), update.Asks);
      FTally.Add(update);
      return false;
    }
    if (event != "benchEnd" || !FTally.Matches(doc["n"].get_int64(), doc["check"].get_int64())) FWrong = true;
    return true;
  }
  static void ReadLevels(simdjson::ondemand::array aList, std::vector<TDepthLevel>& aLevels) {
    aLevels.reserve(aList.count_elements());
    for (simdjson::ondemand::array pair : aList) {
      auto values = pair.begin();
      const std::string_view price = (*values).get_string();
      const std::string_view quantity = (*++values).get_string();
      aLevels.push_back({std::string(price), std::string(quantity)});
    }
  }

  boost::asio::io_context FContext;
  std::unique_ptr<boost::beast::websocket::stream<TBuffered>> FStream;
  boost::beast::flat_buffer FBuffer;
  simdjson::ondemand::parser FParser;
  TTally FTally;
  bool FWrong = false;
};

}  // namespace

std::unique_ptr<TSide> MakeReference() { return std::make_unique<TReference>(); }

}  // namespace vrx::bench::stream

#else

std::unique_ptr<vrx::bench::stream::TSide> vrx::bench::stream::MakeReference() { return nullptr; }

#endif
