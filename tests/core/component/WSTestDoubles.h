// In-memory doubles for the WebSocket connection and component tests.
#pragma once

#include "core/websocket/vrxWebSocket_Classes.h"
#include "core/component/vrxWebSocket_Component_Roles.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace vrx::test {

// Polls aDone every 10 ms; false when it did not turn true within aMs.
inline bool WaitFor(const std::function<bool()>& aDone, int aMs = 30000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(aMs);
  while (!aDone()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A connection whose "transport" records what the frame writers would send and can
// answer pings with pongs.
class TMemoryConnection : public TvrxWSConnection {
public:
  struct Sent {
    TOpcode OpCode;
    std::string Data;
    int32_t Size;
  };

  std::vector<Sent> Written() {
    std::lock_guard lock(FLock);
    return FWritten;
  }
  // The text frames written after the first aTaken frames; aTaken then counts them all.
  std::vector<std::string> TextsSince(size_t& aTaken) {
    std::lock_guard lock(FLock);
    std::vector<std::string> out;
    for (size_t i = aTaken; i < FWritten.size(); ++i)
      if (FWritten[i].OpCode == opText) out.push_back(FWritten[i].Data);
    aTaken = FWritten.size();
    return out;
  }
  bool AutoPong = false;

  void DoPing(const std::string& aText) override {
    {
      std::lock_guard lock(FLock);
      FWritten.push_back({opPing, aText, 0});
    }
    TvrxWSConnection::DoPing(aText);
    if (AutoPong) {
      SetLastPong(vrxMonotonicMs());
      SetPong(aText);
    }
  }
  // The peer answers the next text with this reply.
  std::string Reply;

protected:
  void DoWriteText(const std::string& aText, int32_t aSize, TwsStreaming) override {
    {
      std::lock_guard lock(FLock);
      FWritten.push_back({opText, aText, aSize});
    }
    if (!Reply.empty()) DoEventText(Reply);
  }
  void DoWriteBinary(const std::string& aStream, int32_t aSize, TwsStreaming) override {
    std::lock_guard lock(FLock);
    FWritten.push_back({opBinary, aStream, aSize});
  }
  bool GetConnected() const override { return !Disconnected(); }
  std::string GetPeerIP() const override { return "127.0.0.1"; }
  std::string GetLocalIP() const override { return "127.0.0.1"; }
  int32_t GetLocalPort() const override { return 0; }
  int32_t GetPeerPort() const override { return 0; }
  TwsIPVersion GetIPVersion() const override { return ipV4; }

private:
  std::mutex FLock;
  std::vector<Sent> FWritten;
};

// A client component whose supervision ticks do what a WebSocket client does: ping
// on heart-beat, arm the time-out, drop the link when the ping it was armed for got
// no pong, reconnect on watchdog ticks. HeartBeats counts the ticks that are done.
class TTestClient : public TvrxWSComponent_WSClient {
public:
  explicit TTestClient(TComponent* aOwner) : TvrxWSComponent_WSClient(aOwner) {}
  ~TTestClient() override = default;

  std::shared_ptr<TMemoryConnection> Connection;
  std::atomic<int> HeartBeats{0}, TimeOuts{0}, WatchDogTicks{0}, Reconnects{0};
  std::atomic<bool> IsActive{false};
  std::string URL;
  // The ping that the running time-out waits to see answered.
  std::atomic<int64_t> ArmedPing{0};

  void WriteData(const std::string& aText, int32_t aSize, TwsStreaming aStreaming) override {
    Connection->WriteData(aText, aSize, aStreaming);
  }
  void WriteData(const TvrxBytesStream& aStream, int32_t aSize, TwsStreaming aStreaming) override {
    Connection->WriteData(aStream, aSize, aStreaming);
  }
  std::string WriteAndWaitData(const std::string& aText, int32_t aTimeOut) override {
    return Connection->WriteAndWaitData(aText, aTimeOut);
  }
  void SetURL(const std::string& aURL) override { URL = aURL; }
  bool GetActive() override { return IsActive; }
  void SetActive(bool aValue) override {
    TvrxWSComponent_WSClient::SetActive(aValue);
    IsActive = aValue;
  }

protected:
  void OnHeartBeatEvent(TvrxTimer*) override {
    if (Connection) {
      Connection->Ping("hb");
      ArmedPing = Connection->LastPing();
    }
    StartHeartBeatTimeout();
    ++HeartBeats;
  }
  void OnHeartBeatExceptionEvent(TvrxTimer*, const Exception&) override {}
  void OnHeartBeatTimeoutEvent(TvrxTimer*) override {
    StopHeartBeatTimeout();
    // Not the latest ping: a late tick may meet the next heart-beat between its ping
    // and that ping's pong.
    if (Connection && Connection->LastPong() < ArmedPing) {
      ++TimeOuts;
      IsActive = false;
      DoStopHeartBeat();
      DoStartWatchDog();
    }
  }
  void OnHeartBeatTimeoutExceptionEvent(TvrxTimer*, const Exception&) override {}
  void OnWatchDogEvent(TvrxTimer* Sender) override {
    ++WatchDogTicks;
    if (!IsActive) {
      ++Reconnects;
      IsActive = true;
      DoStopWatchDog();
      return;
    }
    TvrxWSComponent_WSClient::OnWatchDogEvent(Sender);
  }
  void OnWatchDogExceptionEvent(TvrxTimer*, const Exception&) override {}
};

// A server component without a listener: the tests play its connection threads.
class TTestServer : public TvrxWSComponent_Server {
public:
  using TvrxWSComponent_Server::TvrxWSComponent_Server;

  void Broadcast(const std::string&, const std::string&, const std::string&, const TvrxStringList&,
                 const TvrxStringList&) override {}
  void Broadcast(const TvrxBytesStream&, const std::string&, const std::string&, const TvrxStringList&,
                 const TvrxStringList&, int32_t, TwsStreaming) override {}
  bool WriteData(const std::string&, const std::string&) override { return false; }
  bool WriteData(const std::string&, const TvrxBytesStream&, int32_t, TwsStreaming) override { return false; }
  std::vector<TvrxWSConnectionPtr>& LockList() override { return FList.LockList(); }
  void UnLockList() override { FList.UnlockList(); }

protected:
  void OnHeartBeatTimeoutEvent(TvrxTimer*) override {}
  void OnHeartBeatTimeoutExceptionEvent(TvrxTimer*, const Exception&) override {}
  void OnHeartBeatEvent(TvrxTimer*) override {}
  void OnHeartBeatExceptionEvent(TvrxTimer*, const Exception&) override {}
  void OnWatchDogExceptionEvent(TvrxTimer*, const Exception&) override {}

private:
  TvrxThreadList<TvrxWSConnectionPtr> FList;
};

}  // namespace vrx::test
