// Secret values a component knows (keys, secrets, pass phrases, passwords, tokens,
// listen keys, codes, session ids, Basic credentials), found in a text however it
// spells them.
//
// A peer that repeats what it read rarely repeats it as it was sent: a form reader
// hands it decoded, a JSON writer escapes it ("\/", "\u002B" or "\u002b", a few
// characters or all), an HTML error page writes character references ("&amp;",
// "&#38;", "&#x26;"), a query carries it percent-encoded in either case with "+" for a
// blank. So a secret is not looked for as a list of encoded copies (there are too many
// mixes of these forms to list), but by one matcher that reads the encodings: it
// reads the text one unit at a time (%XX, "+", a JSON escape, an HTML character
// reference, else the byte itself), each encoded unit both decoded and as it stands,
// and finds every registered value in any of these readings, "+" and " " standing for
// each other. The values are looked for all at once (Aho-Corasick), so the cost is
// linear in the text whatever the number of values. A value that itself holds what
// reads as an encoding ("50%41") is also looked for decoded.
//
// Values shorter than kMinLogSecretChars would hide ordinary text wherever it stands;
// such a value is looked for only beside the name it travels under
// ("client_secret=ab+1", "\"client_secret\":\"ab+1\""), where it is hidden whatever
// its length. At most kMaxLogSecrets values are kept, the oldest going first.
//
// Threading: any thread; the matcher is rebuilt after a change, on the next search,
// and searches run outside the lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vrx {

// A set of byte strings found at once in a text read as it stands and decoded (see
// above); each names the part of it that is hidden.
class TvrxSecretMatcher {
public:
  struct TPattern {
    std::string Text;       // as registered; "+" and " " are the same
    uint32_t HideFrom = 0;  // the part hidden: [HideFrom, HideTo) of Text
    uint32_t HideTo = 0;
  };
  explicit TvrxSecretMatcher(const std::vector<TPattern>& aPatterns);
  // The places in aText, from aFrom on, to hide: sorted, none overlapping another
  // (places that touch stay apart).
  std::vector<std::pair<size_t, size_t>> Find(std::string_view aText, size_t aFrom = 0) const;
  bool Empty() const { return FPatterns.empty(); }
  // Whether a value may have begun in aText and go on after its end: some reading of
  // aText's tail is the first part of a value, or the text ends inside what may be an
  // encoded unit ("%4", "\\u00", "&#x4"). Reads only the tail a value can span.
  bool OpenAtEnd(std::string_view aText) const;

  // aText decoded unit by unit as the matcher reads it (for building patterns).
  static std::string Decode(std::string_view aText);

private:
  struct TNode {
    uint32_t FirstEdge = 0, Edges = 0;
    uint32_t Fail = 0;
    int32_t Out = -1;       // the first pattern that ends here
    uint32_t OutLink = 0;   // the nearest node down the failure links with an output (0: none)
    uint32_t Depth = 0;     // the bytes from the root
  };
  uint32_t Step(uint32_t aNode, uint8_t aByte) const;
  std::pair<size_t, size_t> Place(std::string_view aText, size_t aFrom, const TPattern& aPattern,
                                  std::string_view aTail, size_t aEnd) const;

  std::vector<TPattern> FPatterns;
  size_t FLongest = 0;            // the longest pattern's bytes
  std::vector<int32_t> FNextOut;  // per pattern: the next one that ends at the same node
  std::vector<TNode> FNodes;
  std::vector<std::pair<uint8_t, uint32_t>> FEdges;  // per node, sorted by byte
  uint32_t FRoot[256] = {};                          // the root's moves (0: stay)
  bool FStarts[256] = {};                            // bytes that leave the root
};

class TvrxLogSecrets {
public:
  static constexpr size_t kMinLogSecretChars = 6;
  static constexpr size_t kMaxLogSecrets = 1024;

  // Adds a value, hidden wherever it stands in any spelling the matcher reads. With
  // aName (the form field, JSON member or scheme word it is sent under), a value of
  // any length is also hidden where it follows that name ("name=", "\"name\":\"",
  // "name "). An empty value is ignored. Any thread.
  void Add(std::string_view aValue, std::string_view aName = {});
  // aText with every value replaced by "***". Any thread.
  std::string Hide(std::string aText) const;
  // The same in place, in aText from aFrom on. Any thread.
  void HideIn(std::string& aText, size_t aFrom = 0) const;
  // Whether a value may go on past aText's end (see TvrxSecretMatcher::OpenAtEnd):
  // a log that cuts there would show its first part. Any thread.
  bool OpenAtEnd(std::string_view aText) const;

private:
  std::shared_ptr<const TvrxSecretMatcher> Matcher() const;
  mutable std::mutex FLock;
  std::deque<std::pair<std::string, std::string>> FValues;  // (name, value), oldest first
  mutable std::shared_ptr<const TvrxSecretMatcher> FMatcher;  // null after a change
};

}  // namespace vrx
