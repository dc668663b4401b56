/*
 * Keeps header lines as raw "Name: value" strings and re-splits each line on every lookup, so
 * Lines is the only state. Remove, Values, AllValues and Has all go through SplitLine and a
 * case-insensitive name match. Lines without a colon never match. Text and SetText convert to and
 * from CR LF text.
 */
#include "platform/net/HeaderList.h"

#include <strings.h>

namespace vrx {

namespace {

std::string_view TrimBlanks(std::string_view aText) {
  while (!aText.empty() && (aText.front() == ' ' || aText.front() == '\t')) aText.remove_prefix(1);
  while (!aText.empty() && (aText.back() == ' ' || aText.back() == '\t')) aText.remove_suffix(1);
  return aText;
}

bool SameHeaderName(std::string_view a, std::string_view b) {
  // The size check comes first, so strncasecmp compares whole names: "Host" matches "HOST" but not
  // "Hostname".
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

bool TIdHeaderList::SplitLine(std::string_view aLine, std::string& aName, std::string& aValue) {
  // Only the first colon splits, so "Host: a:80" gives the name "Host" and the value "a:80".
  const size_t colon = aLine.find(':');
  if (colon == std::string_view::npos) return false;
  aName = std::string(TrimBlanks(aLine.substr(0, colon)));
  aValue = std::string(TrimBlanks(aLine.substr(colon + 1)));
  return true;
}

void TIdHeaderList::AddValue(std::string_view aName, std::string_view aValue) {
  std::string line(aName);
  line += ": ";
  line += aValue;
  Lines.push_back(std::move(line));
}

void TIdHeaderList::Remove(std::string_view aName) {
  std::string name, value;
  // The loop walks backwards so Delete(i) shifts only lines already visited; a forward walk would
  // skip the line after each deletion.
  for (size_t i = Lines.size(); i-- > 0;)
    if (SplitLine(Lines[i], name, value) && SameHeaderName(name, aName)) Delete(i);
}

std::string TIdHeaderList::Values(std::string_view aName) const {
  std::string name, value;
  for (const auto& line : Lines)
    if (SplitLine(line, name, value) && SameHeaderName(name, aName)) return value;
  return {};
}

std::vector<std::string> TIdHeaderList::AllValues(std::string_view aName) const {
  std::vector<std::string> out;
  std::string name, value;
  for (const auto& line : Lines)
    if (SplitLine(line, name, value) && SameHeaderName(name, aName)) out.push_back(value);
  return out;
}

bool TIdHeaderList::Has(std::string_view aName) const {
  std::string name, value;
  for (const auto& line : Lines)
    if (SplitLine(line, name, value) && SameHeaderName(name, aName)) return true;
  return false;
}

std::string TIdHeaderList::Text() const {
  std::string out;
  for (const auto& line : Lines) out.append(line).append("\r\n");
  return out;
}

void TIdHeaderList::SetText(std::string_view aText) {
  Lines.clear();
  while (!aText.empty()) {
    size_t end = aText.find('\n');
    std::string_view line = aText.substr(0, end);
    // "a\r\n\r\nb" yields the lines "a" and "b", and a last line without LF is still kept.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) Lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    aText.remove_prefix(end + 1);
  }
}

}  // namespace vrx
