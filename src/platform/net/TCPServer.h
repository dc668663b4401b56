// The listening TCP server: bindings (IPv4, IPv6, several), one listener thread per
// binding, and a context per accepted connection that a scheduler thread serves for
// the connection's whole life.
//
// Activation opens every binding (SO_REUSEADDR, IPv6 bindings IPv6 only), or one
// IPv4 binding on every address and DefaultPort when none is given; a binding whose
// port is 0 takes DefaultPort, and when that is 0 too a port the system picks, which
// is written back into the binding. Nothing stays open when one binding fails
// (EIdCouldNotBindSocket). The server IO handler and the scheduler are initialised
// first; their failures (a TLS certificate that does not load) fail the activation.
//
// Per accepted connection, in the scheduler's thread: DoConnect (OnConnect), then
// DoExecute (OnExecute) again and again while the connection stands, then
// DoDisconnect (OnDisconnect), also after an exception; an exception other than a
// quiet end of the connection (EIdSilentException) goes to DoException
// (OnException) first. Then the socket closes and the context leaves the list.
// A connection beyond MaxConnections, or one that the scheduler refuses (all of its
// MaxThreads busy), is closed at once without any of these steps; OnRefused tells.
//
// Deactivation stops the listeners, closes every connection's socket (which wakes
// its thread), waits until every connection thread has ended, then closes the
// bindings. It is refused from a connection thread of this server (it would wait for
// itself); such a thread hands the stop to another thread.
//
// Threading: SetActive and the settings belong to the owner's thread. The context
// list has its own lock, held only to add, remove or copy contexts: the events of
// this server never run under it. A context's Data has its own small lock.
#pragma once

#include "platform/net/IOHandlerSocket.h"
#include "platform/net/Intercept.h"
#include "platform/net/Scheduler.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vrx {

VRX_DECLARE_EXCEPTION(EIdCouldNotBindSocket, EIdSocketError);

// One address and port to listen on. An empty IP listens on every address of the
// binding's family.
struct TIdSocketHandle {
  std::string IP;
  int32_t Port = 0;
  TIdIPVersion IPVersion = Id_IPv4;
};

using TIdSocketHandles = std::vector<TIdSocketHandle>;

// Makes the IO handler of each accepted connection: a plain socket handler here, a
// TLS handler in the TLS server handler.
class TIdServerIOHandler {
public:
  virtual ~TIdServerIOHandler() = default;
  // At activation, before any binding opens; raising fails the activation.
  virtual void Init() {}
  // At deactivation, after every connection has ended.
  virtual void Shutdown() {}
  // A handler not yet open; the server sets it up and hands it the socket (Accept).
  virtual std::shared_ptr<TIdIOHandlerSocket> MakeClientIOHandler();
};

using TIdServerIOHandlerPtr = std::shared_ptr<TIdServerIOHandler>;

// One accepted connection.
class TIdContext {
public:
  TIdContext(std::shared_ptr<TIdTCPConnection> aConnection, TIdSocketHandle aBinding)
      : FConnection(std::move(aConnection)), FBinding(std::move(aBinding)) {}

  const std::shared_ptr<TIdTCPConnection>& Connection() const { return FConnection; }
  // The server's binding the connection came in on (its port is the one listened on).
  const TIdSocketHandle& Binding() const { return FBinding; }
  // The owner's object for this connection; any thread.
  std::shared_ptr<void> Data() const;
  void SetData(std::shared_ptr<void> aValue);
  template <class T>
  std::shared_ptr<T> DataAs() const {
    return std::static_pointer_cast<T>(Data());
  }

private:
  const std::shared_ptr<TIdTCPConnection> FConnection;
  const TIdSocketHandle FBinding;
  mutable std::mutex FDataLock;
  std::shared_ptr<void> FData;
};

using TIdContextPtr = std::shared_ptr<TIdContext>;

class TIdTCPServer {
public:
  TIdTCPServer();
  TIdTCPServer(const TIdTCPServer&) = delete;
  TIdTCPServer& operator=(const TIdTCPServer&) = delete;
  // Deactivates first (subclasses deactivate in their own destructor, so that their
  // steps still run).
  virtual ~TIdTCPServer();

  bool Active() const { return FActive.load(); }
  // See the header comment. Raises EIdCouldNotBindSocket, what the IO handler's Init
  // raises, and EIdException when called from one of its own connection threads.
  void SetActive(bool aValue);

  // The contexts of the connections now open, in the order they came.
  std::vector<TIdContextPtr> Contexts() const;
  size_t ContextCount() const;
  // Closes every connection's socket without waiting for its thread.
  void CloseAllConnections();
  // Stops taking new connections while the server stays active: an owner that lets
  // its connections finish before SetActive(false) takes no newcomer meanwhile.
  void StopAccepting();
  // True on a thread that serves a connection of this server.
  bool IsConnectionThread() const;

  TIdSocketHandles Bindings;
  int32_t DefaultPort = 0;
  // Open connections at most; 0: no limit.
  int32_t MaxConnections = 0;
  bool UseNagle = true;
  // Length of each binding's queue of connections not yet accepted.
  int32_t ListenQueue = 1024;
  // The maker of the connections' IO handlers (plain sockets when empty) and the
  // threads (a thread per connection when empty); read at activation.
  TIdServerIOHandlerPtr IOHandler;
  TIdSchedulerPtr Scheduler;
  // Every accepted connection gets the intercept this one's Accept returns.
  std::shared_ptr<TIdServerIntercept> Intercept;

  std::function<void(TIdContext& aContext)> OnConnect;
  std::function<void(TIdContext& aContext)> OnExecute;
  std::function<void(TIdContext& aContext)> OnDisconnect;
  std::function<void(TIdContext& aContext, std::exception_ptr aException)> OnException;
  // A connection closed at once because MaxConnections are open or no thread could
  // take it, with its peer's address; on the listener's thread, after the close.
  std::function<void(const std::string& aPeerIP)> OnRefused;

protected:
  virtual void DoConnect(TIdContext& aContext);
  // One pass; false ends the connection. Here: OnExecute, then whether the
  // connection still stands (without OnExecute the connection ends).
  virtual bool DoExecute(TIdContext& aContext);
  virtual void DoDisconnect(TIdContext& aContext);
  virtual void DoException(TIdContext& aContext, std::exception_ptr aException);
  // After every binding opened and before Active() reports true (connections wait in
  // the listen queue until it returned); after every connection ended, the bindings
  // closed and Active() reports false.
  virtual void DoStartup() {}
  virtual void DoShutdown() {}

private:
  struct TListener;
  void StartListening();
  void StopListening();
  void Listen(TListener& aListener);
  void Accepted(int aHandle, const TIdSocketHandle& aBinding);
  void Serve(const TIdContextPtr& aContext);
  void RemoveContext(const TIdContextPtr& aContext);

  // One activation or deactivation at a time: a restart on the control thread and the
  // owner switching the server off may come at once.
  std::recursive_mutex FActivationLock;
  std::atomic<bool> FActive{false};
  std::vector<std::unique_ptr<TListener>> FListeners;
  TIdServerIOHandlerPtr FActiveIOHandler;
  TIdSchedulerPtr FActiveScheduler;
  mutable std::mutex FContextsLock;
  std::vector<TIdContextPtr> FContexts;
};

}  // namespace vrx
