/*
 * Turns the feed's JSON texts into typed events and builds its request texts. Each received text
 * passes through DoEventMessage. Unless RawMessages is set, it asks vrxBlockchainClassify for the
 * kind and hands transactions, blocks and pongs to their Do* hooks, which call the matching On*
 * handler only when one is assigned. Every other text falls through to the base client's message
 * handling. Requests are built by the two text helpers and written by DoWriteData through the
 * attached client, and nothing is written when there is none.
 */
#include "apis/streams/blockchain/vrxWebSocket_API_Blockchain.h"

#include "core/base/vrxBase_Encoding.h"
#include "core/base/vrxJSON.h"
#include "core/component/vrxWebSocket_Component_Roles.h"

namespace vrx {

// ---- Pure parts ----

TvrxBlockchainMessageKind vrxBlockchainClassify(std::string_view aText) {
  TvrxJSON doc;
  doc.Read(aText);
  std::string_view op;
  TvrxJSONtype type = vrxJSONUndefined;
  // Classifies as None when the text is a top-level array, did not read as a whole document, has
  // no "op", or has an "op" that is not a string. A None text reaches OnMessage unchanged; for
  // example {"op":5} is None.
  if (doc.GetIsArray() || doc.LastRead() != jrWhole || !doc.FindText("op", op, &type) || type != vrxJSONString)
    return TvrxBlockchainMessageKind::None;
  // Only these three op values are recognised, compared exactly; "status" or "UTX" give None.
  if (op == "utx") return TvrxBlockchainMessageKind::Transaction;
  if (op == "block") return TvrxBlockchainMessageKind::Block;
  if (op == "pong") return TvrxBlockchainMessageKind::Pong;
  return TvrxBlockchainMessageKind::None;
}

// Only the op is escaped: "ping" gives {"op":"ping"}.
std::string vrxBlockchainOpText(std::string_view aOp) { return "{\"op\":\"" + vrxJSONEscape(aOp) + "\"}"; }

std::string vrxBlockchainAddressText(std::string_view aOp, std::string_view aAddress) {
  // Both values are escaped, so a quote inside the address cannot close its JSON string early.
  return "{\"op\":\"" + vrxJSONEscape(aOp) + "\", \"addr\":\"" + vrxJSONEscape(aAddress) + "\"}";
}

// ---- The API ----

std::string TvrxWS_API_Blockchain::GetURL() { return Endpoint; }

void TvrxWS_API_Blockchain::DoWriteData(const std::string& aText) {
  // With no attached client the request is dropped silently, with no error raised.
  if (TvrxWSComponent_WSClient* client = Client()) client->WriteData(aText);
}

void TvrxWS_API_Blockchain::Ping() { DoWriteData(vrxBlockchainOpText("ping")); }
void TvrxWS_API_Blockchain::SubscribeTransactions() { DoWriteData(vrxBlockchainOpText("unconfirmed_sub")); }
void TvrxWS_API_Blockchain::UnSubscribeTransactions() { DoWriteData(vrxBlockchainOpText("unconfirmed_unsub")); }
void TvrxWS_API_Blockchain::SubscribeAddress(const std::string& aAddress) {
  DoWriteData(vrxBlockchainAddressText("addr_sub", aAddress));
}
void TvrxWS_API_Blockchain::UnSubscribeAddress(const std::string& aAddress) {
  DoWriteData(vrxBlockchainAddressText("addr_unsub", aAddress));
}
void TvrxWS_API_Blockchain::SubscribeBlocks() { DoWriteData(vrxBlockchainOpText("blocks_sub")); }
void TvrxWS_API_Blockchain::UnSubscribeBlocks() { DoWriteData(vrxBlockchainOpText("blocks_unsub")); }

void TvrxWS_API_Blockchain::DoEventMessage(const TvrxWSConnectionPtr& Connection, const std::string& Text) {
  // RawMessages skips parsing entirely, so every text takes the None branch to the base handler.
  const TvrxBlockchainMessageKind kind =
      RawMessages ? TvrxBlockchainMessageKind::None : vrxBlockchainClassify(Text);
  switch (kind) {
    case TvrxBlockchainMessageKind::Transaction: DoEventBlockchainNewTransaction(Text); break;
    case TvrxBlockchainMessageKind::Block: DoEventBlockchainNewBlock(Text); break;
    case TvrxBlockchainMessageKind::Pong: DoEventBlockchainPong(); break;
    case TvrxBlockchainMessageKind::None: TvrxWSAPI_client::DoEventMessage(Connection, Text); break;
  }
}

// ---- Events ----

void TvrxWS_API_Blockchain::DoEventBlockchainPong() {
  // Pong carries no text, only the sender.
  if (OnBlockchainPong) OnBlockchainPong(this);
}
void TvrxWS_API_Blockchain::DoEventBlockchainNewBlock(const std::string& aBlock) {
  if (OnBlockchainNewBlock) OnBlockchainNewBlock(this, aBlock);
}
void TvrxWS_API_Blockchain::DoEventBlockchainNewTransaction(const std::string& aTransaction) {
  if (OnBlockchainNewTransaction) OnBlockchainNewTransaction(this, aTransaction);
}

}  // namespace vrx
