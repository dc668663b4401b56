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
// Flow control, who waits for whom: a back-end's message is relayed on the thread
// that reads that back-end's link (the sender's), to every link in turn. On each link
// it is queued while the link has room under its send bound
// (Options.MaxSendBufferBytes); past it the relay waits for room, writing that link's
// queue out itself, and so stops reading the sender. The sender's own link write, in
// the back-end, then waits for the balancer to take its bytes: TCP holds it back. The
// relay waits only for the target back-end's link read thread, which hands what it
// reads to its clients' queues and never waits for this balancer, so there is no
// cycle (the sender's own link included: its back-end reads it on another thread).
//
// What is charged to which clock while a link has no room:
// - The link's own progress clock (platform/net/ProgressClock.h: what its back-end
//   acknowledged, whoever writes, the relay or the link's thread): a link that takes
//   nothing for WriteTimeOut, or less than AnswerMinBytesPerSec over it, is dropped
//   as any connection is. Falling behind alone never drops it: unlike a slow end
//   client, a link is waited for, so the slowest back-end paces every relay.
// - The sender's hold: the relay waits for room only while the sender has been
//   silent (nothing of it arrived here: the socket's time since it last received
//   data) for less than three quarters of WriteTimeOut, and for one message at most
//   half of WriteTimeOut on all the links together, from its first wait on any of
//   them. The
//   silence is the sender's own clock as its back-end sees it (that clock counts what
//   this end's kernel acknowledged, which is what arrived), so it is charged however
//   the time went: in this wait, in the waits for its earlier messages, or in relaying
//   what was read of it before; a slow machine cannot stretch it unseen. A link that
//   makes no room in that time is taken for stalled: reported through OnException as
//   "Write timed out", then dropped, alone (its back-end closes its clients with 1013
//   and links again when its LoadBalancer.AutoRestart is set); the relay goes on with
//   the other links. A link reached once the hold is spent (on others, several
//   stalled at once) gets one look of a progress sample's length (up to 250 ms): one
//   that reads has made room meanwhile, its own thread writing its queue out as the
//   socket takes it. Waited for link by link, each stalled link would add to the hold.
// - The sender's link clock, in its back-end: what the balancer's kernel acknowledged
//   of its bytes, which stops once the relay stops reading it and the socket between
//   them is full. Its time-out is the same as the balancer's by default; the hold ends
//   at three quarters of it, measured by the same kernel, so a sender held back on
//   purpose never runs out while it is held: the last quarter is for the relay to
//   read it again, which reopens its window. Not half: a sender read at a steady
//   link's pace is silent between the steps its receive window reopens by, which are
//   large (half the balancer's receive buffer, autotuned: measured, 120 KB and more
//   read with nothing new arriving for 9.6 s at 30 KB/s), so that steady links the
//   per-message rule keeps would go.
// Why the sender's silence and not each message's wait: a link that trickles (a few
// KB a second, or a stopped back-end whose kernel takes a little now and then) makes
// room for each small message within half the time-out, so a hold per message starts
// afresh with each, while the sender, whose bytes wait in the balancer's receive
// buffer unread, has nothing acknowledged across all of them and runs out of its
// time-out, taking its clients and every message it had not sent with it. Why not the
// link's own clock: a link that acknowledges a little now and then keeps that clock
// fresh while the sender's stands still. So a link is kept while it makes room for
// each message within half the time-out and fast enough that no sender stays silent
// for three quarters of it: one that reads R bytes a second steadily is kept for
// messages up to about R x WriteTimeOut / 2 while R x 3/4 WriteTimeOut also covers the
// step a sender's receive window reopens by; a slower one goes alone, as a stalled
// one does.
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
  void RelayTo(const TvrxWSConnectionPtr& aSender, const TData& aData);

  TvrxThreadListServerList FServerList;
  TvrxWSLoadBalancer_Options FLoadBalancerOptions;
};

}  // namespace vrx
