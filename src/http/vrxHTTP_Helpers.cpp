#include "http/vrxHTTP_Helpers.h"

#include "core/base/vrxBase_Helpers.h"
#include "platform/net/URI.h"
#include "platform/rtl/SysUtils.h"

namespace vrx {

namespace {

bool IsBlankOrControl(char c) { return (unsigned char)c >= 1 && (unsigned char)c <= 32; }

struct TItem {
  std::string Text;
  size_t Start;       // where the item starts in the parameter text
  bool QuotedWhole;   // the item was written in quotes as a whole
};

// The parameter list split at ";" with the double quote as quote character.
std::vector<TItem> SplitParameters(std::string_view aText) {
  std::vector<TItem> items;
  size_t i = 0;
  const size_t n = aText.size();
  auto skipBlanks = [&] {
    while (i < n && IsBlankOrControl(aText[i])) ++i;
  };
  skipBlanks();
  while (i < n) {
    TItem item{std::string(), i, false};
    if (aText[i] == '"') {
      item.QuotedWhole = true;
      ++i;
      while (i < n) {
        if (aText[i] == '"') {
          if (i + 1 < n && aText[i + 1] == '"') {
            item.Text += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item.Text += aText[i++];
      }
    } else {
      while (i < n && aText[i] != ';' && !IsBlankOrControl(aText[i])) item.Text += aText[i++];
    }
    items.push_back(std::move(item));
    skipBlanks();
    if (i < n && aText[i] == ';') {
      ++i;
      skipBlanks();
      if (i >= n) items.push_back({std::string(), n, false});
    }
  }
  return items;
}

// The quoted string that starts at aFrom (on its opening quote), without the quotes,
// a backslash taking the next character as it is (RFC 9110 5.6.4).
std::string ReadQuotedString(std::string_view aText, size_t aFrom) {
  std::string out;
  for (size_t i = aFrom + 1; i < aText.size(); ++i) {
    if (aText[i] == '\\' && i + 1 < aText.size()) {
      out += aText[++i];
    } else if (aText[i] == '"') {
      break;
    } else {
      out += aText[i];
    }
  }
  return out;
}

}  // namespace

std::string vrxGetRequestQuery(const std::vector<std::string>& aHeaders) {
  if (aHeaders.empty()) return {};
  const std::string& line = aHeaders[0];
  const size_t question = line.find('?');
  if (question == std::string::npos) return {};
  std::string query = line.substr(question + 1);
  if (const size_t blank = query.find(' '); blank != std::string::npos) query.resize(blank);
  return query;
}

std::string vrxURLPathEncode(std::string_view aText) {
  return vrxReplaceAll(vrxReplaceAll(TIdURI::PathEncode(aText), "/", "%2F"), ":", "%3A");
}

std::string vrxExtractBoundary(std::string_view aContentType) {
  for (const TItem& item : SplitParameters(aContentType)) {
    const size_t eq = item.Text.find('=');
    if (eq == std::string::npos || !SameText(item.Text.substr(0, eq), "boundary")) continue;
    std::string value = item.Text.substr(eq + 1);
    // A value quoted after "boundary=" (RFC 2046 5.1.1 allows it) is read as the
    // quoted string it is, blanks included, and given without its quotes.
    if (!item.QuotedWhole && !value.empty() && value.front() == '"')
      return ReadQuotedString(aContentType, item.Start + eq + 1);
    return value;
  }
  return {};
}

bool vrxIsLoopbackHost(std::string_view aHost) {
  if (aHost.size() > 2 && aHost.front() == '[' && aHost.back() == ']') aHost = aHost.substr(1, aHost.size() - 2);
  if (SameText(aHost, "localhost") || aHost == "::1") return true;
  // 127.0.0.0/8 as a dotted quad of decimal numbers.
  if (aHost.substr(0, 4) != "127.") return false;
  int parts = 0;
  for (size_t start = 0; start <= aHost.size(); ++parts) {
    size_t end = aHost.find('.', start);
    if (end == std::string_view::npos) end = aHost.size();
    const std::string_view part = aHost.substr(start, end - start);
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoi(std::string(part)) > 255)
      return false;
    start = end + 1;
  }
  return parts == 4;
}

bool vrxIsBearerTokenTarget(std::string_view aURL) {
  TIdURIParts parts;
  if (!IdSplitURI(aURL, parts)) return false;
  return parts.Scheme == "https" || (parts.Scheme == "http" && vrxIsLoopbackHost(parts.Host));
}

}  // namespace vrx
