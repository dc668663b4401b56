// A document read again and again (as a streaming API reads each message into one
// document) allocates nothing once it has read messages of that shape: the copy of
// the text, the entries of nested containers and the documents made for them as views
// are kept and used again. A counting allocator (this program's operator new) counts
// the blocks the reading thread asks for while counting is on.
#include "core/base/vrxJSON.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

namespace vrx {
namespace vrx_json_allocation_test {
namespace {

thread_local bool tCounting = false;
thread_local long tAllocations = 0;

void* Allocate(std::size_t aSize) {
  if (tCounting) ++tAllocations;
  void* p = std::malloc(aSize ? aSize : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace
}  // namespace vrx_json_allocation_test
}  // namespace vrx

using vrx::vrx_json_allocation_test::Allocate;

void* operator new(std::size_t aSize) { return Allocate(aSize); }
void* operator new[](std::size_t aSize) { return Allocate(aSize); }
void* operator new(std::size_t aSize, const std::nothrow_t&) noexcept {
  try {
    return Allocate(aSize);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t aSize, const std::nothrow_t& aTag) noexcept { return operator new(aSize, aTag); }
void operator delete(void* aBlock) noexcept { std::free(aBlock); }
void operator delete[](void* aBlock) noexcept { std::free(aBlock); }
void operator delete(void* aBlock, std::size_t) noexcept { std::free(aBlock); }
void operator delete[](void* aBlock, std::size_t) noexcept { std::free(aBlock); }

namespace vrx {
namespace vrx_json_allocation_test {
namespace {

// Every scalar of the document through the views, every nested container through
// FindChild or ItemChild: the sum of the lengths of all values and names seen.
size_t Walk(const TvrxJSON& aDoc) {
  size_t seen = 0;
  for (int i = 0; i < aDoc.GetCount(); ++i) {
    std::string_view value;
    if (aDoc.ItemText(i, value))
      seen += value.size() + 1;
    else if (const TvrxJSON* child = aDoc.ItemChild(i))
      seen += Walk(*child) + 1;
  }
  return seen;
}

TEST(JSONReuse, ReadingMessagesOfAKnownShapeAgainAllocatesNothing) {
  const std::string texts[] = {
      R"({"e":"depthUpdate","E":1700000000123,"s":"BTCUSDT","U":160000000000,"u":160000000004,)"
      R"("b":[["27000.24","0.00100000"],["27000.23","0.01400000"],["27000.22","0.02700000"]],)"
      R"("a":[["27000.26","0.00100000"],["27000.27","0.01400000"],["27000.28","0.02700000"],["27000.29","1.5"]]})",
      R"({"type":1,"target":"Send","arguments":["user",{"text":"hi \"there\"","meta":{"ok":true,"none":null,)"
      R"("depth":{"level":3}},"tags":["a","b"]}],"invocationId":"7"})",
      R"([[1,2,[3,[4,{"x":[]}]]],{},[],"tail"])",
  };
  TvrxJSON doc;
  size_t expected[std::size(texts)];
  for (size_t k = 0; k < std::size(texts); ++k) {
    doc.Read(texts[k]);
    expected[k] = Walk(doc);
    EXPECT_GT(expected[k], 0u);
  }
  for (int round = 0; round < 3; ++round) {
    for (size_t k = 0; k < std::size(texts); ++k) {
      // A temporary: the document keeps its own copy.
      const std::string message = texts[k];
      tAllocations = 0;
      tCounting = true;
      doc.Read(message);
      std::string_view e;
      doc.FindText("e", e);
      const TvrxJSON* bids = doc.FindChild("b");
      if (bids) bids->ItemChild(0);
      const size_t seen = Walk(doc);
      tCounting = false;
      EXPECT_EQ(tAllocations, 0) << "round " << round << ", text " << k;
      EXPECT_EQ(seen, expected[k]) << "round " << round << ", text " << k;
    }
  }
  EXPECT_EQ(doc.Text(), R"([[1,2,[3,[4,{"x":[]}]]],{},[],"tail"])");
}

}  // namespace
}  // namespace vrx_json_allocation_test
}  // namespace vrx
