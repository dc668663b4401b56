// Header lines as the network library keeps them: one "Name: value" text per line,
// in order, names compared without regard to letter case.
//
// Not thread-safe: one owner at a time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vrx {

class TIdHeaderList {
public:
  // Splits a line at its first ":"; the value without the blanks around it. False
  // when the line has no ":".
  static bool SplitLine(std::string_view aLine, std::string& aName, std::string& aValue);

  size_t Count() const { return Lines.size(); }
  const std::string& operator[](size_t aIndex) const { return Lines[aIndex]; }
  void Add(std::string aLine) { Lines.push_back(std::move(aLine)); }
  void AddValue(std::string_view aName, std::string_view aValue);
  void Delete(size_t aIndex) { Lines.erase(Lines.begin() + std::ptrdiff_t(aIndex)); }
  // Removes every line of that name.
  void Remove(std::string_view aName);
  void Clear() { Lines.clear(); }
  // The value of the first line of that name; empty when there is none.
  std::string Values(std::string_view aName) const;
  // The values of every line of that name, in order.
  std::vector<std::string> AllValues(std::string_view aName) const;
  bool Has(std::string_view aName) const;
  // The lines, each followed by CR LF.
  std::string Text() const;
  // Replaces the lines by those of aText (split at LF, a CR before it dropped);
  // empty lines are skipped.
  void SetText(std::string_view aText);

  std::vector<std::string> Lines;
};

}  // namespace vrx
