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
// its length.
//
// A value is never pushed out by others: it stays as long as what it belongs to. A
// component's values stay with the set; a value a connection learns (an event
// stream's id and post token, the values of an OAuth 2 request) is counted for that
// connection's log and goes when the last log that added it goes (Add/Remove count).
//
// A decoded log writes each message alone, so a value may stand across a message's
// end. The matcher then reads on from where the message before left it (FindOn with a
// TvrxSecretCarry: the readings under way at the end, and the few bytes of an encoded
// unit the end may have cut), so each byte is read once whatever the registered values.
//
// Threading: any thread; the matcher is rebuilt after a change, on the next search,
// and searches run outside the lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vrx {

// A set of byte strings found at once in a text read as it stands and decoded (see
// above); each names the part of it that is hidden.
class TvrxSecretMatcher;

// Where a reading of the text before stopped: the matcher it was read with, the
// readings under way at its end (a node and where its next unit starts, counted from
// the start of Tail), and the bytes of an encoded unit its end may have cut ("%4",
// "\\u00", "&#x4": at most a unit's length; a numeric reference's leading zeros are
// kept as one). A few bytes whatever was read: no text is kept.
struct TvrxSecretCarry {
  std::shared_ptr<const TvrxSecretMatcher> Matcher;
  std::vector<std::pair<uint32_t, uint32_t>> Threads;
  std::string Tail;
  void Clear() {
    Matcher.reset();
    Threads.clear();
    Tail.clear();
  }
};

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
  // What FindOn finds in a text read on from the text before.
  struct TOn {
    // The values that began before the text and end in it hide it up to here.
    size_t HeadEnd = 0;
    // Where the value begins that may go on past the text's end (some reading of its
    // tail is the first part of a value, or it ends inside what may be an encoded
    // unit): the text from here on is hidden; the text's size when none may.
    size_t OpenFrom = 0;
  };
  // aText read on from aCarry (which must hold this matcher's readings, or none), and
  // aCarry set to where aText leaves them. Each byte is read once: the cost is linear
  // in the text, whatever the values.
  TOn FindOn(std::string_view aText, TvrxSecretCarry& aCarry, const std::shared_ptr<const TvrxSecretMatcher>& aSelf) const;
  // Where a value that may go on past aText's end begins in it (aText.size() when
  // none may): what a log that cuts aText there hides of its end.
  size_t OpenFrom(std::string_view aText) const;

  // aText decoded unit by unit as the matcher reads it (for building patterns).
  static std::string Decode(std::string_view aText);

private:
  struct TNode {
    uint32_t FirstEdge = 0, Edges = 0;
    uint32_t Fail = 0;
    int32_t Out = -1;       // the first pattern that ends here
    uint32_t OutLink = 0;   // the nearest node down the failure links with an output (0: none)
    uint32_t Depth = 0;     // the bytes from the root
    uint32_t Parent = 0;    // the node one byte up, and that byte
    uint8_t Byte = 0;
  };
  struct TThread {
    uint32_t Node;
    size_t Next;
  };
  // Reads aText from aFrom on with aThreads (the readings under way there), adds the
  // places of the values found to aPlaces, and leaves in aThreads the readings that
  // reached the text's end; with aSnapAt, also those under way at aSnapAt (aSnap).
  void Run(std::string_view aText, size_t aFrom, std::vector<TThread>& aThreads,
           std::vector<std::pair<size_t, size_t>>& aPlaces, size_t aSnapAt = std::string_view::npos,
           std::vector<TThread>* aSnap = nullptr) const;
  // The bytes from the root to aNode.
  std::string Label(uint32_t aNode) const;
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

  // Adds a value, hidden wherever it stands in any spelling the matcher reads. With
  // aName (the form field, JSON member or scheme word it is sent under), a value of
  // any length is also hidden where it follows that name ("name=", "\"name\":\"",
  // "name "). An empty value is ignored. A value added n times stays until it was
  // removed n times. Any thread.
  void Add(std::string_view aValue, std::string_view aName = {});
  // What it belongs to ended: one Add of the value is undone. Any thread.
  void Remove(std::string_view aValue, std::string_view aName = {});
  // The values held (each once, whatever its count).
  size_t Size() const;
  // The matcher for the values as they are now (rebuilt after a change).
  std::shared_ptr<const TvrxSecretMatcher> Matcher() const;
  // aText with every value replaced by "***". Any thread.
  std::string Hide(std::string aText) const;
  // The same in place, in aText from aFrom on. Any thread.
  void HideIn(std::string& aText, size_t aFrom = 0) const;

private:
  // The name and value a value is looked for as (a long value without its name).
  static bool Key(std::string_view& aValue, std::string_view& aName);
  mutable std::mutex FLock;
  std::map<std::pair<std::string, std::string>, size_t> FValues;  // (name, value): its count
  mutable std::shared_ptr<const TvrxSecretMatcher> FMatcher;  // null after a change
};

}  // namespace vrx
