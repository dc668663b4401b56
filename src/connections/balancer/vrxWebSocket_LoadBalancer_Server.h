// The load balancer (TvrxWSLoadBalancerServer): a WebSocket server that spreads
// WebSocket clients over back-end servers and relays the back-ends' wrapped writes
// and broadcasts between them.
//
// Back-ends link to it on the path "/vrx@load_balancer_client" (see
// vrxWebSocket_LoadBalancer_Client.h). A link is accepted only when it shows the
// balancer's secret ("Authorization: Bearer <secret>", compared in constant time),
// or, while LoadBalancer.Secret is empty, when it comes from a loopback address;
// any other connection on that path is closed with 1008 at once and never counts as
// a back-end: nothing it sends is registered or relayed. An accepted back-end
// reports its identity, its bindings (addresses clients can reach it on), each
// client that connects to it or leaves, and that it is ready.
//
// Clients ask "GET /vrx@lb@client@get@binding" and get one binding record
// (application/json) of a ready back-end with at least one binding: with lbRandom a
// back-end chosen at random, with lbConnections the one with the fewest clients (the
// first such on a tie), then a random binding of it. Without such a back-end the
// request goes on to the server's other answers (404).
//
// Relay: a back-end's text that begins with a digit is a wrapped write or broadcast
// and goes unchanged to every back-end, the sender included (its own clients get it
// that way); its other texts are taken as its records by the method name they hold.
// OnClientMessage sees every text that is no record first and may keep it. Its binary
// messages are wrapped writes and broadcasts too. Every message is read as a wrapper
// before it is relayed; one that does not read (a text that is neither record nor
// wrapper included) reaches no back-end: it is dropped with an OnError line naming
// why, and its sender stays linked. Connections on any other path are ordinary
// clients of the balancer and raise the ordinary server events; the relay never
// reaches them.
//
// Flow control: the relay queues on each back-end's link while the link has room
// under its send bound (Options.MaxSendBufferBytes) and, past it, waits for room,
// writing that link's queue out itself; it so stops reading the sending back-end,
// whose own link write then waits (TCP holds it back). A link is never dropped for
// falling behind, as a slow end client is: only when its back-end takes nothing of
// its queue for WriteTimeOut (counted as what the back-end received, see
// platform/net/ProgressClock.h), or when it makes no room for one relayed message
// within half of WriteTimeOut (reported through OnException as "Write timed out"; the
// back-end links again when its LoadBalancer.AutoRestart is set). A back-end that
// reads slowly therefore slows the relay of every back-end's messages down to its
// pace, as long as it takes each message within that half.
//
// Why half: while the relay waits for room on one link, the sender's link is not
// read, and the sender's own link write (in the back-end, with its own WriteTimeOut,
// the same by default) sees its peer, the balancer, take nothing. Waiting for the
// stalled link for the full time-out, the balancer and the sender ran out together,
// and the sender's link went with the stalled one, with its clients and every message
// it had not yet sent. Bounded at half, the stalled link always goes first, and the
// sender held back on purpose keeps half its time-out to spare.
//
// Threading: back-end messages arrive on their connections' threads, many at once.
// The server list and each back-end's binding and client lists carry their own locks,
// held only to change or copy them (lock order: server list, then a back-end's list);
// entries are shared references, so an entry stays valid for whoever holds it after
// its back-end left. Relayed writes and events run without any of these locks.
#pragma once

#include "connections/client/vrxWebSocket_LoadBalancer_Client.h"
#include "connections/common/vrxWebSocket_LoadBalancer_Messages.h"
#include "connections/server/vrxWebSocket_Server.h"

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace vrx {

enum TwsLoadBalancing { lbRandom, lbConnections };

class TvrxWSLoadBalancer_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSLoadBalancer_Options)
  void Assign(const TPersistent& aSource) override;

  TwsLoadBalancing LoadBalancing = lbRandom;
  // What a back-end must show; empty: back-ends are accepted from loopback only.
  std::string Secret;
};

using TvrxThreadListBindings = TvrxThreadList<std::shared_ptr<TvrxWSLoadBalancerServerBinding>>;

// One linked back-end.
class TvrxWSLBServerConnection {
public:
  explicit TvrxWSLBServerConnection(TvrxWSConnectionPtr aConnection) : FConnection(std::move(aConnection)) {}

  // A client that connected to the back-end; a record with the same guid is replaced.
  void AddClient(const TvrxWSLoadBalancerClientConnection& aClient);
  // Removes the record with the client's guid (at most one).
  void DeleteClient(const TvrxWSLoadBalancerClientConnection& aClient);
  void AddBinding(const TvrxWSLoadBalancerServerBinding& aBinding);
  int ClientCount() const;
  // Copies, taken under the lists' locks; the clients in the order they came.
  std::vector<std::shared_ptr<TvrxWSLoadBalancerServerBinding>> GetBindings() const;
  std::vector<std::shared_ptr<TvrxWSLoadBalancerClientConnection>> GetClients() const;

  TvrxThreadListBindings& Bindings() { return FBindings; }
  const TvrxWSConnectionPtr& Connection() const { return FConnection; }
  bool Ready() const { return FReady.load(); }
  void SetReady(bool aValue) { FReady.store(aValue); }
  // The back-end's identity record (a copy).
  std::string DataGuid() const;
  void SetData(const TvrxWSLoadBalancerServerData& aData);

  // A message arriving in fragments, gathered on the back-end's connection thread.
  TvrxWSLoadBalancerFragments Fragments;

private:
  mutable TvrxThreadListBindings FBindings;
  // The clients in the order they came, found by guid: a back-end reports every
  // client that comes and goes, so each report costs the same however many it holds.
  using TClients = std::list<std::shared_ptr<TvrxWSLoadBalancerClientConnection>>;
  mutable std::mutex FClientLock;  // FClients, FClientsByGuid
  TClients FClients;
  std::unordered_map<std::string, TClients::iterator> FClientsByGuid;
  std::atomic<bool> FReady{false};
  const TvrxWSConnectionPtr FConnection;
  mutable std::mutex FDataLock;
  TvrxWSLoadBalancerServerData FData;
};

using TvrxWSLBServerConnectionPtr = std::shared_ptr<TvrxWSLBServerConnection>;
using TvrxThreadListServerList = TvrxThreadList<TvrxWSLBServerConnectionPtr>;

using TvrxWSRawMessageEvent =
    std::function<void(const TvrxWSConnectionPtr& Connection, const std::string& Text, bool& Handled)>;
using TvrxWSLBServerBinaryEvent =
    std::function<void(const TvrxWSConnectionPtr& Connection, const TvrxBytesStream& Data, bool& Handled)>;
using TvrxWSLBServerMessageEvent = TvrxWSRawMessageEvent;
using TvrxWSLBClientConnectionEvent = std::function<void(const TvrxWSConnectionPtr& ServerConnection,
                                                         const TvrxWSLoadBalancerClientConnection& ClientConnection)>;
using TvrxWSLBServerConnectEvent = std::function<void(const TvrxWSConnectionPtr& Connection)>;
using TvrxWSLBServerDisconnectEvent = std::function<void(const TvrxWSConnectionPtr& Connection, int32_t Code)>;
using TvrxWSLBServerReadyEvent = std::function<void(const TvrxWSLBServerConnectionPtr& Server)>;
using TvrxWSLBBeforeSendServerHostEvent =
    std::function<void(const TvrxWSConnectionPtr& Connection, TvrxWSLoadBalancerServerBinding& Binding)>;

class TvrxWSLoadBalancerServer : public TvrxWSServer {
public:
  explicit TvrxWSLoadBalancerServer(TComponent* aOwner);

  // The balancer's own options (the back-end link options of the base stay unused).
  TvrxWSLoadBalancer_Options& LoadBalancer() { return FLoadBalancerOptions; }
  void SetLoadBalancer(const TvrxWSLoadBalancer_Options& aValue) { FLoadBalancerOptions.Assign(aValue); }
  TvrxThreadListServerList& ServerList() { return FServerList; }

  // The entry of a linked back-end's connection; empty for any other connection.
  TvrxWSLBServerConnectionPtr GetServerConnection(const TvrxWSConnectionPtr& Connection);
  // A binding record (JSON text) for a client, or "" when no back-end can take one.
  std::string GetServerBinding();
  // The index of the entry with the fewest clients (the first on a tie); 0 for none.
  static int GetServerWithFewestClients(const std::vector<TvrxWSLBServerConnectionPtr>& aList);

  TvrxWSRawMessageEvent OnRawMessage;
  TvrxWSLBServerBinaryEvent OnClientBinary;
  TvrxWSLBClientConnectionEvent OnClientConnect;
  TvrxWSLBClientConnectionEvent OnClientDisconnect;
  TvrxWSLBServerBinaryEvent OnClientFragmented;
  TvrxWSLBServerMessageEvent OnClientMessage;
  TvrxWSLBServerConnectEvent OnServerConnect;
  TvrxWSLBServerDisconnectEvent OnServerDisconnect;
  TvrxWSLBServerReadyEvent OnServerReady;
  TvrxWSLBBeforeSendServerHostEvent OnBeforeSendServerBinding;

  void DoEventConnect(const TvrxWSConnectionPtr& Connection) override;
  void DoEventDisconnect(const TvrxWSConnectionPtr& Connection, int32_t Code) override;
  void DoEventMessage(const TvrxWSConnectionPtr& Connection, const std::string& Text) override;
  void DoEventBinary(const TvrxWSConnectionPtr& Connection, const TvrxBytesStream& Data) override;
  void DoEventFragmented(const TvrxWSConnectionPtr& Connection, const TvrxBytesStream& Data, TOpcode OpCode,
                         bool Continuation) override;

protected:
  bool DoBuiltInDocuments(TvrxWSConnectionServer& Connection, const std::string& aRequestLine, bool aAnswer404,
                          int* aStatus) override;
  virtual void DoAddServerConnection(const TvrxWSConnectionPtr& Connection);
  // The removed entry, or empty.
  virtual TvrxWSLBServerConnectionPtr DoDeleteServerConnection(const TvrxWSConnectionPtr& Connection);
  virtual void DoServerData(const TvrxWSLBServerConnectionPtr& Server, const std::string& Text);
  virtual void DoServerClientConnection(const TvrxWSLBServerConnectionPtr& Server, const std::string& Text);
  virtual void DoServerBinding(const TvrxWSLBServerConnectionPtr& Server, const std::string& Text);
  virtual void DoServerReady(const TvrxWSLBServerConnectionPtr& Server);
  virtual bool DoSendServerBinding(TvrxWSConnectionServer& Connection);
  // Whether a connection on the back-end path may link: the secret, or loopback
  // while there is none.
  virtual bool IsBackEndAllowed(const TvrxWSConnectionPtr& Connection);

private:
  static bool IsBackEndPath(const TvrxWSConnectionPtr& Connection);
  // To every linked back-end, none of the lists locked, when it reads as a wrapper;
  // otherwise dropped with an error.
  void Relay(const TvrxWSConnectionPtr& Connection, const std::string& aText);
  void Relay(const TvrxWSConnectionPtr& Connection, const TvrxBytesStream& aData);
  // OnError with the sender and why its message was not relayed.
  void DropMessage(const TvrxWSConnectionPtr& Connection, const std::string& aReason);
  template <class TData>
  void RelayTo(const TData& aData);

  TvrxThreadListServerList FServerList;
  TvrxWSLoadBalancer_Options FLoadBalancerOptions;
};

}  // namespace vrx
