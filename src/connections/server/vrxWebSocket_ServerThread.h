// Starting, stopping and restarting a server outside the caller's thread.
//
// A server's event handlers and connection threads may want to stop or restart their
// own server; doing it in their thread would make that thread wait for itself while
// the listener shuts down. TServerThread::Start, Stop and ReStart return at once and
// let a short-lived thread switch the server's Active state.
//
// The server is reached through a TvrxServerControl link that the server owns and
// that owns the control threads: each new one joins those already done, and Detach
// (the server's destruction) cuts the link, waits for a switch under way and joins
// them all; one that is itself the control thread goes to the process-wide joiner.
// No control thread frees itself, and none ever touches a freed server.
//
//   waits for whom
//   ---------------------  -----------------------------------------------------
//   Start/Stop/ReStart     nobody (the threads already done are joined: at once)
//   Detach                 the switch under way (unless on its own thread), then
//                          every control thread
//   a control thread       the server's own stop (its listener and connections)
//
// Threading: each action (one Active switch) runs under the link's lock, so actions
// on one server run one at a time and never overlap the server's destruction. The
// server takes its own component lock around the switch (SetServerActive).
#pragma once

#include "platform/rtl/Threads.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vrx {

// What the control threads need of a server.
class TvrxServerControlTarget {
public:
  virtual ~TvrxServerControlTarget() = default;
  virtual bool GetServerActive() = 0;
  // Switches the listener on or off under the server's component lock.
  virtual void SetServerActive(bool aValue) = 0;
  // A control thread failed (an exception of the switch, a restart whose stop did not
  // take); the server reports it as it reports its other errors.
  virtual void DoServerControlError(const std::string& /*aText*/) {}
};

class TvrxServerControl {
public:
  explicit TvrxServerControl(TvrxServerControlTarget& aServer) : FServer(&aServer) {}

  ~TvrxServerControl() { Detach(); }
  TvrxServerControl(const TvrxServerControl&) = delete;
  TvrxServerControl& operator=(const TvrxServerControl&) = delete;

  // Cuts the link; waits for an action under way unless the caller is that action's
  // own thread (a handler that frees its server while the server is being switched),
  // then joins the control threads.
  void Detach();
  bool Attached() const;
  // Runs aAction with the server under the link's lock; false once detached.
  bool Act(const std::function<void(TvrxServerControlTarget&)>& aAction);
  // Starts a control thread, unless detached (the check and the start are one step
  // under FStartLock, so Detach joins every thread that started). Never waits for a
  // switch under way: a handler that a stopping server waits for may call it.
  void StartThread(std::unique_ptr<TThread> aThread);

private:
  mutable std::recursive_mutex FLock;
  TvrxServerControlTarget* FServer;
  std::mutex FStartLock;  // FDetached, and starts against Detach
  bool FDetached = false;
  TOneShotThreads FThreads;
};

using TvrxServerControlPtr = std::shared_ptr<TvrxServerControl>;

class TServerThread final : public TThread {
public:
  // Each starts a control thread of aServer's link with the method "start", "stop"
  // or "restart" and returns at once.
  static void Start(const TvrxServerControlPtr& aServer);
  static void Stop(const TvrxServerControlPtr& aServer);
  static void ReStart(const TvrxServerControlPtr& aServer);

  // Execute reads the members below: it has ended before they go.
  ~TServerThread() override { TerminateAndWait(); }

  const std::string& Method() const { return FMethod; }

protected:
  void Execute() override;

private:
  TServerThread(std::string aMethod, TvrxServerControlPtr aServer);
  static void Run(std::string aMethod, const TvrxServerControlPtr& aServer);
  void Switch(bool aValue);

  std::string FMethod;
  // The link that owns this thread, kept alive by it as well: a switch that destroys
  // its server (a handler of it) still leaves the link's lock through the link.
  TvrxServerControlPtr FServer;
};

}  // namespace vrx
