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
//   after the members are made.
#include "FuzzSupport.h"
#include "core/base/vrxJSON.h"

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
  }
  CheckStable(doc);
  return 0;
}
