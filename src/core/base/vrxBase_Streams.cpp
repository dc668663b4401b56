#include "core/base/vrxBase_Streams.h"

#include <algorithm>
#include <cstring>

namespace vrx {

void TvrxBytesStream::SetSize(int64_t aSize) {
  if (aSize < 0) aSize = 0;
  FData.resize(size_t(aSize));
  FPosition = std::min(FPosition, aSize);
}

void TvrxBytesStream::SetPosition(int64_t aPosition) {
  FPosition = std::max<int64_t>(0, aPosition);
}

void TvrxBytesStream::Clear() {
  FData.clear();
  FPosition = 0;
}

int64_t TvrxBytesStream::Read(void* aBuffer, int64_t aCount) {
  if (aCount <= 0 || FPosition >= Size()) return 0;
  int64_t n = std::min(aCount, Size() - FPosition);
  std::memcpy(aBuffer, FData.data() + FPosition, size_t(n));
  FPosition += n;
  return n;
}

void TvrxBytesStream::ReadBuffer(void* aBuffer, int64_t aCount) {
  if (aCount <= 0) return;
  if (aCount > Size() - FPosition) throw EReadError("Stream read error");
  Read(aBuffer, aCount);
}

void TvrxBytesStream::Write(const void* aBuffer, int64_t aCount) {
  if (aCount <= 0) return;
  if (FPosition + aCount > Size()) FData.resize(size_t(FPosition + aCount));
  std::memcpy(FData.data() + FPosition, aBuffer, size_t(aCount));
  FPosition += aCount;
}

}  // namespace vrx
