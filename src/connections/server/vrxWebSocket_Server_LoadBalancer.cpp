// The listening server as one back-end of a load balancer: its link to the balancer,
// what it announces over it, and what it does with the balancer's requests.
#include "connections/server/vrxWebSocket_Server.h"

#include "connections/client/vrxWebSocket_Client_Texts.h"
#include "connections/client/vrxWebSocket_LoadBalancer_Client.h"
#include "core/base/vrxWebSocket_Helpers.h"

namespace vrx {

namespace {

std::string JoinedList(const TvrxStringList& aList) {
  TvrxDelimitedStringList list;
  list.Strings.assign(aList.begin(), aList.end());
  return list.DelimitedText();
}

TvrxStringList SplitList(const std::string& aText) {
  TvrxDelimitedStringList list;
  list.SetDelimitedText(aText);
  return TvrxStringList(list.Strings.begin(), list.Strings.end());
}

// An address that stands for every interface of the machine: no client can dial it.
bool IsWildcardAddress(const std::string& aIP) {
  return aIP.empty() || aIP == "0.0.0.0" || aIP == "::" || aIP == "0:0:0:0:0:0:0:0";
}

// To the open connection with that Guid, if this server holds it; on the link's read
// thread, which serves every client of this back-end: it queues and never waits.
template <class TData>
void WriteLocal(TvrxWSServer_Indy_Base& aServer, const std::string& aGuid, const TData& aData) {
  const TvrxWSConnectionPtr N = aServer.GetConnectionByGuid(aGuid);
  if (!N || !N->Enabled() || N->Disconnected()) return;
  try {
    N->WriteWithoutWaiting([&] { N->WriteData(aData, 0, stmNone); });
  } catch (...) {
    aServer.DoException(N, vrxExceptionText(std::current_exception()), std::current_exception());
  }
}

}  // namespace

TvrxWSLoadBalancerClient& TvrxWSServer_Indy_Base::ClientLoadBalancer() {
  std::lock_guard lock(FLoadBalancerClientLock);
  if (FClientLoadBalancer) return *FClientLoadBalancer;
  FClientLoadBalancer = TComponent::Create<TvrxWSLoadBalancerClient>();
  TvrxWSLoadBalancerClient& link = *FClientLoadBalancer;
  link.OnConnect = [this](const TvrxWSConnectionPtr& c) { OnLoadBalancerConnectEvent(c); };
  link.OnDisconnect = [this](const TvrxWSConnectionPtr& c, int32_t aCode) { OnLoadBalancerDisconnectEvent(c, aCode); };
  link.OnError = [this](const TvrxWSConnectionPtr& c, const std::string& aError) { OnLoadBalancerErrorEvent(c, aError); };
  link.OnException = [this](const TvrxWSConnectionPtr& c, const Exception& e) { OnLoadBalancerExceptionEvent(c, e); };
  link.OnWriteDataText = [this](const std::string& aGuid, const std::string& aText) {
    OnLoadBalancerWriteDataTextEvent(aGuid, aText);
  };
  link.OnWriteDataBinary = [this](const std::string& aGuid, const TvrxBytesStream& aStream) {
    OnLoadBalancerWriteDataBinaryEvent(aGuid, aStream);
  };
  link.OnBroadCastText = [this](const std::string& aText, const std::string& aChannel, const std::string& aProtocol,
                                const std::string& aExclude, const std::string& aInclude) {
    OnLoadBalancerBroadCastTextEvent(aText, aChannel, aProtocol, aExclude, aInclude);
  };
  link.OnBroadCastBinary = [this](const TvrxBytesStream& aStream, const std::string& aChannel,
                                  const std::string& aProtocol, const std::string& aExclude,
                                  const std::string& aInclude, int32_t aSize, TwsStreaming aStreaming) {
    OnLoadBalancerBroadCastBinaryEvent(aStream, aChannel, aProtocol, aExclude, aInclude, aSize, aStreaming);
  };
  return link;
}

// On the listener's start-up and shut-down. The options are read at every start, so
// a changed balancer address takes effect with the next start.
void TvrxWSServer_Indy_Base::DoLoadBalancerActivate(bool aValue) {
  FLoadBalancerStopping = !aValue;
  if (!aValue) {
    TvrxWSLoadBalancerClient* link = nullptr;
    {
      std::lock_guard lock(FLoadBalancerClientLock);
      link = FClientLoadBalancer.get();
    }
    // Without the lock: the link's read thread, which this waits for, may ask for it.
    if (link) link->SetActive(false);
    return;
  }
  if (!FLoadBalancer.Enabled) return;
  TvrxWSLoadBalancerClient& link = ClientLoadBalancer();
  link.Host = FLoadBalancer.Host;
  link.Port = FLoadBalancer.Port;
  link.Secret = FLoadBalancer.Secret;
  if (FLoadBalancer.AutoRestart > 0) {
    link.WatchDog().Interval = FLoadBalancer.AutoRestart;
    link.WatchDog().Enabled = true;
  }
  link.SetActive(true);
}

void TvrxWSServer_Indy_Base::DoLoadBalancerError(const std::string& aError) {
  if (OnLoadBalancerError && !IsGoingAway()) OnLoadBalancerError(this, aError);
}

// ---- notices ----

std::string TvrxWSServer_Indy_Base::GetLoadBalancerClientConnection(const TvrxWSConnectionPtr& Connection,
                                                                    bool aActive) {
  TvrxWSLoadBalancerClientConnection notice;
  notice.Active = aActive;
  notice.Guid = Connection->Guid();
  notice.IP = Connection->IP();
  for (const std::string& channel : Connection->Subscriptions()) notice.Channel += channel + "\r\n";
  notice.Protocol = Connection->Protocol;
  return notice.Write();
}

void TvrxWSServer_Indy_Base::DoNotifyConnect(const TvrxWSConnectionPtr& Connection) {
  TvrxWSComponent_Server::DoNotifyConnect(Connection);
  if (FLoadBalancer.Enabled && Connection && !Connection->IsInternal() && !IsGoingAway())
    ClientLoadBalancer().WriteRecord(GetLoadBalancerClientConnection(Connection, true));
  // The link was lost while this connection was being opened (see DoLoadBalancerLinkLost).
  if (auto N = std::dynamic_pointer_cast<TvrxWSConnectionServer>(Connection))
    if (const int32_t code = N->CloseWhenOpen.exchange(0); code != 0) TellLinkLost(N, code);
}

void TvrxWSServer_Indy_Base::DoNotifyDisconnect(const TvrxWSConnectionPtr& Connection) {
  if (FLoadBalancer.Enabled && Connection && !Connection->IsInternal() && !IsGoingAway())
    ClientLoadBalancer().WriteRecord(GetLoadBalancerClientConnection(Connection, false));
  TvrxWSComponent_Server::DoNotifyDisconnect(Connection);
}

// ---- the announcement ----

void TvrxWSServer_Indy_Base::OnLoadBalancerConnectEvent(const TvrxWSConnectionPtr& Connection) {
  if (IsGoingAway()) return;
  FLoadBalancerLinkUp = true;
  if (OnLoadBalancerConnect) OnLoadBalancerConnect(Connection);
  // This is the link's read thread, which must never wait for the balancer: the
  // balancer's relay may be waiting for it to read what was relayed to this server
  // while the link's outgoing side is full of this server's broadcasts. So the
  // announcement is queued on the link and left to its own thread; a link whose queue
  // stays full is dropped once that is reported (and made again with AutoRestart).
  Connection->WriteWithoutWaiting([&] {
    DoLoadBalancerSendServerData();
    DoLoadBalancerSendBindings();
    DoLoadBalancerSendClientConnections();
    DoLoadBalancerSendReady();
  });
  const auto link = std::dynamic_pointer_cast<TvrxWSConnection_Base_Indy>(Connection);
  if (link && link->IsDroppedBehindFullQueue()) link->DoAfterException();
}

void TvrxWSServer_Indy_Base::DoLoadBalancerSendServerData() {
  TvrxWSLoadBalancerServerData data;
  data.Guid = FLoadBalancer.Guid;
  ClientLoadBalancer().WriteRecord(data.Write());
}

bool TvrxWSServer_Indy_Base::IsBindingTLS(int32_t aPort) {
  if (!SSL()) return false;
  bool useSSL = false;
  DoQuerySSLPort(aPort, useSSL);
  return useSSL;
}

void TvrxWSServer_Indy_Base::DoLoadBalancerSendBindings() {
  TvrxWSLoadBalancerClient& link = ClientLoadBalancer();
  if (FLoadBalancer.AutoRegisterBindings) {
    for (const TIdSocketHandle& handle : TIdSocketHandles(Bindings())) {
      if (IsWildcardAddress(handle.IP)) continue;
      TvrxWSLoadBalancerServerBinding binding;
      binding.Host = handle.IP;
      binding.Port = handle.Port;
      binding.SSL = IsBindingTLS(handle.Port);
      link.WriteRecord(binding.Write());
    }
  }
  for (const std::string& entry : FLoadBalancer.Bindings) {
    TvrxWSLoadBalancerServerBinding binding;
    int port = 0;
    try {
      if (!vrxParseHostURL(entry, binding.Host, port, binding.SSL)) continue;
    } catch (const EConvertError&) {
      continue;  // a port that is no number: not an address either
    }
    binding.Port = port;
    link.WriteRecord(binding.Write());
  }
}

// The open connections are copied first and announced after: no list lock is held
// while the link writes.
void TvrxWSServer_Indy_Base::DoLoadBalancerSendClientConnections() {
  TvrxWSLoadBalancerClient& link = ClientLoadBalancer();
  for (const TvrxWSConnectionServerPtr& N : ConnectionList()) {
    if (!N->Enabled() || N->Disconnected() || N->IsInternal()) continue;
    link.WriteRecord(GetLoadBalancerClientConnection(N, true));
  }
}

void TvrxWSServer_Indy_Base::DoLoadBalancerSendReady() {
  ClientLoadBalancer().WriteRecord(std::string(kvrxLBServerReady));
}

void TvrxWSServer_Indy_Base::OnLoadBalancerDisconnectEvent(const TvrxWSConnectionPtr& Connection, int32_t Code) {
  const bool wasUp = FLoadBalancerLinkUp.exchange(false);
  if (IsGoingAway()) return;
  if (OnLoadBalancerDisconnect) OnLoadBalancerDisconnect(Connection, Code);
  if (wasUp && !FLoadBalancerStopping.load()) DoLoadBalancerLinkLost();
}

// The clients cannot know what they missed (the other back-ends' messages relayed
// while there is no link, and what was on its way through the lost one), so none is
// left to miss it silently. The close goes behind what waits for each, never waiting
// for a client: this runs on the link's read thread.
// A connection still being opened counts too: its client may read our answer, and be
// open, before the connection here is (the answer goes first). It is marked before it
// is looked at, and it looks at the mark once open (DoNotifyConnect): either this
// sweep sees it open or its opening sees the mark (telling it twice is harmless).
void TvrxWSServer_Indy_Base::DoLoadBalancerLinkLost() {
  for (const TvrxWSConnectionServerPtr& N : ConnectionList()) {
    if (N->Disconnected() || N->IsInternal()) continue;
    N->CloseWhenOpen = kvrxLoadBalancerLinkLostCode;
    if (N->Enabled()) TellLinkLost(N, kvrxLoadBalancerLinkLostCode);
  }
}

void TvrxWSServer_Indy_Base::TellLinkLost(const TvrxWSConnectionServerPtr& N, int32_t aCode) {
  try {
    // A close already on its way (the server's own stop, or this one told before) is
    // left to go out behind what waits: only a connection that takes no close frame
    // is cut here.
    if (!N->CloseAfterPending(aCode) && !N->Disconnected()) N->DisconnectPeer(false);
  } catch (...) {
    vrxReportServerWriteFailure(*this, N, std::current_exception());
  }
}

void TvrxWSServer_Indy_Base::OnLoadBalancerErrorEvent(const TvrxWSConnectionPtr& /*Connection*/,
                                                      const std::string& Error) {
  DoLoadBalancerError(Error);
}

void TvrxWSServer_Indy_Base::OnLoadBalancerExceptionEvent(const TvrxWSConnectionPtr& /*Connection*/,
                                                          const Exception& E) {
  DoLoadBalancerError(E.Message());
}

// ---- the balancer's requests: local only, never back to the balancer ----

void TvrxWSServer_Indy_Base::OnLoadBalancerWriteDataTextEvent(const std::string& aGuid, const std::string& aText) {
  WriteLocal(*this, aGuid, aText);
}

void TvrxWSServer_Indy_Base::OnLoadBalancerWriteDataBinaryEvent(const std::string& aGuid,
                                                                const TvrxBytesStream& aStream) {
  WriteLocal(*this, aGuid, aStream);
}

void TvrxWSServer_Indy_Base::OnLoadBalancerBroadCastTextEvent(const std::string& aText, const std::string& aChannel,
                                                              const std::string& aProtocol,
                                                              const std::string& aExclude,
                                                              const std::string& aInclude) {
  DoBroadcast(aText, nullptr, opText, aChannel, aProtocol, SplitList(aExclude), SplitList(aInclude), 0, stmNone);
}

void TvrxWSServer_Indy_Base::OnLoadBalancerBroadCastBinaryEvent(const TvrxBytesStream& aStream,
                                                                const std::string& aChannel,
                                                                const std::string& aProtocol,
                                                                const std::string& aExclude,
                                                                const std::string& aInclude, int32_t aSize,
                                                                TwsStreaming aStreaming) {
  DoBroadcast(std::string(), &aStream, opBinary, aChannel, aProtocol, SplitList(aExclude), SplitList(aInclude),
              aSize, aStreaming);
}

// ---- writing through the balancer ----

void TvrxWSServer_Indy_Base::Broadcast(const std::string& aText, const std::string& aChannel,
                                       const std::string& aProtocol, const TvrxStringList& aExclude,
                                       const TvrxStringList& aInclude) {
  // The balancer sends it back to every back-end, this one included; when the link
  // cannot take it (OnLoadBalancerError says why) this server's clients still get it.
  if (FLoadBalancer.Enabled &&
      ClientLoadBalancer().Broadcast(aText, aChannel, aProtocol, JoinedList(aExclude), JoinedList(aInclude)))
    return;
  DoBroadcast(aText, nullptr, opText, aChannel, aProtocol, aExclude, aInclude, 0, stmNone);
}

void TvrxWSServer_Indy_Base::Broadcast(const TvrxBytesStream& aStream, const std::string& aChannel,
                                       const std::string& aProtocol, const TvrxStringList& aExclude,
                                       const TvrxStringList& aInclude, int32_t aSize, TwsStreaming aStreaming) {
  if (FLoadBalancer.Enabled && ClientLoadBalancer().Broadcast(aStream, aChannel, aProtocol, JoinedList(aExclude),
                                                              JoinedList(aInclude), aSize, aStreaming))
    return;
  DoBroadcast(std::string(), &aStream, opBinary, aChannel, aProtocol, aExclude, aInclude, aSize, aStreaming);
}

bool TvrxWSServer_Indy_Base::WriteData(const std::string& aGuid, const std::string& aText) {
  TvrxWSConnectionPtr N = GetConnectionByGuid(aGuid);
  if (N && N->Enabled() && !N->Disconnected()) {
    N->WriteData(aText, 0, stmNone);
    return true;
  }
  return FLoadBalancer.Enabled && ClientLoadBalancer().WriteData(aGuid, aText);
}

bool TvrxWSServer_Indy_Base::WriteData(const std::string& aGuid, const TvrxBytesStream& aStream, int32_t aSize,
                                       TwsStreaming aStreaming) {
  TvrxWSConnectionPtr N = GetConnectionByGuid(aGuid);
  if (N && N->Enabled() && !N->Disconnected()) {
    N->WriteData(aStream, aSize, aStreaming);
    return true;
  }
  return FLoadBalancer.Enabled && ClientLoadBalancer().WriteData(aGuid, aStream, aSize, aStreaming);
}

}  // namespace vrx
