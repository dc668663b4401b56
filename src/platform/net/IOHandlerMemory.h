// An in-memory IO handler pair: what one end writes, the other end reads. Used by
// tests to run connections without sockets, with the same buffering, intercept and
// exceptions as a socket handler. Either end can be told to fail its n-th write or
// read from the source (EIdSocketError), to exercise error paths.
//
// Threading: both ends may be used from different threads; each direction is a
// locked byte queue with a condition variable, so a waiting reader wakes when bytes
// arrive or either end closes.
#pragma once

#include "platform/net/IOHandler.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <utility>

namespace vrx {

class TIdIOHandlerMemory final : public TIdIOHandler {
public:
  struct TPipe;
  TIdIOHandlerMemory(std::shared_ptr<TPipe> aIn, std::shared_ptr<TPipe> aOut, TIdSocketBinding aBinding);
  ~TIdIOHandlerMemory() override;

  // A connected pair; the second end's binding mirrors the first's.
  static std::pair<std::shared_ptr<TIdIOHandlerMemory>, std::shared_ptr<TIdIOHandlerMemory>> Pair(
      const TIdSocketBinding& aBinding = {"127.0.0.1", 50001, "127.0.0.1", 8080, Id_IPv4});

  bool GetBinding(TIdSocketBinding& aBinding) const override;
  // The n-th write to the source from now on (1: the next) raises EIdSocketError;
  // 0 switches it off. The same for reads from the source.
  void FailWriteAt(int aCount) { FFailWriteAt.store(aCount); }
  void FailReadAt(int aCount) { FFailReadAt.store(aCount); }
  // Bytes written towards the peer and not yet read by it.
  size_t PendingForPeer() const;

protected:
  int64_t ReadFromSource(char* aBuffer, size_t aSize, int32_t aTimeOut) override;
  void WriteToSource(std::string_view aBytes) override;
  void CloseSource() override;
  bool IsSourceOpen() const override { return !FClosed.load(); }

private:
  static bool Due(std::atomic<int>& aCounter);

  std::shared_ptr<TPipe> FIn, FOut;
  TIdSocketBinding FBinding;
  std::atomic<bool> FClosed{false};
  std::atomic<int> FFailWriteAt{0}, FFailReadAt{0};
};

}  // namespace vrx
