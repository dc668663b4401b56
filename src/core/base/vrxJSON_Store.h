// What a JSON document keeps beside its entry block (private to the vrxJSON files): the
// storage a read leaves (the copy of the text, the entries of every nested container,
// the documents made for them), the member objects and index of a document (Extra),
// and the reader's frames. The entry block itself (TvrxJSONSlots) is in vrxJSON.h;
// its out-of-line parts are in vrxJSON_Store.cpp.
//
// May assume: entries that are not member objects point into the storage's Text and
// Store; a document reading borrowed entries keeps its storage alive or is owned by it.
#pragma once

#include "core/base/vrxJSON.h"
#include "core/base/vrxJSON_Index.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vrx {
namespace detail {

// A container being read (see the reader below).
struct TvrxJSONReadFrame {
  uint32_t Mark;        // where its entries begin on the builder's stack
  uint32_t Name;        // its member's name: offset of the first character, or NoName
  uint32_t Start;       // offset of its opening bracket
  uint32_t NameSize;
  size_t MemberBase;    // (member objects) where the enclosing container's members begin
  bool Object;
};

// What a document has only once members were asked for or added, or an owner holds it.
struct TvrxJSONExtra {
  std::vector<IvrxObjectJSON> Members;
  std::unique_ptr<TvrxJSONIndex> Index;
  TvrxJSONOwnerLink* OwnerLink = nullptr;
};

// What a read leaves behind: the copy of the text, and the entries of every nested
// container in one block, each container's entries together (its number indexes
// Containers). A document for a nested container is made only when it is asked for;
// those made as views (FindChild, ItemChild) stay here and are used again by later
// reads, those handed out in a member object (GetNode, GetItem) leave with a storage
// of their own (CopyOut), so that their values outlive the next read of the document.
//
// Nothing the storage owns may hold the storage, or neither would ever be freed. The
// views it owns hold their member objects, and a program may put anything below
// those: a container it took from the same read, moved there with SetItem, SetNode or
// SetJSONObject. So only the document that read the text holds this storage, and
// every container handed out, by that document or by a view, holds a copy of its own
// part of the text.
//
// The entries, the containers and the views are TvrxJSONViews' (in vrxJSON.h), where
// the views' look-ups take them inline.
struct TvrxJSONStorage : TvrxJSONViews {
  std::string Text;
  // The reader's stack of open containers, kept for the next read.
  std::vector<TvrxJSONReadFrame> Frames;

  // Ready for reading aText, keeping the room of the last read unless it is far more
  // than aText can need (each entry and each container takes a character or more).
  void Reset(std::string_view aText) {
    const size_t most = 2 * aText.size() + 4096;
    const bool inside = aText.data() >= Text.data() && aText.data() <= Text.data() + Text.size();
    if (!inside && Text.capacity() > most + (1 << 16)) std::string().swap(Text);
    Text.assign(aText);
    if (Store.capacity() > most) Store = TvrxJSONSlots();
    Store.Clear();
    if (Containers.capacity() > most) Containers = {};
    Containers.clear();
    if (Children.size() > most / 4) {
      Children = {};
      MadeIn = {};
    }
    if (++Reads == 0) {
      // After four billion reads: no mark may stand for this one.
      std::fill(MadeIn.begin(), MadeIn.end(), 0);
      Reads = 1;
    }
  }

  bool IsMade(uint32_t aId) const { return aId < MadeIn.size() && MadeIn[aId] == Reads; }

  const TvrxJSON* MadeChild(uint32_t aId) const { return IsMade(aId) ? Children[aId].get() : nullptr; }

  // Room for a view of every container of this read; Children has a place for every
  // mark.
  void SizeViews() {
    if (MadeIn.size() < Containers.size()) MadeIn.resize(Containers.size(), 0);
    if (Children.size() < MadeIn.size()) Children.resize(MadeIn.size());
  }

  TvrxJSON* View(TvrxJSON& aDoc, uint32_t aId) {
    aDoc.UseStore(this);
    return Point(aDoc, aId, Text.data());
  }

  // Child for a container without a view yet, or whose view was asked for more
  // than reads (member objects, an index, entries of its own): those go.
  [[gnu::noinline]] TvrxJSON* FreshView(uint32_t aId) {
    if (aId >= MadeIn.size()) SizeViews();
    IvrxJSON& place = Children[aId];
    if (MadeIn[aId] == Reads) return place.get();
    if (!place) place = std::make_shared<TvrxJSON>();
    TvrxJSON& doc = *place;
    doc.FData = TvrxJSONSlots();
    doc.FStorage.reset();
    if (doc.FExtra) {
      doc.FExtra->Members.clear();
      doc.FExtra->Index.reset();
    }
    return View(doc, aId);
  }

  // The document of container aId, made on first use in this read. It reads the
  // container's entries here in Store (borrowed: nothing is copied), which stay as
  // they are until the next read resets the storage, and copies them only when it
  // changes them. A view used before in the same way (nothing asked of it but
  // reads) needs only its entries.
  TvrxJSON* Child(uint32_t aId) {
    if (TvrxJSON* doc = Ready(aId, Text.data())) return doc;
    return FreshView(aId);
  }

  // The document of container aId for a member object, in a storage of its own that
  // holds the container's text and the entries below it. The documents made
  // for it and for the containers inside it move along, so that pointers to them stay
  // good and changes made through them stay in the text.
  IvrxJSON CopyOut(uint32_t aId) {
    const TContainer c = Containers[aId];
    auto copy = std::make_shared<TvrxJSONStorage>();
    copy->Text.assign(Text, c.Start, c.Bytes);
    IvrxJSON doc;
    if (MadeChild(aId)) {
      doc = std::move(Children[aId]);
      MadeIn[aId] = 0;
    } else {
      doc = std::make_shared<TvrxJSON>();
      doc->FData.Assign(Store.begin() + c.First, Store.begin() + c.First + c.Count);
      doc->FReadBytes = c.Bytes;
    }
    for (size_t i = 0; i < doc->FData.size(); ++i) doc->FData[i] = copy->Moved(*this, doc->FData[i], c.Start);
    doc->FStorage = std::move(copy);
    doc->UseStore(doc->FStorage.get());
    return doc;
  }

private:
  // aSlot of aFrom, whose text this storage holds from offset aStart on, as an entry
  // of this storage; a nested container comes over with its entries.
  TvrxJSONSlot Moved(TvrxJSONStorage& aFrom, TvrxJSONSlot aSlot, uint32_t aStart) {
    if (aSlot.FName != TvrxJSONSlot::NoName) aSlot.FName -= aStart;
    switch (aSlot.Kind()) {
      case TvrxJSONSlot::InText:
        return TvrxJSONSlot::Make(aSlot.FName, TvrxJSONSlot::InText, aSlot.Where() - aStart, aSlot.FSizes);
      case TvrxJSONSlot::ChildObject:
      case TvrxJSONSlot::ChildList:
        return TvrxJSONSlot::Make(aSlot.FName, aSlot.Kind(), MovedContainer(aFrom, aSlot.Where(), aStart),
                                  aSlot.FSizes);
      default:
        return aSlot;
    }
  }

  uint32_t MovedContainer(TvrxJSONStorage& aFrom, uint32_t aId, uint32_t aStart) {
    const TContainer c = aFrom.Containers[aId];
    const auto id = uint32_t(Containers.size());
    const auto first = uint32_t(Store.size());
    TvrxJSON* made = aFrom.IsMade(aId) ? aFrom.Children[aId].get() : nullptr;
    // A container with a document stands in that document's entries only (they may
    // have changed); its entries here are not read before the next read of the text.
    Containers.push_back({first, made ? 0 : c.Count, c.Bytes, c.Start - aStart});
    if (made) {
      if (Children.size() <= id) Children.resize(id + 1);
      if (MadeIn.size() <= id) MadeIn.resize(id + 1, 0);
      Children[id] = std::move(aFrom.Children[aId]);
      aFrom.MadeIn[aId] = 0;
      MadeIn[id] = Reads;
      made->UseStore(this);
      for (size_t i = 0; i < made->FData.size(); ++i) made->FData[i] = Moved(aFrom, made->FData[i], aStart);
      return id;
    }
    Store.Append(aFrom.Store.begin() + c.First, aFrom.Store.begin() + c.First + c.Count);
    // By index: containers further in append to Store.
    for (uint32_t i = first; i < first + c.Count; ++i) {
      const TvrxJSONSlot slot = Moved(aFrom, Store[i], aStart);
      Store[i] = slot;
    }
    return id;
  }
};

}  // namespace detail
}  // namespace vrx
