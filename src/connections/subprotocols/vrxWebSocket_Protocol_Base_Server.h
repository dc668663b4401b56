// What server sub-protocols need beyond the plain server sub-protocol: sending to
// all or some of the server's connections, sending to one, doing so through the
// broker when the protocol is attached to one; channel subscriptions with their
// events; and acknowledged messages. Three bases build on each other:
// TvrxWSProtocol_Server_Base (broker link, broadcast and writes),
// TvrxWSProtocol_Subscription_Server_Base (subscriptions) and
// TvrxWSProtocol_Acknowledgment_Server_Base (acknowledgments). Concrete JSON
// sub-protocols derive from them.
//
// Sending server: the broker's Server when a broker is set, else the protocol's own.
// Through a broker, what goes to a broker connection is wrapped in a text envelope
// (or binary envelope) whose ID is Guid + "." + Protocol.
//
// Channels: a protocol's channel "news" lives on the connection as Guid + "_news"
// (ChannelName), under a broker as Guid + "." + Protocol + "_news", so two protocols on
// one server or one broker never share a channel; a name that starts with "_" is taken
// as it is, for the server's own sends. Subscribe, broadcasts, filters and the clean-up
// on disconnect all use that one naming. Subscribe and UnSubscribe take client names
// only: a name that starts with "_" (an internal name) is refused, so the name
// OnBeforeSubscription accepts is always the one the channel is made from.
//
// Threading: registration (Server, Broker) belongs to the main thread before traffic
// starts; an object may still be destroyed during traffic: it leaves its broker first
// thing, and that waits for the broker's deliveries into it. Broadcasts, writes and subscriptions may run on any thread: targets are
// collected under the server's connection-list lock and written after it is released;
// subscription records live in a registry with its own lock, and no event handler
// runs while a list lock is held.
#pragma once

#include "connections/common/vrxWebSocket_HTTPResponse.h"
#include "connections/subprotocols/vrxWebSocket_Protocol_Base_Message.h"
#include "connections/subprotocols/vrxWebSocket_Protocol_Broker.h"
#include "core/base/vrxWebSocket_Classes_Registries.h"
#include "core/component/vrxWebSocket_Component_Roles.h"
#include "platform/rtl/Persistent.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vrx {

class TvrxWSProtocol_Server_Base : public TvrxWSProtocol_Server {
public:
  using TvrxWSProtocol_Server::TvrxWSProtocol_Server;

  TvrxWSProtocol_Broker_Server* Broker() const { return FBroker; }
  // Registers with the new broker (unregistering from the old one, which waits for
  // its deliveries into this object, before the link changes) and links both for free
  // notification; while loading or designing only the reference is stored.
  virtual void SetBroker(TvrxWSProtocol_Broker_Server* aBroker);
  void Loaded() override;
  // The server used for sending: the broker's when a broker is set, else our own.
  TvrxWSComponent_Server* SendServer() const;
  // The name a channel (or each channel of a comma list) has on the connections:
  // Guid + "_" + channel (under a broker Guid + "." + Protocol + "_" + channel),
  // unless the channel starts with "_"; "" stays "".
  std::string ChannelName(const std::string& aChannel) const;

  // The connection is open (Enabled), not excluded, included (when an include list
  // is given), speaks this protocol (or the broker's, with a broker) and is subscribed
  // to the channel (always, for an empty channel).
  virtual bool DoFilterConnection(const TvrxWSConnectionPtr& Connection, const std::string& aChannel,
                                  const TvrxStringList& aExclude, const TvrxStringList& aInclude);
  // Appends the sending server's connections that pass DoFilterConnection; aExclude
  // and aInclude are comma lists of connection Guids.
  virtual void DoGetConnections(const std::string& aChannel, const std::string& aExclude,
                                const std::string& aInclude, std::vector<TvrxWSConnectionPtr>& aList);
  // Through the sending server (nothing without one), to the connections of this
  // protocol: with a broker an envelope to the broker's connections, else to those
  // that agreed on Guid + "." + Protocol (with a Guid) or Protocol.
  virtual void Broadcast(const std::string& aText, const std::string& aChannel = std::string(),
                         const std::string& aExclude = std::string(), const std::string& aInclude = std::string());
  virtual void Broadcast(const TvrxBytesStream& aStream, const std::string& aChannel, const std::string& aExclude,
                         const std::string& aInclude, int32_t aSize = 0, TwsStreaming aStreaming = stmNone);
  // To the connection with that Guid: false without a sending server or when the
  // server reports it could not send.
  virtual bool WriteData(const std::string& aGuid, const std::string& aText);
  virtual bool WriteData(const std::string& aGuid, const TvrxBytesStream& aStream, int32_t aSize,
                         TwsStreaming aStreaming);
  // To this connection: wrapped when a broker is set and the connection agreed on
  // the broker; false without a connection.
  virtual bool WriteData(const TvrxWSConnectionPtr& Connection, const std::string& aText);
  virtual void WriteData(const TvrxWSConnectionPtr& Connection, const TvrxBytesStream& aStream);

protected:
  void BeforeDestroy() override;
  void Notification(TComponent* aComponent, TOperation aOperation) override;
  // The envelope ID of this protocol.
  std::string BrokerID() const { return Guid + "." + Protocol; }
  bool IsBrokerConnection(const TvrxWSConnectionPtr& Connection) const;
  // The stream with the binary envelope in front of its content.
  TvrxBytesStream WrapBinary(const TvrxBytesStream& aStream) const;

private:
  TvrxWSProtocol_Broker_Server* FBroker = nullptr;
};

using TvrxWSBeforeSubscriptionEvent =
    std::function<void(const TvrxWSConnectionPtr& Connection, const std::string& Subscription, bool& Accept)>;

class TvrxWSProtocol_Subscription_Server_Base : public TvrxWSProtocol_Server_Base {
public:
  // NotifyEvents neNoSync.
  explicit TvrxWSProtocol_Subscription_Server_Base(TComponent* aOwner);
  ~TvrxWSProtocol_Subscription_Server_Base() override;

  TvrxWSSubscriptionEvent OnSubscription;
  TvrxWSSubscriptionEvent OnUnSubscription;
  // Accept comes in true; false refuses the subscription.
  TvrxWSBeforeSubscriptionEvent OnBeforeSubscription;
  // Channel requests are wildcard masks over the known channels.
  bool UseMatchesMask = false;
  // One record per connection and channel (Queue = channel, ID = connection Guid).
  TvrxQueueListChannels& Subscriptions();

  // A name Subscribe takes: not empty, no comma, not starting with "_".
  static bool IsClientChannelName(const std::string& aName);
  // Resolves the request (DoGetSubscriptions) and, for each client channel name it
  // gives, asks DoEventBeforeSubscription; an accepted channel is subscribed on the
  // connection (ChannelName) and its subscription delivered by NotifyEvents.
  void Subscribe(const TvrxWSConnectionPtr& Connection, const std::string& aRequest);
  // Resolves the request the same way; each channel the connection is subscribed to
  // is left and its unsubscription delivered.
  void UnSubscribe(const TvrxWSConnectionPtr& Connection, const std::string& aRequest);

  virtual void DoEventBeforeSubscription(const TvrxWSConnectionPtr& Connection, const std::string& aSubscription,
                                         bool& Accept);
  // DoAddSubscription, then OnSubscription.
  virtual void DoEventSubscription(const TvrxWSConnectionPtr& Connection, const std::string& aSubscription);
  // DoRemoveSubscription, then OnUnSubscription.
  virtual void DoEventUnSubscription(const TvrxWSConnectionPtr& Connection, const std::string& aSubscription);
  // At once (neNoSync) or on the main thread; a batch waiting for the main thread is
  // raised newest first.
  virtual void DoNotifySubscription(const TvrxWSConnectionPtr& Connection, const std::string& aSubscription);
  virtual void DoNotifyUnSubscription(const TvrxWSConnectionPtr& Connection, const std::string& aSubscription);
  virtual void DoAddSubscription(const std::string& aSubscription, const TvrxWSConnectionPtr& Connection);
  virtual void DoRemoveSubscription(const std::string& aSubscription, const TvrxWSConnectionPtr& Connection);
  // For every channel of the connection: OnUnSubscription, the connection leaves the
  // channel, the record goes.
  virtual void DoRemoveSubscriptions(const TvrxWSConnectionPtr& Connection);
  // With UseMatchesMask, the known channels the request matches as a mask; when
  // none, the request's comma-separated names as they are.
  virtual void DoGetSubscriptions(const std::string& aRequest, TvrxStringList& aList);

  // The connection's channels are left before its disconnect is raised.
  void DoEventDisconnect(const TvrxWSConnectionPtr& Connection, int32_t Code) override;
  // The same for a connection of the broker, before the broker raises its disconnect.
  void DoBrokerBeforeDisconnect(const TvrxWSConnectionPtr& Connection) override;

protected:
  void BeforeDestroy() override;

private:
  // Raises the records of aList, the newest first; main thread.
  void RunPending(TvrxWSObjectList& aList, bool& aDraining, bool aSubscription);

  TvrxWSObjectList FPendingSubscriptions, FPendingUnSubscriptions;
  bool FDeliveringSubscriptions = false, FDeliveringUnSubscriptions = false;  // main thread
  std::mutex FSubscriptionsCreate;
  std::unique_ptr<TvrxQueueListChannels> FSubscriptions;
};

// Intervals in seconds.
class TvrxWSAckServer_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSAckServer_Options)
  void Assign(const TPersistent& aSource) override;

  bool Enabled = false;
  int32_t Interval = 300;
  int32_t Timeout = 240;
};

class TvrxWSProtocol_Acknowledgment_Server_Base : public TvrxWSProtocol_Server_Base {
public:
  using TvrxWSProtocol_Server_Base::TvrxWSProtocol_Server_Base;
  ~TvrxWSProtocol_Acknowledgment_Server_Base() override;

  TvrxWSAckServer_Options& Acknowledgment() { return FAcknowledgment; }
  // Copies the options; applied at once when the protocol is attached to a server.
  void SetAcknowledgment(const TvrxWSAckServer_Options& aValue);
  // The messages awaiting acknowledgment, created on first use with its events bound
  // to OnAckMessageEvent and OnAckExceptionEvent.
  TvrxWSAckMessageList& AckMessages();

  // The acknowledgment timer starts (when Acknowledgment.Enabled) once the protocol
  // is attached to a server, whether by loading or in code.
  void Loaded() override;
  void SetServer(TvrxWSComponent_Server* aServer) override;
  // A disconnected connection's messages are dropped: they can never be resent.
  void DoNotifyDisconnect(const TvrxWSConnectionPtr& Connection) override;
  void DoBrokerDisconnect(const TvrxWSConnectionPtr& Connection) override;

  // Reports E without a connection.
  virtual void OnAckExceptionEvent(TvrxTimer* Sender, const Exception& E);
  // Resend Text on Connection; runs on the acknowledgment timer's thread, with no
  // list lock held.
  virtual void OnAckMessageEvent(const TvrxWSConnectionPtr& Connection, const std::string& Text) = 0;

protected:
  void BeforeDestroy() override;
  // Takes Interval and Timeout from Acknowledgment and starts the list when enabled,
  // stops it otherwise.
  void ApplyAcknowledgment();

private:
  TvrxWSAckServer_Options FAcknowledgment;
  std::mutex FAckCreate;
  std::unique_ptr<TvrxWSAckMessageList> FAckMessages;
};

// ---- built-in documents ----
// The browser script library, its Flash and Server-Sent Events fallback scripts and
// the HTML test page, each the text of its embedded resource. The page holds the
// placeholders "{%ssl%}", "{%host%}" and "{%port%}", which the server's document
// writer fills in; the scripts hold none.

class TvrxWSProtocol_JS_Base : public TvrxWSHTTPResponse_Base {
public:
  std::string GetContent() override;
  static std::string GetFileName() { return "vrxWebSockets.js"; }
};

class TvrxWSProtocol_JS_Flash : public TvrxWSHTTPResponse_Base {
public:
  std::string GetContent() override;
  static std::string GetFileName() { return "vrxWebSocketsFlash.js"; }
};

class TvrxWSProtocol_JS_EventSource : public TvrxWSHTTPResponse_Base {
public:
  std::string GetContent() override;
  static std::string GetFileName() { return "vrxWebSocketsEventSource.js"; }
};

class TvrxWSProtocol_HTML_Base : public TvrxWSHTTPResponse_Base {
public:
  std::string GetContent() override;
  static std::string GetFileName() { return "vrxWebSockets.html"; }
};

// Registers the four documents in the order above, once; it runs at start-up, and
// every server that writes documents calls it as well, so the registration cannot be
// left out when a program links this module only for the servers.
void vrxRegisterBuiltInDocuments();

}  // namespace vrx
