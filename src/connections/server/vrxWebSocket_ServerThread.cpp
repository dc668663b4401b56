#include "connections/server/vrxWebSocket_ServerThread.h"

#include "platform/rtl/SysUtils.h"

#include <openssl/crypto.h>

namespace vrx {

void TvrxServerControl::Detach() {
  std::lock_guard lock(FLock);
  FServer = nullptr;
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
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<TServerThread> thread(new TServerThread(std::move(aMethod), aServer));
  thread->SetFreeOnTerminate(true);
  thread->TThread::Start();
  thread.release();  // the thread owns itself now
}

void TServerThread::Start(const TvrxServerControlPtr& aServer) { Run("start", aServer); }
void TServerThread::Stop(const TvrxServerControlPtr& aServer) { Run("stop", aServer); }
void TServerThread::ReStart(const TvrxServerControlPtr& aServer) { Run("restart", aServer); }

namespace {

// This thread frees itself, and the server stops waiting for it once the switch is
// done: free its OpenSSL state (random generators, error queue) while the server
// still waits, or a program ending right afterwards races OpenSSL's exit clean-up.
void ReleaseThreadCryptoState() { OPENSSL_thread_stop(); }

}  // namespace

void TServerThread::Switch(bool aValue) {
  FServer->Act([&](TvrxServerControlTarget& aServer) {
    try {
      aServer.SetServerActive(aValue);
    } catch (const std::exception& e) {
      aServer.DoServerControlError(e.what());
    }
    ReleaseThreadCryptoState();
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
          ReleaseThreadCryptoState();
          return;
        }
        aServer.SetServerActive(true);
      } catch (const std::exception& e) {
        aServer.DoServerControlError(e.what());
      }
      ReleaseThreadCryptoState();
    });
  }
}

}  // namespace vrx
