// The message broker: several server sub-protocols share one WebSocket connection.
//
// A client negotiates the broker identifier (vrxBrokerProtocol) in the opening
// handshake; every message it then exchanges carries, in an envelope, the name of the
// inner sub-protocol it belongs to. The broker server is registered with a server
// component like any sub-protocol, receives the traffic of broker connections through
// the component's routing, unwraps each envelope and hands the inner message to the
// registered inner protocols whose name matches (Protocol, or Guid + "." + Protocol,
// ASCII letter case ignored), the last registered first.
//
// Text envelope: three decimal digits N, an ID of N characters (UTF-16 code units,
// as a browser counts a string's length), then the payload: "004chathello".
// Binary envelope: ten decimal digits N, an ID of N bytes, then the payload.
// Reading accepts exactly ASCII digits and a length that fits in what follows; any
// other input raises (EConvertError for the digits, TvrxWSException or EReadError for
// the length), and the broker reports "Error reading Broker Message: %s." through
// OnError, which also drops the connection. A length of 0 leaves an empty ID and the
// payload alone: the broker raises its own OnMessage (with the whole received text)
// or OnBinary (with the payload).
//
// Threading: inner protocols may be registered, unregistered or destroyed while
// broker connections deliver. Dispatch reaches each inner protocol only through a use
// of its route (see vrxWebSocket_Routes.h), and unregistering waits until no other
// thread delivers into it; an inner protocol leaves its broker first thing when it is
// destroyed. No lock is held while an inner protocol runs. Each connection keeps one
// text and one binary envelope object for all its messages, used only by the thread
// that delivers that connection's events.
#pragma once

#include "core/base/vrxBase_Streams.h"
#include "core/component/vrxWebSocket_API.h"
#include "core/component/vrxWebSocket_Component.h"
#include "core/component/vrxWebSocket_Routes.h"
#include "platform/rtl/Classes.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vrx {

class TvrxWSProtocol_Server_Base;

class TvrxWSBrokerMessage : public TComponent {
public:
  explicit TvrxWSBrokerMessage(TComponent* aOwner = nullptr) : TComponent(aOwner) {}

  // An ID of 1000 characters or more does not fit the three digits and raises
  // TvrxWSException instead of going out as an envelope the reader would cut wrongly.
  std::string Write() const;
  // A failed read leaves the fields as they were.
  void Read(std::string_view aMessage);

  std::string ConnectionId;
  // The inner protocol's name, as the sender wrote it.
  std::string ID;
  // The inner message.
  std::string Text;
  uint32_t ThreadId = 0;
};

class TvrxWSBrokerBinary : public TComponent {
public:
  explicit TvrxWSBrokerBinary(TComponent* aOwner = nullptr) : TComponent(aOwner) {}

  // Puts the ten digits and the ID in front of the stream's content; position 0.
  void Write(TvrxBytesStream& aStream) const;
  // Takes the ten digits and the ID off, leaving the payload alone at position 0. A
  // failed read leaves the stream and the fields as they were.
  void Read(TvrxBytesStream& aStream);

  std::string ConnectionId;
  std::string ID;
  uint32_t ThreadId = 0;
};

class TvrxWSProtocol_Broker_Server : public TvrxWSProtocol_Server {
public:
  // NotifyEvents neNoSync, Protocol the broker identifier.
  explicit TvrxWSProtocol_Broker_Server(TComponent* aOwner);
  ~TvrxWSProtocol_Broker_Server() override;

  // Sets the inner protocol's Broker to this broker, then its Server to this
  // broker's Server.
  void RegisterProtocol(TvrxWSProtocol_Server_Base* aProtocol);
  // Clears the inner protocol's Broker and Server.
  void UnRegisterProtocol(TvrxWSProtocol_Server_Base* aProtocol);
  // Add to and remove from the inner list; the inner protocol's SetBroker calls them.
  // Removing waits until no other thread delivers into the inner protocol.
  virtual void DoRegisterProtocol(TvrxWSProtocol_Server_Base* aProtocol);
  virtual void DoUnRegisterProtocol(TvrxWSProtocol_Server_Base* aProtocol);
  // A copy of the inner list, in registration order, for the thread that registers
  // them; dispatch walks the routes instead.
  std::vector<TvrxWSProtocol_Server_Base*> InnerProtocols() const;

  // The connection's envelope objects, created on first use and kept in the
  // connection's protocol data; null without a connection.
  virtual TvrxWSBrokerMessage* GetBrokerMessage(const TvrxWSConnectionPtr& Connection);
  virtual TvrxWSBrokerBinary* GetBrokerBinary(const TvrxWSConnectionPtr& Connection);

  // The ID names the protocol: it equals its Protocol or Guid + "." + Protocol,
  // ASCII letter case ignored.
  static bool IsBrokerMatch(const std::string& aID, const TvrxWSProtocol& aProtocol);

  // Every inner protocol (last to first) gets DoBrokerConnect, then OnConnect.
  void DoEventConnect(const TvrxWSConnectionPtr& Connection) override;
  // DoBrokerBeforeDisconnect on every inner protocol, OnDisconnect, then
  // DoBrokerDisconnect on every inner protocol (last to first each time).
  void DoEventDisconnect(const TvrxWSConnectionPtr& Connection, int32_t Code) override;
  // Unwraps the envelope for the matching inner protocols, or raises OnMessage with
  // the whole text when the envelope names none; an empty text does nothing.
  void DoEventMessage(const TvrxWSConnectionPtr& Connection, const std::string& Text) override;
  void DoEventBinary(const TvrxWSConnectionPtr& Connection, const TvrxBytesStream& Data) override;
  void DoEventFragmented(const TvrxWSConnectionPtr& Connection, const TvrxBytesStream& Data, TOpcode OpCode,
                         bool Continuation) override;

protected:
  void Notification(TComponent* aComponent, TOperation aOperation) override;

private:
  struct TInnerRoutes {
    enum : unsigned { kInner = 1 };
    std::vector<TvrxWSRoutePtr<TvrxWSProtocol_Server_Base>> Protocols;
    unsigned Kinds() const { return Protocols.empty() ? 0u : kInner; }
  };
  using TInnerTable = TvrxWSRouteTable<TInnerRoutes>;

  // Removes the routes of aObject (compared only: it may be half destroyed) and waits
  // until no other thread delivers into it.
  void RemoveInner(const TComponent* aObject);
  // The current inner routes; null when none is registered.
  TInnerTable::TRoutesPtr InnerRoutes() const;
  // Runs aVisit on each inner protocol of aRoutes, the last registered first; none
  // can go away while aVisit runs on it.
  template <class Fn>
  void ForEachInner(const TInnerTable::TRoutesPtr& aRoutes, Fn&& aVisit) const;
  // Runs aDispatch; reports what it raises as a broker read error of the connection.
  template <class Fn>
  void Guarded(const TvrxWSConnectionPtr& Connection, Fn&& aDispatch);
  // Runs aDeliver on each inner protocol the ID names, the last registered first.
  template <class Fn>
  void ForEachMatch(const std::string& aID, Fn&& aDeliver) const;
  // Unwraps a binary envelope and hands the payload to the inner protocols it
  // names (aDeliver), or to the broker's own event (aOwn) when it names none.
  template <class FnInner, class FnOwn>
  void DispatchBinary(const TvrxWSConnectionPtr& Connection, const TvrxBytesStream& Data, FnInner&& aDeliver,
                      FnOwn&& aOwn);

  TInnerTable FInner;
  const std::string FMessageKey;
  const std::string FBinaryKey;
};

}  // namespace vrx
