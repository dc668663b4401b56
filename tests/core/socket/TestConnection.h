// A connection with fixed addresses that counts how often it was released.
#pragma once

#include "core/socket/vrxSocket_Classes.h"

#include <atomic>
#include <memory>

namespace vrx::test {

class TestConnection : public TvrxTCPConnection {
public:
  std::atomic<int> FreeCalls{0};
  std::atomic<int> AfterExceptionCalls{0};
  // Outlives the connection, for tests that let go of it.
  std::shared_ptr<std::atomic<int>> FreeCallsAfterwards = std::make_shared<std::atomic<int>>(0);

  void DoAfterException() override { ++AfterExceptionCalls; }

protected:
  bool GetConnected() const override { return !Disconnected; }
  std::string GetPeerIP() const override { return "127.0.0.1"; }
  std::string GetLocalIP() const override { return "127.0.0.1"; }
  int32_t GetLocalPort() const override { return 50000; }
  int32_t GetPeerPort() const override { return 8080; }
  TwsIPVersion GetIPVersion() const override { return ipV4; }
  void DoFree() override {
    ++FreeCalls;
    ++*FreeCallsAfterwards;
  }
};

inline std::shared_ptr<TestConnection> NewTestConnection() { return std::make_shared<TestConnection>(); }

}  // namespace vrx::test
