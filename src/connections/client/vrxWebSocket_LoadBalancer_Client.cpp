#include "connections/client/vrxWebSocket_LoadBalancer_Client.h"

#include "connections/client/vrxWebSocket_Client_Texts.h"
#include "core/wire/vrxWebSocket_FrameReader.h"

#include <array>

namespace vrx {

namespace {

constexpr std::array kBalancerTexts{
    "Load balancer link is not connected.",
    "Binary broadcast filters cannot cross the load balancer link.",
    "Load balancer back-end not authenticated.",
    "Load balancer message too big.",
    "Load balancer message dropped:",
};
static_assert(kBalancerTexts.size() == size_t(TwsLoadBalancerText::MessageDropped) + 1);

bool AnyFilter(const std::string& aChannel, const std::string& aProtocol, const std::string& aExclude,
               const std::string& aInclude) {
  return !aChannel.empty() || !aProtocol.empty() || !aExclude.empty() || !aInclude.empty();
}

// The wrapper goes in front of a copy: the caller's stream stays as it was.
TvrxBytesStream Wrapped(const TvrxWSLoadBalancerBinary& aWrapper, const TvrxBytesStream& aStream) {
  TvrxBytesStream copy(aStream.Bytes());
  aWrapper.Write(copy);
  return copy;
}

}  // namespace

std::string vrxLoadBalancerText(TwsLoadBalancerText aText) { return kBalancerTexts[size_t(aText)]; }

TvrxWSLoadBalancerClient::TvrxWSLoadBalancerClient(TComponent* aOwner) : TvrxWSClient(aOwner) {
  SetNotifyEvents(neNoSync);
  Options().SetParameters(std::string(kvrxLBClientPath));
}

void TvrxWSLoadBalancerClient::DoActivate() {
  TvrxWSAuthenticationClient_Options& auth = Authentication();
  auth.Enabled = !Secret.empty();
  auth.Token.Enabled = !Secret.empty();
  auth.Token.AuthName = "Bearer";
  auth.Token.AuthToken = Secret;
  FFragments = TvrxWSLoadBalancerFragments();
  TvrxWSClient::DoActivate();
}

bool TvrxWSLoadBalancerClient::IsLinked() const {
  const TvrxWSConnectionClientPtr connection = GetConnection();
  return connection && connection->Enabled() && !connection->Disconnected();
}

// ---- sending ----

TvrxWSConnectionClientPtr TvrxWSLoadBalancerClient::LinkedConnection() {
  TvrxWSConnectionClientPtr connection = GetConnection();
  if (connection && connection->Enabled() && !connection->Disconnected()) return connection;
  DoError(nullptr, vrxLoadBalancerText(TwsLoadBalancerText::LinkDown));
  return nullptr;
}

template <class TData>
bool TvrxWSLoadBalancerClient::Send(const TData& aData) {
  const TvrxWSConnectionClientPtr connection = LinkedConnection();
  if (!connection) return false;
  try {
    connection->WriteData(aData, 0, stmNone);
    return true;
  } catch (...) {
    // A write that fails has lost the link.
    DoError(connection, vrxExceptionText(std::current_exception()));
  }
  return false;
}

bool TvrxWSLoadBalancerClient::WriteRecord(const std::string& aText) { return Send(aText); }

bool TvrxWSLoadBalancerClient::WriteData(const std::string& aGuid, const std::string& aText) {
  TvrxWSLoadBalancerMessage message;
  message.Guid = aGuid;
  message.Text = aText;
  return Send(message.Write());
}

bool TvrxWSLoadBalancerClient::WriteData(const std::string& aGuid, const TvrxBytesStream& aStream, int32_t aSize,
                                         TwsStreaming aStreaming) {
  TvrxWSLoadBalancerBinary message;
  message.Guid = aGuid;
  message.Size = aSize;
  message.Streaming = aStreaming;
  return Send(Wrapped(message, aStream));
}

bool TvrxWSLoadBalancerClient::Broadcast(const std::string& aText, const std::string& aChannel,
                                         const std::string& aProtocol, const std::string& aExclude,
                                         const std::string& aInclude) {
  TvrxWSLoadBalancerMessage message;
  message.Text = aText;
  message.Channel = aChannel;
  message.Protocol = aProtocol;
  message.Exclude = aExclude;
  message.Include = aInclude;
  return Send(message.Write());
}

bool TvrxWSLoadBalancerClient::Broadcast(const TvrxBytesStream& aStream, const std::string& aChannel,
                                         const std::string& aProtocol, const std::string& aExclude,
                                         const std::string& aInclude, int32_t aSize, TwsStreaming aStreaming) {
  if (AnyFilter(aChannel, aProtocol, aExclude, aInclude)) {
    DoError(nullptr, vrxLoadBalancerText(TwsLoadBalancerText::BinaryFilters));
    return false;
  }
  TvrxWSLoadBalancerBinary message;
  message.Size = aSize;
  message.Streaming = aStreaming;
  return Send(Wrapped(message, aStream));
}

// ---- receiving ----

void TvrxWSLoadBalancerClient::DoReadText(const std::string& aText) {
  TvrxWSLoadBalancerMessage message;
  message.Read(aText);
  if (message.Guid.empty()) {
    if (OnBroadCastText)
      OnBroadCastText(message.Text, message.Channel, message.Protocol, message.Exclude, message.Include);
  } else if (OnWriteDataText) {
    OnWriteDataText(message.Guid, message.Text);
  }
}

void TvrxWSLoadBalancerClient::DoReadBinary(const TvrxBytesStream& aData) {
  TvrxBytesStream payload(aData.Bytes());
  TvrxWSLoadBalancerBinary message;
  message.Read(payload);
  if (message.Guid.empty()) {
    if (OnBroadCastBinary)
      OnBroadCastBinary(payload, message.Channel, message.Protocol, message.Exclude, message.Include, message.Size,
                        message.Streaming);
  } else if (OnWriteDataBinary) {
    OnWriteDataBinary(message.Guid, payload);
  }
}

// A message that does not read is dropped and reported; the link stays. It may come
// from another back-end through a balancer that did not check it, and ending the link
// would let that back-end cut every other one off the balancer.
void TvrxWSLoadBalancerClient::DropMessage(const std::string& aReason) {
  DoError(nullptr, vrxLoadBalancerText(TwsLoadBalancerText::MessageDropped) + " " + aReason);
}

void TvrxWSLoadBalancerClient::OnClientMessageEvent(const TvrxWSConnectionPtr& /*Connection*/,
                                                    const std::string& Text) {
  if (IsDestroying()) return;
  try {
    DoReadText(Text);
  } catch (...) {
    DropMessage(vrxExceptionText(std::current_exception()));
  }
}

void TvrxWSLoadBalancerClient::OnClientBinaryEvent(const TvrxWSConnectionPtr& /*Connection*/,
                                                   const TvrxBytesStream& Data) {
  if (IsDestroying()) return;
  try {
    DoReadBinary(Data);
  } catch (...) {
    DropMessage(vrxExceptionText(std::current_exception()));
  }
}

TvrxWSLoadBalancerFragments::TResult TvrxWSLoadBalancerFragments::Add(const TvrxBytesStream& aData,
                                                                      TOpcode aOpCode, bool aMore) {
  if (FDropping) {
    // The rest of a message that was too big.
    FDropping = aMore;
    return frMore;
  }
  if (FWhole) {
    Message.clear();
    OpCode = aOpCode;
    FWhole = false;
  }
  const TBytes& bytes = aData.Bytes();
  if (Message.size() + bytes.size() > kwsDefaultMaxMessageBytes) {
    std::string().swap(Message);
    FWhole = true;
    FDropping = aMore;
    return frTooBig;
  }
  Message.append(bytes.begin(), bytes.end());
  if (aMore) return frMore;
  FWhole = true;
  return frWhole;
}

// The fragments of one message carry its kind (text or binary) and whether more
// follow. When whole messages are delivered as well they are handled there; a wrapper
// read from one fragment alone would cut the message it belongs to.
void TvrxWSLoadBalancerClient::OnClientFragmentedEvent(const TvrxWSConnectionPtr& Connection,
                                                       const TvrxBytesStream& Data, TOpcode OpCode,
                                                       bool Continuation) {
  if (IsDestroying() || Options().FragmentedMessages != frgOnlyFragmented) return;
  switch (FFragments.Add(Data, OpCode, Continuation)) {
    case TvrxWSLoadBalancerFragments::frMore: return;
    case TvrxWSLoadBalancerFragments::frTooBig:
      return DropMessage(vrxLoadBalancerText(TwsLoadBalancerText::MessageTooBig));
    case TvrxWSLoadBalancerFragments::frWhole: break;
  }
  if (FFragments.OpCode == opText)
    OnClientMessageEvent(Connection, FFragments.Message);
  else
    OnClientBinaryEvent(Connection, TvrxBytesStream(TBytes(FFragments.Message.begin(), FFragments.Message.end())));
}

}  // namespace vrx
