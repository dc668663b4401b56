#include "connections/server/vrxWebSocket_ServerThread.h"

#include "platform/rtl/SysUtils.h"

namespace vrx {

void TvrxServerControl::Detach() {
  {
    std::lock_guard lock(FLock);
    FServer = nullptr;
  }
  {
    std::lock_guard lock(FStartLock);
    FDetached = true;
  }
  FThreads.JoinAll();
}

void TvrxServerControl::StartThread(std::unique_ptr<TThread> aThread) {
  // The threads this joins meanwhile are done: none waits for anything.
  std::lock_guard lock(FStartLock);
  if (FDetached) return;
  FThreads.Start(std::move(aThread));
}

bool TvrxServerControl::Attached() const {
  std::lock_guard lock(FLock);
  return FServer != nullptr;
}

bool TvrxServerControl::Act(const std::function<void(TvrxServerControlTarget&)>& aAction) {
  std::lock_guard lock(FLock);
  if (!FServer) return false;
  aAction(*FServer);
  return true;
}

TServerThread::TServerThread(std::string aMethod, TvrxServerControlPtr aServer)
    : TThread("TServerThread"), FMethod(std::move(aMethod)), FServer(std::move(aServer)) {}

void TServerThread::Run(std::string aMethod, const TvrxServerControlPtr& aServer) {
  if (!aServer) return;
  // The constructor is private, so make_unique cannot reach it.
  aServer->StartThread(std::unique_ptr<TThread>(new TServerThread(std::move(aMethod), aServer)));
}

void TServerThread::Start(const TvrxServerControlPtr& aServer) { Run("start", aServer); }
void TServerThread::Stop(const TvrxServerControlPtr& aServer) { Run("stop", aServer); }
void TServerThread::ReStart(const TvrxServerControlPtr& aServer) { Run("restart", aServer); }

void TServerThread::Switch(bool aValue) {
  FServer->Act([&](TvrxServerControlTarget& aServer) {
    try {
      aServer.SetServerActive(aValue);
    } catch (const std::exception& e) {
      aServer.DoServerControlError(e.what());
    }
  });
}

void TServerThread::Execute() {
  if (!FServer) return;
  if (FMethod == "start") {
    Switch(true);
  } else if (FMethod == "stop") {
    Switch(false);
  } else if (FMethod == "restart") {
    // Stop and start in one action: no other control thread comes between them, and
    // a stop that failed leaves the server as it was instead of waiting for ever for
    // it to become inactive.
    FServer->Act([](TvrxServerControlTarget& aServer) {
      try {
        if (aServer.GetServerActive()) aServer.SetServerActive(false);
        if (aServer.GetServerActive()) {
          aServer.DoServerControlError("Server restart: the server did not stop.");
          return;
        }
        aServer.SetServerActive(true);
      } catch (const std::exception& e) {
        aServer.DoServerControlError(e.what());
      }
    });
  }
}

}  // namespace vrx
