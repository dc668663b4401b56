// Starting, stopping and restarting a server outside the caller's thread.
//
// A server's event handlers and connection threads may want to stop or restart their
// own server; doing it in their thread would make that thread wait for itself while
// the listener shuts down. TServerThread::Start, Stop and ReStart return at once and
// let a short-lived, self-freeing thread switch the server's Active state.
//
// The server is reached through a TvrxServerControl link that the server owns and
// that every control thread shares. The server detaches the link when it is
// destroyed: a thread that comes later does nothing, and Detach waits for a switch
// under way, so no control thread ever touches a freed server.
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

  // Cuts the link; waits for an action under way unless the caller is that action's
  // own thread (a handler that frees its server while the server is being switched).
  void Detach();
  bool Attached() const;
  // Runs aAction with the server under the link's lock; false once detached.
  bool Act(const std::function<void(TvrxServerControlTarget&)>& aAction);

private:
  mutable std::recursive_mutex FLock;
  TvrxServerControlTarget* FServer;
};

using TvrxServerControlPtr = std::shared_ptr<TvrxServerControl>;

class TServerThread final : public TThread {
public:
  // Each starts a self-freeing thread with the method "start", "stop" or "restart"
  // and returns at once.
  static void Start(const TvrxServerControlPtr& aServer);
  static void Stop(const TvrxServerControlPtr& aServer);
  static void ReStart(const TvrxServerControlPtr& aServer);

  const std::string& Method() const { return FMethod; }

protected:
  void Execute() override;

private:
  TServerThread(std::string aMethod, TvrxServerControlPtr aServer);
  static void Run(std::string aMethod, const TvrxServerControlPtr& aServer);
  void Switch(bool aValue);

  std::string FMethod;
  TvrxServerControlPtr FServer;
};

}  // namespace vrx
