// The public block-explorer feed of new transactions and blocks on a WebSocket client
// (TvrxWS_API_Blockchain).
//
// Event style. Every message both ways is a JSON object whose "op" names it. Received
// "utx" (a new transaction) and "block" (a new block) raise their events with the
// whole text; "pong" (the answer to Ping) raises OnBlockchainPong. Any other "op"
// (the feed's "status" messages included), objects without "op" and texts that are
// not JSON reach OnMessage unchanged; with RawMessages set every text does.
//
// Requests: {"op":"unconfirmed_sub"} and the like; an address is JSON-escaped. The API
// has no keep-alive of its own (the service closes a link that stays silent for about
// 30 s): enable the client's heart-beat, or call Ping.
//
// Threading: received texts are handled where the client delivers them, one at a
// time; the operations write from the caller's thread through the client, which
// serialises writes.
#pragma once

#include "core/component/vrxWebSocket_API.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vrx {

inline constexpr const char* kvrxBlockchainEndpoint = "wss://ws.blockchain.info/inv/";

// What a received text means to the API.
enum class TvrxBlockchainMessageKind : uint8_t { None, Transaction, Block, Pong };
TvrxBlockchainMessageKind vrxBlockchainClassify(std::string_view aText);
// {"op":"<op>"}; {"op":"<op>", "addr":"<address>"}.
std::string vrxBlockchainOpText(std::string_view aOp);
std::string vrxBlockchainAddressText(std::string_view aOp, std::string_view aAddress);

using TvrxWSBitfinexNewBlockEvent = std::function<void(TComponent* Sender, const std::string& Block)>;
using TvrxWSBitfinexNewTransactionEvent = std::function<void(TComponent* Sender, const std::string& Transaction)>;
using TvrxWSBlockchainPongEvent = std::function<void(TComponent* Sender)>;

class TvrxWS_API_Blockchain : public TvrxWSAPI_client {
public:
  using TvrxWSAPI_client::TvrxWSAPI_client;
  const char* ClassName() const override { return "TvrxWS_API_Blockchain"; }

  // The feed's URL: the service's by default, a deployment or a test points it
  // elsewhere. Read when the API is attached to a client (set it before).
  std::string Endpoint = kvrxBlockchainEndpoint;

  TvrxWSBlockchainPongEvent OnBlockchainPong;
  TvrxWSBitfinexNewBlockEvent OnBlockchainNewBlock;
  TvrxWSBitfinexNewTransactionEvent OnBlockchainNewTransaction;

  // Each writes through the attached client; nothing without one.
  void Ping();
  void SubscribeTransactions();
  void UnSubscribeTransactions();
  void SubscribeAddress(const std::string& aAddress);
  void UnSubscribeAddress(const std::string& aAddress);
  void SubscribeBlocks();
  void UnSubscribeBlocks();

  // Endpoint.
  std::string GetURL() override;

protected:
  void DoEventMessage(const TvrxWSConnectionPtr& Connection, const std::string& Text) override;

  virtual void DoWriteData(const std::string& aText);
  virtual void DoEventBlockchainPong();
  virtual void DoEventBlockchainNewBlock(const std::string& aBlock);
  virtual void DoEventBlockchainNewTransaction(const std::string& aTransaction);
};

}  // namespace vrx
