// A strict reader for the JSON objects of received tokens (header and claims).
//
// The system's JSON document reads tolerantly and keeps strings escaped; a token's
// header and claims decide who gets in, so they are read here by the letter of RFC
// 8259 instead: one object, blanks only around tokens, no comments, no trailing
// commas, valid escapes, no raw control characters or lone surrogates in strings,
// valid UTF-8, nesting at most 512 levels deep. Names and string values come out
// decoded, so that "a\u006cg" and "alg" are the same name.
//
// Pure functions, safe on any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/vrxJSON.h"

namespace vrx {

// One member of the top-level object.
struct TvrxJWTMember {
  std::string Name;                  // decoded
  TvrxJSONtype Kind = vrxJSONUndefined;
  std::string Raw;                   // the value's JSON text as it stands
  std::string Text;                  // a String's decoded value
  std::vector<std::string> Strings;  // a List's decoded elements, when all are strings
  bool AllStrings = false;           // a List whose elements are all strings
};

// Reads aText as one JSON object; False on any fault, with aMembers then undefined.
// Members come in text order, duplicates included (the caller decides about them).
bool vrxJWTReadObject(std::string_view aText, std::vector<TvrxJWTMember>& aMembers);

// The first member named aName, or nullptr.
const TvrxJWTMember* vrxJWTFindMember(const std::vector<TvrxJWTMember>& aMembers, std::string_view aName);

}  // namespace vrx
