#include "http/vrxHTTP_Helpers.h"

#include "core/base/vrxBase_Helpers.h"
#include "platform/net/URI.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>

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

// The segments of aPath with its dot segments resolved, read as vrxIsForwardPathInside
// says; empty segments dropped (they name no folder). aDotSegments tells whether the
// path held a dot segment.
std::vector<std::string> ResolvedSegments(std::string_view aPath, bool& aDotSegments) {
  std::string path;
  for (size_t i = 0; i < aPath.size(); ++i) {
    if (aPath[i] == '%' && i + 2 < aPath.size()) {
      const std::string code = UpperCase(aPath.substr(i + 1, 2));
      if (code == "2E" || code == "2F" || code == "5C") {
        path += code == "2E" ? '.' : '/';
        i += 2;
        continue;
      }
    }
    path += aPath[i] == '\\' ? '/' : aPath[i];
  }
  std::vector<std::string> segments;
  aDotSegments = false;
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string segment = path.substr(start, end - start);
    start = end + 1;
    const std::string name = segment.substr(0, segment.find(';'));
    if (name == "." || name == "..") {
      aDotSegments = true;
      if (name == ".." && !segments.empty()) segments.pop_back();
    } else if (!segment.empty()) {
      segments.push_back(segment);
    }
  }
  return segments;
}

}  // namespace

std::string vrxRequestTargetPath(std::string_view aURI) {
  std::string_view target = aURI.substr(0, aURI.find('#'));
  if (target.empty() || target.front() != '/') {
    const size_t scheme = target.find("://");
    const size_t start = scheme == std::string_view::npos ? std::string_view::npos
                                                          : target.find_first_of("/?", scheme + 3);
    if (start == std::string_view::npos) return "/";
    if (target[start] == '?') return "/" + std::string(target.substr(start));
    target = target.substr(start);
  }
  return std::string(target);
}

bool vrxIsForwardPathInside(std::string_view aURL, std::string_view aTarget) {
  TIdURIParts base, full;
  // A forward URL that is no URL fails in the client, which answers for it.
  if (!IdSplitURI(aURL, base) || !IdSplitURI(std::string(aURL) + std::string(aTarget), full)) return true;
  bool dots = false, baseDots = false;
  const std::vector<std::string> target = ResolvedSegments(full.Path, dots);
  if (!dots) return true;
  const std::vector<std::string> root = ResolvedSegments(base.Path, baseDots);
  return target.size() >= root.size() && std::equal(root.begin(), root.end(), target.begin());
}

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
