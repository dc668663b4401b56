// Runs the conformance cases through the stream-bound connection over the in-memory
// IO handler pair, as server and as client: the same table that checks the wire
// protocol alone must hold for the connection's read loop, its event notifications,
// its close handling and the bytes it writes. Pings and pongs are not user events
// of a connection; they are checked through the pongs it writes.
#include <gtest/gtest.h>

#include <random>

#include "ConformanceCases.h"
#include "ConformanceWire.h"
#include "core/websocket/vrxWebSocket_Classes_Indy.h"
#include "core/wire/extensions/vrxWebSocket_Extensions.h"
#include "platform/net/IOHandlerMemory.h"

namespace vrx::conformance {
namespace conformance_connection_test {
namespace {

class TConformanceConnection final : public TvrxWSConnection_Indy {
protected:
  void DoHandshake() override {}
};

void Negotiate(TvrxWSExtensions& aExtensions, bool aServer, bool aPerFrame) {
  aExtensions.SetMode(aServer ? appServer : appClient);
  if (aPerFrame) {
    aExtensions.DeflateFrame().SetEnabled(true);
    aExtensions.DecodeExtensions("x-webkit-deflate-frame");
    return;
  }
  aExtensions.PerMessage_Deflate().SetEnabled(true);
  aExtensions.PerMessage_Deflate().SetClientNoContextTakeOver(true);
  aExtensions.PerMessage_Deflate().SetServerNoContextTakeOver(true);
  aExtensions.DecodeExtensions("permessage-deflate; client_no_context_takeover; server_no_context_takeover");
}

std::shared_ptr<TConformanceConnection> NewConnection(const TCase& aCase, bool aServer,
                                                      std::shared_ptr<TIdIOHandler> aIO) {
  auto connection = std::make_shared<TConformanceConnection>();
  connection->Transport = trpRFC6455;
  connection->SetEnabled(true);
  connection->ReadTimeOut = 0;
  connection->Masked = !aServer;
  connection->ValidateUTF8 = aCase.Settings.ValidateUTF8;
  connection->MaxMessageBytes = aCase.Settings.MaxMessageBytes;
  connection->FragmentedMessages = aCase.Settings.Fragments == TFragments::OnlyBuffer       ? frgOnlyBuffer
                                   : aCase.Settings.Fragments == TFragments::OnlyFragmented ? frgOnlyFragmented
                                                                                            : frgAll;
  if (aCase.Settings.Compression) Negotiate(connection->Extensions(), aServer, aCase.Settings.PerFrame);
  connection->SetTCPConnection(std::make_shared<TIdTCPConnection>(std::move(aIO)));
  return connection;
}

std::string Payload(const TvrxBytesStream& aData) { return std::string(aData.Bytes().begin(), aData.Bytes().end()); }

struct TOutcome {
  std::vector<std::string> Events;
  std::vector<std::string> Written;
};

TOutcome RunOverConnection(const TCase& aCase, bool aServer, const std::vector<size_t>& aPieces) {
  auto [local, peer] = TIdIOHandlerMemory::Pair();
  auto connection = NewConnection(aCase, aServer, local);
  TOutcome outcome;
  connection->OnMessage = [&](const TvrxWSConnectionPtr&, const std::string& aText) {
    outcome.Events.push_back("text:" + Describe(aText));
  };
  connection->OnBinary = [&](const TvrxWSConnectionPtr&, const TvrxBytesStream& aData) {
    outcome.Events.push_back("binary:" + Describe(Payload(aData)));
  };
  connection->OnFragmented = [&](const TvrxWSConnectionPtr&, const TvrxBytesStream& aData, TOpcode aOpCode,
                                 bool aContinuation) {
    outcome.Events.push_back(std::string("fragment:") + (aOpCode == opText ? "text:" : "binary:") +
                             Describe(Payload(aData)) + (aContinuation ? ":more" : ":fin"));
  };

  const std::string input = EncodePeerInput(aCase, aServer);
  bool raised = false;
  size_t pos = 0, piece = 0;
  while (pos < input.size() && !connection->Disconnected()) {
    const size_t n = std::min(input.size() - pos, aPieces.empty() ? input.size() : aPieces[piece++ % aPieces.size()]);
    peer->Write(std::string_view(input).substr(pos, n));
    pos += n;
    while (local->CheckForDataOnSource(0)) {
    }
    try {
      connection->ReadData(aServer);
    } catch (const TvrxWSException&) {
      raised = true;
    }
  }
  if (raised)
    outcome.Events.push_back("violation:" + std::to_string(connection->CloseCode()));
  else if (connection->CloseCode() != 0)
    outcome.Events.push_back("close:" + std::to_string(connection->CloseCode()) + ":" +
                             Describe(connection->CloseReason()));
  std::string written;
  while (peer->CheckForDataOnSource(0)) {
  }
  peer->ReadBuffered(written, -1);
  outcome.Written = DecodeWritten(written, !aServer);
  return outcome;
}

std::vector<std::string> UserEvents(const std::vector<std::string>& aEvents) {
  std::vector<std::string> result;
  for (const auto& e : aEvents)
    if (e.rfind("ping:", 0) != 0 && e.rfind("pong:", 0) != 0) result.push_back(e);
  return result;
}

size_t InputSize(const TCase& aCase) {
  size_t n = 0;
  for (const auto& frame : aCase.Input) n += frame.Payload.size() + 14;
  return n;
}

class ConformanceOverConnection : public testing::TestWithParam<TCase> {};

TEST_P(ConformanceOverConnection, SameOutcomeForEveryCutAndSide) {
  const TCase& c = GetParam();
  std::mt19937 rng(11);
  std::vector<size_t> random;
  for (int i = 0; i < 64; ++i) random.push_back(1 + rng() % 23);
  for (bool server : {true, false}) {
    if ((c.Side == TSide::ServerOnly && !server) || (c.Side == TSide::ClientOnly && server)) continue;
    const struct {
      const char* Name;
      std::vector<size_t> Pieces;
    } cuts[] = {{"whole", {}}, {"random pieces", random}, {"one byte at a time", {1}}};
    for (const auto& cut : cuts) {
      // Byte-by-byte runs of the 64 KiB cases add nothing the small cases and the
      // wire protocol's own run do not already show.
      if (cut.Pieces == std::vector<size_t>{1} && InputSize(c) > 4096) continue;
      SCOPED_TRACE(std::string(server ? "server, " : "client, ") + cut.Name);
      const TOutcome outcome = RunOverConnection(c, server, cut.Pieces);
      EXPECT_EQ(outcome.Events, UserEvents(c.Events));
      EXPECT_EQ(outcome.Written, c.Written);
    }
  }
}

std::string CaseName(const testing::TestParamInfo<TCase>& aInfo) {
  std::string name;
  for (char ch : aInfo.param.Name) name.push_back(std::isalnum(uint8_t(ch)) ? ch : '_');
  return name + "_" + std::to_string(aInfo.index);
}

INSTANTIATE_TEST_SUITE_P(RFC6455, ConformanceOverConnection, testing::ValuesIn(AllCases()), CaseName);

}  // namespace
}  // namespace conformance_connection_test
}  // namespace vrx::conformance
