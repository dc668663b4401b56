#include "connections/subprotocols/vrxWebSocket_Protocol_Base_Server.h"

#include "core/base/vrxWebSocket_Helpers.h"
#include "core/base/vrxWebSocket_Resources.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace vrx {

namespace {

// The strict comma list of a text; none for an empty text.
TvrxStringList GuidList(const std::string& aText) {
  return aText.empty() ? TvrxStringList() : vrxSplitDelimited(aText);
}

bool Holds(const TvrxStringList& aList, const std::string& aItem) {
  return std::find(aList.begin(), aList.end(), aItem) != aList.end();
}

}  // namespace

// ---- Server base: broker link ----

void TvrxWSProtocol_Server_Base::SetBroker(TvrxWSProtocol_Broker_Server* aBroker) {
  if (FBroker == aBroker) return;
  TvrxWSProtocol_Broker_Server* old = FBroker;
  if (old) RemoveFreeNotification(old);
  const bool live = !IsLoading() && !IsDesigning();
  // Out of the old broker before the link changes: the broker's deliveries into this
  // object, whose handlers answer through the link, have ended when it returns. A
  // broker being destroyed has already let go of its inner protocols.
  if (live && old && !old->HasState(csDestroying)) old->DoUnRegisterProtocol(this);
  FBroker = aBroker;
  if (live && aBroker) aBroker->DoRegisterProtocol(this);
  if (FBroker) FreeNotification(FBroker);
}

void TvrxWSProtocol_Server_Base::Loaded() {
  TvrxWSProtocol_Server::Loaded();
  if (FBroker) FBroker->DoRegisterProtocol(this);
}

void TvrxWSProtocol_Server_Base::BeforeDestroy() {
  SetBroker(nullptr);
  TvrxWSProtocol_Server::BeforeDestroy();
}

void TvrxWSProtocol_Server_Base::Notification(TComponent* aComponent, TOperation aOperation) {
  TvrxWSProtocol_Server::Notification(aComponent, aOperation);
  if (aOperation == TOperation::opRemove && aComponent == FBroker) FBroker = nullptr;
}

TvrxWSComponent_Server* TvrxWSProtocol_Server_Base::SendServer() const {
  return FBroker ? FBroker->Server() : Server();
}

bool TvrxWSProtocol_Server_Base::IsBrokerConnection(const TvrxWSConnectionPtr& Connection) const {
  return FBroker && Connection && SameText(Connection->Protocol, vrxBrokerProtocol);
}

// Every channel of a list gets the prefix: prefixing only the text's start would send
// a broadcast to "a,b" to this protocol's "a" and to anyone's "b".
// Under a broker every protocol's connections speak the broker's protocol, so the
// protocol filter no longer keeps them apart: the prefix then names the protocol too,
// and two protocols of one broker never share a channel, Guid or not.
std::string TvrxWSProtocol_Server_Base::ChannelName(const std::string& aChannel) const {
  if (aChannel.empty()) return aChannel;
  const std::string prefix = (FBroker ? BrokerID() : Guid) + "_";
  std::string result;
  for (const std::string& channel : vrxSplitDelimited(aChannel)) {
    if (!result.empty()) result += ',';
    result += channel.empty() || channel.front() == '_' ? channel : prefix + channel;
  }
  return result;
}

// ---- Server base: targets ----

bool TvrxWSProtocol_Server_Base::DoFilterConnection(const TvrxWSConnectionPtr& Connection,
                                                    const std::string& aChannel, const TvrxStringList& aExclude,
                                                    const TvrxStringList& aInclude) {
  if (!Connection || !Connection->Enabled()) return false;
  const std::string guid = Connection->Guid();
  if (!aExclude.empty() && Holds(aExclude, guid)) return false;
  if (!aInclude.empty() && !Holds(aInclude, guid)) return false;
  const std::string& protocol = FBroker ? std::string(vrxBrokerProtocol) : Protocol;
  if (!SameText(Connection->Protocol, protocol)) return false;
  return Connection->Subscribed(ChannelName(aChannel));
}

void TvrxWSProtocol_Server_Base::DoGetConnections(const std::string& aChannel, const std::string& aExclude,
                                                  const std::string& aInclude,
                                                  std::vector<TvrxWSConnectionPtr>& aList) {
  TvrxWSComponent_Server* server = SendServer();
  if (!server) return;
  const TvrxStringList exclude = GuidList(aExclude), include = GuidList(aInclude);
  // Only picked under the lock: whatever the caller does with them happens after.
  std::vector<TvrxWSConnectionPtr>& connections = server->LockList();
  try {
    for (const TvrxWSConnectionPtr& c : connections)
      if (DoFilterConnection(c, aChannel, exclude, include)) aList.push_back(c);
  } catch (...) {
    server->UnLockList();
    throw;
  }
  server->UnLockList();
}

// ---- Server base: sending ----

TvrxBytesStream TvrxWSProtocol_Server_Base::WrapBinary(const TvrxBytesStream& aStream) const {
  TvrxBytesStream wrapped(aStream.Bytes());
  TvrxWSBrokerBinary envelope;
  envelope.ID = BrokerID();
  envelope.Write(wrapped);
  return wrapped;
}

void TvrxWSProtocol_Server_Base::Broadcast(const std::string& aText, const std::string& aChannel,
                                           const std::string& aExclude, const std::string& aInclude) {
  TvrxWSComponent_Server* server = SendServer();
  if (!server) return;
  const std::string channel = ChannelName(aChannel);
  const TvrxStringList exclude = GuidList(aExclude), include = GuidList(aInclude);
  if (FBroker) {
    TvrxWSBrokerMessage envelope;
    envelope.ID = BrokerID();
    envelope.Text = aText;
    server->Broadcast(envelope.Write(), channel, vrxBrokerProtocol, exclude, include);
  } else {
    server->Broadcast(aText, channel, Guid.empty() ? Protocol : BrokerID(), exclude, include);
  }
}

void TvrxWSProtocol_Server_Base::Broadcast(const TvrxBytesStream& aStream, const std::string& aChannel,
                                           const std::string& aExclude, const std::string& aInclude,
                                           int32_t aSize, TwsStreaming aStreaming) {
  TvrxWSComponent_Server* server = SendServer();
  if (!server) return;
  const std::string channel = ChannelName(aChannel);
  const TvrxStringList exclude = GuidList(aExclude), include = GuidList(aInclude);
  if (FBroker)
    server->Broadcast(WrapBinary(aStream), channel, vrxBrokerProtocol, exclude, include, aSize, aStreaming);
  else
    server->Broadcast(aStream, channel, Guid.empty() ? Protocol : BrokerID(), exclude, include, aSize,
                      aStreaming);
}

bool TvrxWSProtocol_Server_Base::WriteData(const std::string& aGuid, const std::string& aText) {
  TvrxWSComponent_Server* server = SendServer();
  if (!server) return false;
  if (!FBroker) return server->WriteData(aGuid, aText);
  TvrxWSBrokerMessage envelope;
  envelope.ID = BrokerID();
  envelope.Text = aText;
  if (server->Optimizations().Connections.GetEnabled()) {
    if (TvrxWSConnectionPtr c = server->Connections().GetConnection(aGuid)) {
      c->WriteData(IsBrokerConnection(c) ? envelope.Write() : aText);
      return true;
    }
  }
  return server->WriteData(aGuid, envelope.Write());
}

bool TvrxWSProtocol_Server_Base::WriteData(const std::string& aGuid, const TvrxBytesStream& aStream, int32_t aSize,
                                           TwsStreaming aStreaming) {
  TvrxWSComponent_Server* server = SendServer();
  if (!server) return false;
  if (!FBroker) return server->WriteData(aGuid, aStream, aSize, aStreaming);
  if (server->Optimizations().Connections.GetEnabled()) {
    if (TvrxWSConnectionPtr c = server->Connections().GetConnection(aGuid)) {
      c->WriteData(IsBrokerConnection(c) ? WrapBinary(aStream) : aStream, aSize, aStreaming);
      return true;
    }
  }
  return server->WriteData(aGuid, WrapBinary(aStream), aSize, aStreaming);
}

bool TvrxWSProtocol_Server_Base::WriteData(const TvrxWSConnectionPtr& Connection, const std::string& aText) {
  if (!Connection) return false;
  if (!IsBrokerConnection(Connection)) {
    Connection->WriteData(aText);
    return true;
  }
  TvrxWSBrokerMessage envelope;
  envelope.ID = BrokerID();
  envelope.Text = aText;
  Connection->WriteData(envelope.Write());
  return true;
}

void TvrxWSProtocol_Server_Base::WriteData(const TvrxWSConnectionPtr& Connection, const TvrxBytesStream& aStream) {
  if (!Connection) return;
  Connection->WriteData(IsBrokerConnection(Connection) ? WrapBinary(aStream) : aStream);
}

// ---- Subscriptions ----

TvrxWSProtocol_Subscription_Server_Base::TvrxWSProtocol_Subscription_Server_Base(TComponent* aOwner)
    : TvrxWSProtocol_Server_Base(aOwner) {
  SetNotifyEvents(neNoSync);
}

TvrxWSProtocol_Subscription_Server_Base::~TvrxWSProtocol_Subscription_Server_Base() = default;

void TvrxWSProtocol_Subscription_Server_Base::BeforeDestroy() {
  TvrxWSProtocol_Server_Base::BeforeDestroy();
  FPendingSubscriptions.DeleteAll(false);
  FPendingUnSubscriptions.DeleteAll(false);
}

TvrxQueueListChannels& TvrxWSProtocol_Subscription_Server_Base::Subscriptions() {
  std::lock_guard lock(FSubscriptionsCreate);
  if (!FSubscriptions) FSubscriptions = std::make_unique<TvrxQueueListChannels>();
  return *FSubscriptions;
}

// A name a client may subscribe to: the one channel ChannelName gives it is this
// protocol's prefix and that very name. A name that starts with "_" is a channel's
// internal name, taken unprefixed (with an empty Guid "_admin" is where "admin"
// lives): the check would see a name other than the channel it lets the client into.
bool TvrxWSProtocol_Subscription_Server_Base::IsClientChannelName(const std::string& aName) {
  return !aName.empty() && aName.front() != '_' && aName.find(',') == std::string::npos;
}

// Each name the request resolves to is checked on its own: a mask must not let a
// handler that refuses one channel subscribe the connection to it anyway.
void TvrxWSProtocol_Subscription_Server_Base::Subscribe(const TvrxWSConnectionPtr& Connection,
                                                        const std::string& aRequest) {
  if (!Connection || aRequest.empty()) return;
  TvrxStringList names;
  DoGetSubscriptions(aRequest, names);
  for (const std::string& name : names) {
    // internal channel name refused
    if (!IsClientChannelName(name)) continue;
    bool accept = true;
    DoEventBeforeSubscription(Connection, name, accept);
    if (!accept) continue;
    const std::string channel = ChannelName(name);
    if (Connection->Subscribed(channel)) continue;
    Connection->DoSubscribe(channel);
    DoNotifySubscription(Connection, name);
  }
}

void TvrxWSProtocol_Subscription_Server_Base::UnSubscribe(const TvrxWSConnectionPtr& Connection,
                                                          const std::string& aRequest) {
  if (!Connection || aRequest.empty()) return;
  TvrxStringList names;
  DoGetSubscriptions(aRequest, names);
  for (const std::string& name : names) {
    if (!IsClientChannelName(name)) continue;
    const std::string channel = ChannelName(name);
    if (!Connection->Subscribed(channel)) continue;
    Connection->DoUnSubscribe(channel);
    DoNotifyUnSubscription(Connection, name);
  }
}

void TvrxWSProtocol_Subscription_Server_Base::DoEventBeforeSubscription(const TvrxWSConnectionPtr& Connection,
                                                                        const std::string& aSubscription,
                                                                        bool& Accept) {
  if (OnBeforeSubscription) OnBeforeSubscription(Connection, aSubscription, Accept);
}

void TvrxWSProtocol_Subscription_Server_Base::DoEventSubscription(const TvrxWSConnectionPtr& Connection,
                                                                  const std::string& aSubscription) {
  DoAddSubscription(aSubscription, Connection);
  if (OnSubscription) OnSubscription(Connection, aSubscription);
}

void TvrxWSProtocol_Subscription_Server_Base::DoEventUnSubscription(const TvrxWSConnectionPtr& Connection,
                                                                    const std::string& aSubscription) {
  DoRemoveSubscription(aSubscription, Connection);
  if (OnUnSubscription) OnUnSubscription(Connection, aSubscription);
}

void TvrxWSProtocol_Subscription_Server_Base::RunPending(TvrxWSObjectList& aList, bool& aDraining,
                                                         bool aSubscription) {
  if (aDraining || IsGoingAway()) return;
  aDraining = true;
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } reset{aDraining};
  for (;;) {
    TvrxWSObjectList::RecordPtr r;
    {
      TvrxLockedList<TvrxWSObjectList::RecordPtr> list(aList);
      if (list->empty()) return;
      r = std::move(list->back());
      list->pop_back();
    }
    if (aSubscription)
      DoEventSubscription(r->Connection, r->Text);
    else
      DoEventUnSubscription(r->Connection, r->Text);
  }
}

void TvrxWSProtocol_Subscription_Server_Base::DoNotifySubscription(const TvrxWSConnectionPtr& Connection,
                                                                   const std::string& aSubscription) {
  if (!Connection || IsGoingAway()) return;
  if (NotifyEvents() == neNoSync) return DoEventSubscription(Connection, aSubscription);
  FPendingSubscriptions.AddNotifyObject(Connection, aSubscription);
  HandOverToMainThread(NotifyEvents() == neSynchronous,
                       [this] { RunPending(FPendingSubscriptions, FDeliveringSubscriptions, true); });
}

void TvrxWSProtocol_Subscription_Server_Base::DoNotifyUnSubscription(const TvrxWSConnectionPtr& Connection,
                                                                     const std::string& aSubscription) {
  if (!Connection) return;
  if (NotifyEvents() == neNoSync) return DoEventUnSubscription(Connection, aSubscription);
  FPendingUnSubscriptions.AddNotifyObject(Connection, aSubscription);
  HandOverToMainThread(NotifyEvents() == neSynchronous,
                       [this] { RunPending(FPendingUnSubscriptions, FDeliveringUnSubscriptions, false); });
}

void TvrxWSProtocol_Subscription_Server_Base::DoAddSubscription(const std::string& aSubscription,
                                                                const TvrxWSConnectionPtr& Connection) {
  if (!Connection) return;
  Subscriptions().Subscribe(aSubscription, Connection);
}

void TvrxWSProtocol_Subscription_Server_Base::DoRemoveSubscription(const std::string& aSubscription,
                                                                   const TvrxWSConnectionPtr& Connection) {
  if (!Connection) return;
  Subscriptions().DeleteItem(aSubscription, Connection->Guid());
}

// The connection leaves the channels under the names Subscribe gave them.
void TvrxWSProtocol_Subscription_Server_Base::DoRemoveSubscriptions(const TvrxWSConnectionPtr& Connection) {
  if (!Connection) return;
  std::vector<std::shared_ptr<TvrxQueueItemChannel>> records;
  Subscriptions().GetChannels(Connection->Guid(), records);
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    const std::string channel = (*it)->Queue;
    if (OnUnSubscription) OnUnSubscription(Connection, channel);
    Connection->DoUnSubscribe(ChannelName(channel));
    DoRemoveSubscription(channel, Connection);
  }
}

void TvrxWSProtocol_Subscription_Server_Base::DoGetSubscriptions(const std::string& aRequest,
                                                                 TvrxStringList& aList) {
  if (UseMatchesMask) {
    TvrxStringList known;
    {
      TvrxLockedList<std::shared_ptr<TvrxQueueNameBase>> queues(Subscriptions());
      for (auto it = queues->rbegin(); it != queues->rend(); ++it) known.push_back((*it)->QueueName());
    }
    for (const std::string& name : known)
      if (vrxMatchesMask(name, aRequest) && !Holds(aList, name)) aList.push_back(name);
  }
  if (!aList.empty()) return;
  if (aRequest.find(',') == std::string::npos)
    aList.push_back(aRequest);
  else
    aList = vrxSplitDelimited(aRequest);
}

void TvrxWSProtocol_Subscription_Server_Base::DoEventDisconnect(const TvrxWSConnectionPtr& Connection,
                                                                int32_t Code) {
  DoRemoveSubscriptions(Connection);
  TvrxWSProtocol_Server_Base::DoEventDisconnect(Connection, Code);
}

void TvrxWSProtocol_Subscription_Server_Base::DoBrokerBeforeDisconnect(const TvrxWSConnectionPtr& Connection) {
  DoRemoveSubscriptions(Connection);
  TvrxWSProtocol_Server_Base::DoBrokerBeforeDisconnect(Connection);
}

// ---- Acknowledgments ----

void TvrxWSAckServer_Options::Assign(const TPersistent& aSource) {
  if (auto* s = dynamic_cast<const TvrxWSAckServer_Options*>(&aSource)) {
    Enabled = s->Enabled;
    Interval = s->Interval;
    Timeout = s->Timeout;
  } else {
    TPersistent::Assign(aSource);
  }
}

TvrxWSProtocol_Acknowledgment_Server_Base::~TvrxWSProtocol_Acknowledgment_Server_Base() = default;

// The list's timer calls back into this object (and its descendant): it stops while
// both are still whole.
void TvrxWSProtocol_Acknowledgment_Server_Base::BeforeDestroy() {
  // Neither a broker nor a connection delivers into this object while it takes itself
  // apart.
  SetBroker(nullptr);
  LeaveComponents();
  std::unique_ptr<TvrxWSAckMessageList> list;
  {
    std::lock_guard lock(FAckCreate);
    list = std::move(FAckMessages);
  }
  if (list) list->Stop();
  list.reset();
  TvrxWSProtocol_Server_Base::BeforeDestroy();
}

TvrxWSAckMessageList& TvrxWSProtocol_Acknowledgment_Server_Base::AckMessages() {
  std::lock_guard lock(FAckCreate);
  if (!FAckMessages) {
    FAckMessages = std::make_unique<TvrxWSAckMessageList>();
    FAckMessages->OnMessage = [this](const TvrxWSConnectionPtr& c, const std::string& t) { OnAckMessageEvent(c, t); };
    FAckMessages->OnException = [this](TvrxTimer* s, const Exception& e) { OnAckExceptionEvent(s, e); };
  }
  return *FAckMessages;
}

void TvrxWSProtocol_Acknowledgment_Server_Base::ApplyAcknowledgment() {
  TvrxWSAckMessageList& list = AckMessages();
  if (!FAcknowledgment.Enabled) return list.Stop();
  {
    // The timer's pass reads Timeout under the list's lock.
    TvrxLockedList<TvrxWSAckMessagePtr> locked(list);
    list.Timeout = FAcknowledgment.Timeout;
  }
  list.Interval = FAcknowledgment.Interval;
  list.Start();
}

void TvrxWSProtocol_Acknowledgment_Server_Base::SetAcknowledgment(const TvrxWSAckServer_Options& aValue) {
  FAcknowledgment.Assign(aValue);
  if (Server() && !IsLoading() && !IsDesigning()) ApplyAcknowledgment();
}

void TvrxWSProtocol_Acknowledgment_Server_Base::Loaded() {
  TvrxWSProtocol_Server_Base::Loaded();
  if (FAcknowledgment.Enabled) ApplyAcknowledgment();
}

// Detached (also by the destruction, after the list is gone): the timer stops.
void TvrxWSProtocol_Acknowledgment_Server_Base::SetServer(TvrxWSComponent_Server* aServer) {
  TvrxWSProtocol_Server_Base::SetServer(aServer);
  if (IsLoading() || IsDesigning()) return;
  if (Server()) {
    if (FAcknowledgment.Enabled) ApplyAcknowledgment();
    return;
  }
  std::lock_guard lock(FAckCreate);
  if (FAckMessages) FAckMessages->Stop();
}

void TvrxWSProtocol_Acknowledgment_Server_Base::DoNotifyDisconnect(const TvrxWSConnectionPtr& Connection) {
  if (Connection) AckMessages().DeleteConnection(Connection);
  TvrxWSProtocol_Server_Base::DoNotifyDisconnect(Connection);
}

void TvrxWSProtocol_Acknowledgment_Server_Base::DoBrokerDisconnect(const TvrxWSConnectionPtr& Connection) {
  if (Connection) AckMessages().DeleteConnection(Connection);
  TvrxWSProtocol_Server_Base::DoBrokerDisconnect(Connection);
}

void TvrxWSProtocol_Acknowledgment_Server_Base::OnAckExceptionEvent(TvrxTimer* /*Sender*/, const Exception& E) {
  DoNotifyExceptionNoConnection(E.Message(), std::make_exception_ptr(Exception(E.Message())));
}

// ---- built-in documents ----

std::string TvrxWSProtocol_JS_Base::GetContent() { return vrxGetResourceString("VRX_JS_VRXWEBSOCKETS"); }

std::string TvrxWSProtocol_JS_Flash::GetContent() { return vrxGetResourceString("VRX_JS_VRXWEBSOCKETSFLASH"); }

std::string TvrxWSProtocol_JS_EventSource::GetContent() {
  return vrxGetResourceString("VRX_JS_VRXWEBSOCKETSEVENTSOURCE");
}

std::string TvrxWSProtocol_HTML_Base::GetContent() { return vrxGetResourceString("VRX_HTML_VRXWEBSOCKETS"); }

void vrxRegisterBuiltInDocuments() {
  static std::once_flag once;
  std::call_once(once, [] {
    TvrxWSHTTPResponse::RegisterFileName<TvrxWSProtocol_JS_Base>();
    TvrxWSHTTPResponse::RegisterFileName<TvrxWSProtocol_JS_Flash>();
    TvrxWSHTTPResponse::RegisterFileName<TvrxWSProtocol_JS_EventSource>();
    TvrxWSHTTPResponse::RegisterFileName<TvrxWSProtocol_HTML_Base>();
  });
}

namespace {

// The module's start-up registration.
[[maybe_unused]] const bool kDocumentsRegistered = (vrxRegisterBuiltInDocuments(), true);

}  // namespace

}  // namespace vrx
