#include "connections/balancer/vrxWebSocket_LoadBalancer_Server.h"

#include "connections/client/vrxWebSocket_Client_Texts.h"
#include "connections/client/vrxWebSocket_LoadBalancer_Client.h"
#include "connections/server/vrxWebSocket_ServerAuthentication.h"
#include "core/base/vrxBase_Helpers.h"
#include "core/base/vrxBase_Random.h"
#include "core/base/vrxWebSocket_Helpers.h"

#include <climits>

namespace vrx {

namespace {

// 7.4.1: 1008 "indicates that an endpoint is terminating the connection because it
// has received a message that violates its policy".
constexpr int32_t kPolicyViolation = 1008;

bool IsLoopbackAddress(const std::string& aIP) {
  return vrxStartsText(aIP, "127.") || aIP == "::1" || vrxStartsText(aIP, "::ffff:127.");
}

size_t RandomIndex(size_t aCount) { return vrxRandomIndex(aCount); }

}  // namespace

void TvrxWSLoadBalancer_Options::Assign(const TPersistent& aSource) {
  if (auto* s = dynamic_cast<const TvrxWSLoadBalancer_Options*>(&aSource))
    *this = *s;
  else
    TPersistent::Assign(aSource);
}

// ---- one back-end ----

void TvrxWSLBServerConnection::AddClient(const TvrxWSLoadBalancerClientConnection& aClient) {
  auto copy = std::make_shared<TvrxWSLoadBalancerClientConnection>();
  copy->Assign(aClient);
  // A client announced twice (it connected while the back-end announced all of its
  // clients) counts once.
  std::lock_guard lock(FClientLock);
  if (const auto known = FClientsByGuid.find(aClient.Guid); known != FClientsByGuid.end()) {
    FClients.erase(known->second);
    FClientsByGuid.erase(known);
  }
  FClients.push_back(std::move(copy));
  FClientsByGuid.emplace(aClient.Guid, std::prev(FClients.end()));
}

void TvrxWSLBServerConnection::DeleteClient(const TvrxWSLoadBalancerClientConnection& aClient) {
  std::lock_guard lock(FClientLock);
  const auto known = FClientsByGuid.find(aClient.Guid);
  if (known == FClientsByGuid.end()) return;
  FClients.erase(known->second);
  FClientsByGuid.erase(known);
}

int TvrxWSLBServerConnection::ClientCount() const {
  std::lock_guard lock(FClientLock);
  return int(FClients.size());
}

void TvrxWSLBServerConnection::AddBinding(const TvrxWSLoadBalancerServerBinding& aBinding) {
  auto copy = std::make_shared<TvrxWSLoadBalancerServerBinding>();
  copy->Assign(aBinding);
  FBindings.Add(copy);
}

std::vector<std::shared_ptr<TvrxWSLoadBalancerServerBinding>> TvrxWSLBServerConnection::GetBindings() const {
  auto list = FBindings.LockList();
  FBindings.UnlockList();
  return list;
}

std::vector<std::shared_ptr<TvrxWSLoadBalancerClientConnection>> TvrxWSLBServerConnection::GetClients() const {
  std::lock_guard lock(FClientLock);
  return {FClients.begin(), FClients.end()};
}

std::string TvrxWSLBServerConnection::DataGuid() const {
  std::lock_guard lock(FDataLock);
  return FData.Guid;
}

void TvrxWSLBServerConnection::SetData(const TvrxWSLoadBalancerServerData& aData) {
  std::lock_guard lock(FDataLock);
  FData.Assign(aData);
}

// ---- the balancer ----

TvrxWSLoadBalancerServer::TvrxWSLoadBalancerServer(TComponent* aOwner) : TvrxWSServer(aOwner) {
  SetNotifyEvents(neNoSync);
}

bool TvrxWSLoadBalancerServer::IsBackEndPath(const TvrxWSConnectionPtr& Connection) {
  return Connection && Connection->URL() == kvrxLBClientPath;
}

bool TvrxWSLoadBalancerServer::IsBackEndAllowed(const TvrxWSConnectionPtr& Connection) {
  const std::string& secret = FLoadBalancerOptions.Secret;
  if (secret.empty()) return IsLoopbackAddress(Connection->IP());
  auto N = std::dynamic_pointer_cast<TvrxWSConnectionServer>(Connection);
  return N && vrxSecretEquals(vrxGetBearerToken(N->HeadersRequest()), secret);
}

TvrxWSLBServerConnectionPtr TvrxWSLoadBalancerServer::GetServerConnection(const TvrxWSConnectionPtr& Connection) {
  TvrxWSLBServerConnectionPtr found;
  if (!Connection) return found;
  const std::vector<TvrxWSLBServerConnectionPtr>& list = FServerList.LockList();
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if ((*it)->Connection() == Connection) {
      found = *it;
      break;
    }
  }
  FServerList.UnlockList();
  return found;
}

void TvrxWSLoadBalancerServer::DoAddServerConnection(const TvrxWSConnectionPtr& Connection) {
  FServerList.Add(std::make_shared<TvrxWSLBServerConnection>(Connection));
}

TvrxWSLBServerConnectionPtr TvrxWSLoadBalancerServer::DoDeleteServerConnection(
    const TvrxWSConnectionPtr& Connection) {
  TvrxWSLBServerConnectionPtr removed;
  std::vector<TvrxWSLBServerConnectionPtr>& list = FServerList.LockList();
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if ((*it)->Connection() == Connection) {
      removed = *it;
      list.erase(std::next(it).base());
      break;
    }
  }
  FServerList.UnlockList();
  return removed;
}

// ---- connections ----

void TvrxWSLoadBalancerServer::DoEventConnect(const TvrxWSConnectionPtr& Connection) {
  if (!IsBackEndPath(Connection)) return TvrxWSServer::DoEventConnect(Connection);
  if (!IsBackEndAllowed(Connection)) {
    // Not a back-end and not an ordinary client either: it raises no connect or
    // disconnect event, and nothing it sends is taken.
    DoEventError(Connection, vrxLoadBalancerText(TwsLoadBalancerText::BackEndRefused));
    Connection->Close(kPolicyViolation);
    return;
  }
  DoDeleteServerConnection(Connection);
  DoAddServerConnection(Connection);
  if (OnServerConnect) OnServerConnect(Connection);
}

void TvrxWSLoadBalancerServer::DoEventDisconnect(const TvrxWSConnectionPtr& Connection, int32_t Code) {
  if (!IsBackEndPath(Connection)) return TvrxWSServer::DoEventDisconnect(Connection, Code);
  // A back-end that leaves takes its bindings and clients along at once.
  if (DoDeleteServerConnection(Connection) && OnServerDisconnect) OnServerDisconnect(Connection, Code);
}

void TvrxWSLoadBalancerServer::DoEventMessage(const TvrxWSConnectionPtr& Connection, const std::string& Text) {
  bool handled = false;
  if (OnRawMessage) OnRawMessage(Connection, Text, handled);
  if (handled) return;
  if (!IsBackEndPath(Connection)) return TvrxWSServer::DoEventMessage(Connection, Text);
  const TvrxWSLBServerConnectionPtr server = GetServerConnection(Connection);
  if (!server) return;
  // A wrapped write or broadcast begins with the digits of its header length: its
  // application text may hold any of the record names and is never read as one.
  const bool wrapped = !Text.empty() && Text[0] >= '0' && Text[0] <= '9';
  if (!wrapped) {
    try {
      if (vrxContainsText(Text, kvrxLBServerData)) return DoServerData(server, Text);
      if (vrxContainsText(Text, kvrxLBClientConnection)) return DoServerClientConnection(server, Text);
      if (vrxContainsText(Text, kvrxLBServerBinding)) return DoServerBinding(server, Text);
      if (vrxContainsText(Text, kvrxLBServerReady)) return DoServerReady(server);
    } catch (...) {
      // A record that does not read is dropped; the back-end stays linked.
      return DoEventError(Connection, vrxExceptionText(std::current_exception()));
    }
  }
  // Any other text goes to every back-end (the sender included) unless the handler
  // keeps it, and only when it reads as a wrapper.
  if (OnClientMessage) OnClientMessage(Connection, Text, handled);
  if (!handled) Relay(Connection, Text);
}

void TvrxWSLoadBalancerServer::DoEventBinary(const TvrxWSConnectionPtr& Connection, const TvrxBytesStream& Data) {
  if (!IsBackEndPath(Connection)) return TvrxWSServer::DoEventBinary(Connection, Data);
  if (!GetServerConnection(Connection)) return;
  bool handled = false;
  if (OnClientBinary) OnClientBinary(Connection, Data, handled);
  if (!handled) Relay(Connection, Data);
}

// Fragments come without their whole message only with frgOnlyFragmented; they are
// gathered and relayed as that message, since a back-end cannot read a wrapper from
// a part of one.
void TvrxWSLoadBalancerServer::DoEventFragmented(const TvrxWSConnectionPtr& Connection, const TvrxBytesStream& Data,
                                                 TOpcode OpCode, bool Continuation) {
  if (!IsBackEndPath(Connection)) return TvrxWSServer::DoEventFragmented(Connection, Data, OpCode, Continuation);
  const TvrxWSLBServerConnectionPtr server = GetServerConnection(Connection);
  if (!server) return;
  bool handled = false;
  if (OnClientFragmented) OnClientFragmented(Connection, Data, handled);
  if (handled || Options().FragmentedMessages != frgOnlyFragmented) return;
  TvrxWSLoadBalancerFragments& fragments = server->Fragments;
  switch (fragments.Add(Data, OpCode, Continuation)) {
    case TvrxWSLoadBalancerFragments::frMore: return;
    case TvrxWSLoadBalancerFragments::frTooBig:
      return DoEventError(Connection, vrxLoadBalancerText(TwsLoadBalancerText::MessageTooBig));
    case TvrxWSLoadBalancerFragments::frWhole: break;
  }
  if (fragments.OpCode == opText)
    Relay(Connection, fragments.Message);
  else
    Relay(Connection, TvrxBytesStream(TBytes(fragments.Message.begin(), fragments.Message.end())));
}

template <class TData>
void TvrxWSLoadBalancerServer::RelayTo(const TvrxWSConnectionPtr& aSender, const TData& aData) {
  std::vector<TvrxWSLBServerConnectionPtr> targets = FServerList.LockList();
  FServerList.UnlockList();
  // The sender's hold for this message, on every link together (see the header).
  TvrxWSConnection::TRoomHold hold;
  hold.Sender = aSender.get();
  for (const TvrxWSLBServerConnectionPtr& server : targets) {
    const TvrxWSConnectionPtr& N = server->Connection();
    if (!N->Enabled() || N->Disconnected()) continue;
    try {
      // Queued while the link has room, else waiting for room within the hold (see the
      // header: who waits for whom, what each clock is charged); a link that makes
      // none is dropped and reported here, alone.
      N->WriteWaitingForRoom([&] { N->WriteData(aData, 0, stmNone); }, &hold);
    } catch (...) {
      vrxReportServerWriteFailure(*this, std::dynamic_pointer_cast<TvrxWSConnectionServer>(N),
                                  std::current_exception());
    }
  }
}

// A relayed message reaches every back-end, so it is read here first: one that a
// back-end could not read is dropped with an error line instead of reaching all.
void TvrxWSLoadBalancerServer::Relay(const TvrxWSConnectionPtr& Connection, const std::string& aText) {
  try {
    TvrxWSLoadBalancerMessage().ReadHeader(aText);
  } catch (...) {
    return DropMessage(Connection, vrxExceptionText(std::current_exception()));
  }
  RelayTo(Connection, aText);
}

void TvrxWSLoadBalancerServer::Relay(const TvrxWSConnectionPtr& Connection, const TvrxBytesStream& aData) {
  try {
    TvrxWSLoadBalancerBinary::CheckPrefix(aData);
  } catch (...) {
    return DropMessage(Connection, vrxExceptionText(std::current_exception()));
  }
  RelayTo(Connection, aData);
}

void TvrxWSLoadBalancerServer::DropMessage(const TvrxWSConnectionPtr& Connection, const std::string& aReason) {
  DoEventError(Connection, vrxLoadBalancerText(TwsLoadBalancerText::MessageDropped) + " " + aReason);
}

// ---- a back-end's records ----

void TvrxWSLoadBalancerServer::DoServerData(const TvrxWSLBServerConnectionPtr& Server, const std::string& Text) {
  TvrxWSLoadBalancerServerData data;
  data.Read(Text);
  Server->SetData(data);
}

void TvrxWSLoadBalancerServer::DoServerClientConnection(const TvrxWSLBServerConnectionPtr& Server,
                                                        const std::string& Text) {
  TvrxWSLoadBalancerClientConnection client;
  client.Read(Text);
  if (client.Active) {
    Server->AddClient(client);
    if (OnClientConnect) OnClientConnect(Server->Connection(), client);
  } else {
    Server->DeleteClient(client);
    if (OnClientDisconnect) OnClientDisconnect(Server->Connection(), client);
  }
}

void TvrxWSLoadBalancerServer::DoServerBinding(const TvrxWSLBServerConnectionPtr& Server, const std::string& Text) {
  TvrxWSLoadBalancerServerBinding binding;
  binding.Read(Text);
  Server->AddBinding(binding);
}

void TvrxWSLoadBalancerServer::DoServerReady(const TvrxWSLBServerConnectionPtr& Server) {
  Server->SetReady(true);
  if (OnServerReady) OnServerReady(Server);
}

// ---- choosing a binding ----

int TvrxWSLoadBalancerServer::GetServerWithFewestClients(const std::vector<TvrxWSLBServerConnectionPtr>& aList) {
  int fewest = INT_MAX, index = 0;
  for (size_t i = 0; i < aList.size(); ++i) {
    const int count = aList[i]->ClientCount();
    if (count < fewest) {
      fewest = count;
      index = int(i);
    }
  }
  return index;
}

// Only back-ends that said they are ready and named an address take part, so that
// neither policy can pick one that cannot serve while another could.
std::string TvrxWSLoadBalancerServer::GetServerBinding() {
  std::vector<TvrxWSLBServerConnectionPtr> candidates;
  {
    const std::vector<TvrxWSLBServerConnectionPtr>& list = FServerList.LockList();
    for (const TvrxWSLBServerConnectionPtr& server : list)
      if (server->Ready() && server->Bindings().Count() > 0) candidates.push_back(server);
    FServerList.UnlockList();
  }
  if (candidates.empty()) return std::string();
  const size_t index = FLoadBalancerOptions.LoadBalancing == lbConnections
                           ? size_t(GetServerWithFewestClients(candidates))
                           : RandomIndex(candidates.size());
  const auto bindings = candidates[index]->GetBindings();
  if (bindings.empty()) return std::string();
  return bindings[RandomIndex(bindings.size())]->Write();
}

bool TvrxWSLoadBalancerServer::DoSendServerBinding(TvrxWSConnectionServer& Connection) {
  std::string text = GetServerBinding();
  if (text.empty()) return false;
  if (OnBeforeSendServerBinding) {
    TvrxWSLoadBalancerServerBinding binding;
    binding.Read(text);
    OnBeforeSendServerBinding(Connection.Self(), binding);
    text = binding.Write();
  }
  TwsTransport undefined = trpUndefined;
  Connection.Transport.compare_exchange_strong(undefined, trpHTTP);
  const TvrxStringList headers{"Connection: close"};
  Connection.SendResponseHTTP(text, "application/json", &headers);
  return true;
}

bool TvrxWSLoadBalancerServer::DoBuiltInDocuments(TvrxWSConnectionServer& Connection,
                                                  const std::string& aRequestLine, bool aAnswer404, int* aStatus) {
  if (TvrxWSServer::DoBuiltInDocuments(Connection, aRequestLine, aAnswer404, aStatus)) return true;
  if (!vrxMatchesMask(aRequestLine, "GET /" + std::string(kvrxLBGetBinding) + " *")) return false;
  if (!DoSendServerBinding(Connection)) return false;
  if (aStatus) *aStatus = 200;
  return true;
}

}  // namespace vrx
