// The bytes of a message being received, gathered in the very container its event
// takes (std::string for a text, TBytes for a binary message), so that a finished
// message changes hands without a copy, and its memory can come back for the next one.
//
// Room: the container's size is the room already initialised; the message's bytes are
// the first Length() of it. Standard containers zero-fill what they grow by, so the
// room is kept when a message ends: a container given back after its event serves a
// message of the same size again without writing a byte before the payload lands in
// it.
//
// Spares: one socket read often brings several messages, each taken by its own event
// before any is given back, so containers come back in numbers. Small ones are kept
// (a bounded number, each and all of them together of bounded size) and the next Take
// leaves the buffer holding one, so a stream of small messages needs no new memory per
// message. Growing within the capacity initialises only the bytes about to be written
// (hot in the cache); growing beyond it reserves what the caller expects, so a message
// whose length a frame announced is allocated once, not copied along as it grows.
//
// Not thread-safe: the reader that owns it uses it from one thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace vrx {

// Spare containers kept per buffer, the largest capacity one may have, and the most
// memory they may hold together: a stream of small messages is read 64 KiB at a time,
// and 256 spares serve every message of such a read down to 256 bytes (fewer would
// leave the rest of each read to new memory, freed again after their events).
constexpr size_t kwsSpareContainers = 256;
constexpr size_t kwsSpareContainerBytes = 16 * 1024;
constexpr size_t kwsSpareBytes = 256 * 1024;

template <class TContainer>
class TvrxWSGatherBuffer {
public:
  size_t Length() const { return FLength; }
  // All memory kept: the buffer's and its spares'.
  size_t Capacity() const { return FData.capacity() + FSpareBytes; }
  // Initialised bytes after the message's bytes, where a write needs no growing.
  size_t ReadyRoom() const { return FData.size() - FLength; }
  std::string_view View() const {
    return std::string_view(reinterpret_cast<const char*>(FData.data()), FLength);
  }
  uint8_t* Data() { return reinterpret_cast<uint8_t*>(FData.data()); }

  // Makes room for aBytes more after the message's bytes and returns where they go.
  // When the capacity is short it grows to at least aExpectBytes more (what the caller
  // knows will come) or to twice its size, whichever is larger.
  // Inline: most messages find their room ready, and this runs once per message.
  [[gnu::always_inline]] uint8_t* Room(size_t aBytes, size_t aExpectBytes) {
    const size_t want = FLength + aBytes;
    if (FData.size() < want) Grow(want, aExpectBytes);
    return Data() + FLength;
  }
  // aBytes written at the position Room gave join the message.
  void Commit(size_t aBytes) { FLength += aBytes; }
  void Append(std::string_view aBytes) {
    if (aBytes.empty()) return;
    std::copy(aBytes.begin(), aBytes.end(), Room(aBytes.size(), aBytes.size()));
    Commit(aBytes.size());
  }
  // Forgets the message's bytes, keeps the memory.
  void Clear() { FLength = 0; }
  // Forgets the bytes after the first aLength, keeps the memory.
  void Truncate(size_t aLength) { FLength = std::min(FLength, aLength); }
  // The container holding exactly the message's bytes, for work in place (inflating);
  // Sync takes its new length afterwards.
  TContainer& Exact() {
    FData.resize(FLength);
    return FData;
  }
  void Sync() { FLength = FData.size(); }
  // The message, moved into aInto (whose memory goes); the buffer is left with a
  // spare's memory, or none.
  void TakeInto(TContainer& aInto) {
    FData.resize(FLength);
    aInto = std::move(FData);
    FData.clear();
    FLength = 0;
    if (!FSpares.empty()) {
      FData = std::move(FSpares.back());
      FSpares.pop_back();
      FSpareBytes -= FData.capacity();
    }
  }
  // A container back from its event (its content is room): the buffer's memory when
  // it is larger and no message is gathering (aGathering false), else a spare if it
  // fits the limits, else freed.
  void GiveBack(TContainer&& aContainer, bool aGathering) {
    if (!aGathering && aContainer.capacity() > FData.capacity()) {
      std::swap(FData, aContainer);
      FLength = 0;
    }
    const size_t capacity = aContainer.capacity();
    if (capacity == 0 || capacity > kwsSpareContainerBytes || FSpares.size() >= kwsSpareContainers ||
        FSpareBytes + capacity > kwsSpareBytes)
      return;
    FSpares.push_back(std::move(aContainer));
    FSpareBytes += capacity;
  }
  void ReleaseSpares() {
    FSpares = std::vector<TContainer>();
    FSpareBytes = 0;
  }
  // Frees the buffer's memory and the spares'.
  void Release() {
    // Swapped out, not assigned: a std::string assigned an empty one keeps its memory.
    TContainer().swap(FData);
    FLength = 0;
    ReleaseSpares();
  }

private:
  [[gnu::noinline]] void Grow(size_t aWant, size_t aExpectBytes) {
    if (FData.capacity() < aWant) {
      // Only the message's bytes move to the new block, not the room after them.
      FData.resize(FLength);
      FData.reserve(std::max({aWant, FLength + aExpectBytes, 2 * FData.capacity()}));
    }
    FData.resize(aWant);
  }

  TContainer FData;
  size_t FLength = 0;
  std::vector<TContainer> FSpares;
  size_t FSpareBytes = 0;
};

}  // namespace vrx
