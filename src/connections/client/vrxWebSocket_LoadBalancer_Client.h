// The link a back-end WebSocket server keeps open to its load balancer
// (TvrxWSLoadBalancerClient): a WebSocket client on the path "/vrx@load_balancer_client"
// that wraps the server's writes and broadcasts for the balancer, which relays them
// to every back-end, and unwraps what the balancer relays from the others into four
// events.
//
// Sending: each call wraps its own copy of the data (the caller's text and stream are
// left as they are) and reports whether the wrapped message went to the balancer.
// When it could not (no open link, a failed write, filters a binary wrapper cannot
// carry) the reason goes to OnError with no connection, and the link stays as it is.
// A binary wrapper carries only the guid of its target: a binary broadcast with a
// channel, sub-protocol, exclude or include filter would reach every client of every
// back-end, so it is refused instead. A send returns once its wrapper is written to
// the link: while the balancer holds the link back (its relay waits for a back-end
// that falls behind), the sends wait, each for at most the link's WriteTimeOut
// without progress, which drops the link.
//
// Receiving: a text message is read as a text wrapper, a binary message as a binary
// wrapper; an empty guid is a broadcast (OnBroadCastText, OnBroadCastBinary), any
// other guid a write to that client (OnWriteDataText, OnWriteDataBinary). The link's
// own OnMessage and OnBinary are not raised. Fragments (when Options.FragmentedMessages
// delivers them without the whole message) are gathered until their message is
// whole and handled as that message. A message that is no readable wrapper (or one
// too big) is dropped and reported through OnError, without a connection; the link
// stays: whatever one faulty back-end got through the balancer must not cut the
// others off it.
//
// Authentication: a non-empty Secret goes out as "Authorization: Bearer <secret>" in
// the opening handshake (traffic logs mask its value).
//
// Threading: the sends may be called from any thread (each works on its own wrapper;
// the connection serialises the frames). Incoming messages and the four events run
// on the link's read thread (NotifyEvents is neNoSync). That thread must never wait
// for the balancer, whose relay may be waiting for it to read: a handler that writes
// to the link from there (the back-end server's announcement) wraps its writes in
// WriteWithoutWaiting on the link's connection, and what it does with a relayed
// message only queues.
#pragma once

#include "connections/client/vrxWebSocket_Client.h"
#include "connections/common/vrxWebSocket_LoadBalancer_Messages.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vrx {

using TOnWriteDataText = std::function<void(const std::string& aGuid, const std::string& aText)>;
using TOnBroadCastText =
    std::function<void(const std::string& aText, const std::string& aChannel, const std::string& aProtocol,
                       const std::string& aExclude, const std::string& aInclude)>;
using TOnBroadCastBinary = std::function<void(
    const TvrxBytesStream& aStream, const std::string& aChannel, const std::string& aProtocol,
    const std::string& aExclude, const std::string& aInclude, int32_t aSize, TwsStreaming aStreaming)>;
using TOnWriteDataBinary = std::function<void(const std::string& aGuid, const TvrxBytesStream& aStream)>;

// Why a wrapped message did not go to the balancer.
enum class TwsLoadBalancerText : uint8_t {
  LinkDown,          // no open link to the balancer
  BinaryFilters,     // a binary broadcast with filters the wrapper cannot carry
  BackEndRefused,    // the balancer refused a back-end link that did not authenticate
  MessageTooBig,     // fragments of one message beyond the message size limit
  MessageDropped,    // a message that is no readable wrapper (the reason follows)
};
std::string vrxLoadBalancerText(TwsLoadBalancerText aText);

// Gathers the fragments of one relayed message (the reading thread's own state).
class TvrxWSLoadBalancerFragments {
public:
  enum TResult { frMore, frWhole, frTooBig };
  // aOpCode: the message's kind, carried by each of its fragments; aMore: fragments
  // follow. frWhole: Message and OpCode hold the message until the next Add. frTooBig:
  // the message passed the message size limit and is dropped, with the fragments of
  // it still to come.
  TResult Add(const TvrxBytesStream& aData, TOpcode aOpCode, bool aMore);

  std::string Message;
  TOpcode OpCode = opNone;

private:
  bool FWhole = true;
  bool FDropping = false;
};

class TvrxWSLoadBalancerClient : public TvrxWSClient {
public:
  explicit TvrxWSLoadBalancerClient(TComponent* aOwner);

  // The client's own writers send unwrapped text and binary messages on the link.
  using TvrxWSClient::WriteData;
  // Each returns true when the wrapped message went to the balancer.
  bool WriteData(const std::string& aGuid, const std::string& aText);
  bool WriteData(const std::string& aGuid, const TvrxBytesStream& aStream, int32_t aSize, TwsStreaming aStreaming);
  bool Broadcast(const std::string& aText, const std::string& aChannel, const std::string& aProtocol,
                 const std::string& aExclude, const std::string& aInclude);
  bool Broadcast(const TvrxBytesStream& aStream, const std::string& aChannel, const std::string& aProtocol,
                 const std::string& aExclude, const std::string& aInclude, int32_t aSize, TwsStreaming aStreaming);
  // A record or the ready text as it stands, unwrapped.
  bool WriteRecord(const std::string& aText);

  // The link is open (its handshake completed).
  bool IsLinked() const;

  // Shown to the balancer in the opening handshake; set before activation.
  std::string Secret;

  TOnWriteDataText OnWriteDataText;
  TOnBroadCastText OnBroadCastText;
  TOnBroadCastBinary OnBroadCastBinary;
  TOnWriteDataBinary OnWriteDataBinary;

protected:
  void DoActivate() override;
  void OnClientMessageEvent(const TvrxWSConnectionPtr& Connection, const std::string& Text) override;
  void OnClientBinaryEvent(const TvrxWSConnectionPtr& Connection, const TvrxBytesStream& Data) override;
  void OnClientFragmentedEvent(const TvrxWSConnectionPtr& Connection, const TvrxBytesStream& Data, TOpcode OpCode,
                               bool Continuation) override;

private:
  void DoReadText(const std::string& aText);
  void DoReadBinary(const TvrxBytesStream& aData);
  // Reports a received message that is dropped (OnError, no connection).
  void DropMessage(const std::string& aReason);
  // The open connection, or empty after reporting LinkDown.
  TvrxWSConnectionClientPtr LinkedConnection();
  template <class TData>
  bool Send(const TData& aData);

  TvrxWSLoadBalancerFragments FFragments;
};

}  // namespace vrx
