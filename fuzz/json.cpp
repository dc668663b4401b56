// The JSON document's reader and writer.
//
// Input: JSON text (anything), or, after a first byte 0x01, NUL-separated names and
// values that the program adds with EscapeStrings set.
//
// Properties:
// - reading what the writer wrote and writing it again gives the same text;
// - turning every member into its member object (as look-ups do) changes nothing
//   in the text;
// - values added by the program, escaped on the way in, read back to the same text;
// - the views (ItemText, ItemChild) give what the member objects give, before and
//   after the members are made, also in a document that read and looked through
//   another text before (its views are pointed at the new read's containers);
// - nested documents reached through GetNode, GetItem and FindChild (and through the
//   views FindChild makes) and then changed (every kind of add, set, rename, remove)
//   give the text the same changes give on the text read into member objects;
// - a container of the top level moved below a nested document on the way (which
//   may be a member of a view, held by the read) goes with the document: once the
//   document is dropped, nothing read or moved is left (LeakSanitizer finds the rest);
// - the quick loop for compact text and the general loop (which reads the text into
//   member objects) tell alike whether it was valid JSON read whole, cut, or taken
//   only by the reader's tolerance (LastRead).
#include "FuzzSupport.h"
#include "core/base/vrxJSON.h"

#include <algorithm>
#include <memory>
#include <vector>

using namespace vrx;

namespace {

// Asks for every member and every nested document, as a program reading it would.
void Touch(TvrxJSON& aDoc, int aDepth) {
  for (int i = 0; i < aDoc.GetCount(); ++i) {
    IvrxObjectJSON member = aDoc.GetItem(i);
    FUZZ_CHECK(member != nullptr);
    const TvrxJSONtype type = member->GetJSONType();
    if ((type == vrxJSONObject || type == vrxJSONList) && aDepth < TvrxJSON::MaxDepth) {
      Touch(*member->GetJSONObject(), aDepth + 1);
    } else {
      member->GetValue();
    }
  }
}

// Each scalar seen through a view is the member's value text, and each child seen
// through a view is the member's child document.
void CheckViews(const TvrxJSON& aDoc, int aDepth) {
  for (int i = 0; i < aDoc.GetCount(); ++i) {
    std::string_view view;
    TvrxJSONtype type = vrxJSONUndefined;
    const bool scalar = aDoc.ItemText(i, view, &type);
    const TvrxJSON* child = aDoc.ItemChild(i);
    FUZZ_CHECK(!(scalar && child));
    IvrxObjectJSON member = aDoc.GetItem(i);
    FUZZ_CHECK(member != nullptr);
    if (scalar) {
      FUZZ_CHECK(type == member->GetJSONType());
      FUZZ_CHECK(std::string(view) == member->GetValue().AsString());
    }
    const TvrxJSONtype kind = member->GetJSONType();
    if (kind == vrxJSONObject || kind == vrxJSONList) {
      FUZZ_CHECK(child == member->GetJSONObject().get());
      if (aDepth < TvrxJSON::MaxDepth) CheckViews(*child, aDepth + 1);
    }
  }
}

// Looks through every view and value by index and by name, as a handler reads a
// message, asking nothing else of them.
void LookThrough(const TvrxJSON& aDoc, int aDepth) {
  std::string_view text;
  for (const char* name : {"a", "b", "e", "id"}) {
    aDoc.FindText(name, text);
    aDoc.FindChild(name);  // looked through below, with the others
  }
  for (int i = 0; i < aDoc.GetCount(); ++i) {
    aDoc.ItemText(i, text);
    const TvrxJSON* child = aDoc.ItemChild(i);
    if (child && aDepth < TvrxJSON::MaxDepth) LookThrough(*child, aDepth + 1);
  }
}

// A document reads the text after others whose views it looked through (the text's
// first half, of mostly the same shape, and its second half), and then again after
// its member objects were made.
void CheckReadAgain(std::string_view aText) {
  TvrxJSON doc;
  for (std::string_view before : {aText.substr(0, aText.size() / 2), aText.substr(aText.size() / 2)}) {
    doc.Read(before);
    LookThrough(doc, 1);
  }
  for (int pass = 0; pass < 2; ++pass) {
    doc.Read(aText);
    LookThrough(doc, 1);
    CheckViews(doc, 1);
  }
}

void CheckStable(const TvrxJSON& aDoc) {
  const std::string first = aDoc.Text();
  TvrxJSON again;
  again.Read(first);
  FUZZ_CHECK(again.Text() == first);
  TvrxJSON viewed;
  viewed.Read(first);
  CheckViews(viewed, 1);
  CheckViews(viewed, 1);  // now through the member objects the first pass made
  Touch(again, 1);
  FUZZ_CHECK(again.Text() == first);
}

// Both documents of an edit walk: the one read into entries and views (Read), and
// the one read into member objects (ReadAsMembers), which is the reference.
struct TEditPair {
  TvrxJSON* Doc;
  TvrxJSON* Model;
};

const char* const kEditNames[] = {"a", "b", "", "id", "z0", "longer-name-for-the-index"};

IvrxObjectJSON NewStringMember(std::string aName, std::string aValue) {
  auto member = std::make_shared<TvrxObjectJSON>();
  member->SetName(std::move(aName));
  member->SetJSONType(vrxJSONString);
  member->SetValue(Variant(std::move(aValue)));
  return member;
}

// The name of the member at aIndex, or one of a few others.
std::string PickName(TvrxJSON& aModel, std::mt19937& aRandom) {
  const int count = aModel.GetCount();
  if (count > 0 && aRandom() % 2) {
    if (IvrxObjectJSON member = aModel.GetItem(int(aRandom() % count))) return member->GetName();
  }
  return kEditNames[aRandom() % std::size(kEditNames)];
}

// One change, the same on both documents.
void EditOnce(TEditPair aPair, std::mt19937& aRandom) {
  const std::string name = PickName(*aPair.Model, aRandom);
  const int count = aPair.Model->GetCount();
  const int at = count ? int(aRandom() % count) : 0;
  const uint32_t what = aRandom() % 15;
  const std::string tag = std::to_string(aRandom() % 1000);
  for (TvrxJSON* doc : {aPair.Doc, aPair.Model}) {
    switch (what) {
      case 0: doc->AddPair(name, std::string_view("t" + tag)); break;
      case 1: doc->AddPair(name, int32_t(-7)); break;
      case 2: doc->AddPair(name, int64_t(1) << 40); break;
      case 3: doc->AddPair(name, 0.25); break;
      case 4: doc->AddPair(name, tag.size() % 2 == 0); break;
      case 5: doc->AddPair(name); break;
      case 6: doc->AddObject(name, R"({"q":[1,{"r":2}]})"); break;
      case 7: doc->AddArray(name, "[3,\"s\",[]]"); break;
      case 8: doc->AddNumber(name, "-12.50e3"); break;
      case 9:
        if (count) doc->SetItem(at, NewStringMember(name, "set" + tag));
        break;
      case 10: doc->SetNode(name, NewStringMember("node" + tag, "n")); break;
      case 11:
        if (IvrxObjectJSON member = count ? doc->GetItem(at) : nullptr) member->SetName("renamed" + tag);
        break;
      case 12:
        if (count) doc->SetItem(at, nullptr);  // removed
        break;
      case 13:
        if (IvrxObjectJSON member = count ? doc->GetItem(at) : nullptr) member->SetValue(Variant("v" + tag));
        break;
      default:
        // A run of adds, so that containers pass their block's sizes (8, 16, ...).
        for (int i = 0; i < 12; ++i) doc->AddPair("r" + std::to_string(i) + tag, int32_t(i));
        break;
    }
  }
}

// The document of the container at aIndex of both, reached the way aHow says, or
// nulls when the member there holds no container.
TEditPair Descend(TEditPair aPair, int aIndex, uint32_t aHow, uint32_t aInner) {
  IvrxObjectJSON member = aPair.Model->GetItem(aIndex);
  if (!member || (member->GetJSONType() != vrxJSONObject && member->GetJSONType() != vrxJSONList)) return {};
  const std::string name = member->GetName();
  // By name: the first member of that name, which must hold a container as well.
  IvrxObjectJSON first = aPair.Model->GetNode(name);
  const bool byName = first && (first->GetJSONType() == vrxJSONObject || first->GetJSONType() == vrxJSONList);
  TEditPair next;
  for (TvrxJSON* doc : {aPair.Doc, aPair.Model}) {
    TvrxJSON* reached = nullptr;
    switch (byName ? aHow % 4 : 0) {
      case 0: reached = doc->GetItem(aIndex)->GetJSONObject().get(); break;
      case 1: reached = doc->GetNode(name)->GetJSONObject().get(); break;
      case 2: {
        // A view first, then the same container handed out.
        const TvrxJSON* view = doc->FindChild(name);
        FUZZ_CHECK(view != nullptr);
        reached = doc->GetNode(name)->GetJSONObject().get();
        FUZZ_CHECK(reached == view);
        break;
      }
      default: {
        // A container handed out by a view, after a view of it was made when aInner
        // is odd.
        const TvrxJSON* view = doc->FindChild(name);
        FUZZ_CHECK(view != nullptr);
        const int count = view->GetCount();
        if (count == 0) break;
        const int inner = int(aInner % uint32_t(count));
        const TvrxJSON* innerView = view->ItemChild(inner);
        if (!innerView) break;
        reached = view->GetItem(inner)->GetJSONObject().get();
        break;
      }
    }
    (doc == aPair.Doc ? next.Doc : next.Model) = reached;
  }
  FUZZ_CHECK((next.Doc == nullptr) == (next.Model == nullptr));
  return next;
}

bool HoldsContainer(const IvrxObjectJSON& aMember) {
  return aMember && (aMember->GetJSONType() == vrxJSONObject || aMember->GetJSONType() == vrxJSONList);
}

// Whether aTarget is aFrom or lies below it (member objects: the model).
bool Reaches(TvrxJSON* aFrom, const TvrxJSON* aTarget, std::vector<const TvrxJSON*>& aSeen) {
  if (aFrom == aTarget) return true;
  if (std::find(aSeen.begin(), aSeen.end(), aFrom) != aSeen.end()) return false;
  aSeen.push_back(aFrom);
  for (int i = 0; i < aFrom->GetCount(); ++i) {
    IvrxObjectJSON member = aFrom->GetItem(i);
    if (HoldsContainer(member) && Reaches(member->GetJSONObject().get(), aTarget, aSeen)) return true;
  }
  return false;
}

// Moves a container of the top level (a member the top hands out) into aAt in place of
// its member at aIndex, the same on both documents, unless aAt lies below it (the
// document would hold itself). The moved container goes to aMoved.
void MoveFromTop(TEditPair aTop, TEditPair aAt, int aIndex, uint32_t aPick,
                 std::vector<std::weak_ptr<TvrxJSON>>& aMoved) {
  const int count = aTop.Model->GetCount();
  if (count == 0 || aIndex >= aAt.Model->GetCount()) return;
  const int from = int(aPick % uint32_t(count));
  IvrxObjectJSON modelMember = aTop.Model->GetItem(from);
  if (!HoldsContainer(modelMember)) return;
  std::vector<const TvrxJSON*> seen;
  if (Reaches(modelMember->GetJSONObject().get(), aAt.Model, seen)) return;
  aAt.Model->SetItem(aIndex, modelMember);
  IvrxObjectJSON member = aTop.Doc->GetItem(from);
  aMoved.push_back(member->GetJSONObject());
  aAt.Doc->SetItem(aIndex, std::move(member));
}

// Walks down from the top of aDoc, which read aText, through nested documents,
// changing each on the way, and compares the whole texts after every change. The
// containers moved from the top go to aMoved.
void EditNestedIn(TvrxJSON& aDoc, const std::string_view aText, uint32_t aSeed,
                  std::vector<std::weak_ptr<TvrxJSON>>& aMoved) {
  TvrxJSON model;
  detail::ReadAsMembers(model, aText);
  FUZZ_CHECK(aDoc.Text() == model.Text());
  std::mt19937 random(aSeed);
  const TEditPair top{&aDoc, &model};
  TEditPair at = top;
  for (int depth = 0; depth < 12 && at.Doc; ++depth) {
    const int count = at.Model->GetCount();
    FUZZ_CHECK(at.Doc->GetCount() == count);
    if (count) {
      // The first container from a random place on, if any.
      const int start = int(random() % count);
      const uint32_t how = random(), inner = random();
      TEditPair next{};
      for (int i = 0; i < count && !next.Doc; ++i) next = Descend(at, (start + i) % count, how, inner);
      FUZZ_CHECK(aDoc.Text() == model.Text());
      if (next.Doc) {
        at = next;
        if (random() % 3) continue;  // changes mostly further down
      }
    }
    for (uint32_t edits = 1 + random() % 6; edits > 0; --edits) {
      EditOnce(at, random);
      FUZZ_CHECK(aDoc.Text() == model.Text());
    }
    if (depth > 0 && random() % 2) {
      const int index = at.Model->GetCount() ? int(random() % uint32_t(at.Model->GetCount())) : 0;
      MoveFromTop(top, at, index, random(), aMoved);
      FUZZ_CHECK(aDoc.Text() == model.Text());
    }
    if (count == 0) break;
  }
}

// EditNestedIn on a document that reads aText, which must then go with everything
// it read.
void EditNested(const std::string_view aText, uint32_t aSeed) {
  std::vector<std::weak_ptr<TvrxJSON>> moved;
  {
    TvrxJSON doc;
    doc.Read(aText);
    EditNestedIn(doc, aText, aSeed, moved);
  }
  // Dropped with the document: the containers moved, and all they were read with.
  for (const std::weak_ptr<TvrxJSON>& container : moved) FUZZ_CHECK(container.expired());
}

uint32_t Seed(std::string_view aInput) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : aInput) hash = (hash ^ c) * 16777619u;
  return hash;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  const std::string_view input(reinterpret_cast<const char*>(aData), aSize);
  TvrxJSON doc;
  if (!input.empty() && input[0] == '\x01') {
    doc.EscapeStrings = true;
    std::vector<std::string_view> fields;
    for (size_t p = 1; p <= input.size();) {
      const size_t end = std::min(input.find('\0', p), input.size());
      fields.push_back(input.substr(p, end - p));
      p = end + 1;
    }
    for (size_t i = 0; i + 1 < fields.size(); i += 2) {
      // A value that starts with "{" or "[" is taken as embedded JSON; keep to plain texts.
      std::string_view value = fields[i + 1];
      while (!value.empty() && (value[0] == '{' || value[0] == '[')) value.remove_prefix(1);
      doc.AddPair(fields[i], value);
    }
    doc.AddPair("n", int64_t(aSize) * -7);
    doc.AddPair("b", aSize % 2 == 0);
  } else {
    doc.Read(input);
    TvrxJSON members;
    detail::ReadAsMembers(members, input);
    FUZZ_CHECK(doc.LastRead() == members.LastRead());
    EditNested(input, Seed(input));
    CheckReadAgain(input);
  }
  CheckStable(doc);
  return 0;
}
