// The JSON document's writer: compact text from a document's entries, straight from
// the read text where an entry still stands there, and from member objects.
//
// May assume: entries that are not member objects point into the document's storage
// (FStore); a nested container without a document of its own is written from its
// entries in the storage.
#include "core/base/vrxJSON.h"
#include "core/base/vrxJSON_Scan.h"
#include "core/base/vrxJSON_Store.h"

#include <string>

namespace vrx {
namespace detail {

// ---------------------------------------------------------------------------------
// Writer: appends to one output string. Members that write nothing (Undefined, or an
// empty value in an array) get no separator either, so the output stays valid JSON.

class TvrxJSONWriter {
public:
  static void AppendDocument(std::string& aOut, const TvrxJSON& aDoc) {
    const bool isArray = aDoc.FIsArray;
    aOut += isArray ? '[' : '{';
    AppendMembers(aOut, aDoc, isArray);
    aOut += isArray ? ']' : '}';
  }

private:
  static void AppendMembers(std::string& aOut, const TvrxJSON& aDoc, bool aAsElements) {
    AppendSlots(aOut, aDoc.FStore, &aDoc, aDoc.FData.begin(), aDoc.FData.end(), aAsElements);
  }

  // The entries [aFirst, aLast): a document's (aDoc) or a nested container's that no
  // document was made for (aDoc null; such entries are never member objects).
  static void AppendSlots(std::string& aOut, const TvrxJSONStorage* aStore, const TvrxJSON* aDoc,
                          const TvrxJSONSlot* aFirst, const TvrxJSONSlot* aLast, bool aAsElements) {
    bool any = false;
    for (const TvrxJSONSlot* p = aFirst; p != aLast; ++p) {
      const TvrxJSONSlot slot = *p;
      if (slot.Kind() != TvrxJSONSlot::Member) {
        if (any) aOut += ',';
        AppendEntry(aOut, *aStore, slot, aAsElements);
        any = true;
        continue;
      }
      const IvrxObjectJSON& member = aDoc->FExtra->Members[slot.Where()];
      if (!member) continue;
      const size_t mark = aOut.size();
      if (any) aOut += ',';
      const size_t start = aOut.size();
      AppendMember(aOut, *member, aAsElements);
      if (aOut.size() == start)
        aOut.resize(mark);
      else
        any = true;
    }
  }

  // A nested container: through its document when one was made (the program may
  // have changed it), else from its entries.
  static void AppendContainer(std::string& aOut, const TvrxJSONStorage& aStore, uint32_t aId, bool aList) {
    if (const TvrxJSON* made = aStore.MadeChild(aId)) {
      if (!aList) return made->AppendText(aOut);
      aOut += '[';
      AppendMembers(aOut, *made, true);
      aOut += ']';
      return;
    }
    const TvrxJSONStorage::TContainer c = aStore.Containers[aId];
    const TvrxJSONSlot* first = aStore.Store.begin() + c.First;
    aOut += aList ? '[' : '{';
    AppendSlots(aOut, &aStore, nullptr, first, first + c.Count, aList);
    aOut += aList ? ']' : '}';
  }

  // An entry that stays in the text: its tokens go out as they stand there, apart
  // from the words, which are written in lower case. A member that stands in the text
  // exactly as it is written goes out in one piece.
  static void AppendEntry(std::string& aOut, const TvrxJSONStorage& aStore, TvrxJSONSlot aSlot, bool aAsElement) {
    const std::string_view text(aStore.Text);
    const char* value = nullptr;
    const char* valueEnd = nullptr;
    if (aSlot.Kind() == TvrxJSONSlot::InText) {
      const TvrxJSONtype type = TextValueType(text[aSlot.Where()]);
      if (type == vrxJSONString || type == vrxJSONNumber) {
        value = text.data() + aSlot.Where();
        valueEnd = SlotValueEnd(text, aSlot);
      }
    }
    const bool asIs = value != nullptr;
    if (!aAsElement) {
      if (aSlot.FName == TvrxJSONSlot::NoName) {
        aOut += "\"\":";
      } else {
        const std::string_view name = SlotName(text, aSlot);
        const char* quote = name.data() - 1;
        const char* nameEnd = name.data() + name.size() + 1;
        if (asIs && *nameEnd == ':' && nameEnd + 1 == value) {
          aOut.append(quote, size_t(valueEnd - quote));
          return;
        }
        aOut.append(quote, size_t(nameEnd - quote));
        aOut += ':';
      }
    }
    switch (aSlot.Kind()) {
      case TvrxJSONSlot::ChildObject: AppendContainer(aOut, aStore, aSlot.Where(), false); break;
      case TvrxJSONSlot::ChildList: AppendContainer(aOut, aStore, aSlot.Where(), true); break;
      default:
        if (asIs)
          aOut.append(value, size_t(valueEnd - value));
        else
          aOut += SlotValue(text, aSlot);
        break;
    }
  }

  static void AppendName(std::string& aOut, const TvrxObjectJSON& aMember) {
    aOut += '"';
    aOut += aMember.FName;
    aOut += "\":";
  }

  static void AppendMember(std::string& aOut, const TvrxObjectJSON& aMember, bool aAsElement) {
    if (aMember.FJSONType == vrxJSONUndefined) return;
    if (!aAsElement) AppendName(aOut, aMember);
    switch (aMember.FJSONType) {
      case vrxJSONObject:
        if (aMember.FJSONObject)
          aMember.FJSONObject->AppendText(aOut);
        else
          aOut += "{}";
        break;
      case vrxJSONList:
        aOut += '[';
        if (aMember.FJSONObject) AppendMembers(aOut, *aMember.FJSONObject, true);
        aOut += ']';
        break;
      case vrxJSONString: AppendString(aOut, aMember); break;
      case vrxJSONNumber: AppendNumber(aOut, aMember.FValue); break;
      case vrxJSONBoolean: aMember.FValue.AppendTo(aOut); break;
      default: aOut += "null"; break;
    }
  }

  // Quoted unless the member holds embedded JSON or the text brings its own quotes.
  static void AppendString(std::string& aOut, const TvrxObjectJSON& aMember) {
    const std::string* text = aMember.FValue.TextPtr();
    std::string converted;
    if (!text) {
      converted = aMember.FValue.AsString();
      text = &converted;
    }
    const bool quote = aMember.FQuoted && (text->empty() || text->front() != '"');
    if (quote) aOut += '"';
    aOut += *text;
    if (quote) aOut += '"';
  }

  // A number's text may come from a locale with a decimal comma.
  static void AppendNumber(std::string& aOut, const Variant& aValue) {
    const size_t start = aOut.size();
    aValue.AppendTo(aOut);
    for (size_t i = start; i < aOut.size(); ++i)
      if (aOut[i] == ',') aOut[i] = '.';
  }
};

}  // namespace detail

std::string TvrxJSON::Text() const {
  std::string out;
  out.reserve(FReadBytes ? size_t(FReadBytes) + 16 : 256);
  AppendText(out);
  return out;
}

void TvrxJSON::AppendText(std::string& aOut) const {
  detail::TvrxJSONWriter::AppendDocument(aOut, *this);
}

}  // namespace vrx
