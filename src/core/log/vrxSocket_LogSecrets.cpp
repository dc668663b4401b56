#include "core/log/vrxSocket_LogSecrets.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <unordered_map>

namespace vrx {

namespace {

// "+" is a blank in a form, and a secret may hold either: the matcher takes them for
// one byte, on both sides.
uint8_t Fold(char c) { return c == '+' ? uint8_t(' ') : uint8_t(c); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// aCount hex digits of either case at aAt.
bool ReadHex(std::string_view aText, size_t aAt, size_t aCount, uint32_t& aValue) {
  if (aAt + aCount > aText.size()) return false;
  aValue = 0;
  for (size_t k = 0; k < aCount; ++k) {
    const int d = HexValue(aText[aAt + k]);
    if (d < 0) return false;
    aValue = aValue * 16 + uint32_t(d);
  }
  return true;
}

// One unit of a text as the matcher reads it: the bytes it stands for and its length.
struct TUnit {
  std::array<char, 4> Bytes{};
  uint8_t Count = 1;
  uint32_t Length = 1;
};

bool PutCodePoint(uint32_t aCode, TUnit& aUnit) {
  if (aCode == 0 || aCode > 0x10FFFF || (aCode >= 0xD800 && aCode <= 0xDFFF)) return false;
  auto& b = aUnit.Bytes;
  if (aCode < 0x80) {
    b[0] = char(aCode);
    aUnit.Count = 1;
  } else if (aCode < 0x800) {
    b[0] = char(0xC0 | (aCode >> 6));
    b[1] = char(0x80 | (aCode & 0x3F));
    aUnit.Count = 2;
  } else if (aCode < 0x10000) {
    b[0] = char(0xE0 | (aCode >> 12));
    b[1] = char(0x80 | ((aCode >> 6) & 0x3F));
    b[2] = char(0x80 | (aCode & 0x3F));
    aUnit.Count = 3;
  } else {
    b[0] = char(0xF0 | (aCode >> 18));
    b[1] = char(0x80 | ((aCode >> 12) & 0x3F));
    b[2] = char(0x80 | ((aCode >> 6) & 0x3F));
    b[3] = char(0x80 | (aCode & 0x3F));
    aUnit.Count = 4;
  }
  return true;
}

// A JSON escape at aAt (a backslash): "\"", "\\", "\/", the control letters, and
// "\uXXXX" in either case, a surrogate pair as one unit.
void ReadJSONEscape(std::string_view aText, size_t aAt, TUnit& aUnit) {
  if (aAt + 1 >= aText.size()) return;
  char c = aText[aAt + 1];
  switch (c) {
    case '"': case '\\': case '/': break;
    case 'b': c = '\b'; break;
    case 'f': c = '\f'; break;
    case 'n': c = '\n'; break;
    case 'r': c = '\r'; break;
    case 't': c = '\t'; break;
    case 'u': {
      uint32_t unit = 0;
      if (!ReadHex(aText, aAt + 2, 4, unit)) return;
      uint32_t length = 6;
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        uint32_t low = 0;
        if (aAt + 7 >= aText.size() || aText[aAt + 6] != '\\' || aText[aAt + 7] != 'u' ||
            !ReadHex(aText, aAt + 8, 4, low) || low < 0xDC00 || low > 0xDFFF)
          return;
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        length = 12;
      }
      if (PutCodePoint(unit, aUnit)) aUnit.Length = length;
      return;
    }
    default: return;
  }
  aUnit.Bytes[0] = c;
  aUnit.Length = 2;
}

// Named character references for what an HTML writer escapes: the ASCII signs and
// the no-break space (HTML names them with a ';'; the first four also stand without).
struct TNamedReference {
  std::string_view Name;
  uint32_t Code;
  bool Legacy;
};
constexpr TNamedReference kNamedReferences[] = {
    {"amp", '&', true},      {"lt", '<', true},      {"gt", '>', true},        {"quot", '"', true},
    {"AMP", '&', true},      {"LT", '<', true},      {"GT", '>', true},        {"QUOT", '"', true},
    {"apos", '\'', false},   {"sol", '/', false},    {"bsol", '\\', false},    {"equals", '=', false},
    {"plus", '+', false},    {"percnt", '%', false}, {"num", '#', false},      {"excl", '!', false},
    {"colon", ':', false},   {"semi", ';', false},   {"comma", ',', false},    {"period", '.', false},
    {"lpar", '(', false},    {"rpar", ')', false},   {"ast", '*', false},      {"midast", '*', false},
    {"commat", '@', false},  {"lsqb", '[', false},   {"rsqb", ']', false},     {"lbrack", '[', false},
    {"rbrack", ']', false},  {"lcub", '{', false},   {"rcub", '}', false},     {"lbrace", '{', false},
    {"rbrace", '}', false},  {"lowbar", '_', false}, {"verbar", '|', false},   {"vert", '|', false},
    {"Hat", '^', false},     {"grave", '`', false},  {"tilde", '~', false},    {"dollar", '$', false},
    {"quest", '?', false},   {"nbsp", 0xA0, false},  {"Tab", '\t', false},     {"NewLine", '\n', false},
};

// An HTML character reference at aAt (an ampersand): named, decimal or hex (either
// case), with its ';' or, as browsers read them, without.
void ReadCharacterReference(std::string_view aText, size_t aAt, TUnit& aUnit) {
  size_t i = aAt + 1;
  if (i < aText.size() && aText[i] == '#') {
    ++i;
    const bool hex = i < aText.size() && (aText[i] == 'x' || aText[i] == 'X');
    if (hex) ++i;
    const auto digit = [&](size_t aAt) {
      if (aAt >= aText.size()) return -1;
      if (hex) return HexValue(aText[aAt]);
      return aText[aAt] >= '0' && aText[aAt] <= '9' ? aText[aAt] - '0' : -1;
    };
    const size_t digits = i;
    // Leading zeros, any number of them, say nothing (browsers read "&#x000000041;" as "A").
    while (digit(i) == 0) ++i;
    const size_t significant = i;
    uint32_t code = 0;
    for (; i - significant < 8 && digit(i) >= 0; ++i) code = code * (hex ? 16 : 10) + uint32_t(digit(i));
    // No digits, or more than any code point has.
    if (i == digits || digit(i) >= 0) return;
    if (i < aText.size() && aText[i] == ';') ++i;
    if (PutCodePoint(code, aUnit)) aUnit.Length = uint32_t(i - aAt);
    return;
  }
  size_t end = i;
  while (end < aText.size() && end - i < 8 && std::isalnum((unsigned char)aText[end])) ++end;
  const std::string_view name = aText.substr(i, end - i);
  const bool semicolon = end < aText.size() && aText[end] == ';';
  for (const TNamedReference& reference : kNamedReferences) {
    const bool whole = semicolon && name == reference.Name;
    if (!whole && !(reference.Legacy && name.substr(0, reference.Name.size()) == reference.Name)) continue;
    PutCodePoint(reference.Code, aUnit);
    aUnit.Length = uint32_t(1 + reference.Name.size() + (whole ? 1 : 0));
    return;
  }
}

// The longest unit but for a numeric reference's leading zeros: a surrogate pair of
// JSON escapes, "\uD83D\uDE00".
constexpr size_t kMaxUnitBytes = 12;

bool IsHexDigit(char c) { return HexValue(c) >= 0; }


bool StartsUnit(char c) { return c == '%' || c == '+' || c == '\\' || c == '&'; }

TUnit ReadUnit(std::string_view aText, size_t aAt) {
  TUnit unit;
  const char c = aText[aAt];
  unit.Bytes[0] = c;
  switch (c) {
    case '+': unit.Bytes[0] = ' '; break;
    case '%': {
      uint32_t value = 0;
      if (ReadHex(aText, aAt + 1, 2, value)) {
        unit.Bytes[0] = char(value);
        unit.Length = 3;
      }
      break;
    }
    case '\\': ReadJSONEscape(aText, aAt, unit); break;
    case '&': ReadCharacterReference(aText, aAt, unit); break;
    default: break;
  }
  return unit;
}

}  // namespace

// ---- the matcher ----

std::string TvrxSecretMatcher::Decode(std::string_view aText) {
  std::string out;
  out.reserve(aText.size());
  for (size_t i = 0; i < aText.size();) {
    const TUnit unit = ReadUnit(aText, i);
    // A "+" read as a blank is the same to the matcher; the decoded form keeps it.
    if (aText[i] == '+') out += '+';
    else out.append(unit.Bytes.data(), unit.Count);
    i += unit.Length;
  }
  return out;
}

TvrxSecretMatcher::TvrxSecretMatcher(const std::vector<TPattern>& aPatterns) {
  for (const TPattern& pattern : aPatterns) {
    if (pattern.Text.empty() || pattern.HideTo <= pattern.HideFrom || pattern.HideTo > pattern.Text.size()) continue;
    TPattern folded = pattern;
    for (char& c : folded.Text) c = char(Fold(c));
    const bool known = std::any_of(FPatterns.begin(), FPatterns.end(), [&](const TPattern& aKept) {
      return aKept.Text == folded.Text && aKept.HideFrom == folded.HideFrom && aKept.HideTo == folded.HideTo;
    });
    if (!known) FPatterns.push_back(std::move(folded));
  }
  for (const TPattern& pattern : FPatterns) FLongest = std::max(FLongest, pattern.Text.size());
  // The trie: node 0 is the root.
  FNodes.emplace_back();
  FNextOut.assign(FPatterns.size(), -1);
  std::unordered_map<uint64_t, uint32_t> children;
  for (size_t p = 0; p < FPatterns.size(); ++p) {
    const std::string& text = FPatterns[p].Text;
    uint32_t node = 0;
    for (char c : text) {
      const uint64_t key = (uint64_t(node) << 8) | uint8_t(c);
      const auto [it, added] = children.try_emplace(key, uint32_t(FNodes.size()));
      if (added) {
        FNodes.emplace_back();
        FNodes.back().Depth = FNodes[node].Depth + 1;
        FNodes.back().Parent = node;
        FNodes.back().Byte = uint8_t(c);
      }
      node = it->second;
    }
    FNextOut[p] = FNodes[node].Out;
    FNodes[node].Out = int32_t(p);
  }
  // Each node's moves, together and sorted by byte.
  std::vector<std::pair<uint64_t, uint32_t>> moves(children.begin(), children.end());
  std::sort(moves.begin(), moves.end());
  FEdges.reserve(moves.size());
  for (const auto& [key, child] : moves) {
    const uint32_t node = uint32_t(key >> 8);
    const uint8_t byte = uint8_t(key & 0xFF);
    if (FNodes[node].Edges == 0) FNodes[node].FirstEdge = uint32_t(FEdges.size());
    ++FNodes[node].Edges;
    FEdges.emplace_back(byte, child);
    if (node == 0) {
      FRoot[byte] = child;
      FStarts[byte] = true;
    }
  }
  // The failure links, breadth first.
  std::vector<uint32_t> queue;
  queue.reserve(FNodes.size());
  for (uint32_t e = 0; e < FNodes[0].Edges; ++e) queue.push_back(FEdges[FNodes[0].FirstEdge + e].second);
  for (size_t q = 0; q < queue.size(); ++q) {
    const uint32_t node = queue[q];
    const TNode& parent = FNodes[node];
    for (uint32_t e = 0; e < parent.Edges; ++e) {
      const auto [byte, child] = FEdges[parent.FirstEdge + e];
      const uint32_t fail = Step(parent.Fail, byte);
      FNodes[child].Fail = fail;
      FNodes[child].OutLink = FNodes[fail].Out >= 0 ? fail : FNodes[fail].OutLink;
      queue.push_back(child);
    }
  }
}

uint32_t TvrxSecretMatcher::Step(uint32_t aNode, uint8_t aByte) const {
  while (aNode != 0) {
    const TNode& node = FNodes[aNode];
    const auto first = FEdges.begin() + node.FirstEdge;
    const auto last = first + node.Edges;
    const auto it = std::lower_bound(first, last, aByte, [](const auto& aEdge, uint8_t b) { return aEdge.first < b; });
    if (it != last && it->first == aByte) return it->second;
    aNode = node.Fail;
  }
  return FRoot[aByte];
}

// Where the match of aPattern that ends at aEnd (read with aTail, the bytes of the
// unit before aEnd that came after the match) hides: its reading is found backwards,
// unit by unit, from aEnd. A match is rare (a value is there), so this costs nothing
// on text that holds none, and no thread has to carry where its bytes came from.
std::pair<size_t, size_t> TvrxSecretMatcher::Place(std::string_view aText, size_t aFrom, const TPattern& aPattern,
                                                   std::string_view aTail, size_t aEnd) const {
  std::string wanted = aPattern.Text;
  for (char c : aTail) wanted += char(Fold(c));
  const size_t length = wanted.size();
  // A unit stands for no more bytes than it has: a match longer than the text began
  // before it.
  if (length > aEnd - aFrom) return {aFrom, aEnd};
  // Most values stand as they were sent: then the bytes before aEnd are the match.
  if (aEnd - aFrom >= length) {
    const size_t start = aEnd - length;
    bool same = true;
    for (size_t i = 0; same && i < length; ++i) same = Fold(aText[start + i]) == uint8_t(wanted[i]);
    if (same) return {start + aPattern.HideFrom, start + aPattern.HideTo};
  }
  // reached[k]: the places where aText[place, aEnd) reads as wanted[k, length), each
  // with the end of its first unit and the k at which the reading goes on there.
  struct TStep {
    size_t At, End, Next;
  };
  std::vector<std::vector<TStep>> reached(length + 1);
  reached[length].push_back({aEnd, aEnd, length});
  const auto add = [&](size_t k, const TStep& aStep) {
    for (const TStep& known : reached[k])
      if (known.At == aStep.At) return;
    reached[k].push_back(aStep);
  };
  // A numeric reference longer than kMaxUnitBytes (leading zeros) that ends at aAt:
  // where it begins, or npos. The run of digits found last is kept, so that reading
  // back through one long run costs its length once.
  size_t runFrom = std::string_view::npos, runTo = 0;
  const auto longReferenceStart = [&](size_t aAt) {
    size_t q = aAt;
    if (q > aFrom && aText[q - 1] == ';') --q;
    if (runFrom != std::string_view::npos && q >= runFrom && q <= runTo) {
      q = runFrom;
    } else {
      const size_t to = q;
      while (q > aFrom && (IsHexDigit(aText[q - 1]) || aText[q - 1] == 'x' || aText[q - 1] == 'X')) --q;
      runFrom = q;
      runTo = to;
    }
    if (q < aFrom + 2 || aText[q - 1] != '#' || aText[q - 2] != '&' || aAt - (q - 2) <= kMaxUnitBytes)
      return std::string_view::npos;
    return q - 2;
  };
  for (size_t k = length; k > 0; --k) {
    for (size_t r = 0; r < reached[k].size(); ++r) {
      const size_t e = reached[k][r].At;
      const size_t longStart = longReferenceStart(e);
      if (longStart != std::string_view::npos) {
        // A reference longer than kMaxUnitBytes (leading zeros) ends here.
        const TUnit unit = ReadUnit(aText, longStart);
        const size_t c = unit.Count, used = std::min(c, k);
        bool same = longStart + unit.Length == e;
        for (size_t i = 0; same && i < used; ++i) same = Fold(unit.Bytes[c - used + i]) == uint8_t(wanted[k - used + i]);
        if (same) add(k - used, {longStart, e, k});
      }
      for (size_t p = e > aFrom + kMaxUnitBytes ? e - kMaxUnitBytes : aFrom; p < e; ++p) {
        TUnit readings[2];
        readings[0].Bytes[0] = aText[p];
        readings[1] = ReadUnit(aText, p);
        for (const TUnit& unit : readings) {
          if (p + unit.Length != e) continue;
          const size_t c = unit.Count;
          // A unit may stand for more than the match's first bytes.
          const size_t used = std::min(c, k);
          bool same = true;
          for (size_t i = 0; same && i < used; ++i)
            same = Fold(unit.Bytes[c - used + i]) == uint8_t(wanted[k - used + i]);
          if (same) add(k - used, {p, e, k});
        }
      }
    }
  }
  if (reached[0].empty()) {
    // Not expected (or the match began before aFrom): hide all it can span.
    return {aFrom, aEnd};
  }
  // The reading from the earliest start, forward: where the hidden bytes came from.
  const TStep* step = &reached[0].front();
  for (const TStep& start : reached[0])
    if (start.At < step->At) step = &start;
  size_t hideStart = step->At, hideEnd = aEnd;
  for (size_t k = 0; k < length;) {
    if (k <= aPattern.HideFrom && aPattern.HideFrom < step->Next) hideStart = step->At;
    if (k < aPattern.HideTo && aPattern.HideTo <= step->Next) hideEnd = step->End;
    k = step->Next;
    if (k >= length) break;
    const TStep* next = nullptr;
    for (const TStep& known : reached[k])
      if (known.At == step->End) next = &known;
    if (!next) break;
    step = next;
  }
  return {hideStart, hideEnd};
}

std::string TvrxSecretMatcher::Label(uint32_t aNode) const {
  std::string label(FNodes[aNode].Depth, '\0');
  for (size_t k = label.size(); aNode != 0; aNode = FNodes[aNode].Parent) label[--k] = char(FNodes[aNode].Byte);
  return label;
}

void TvrxSecretMatcher::Run(std::string_view aText, size_t aFrom, std::vector<TThread>& aThreads,
                            std::vector<std::pair<size_t, size_t>>& aPlaces, size_t aSnapAt,
                            std::vector<TThread>* aSnap) const {
  // The text is read in every way at once: where a unit stands for other bytes
  // (%XX, a JSON escape, a character reference), it is read both as those bytes and
  // as its first byte as it stands, so that a value spelled byte for byte, encoded,
  // or partly each, is found, also where an encoded unit would run across its start
  // or end ("...%f" before "a"). Each reading is a thread: the node it reached and
  // where its next unit starts. Threads that reach the same node at the same place
  // are one. A fork needs a unit that stands for other bytes, and a thread lives on
  // only while it reads a prefix of a value, so in text that holds none, one thread
  // reads it all.
  std::vector<TThread>& threads = aThreads;
  std::vector<TThread> ended;
  bool snapped = aSnap == nullptr || aSnapAt >= aText.size();
  const size_t n = aText.size();
  const auto advance = [&](TThread aThread, const TUnit& aUnit, size_t aAt) {
    for (uint8_t k = 0; k < aUnit.Count; ++k) {
      aThread.Node = Step(aThread.Node, Fold(aUnit.Bytes[k]));
      const TNode& node = FNodes[aThread.Node];
      for (uint32_t o = node.Out >= 0 ? aThread.Node : node.OutLink; o != 0; o = FNodes[o].OutLink)
        for (int32_t p = FNodes[o].Out; p >= 0; p = FNextOut[size_t(p)])
          aPlaces.push_back(Place(aText, aFrom, FPatterns[size_t(p)],
                                  std::string_view(aUnit.Bytes.data() + k + 1, aUnit.Count - k - 1), aAt + aUnit.Length));
    }
    aThread.Next = aAt + aUnit.Length;
    for (const TThread& other : threads)
      if (other.Node == aThread.Node && other.Next == aThread.Next) return;
    threads.push_back(aThread);
  };
  while (!threads.empty()) {
    size_t first = 0;
    for (size_t k = 1; k < threads.size(); ++k)
      if (threads[k].Next < threads[first].Next) first = k;
    if (!snapped && threads[first].Next >= aSnapAt) {
      *aSnap = threads;
      snapped = true;
    }
    TThread thread = threads[first];
    threads[first] = threads.back();
    threads.pop_back();
    size_t i = thread.Next;
    if (i >= n) {
      if (thread.Node != 0) ended.push_back(thread);
      continue;
    }
    if (thread.Node == 0) {
      // Nothing under way: what cannot start a value or a unit is passed over.
      while (i < n && !FStarts[Fold(aText[i])] && !StartsUnit(aText[i])) ++i;
      if (!snapped && i >= aSnapAt) {
        // Under way where the snapshot is taken: taken there first.
        threads.push_back({0, i});
        continue;
      }
    }
    if (i >= n) continue;
    const TUnit unit = ReadUnit(aText, i);
    if (unit.Length > 1) {
      TUnit asItStands;
      asItStands.Bytes[0] = aText[i];
      advance(thread, asItStands, i);
    }
    advance(thread, unit, i);
  }
  aThreads.swap(ended);
}

std::vector<std::pair<size_t, size_t>> TvrxSecretMatcher::Find(std::string_view aText, size_t aFrom) const {
  std::vector<std::pair<size_t, size_t>> places;
  if (FPatterns.empty() || aFrom >= aText.size()) return places;
  std::vector<TThread> threads{{0, aFrom}};
  Run(aText, aFrom, threads, places);
  std::sort(places.begin(), places.end());
  std::vector<std::pair<size_t, size_t>> merged;
  for (const auto& place : places) {
    if (!merged.empty() && place.first < merged.back().second)
      merged.back().second = std::max(merged.back().second, place.second);
    else if (merged.empty() || place != merged.back())
      merged.push_back(place);
  }
  return merged;
}

namespace {

bool MayHoldUnit(char c) { return std::isalnum((unsigned char)c) || c == '#' || c == '\\'; }

// Where an encoded unit that aText's end may cut begins ("%4", "\\u00", "&#x4": a '%',
// '\\' or '&' followed up to the end only by what a unit may hold), and the bytes a
// reading on from there needs: the unit as it stands, or a numeric reference with its
// leading zeros as one. aText.size() and nothing when the end cuts none.
size_t OpenUnit(std::string_view aText, std::string& aTail) {
  const size_t n = aText.size();
  aTail.clear();
  for (size_t p = n > kMaxUnitBytes ? n - kMaxUnitBytes : 0; p < n; ++p) {
    if (aText[p] != '%' && aText[p] != '\\' && aText[p] != '&') continue;
    bool open = true;
    for (size_t i = p + 1; open && i < n; ++i) open = MayHoldUnit(aText[i]);
    if (!open) continue;
    aTail.assign(aText.substr(p));
    return p;
  }
  // A numeric reference whose leading zeros reach further back.
  size_t q = n;
  while (q > 0 && (IsHexDigit(aText[q - 1]) || aText[q - 1] == 'x' || aText[q - 1] == 'X')) --q;
  if (q < 2 || aText[q - 1] != '#' || aText[q - 2] != '&') return n;
  std::string_view digits = aText.substr(q);
  const bool hex = !digits.empty() && (digits[0] == 'x' || digits[0] == 'X');
  if (hex) digits.remove_prefix(1);
  for (char c : digits)
    if (!(hex ? IsHexDigit(c) : (c >= '0' && c <= '9'))) return n;
  size_t zeros = 0;
  while (zeros < digits.size() && digits[zeros] == '0') ++zeros;
  if (digits.size() - zeros > 8) return n;
  aTail = std::string("&#") + (hex ? "x" : "") + (zeros > 0 ? "0" : "") + std::string(digits.substr(zeros));
  return q - 2;
}

}  // namespace

TvrxSecretMatcher::TOn TvrxSecretMatcher::FindOn(std::string_view aText, TvrxSecretCarry& aCarry,
                                                 const std::shared_ptr<const TvrxSecretMatcher>& aSelf) const {
  TOn on;
  on.OpenFrom = aText.size();
  // Readings of another matcher (the values changed) cannot go on: this one starts here.
  if (aCarry.Matcher != aSelf) aCarry.Clear();
  aCarry.Matcher = aSelf;
  if (FPatterns.empty()) {
    aCarry.Threads.clear();
    aCarry.Tail.clear();
    return on;
  }
  // The text read on from the bytes of a unit the end before may have cut.
  std::string joined;
  std::string_view text = aText;
  const size_t shift = aCarry.Tail.size();
  if (shift > 0) {
    joined.reserve(shift + aText.size());
    joined.append(aCarry.Tail).append(aText);
    text = joined;
  }
  std::vector<TThread> threads;
  bool root = false;
  for (const auto& [node, next] : aCarry.Threads) {
    threads.push_back({node, next});
    root = root || (node == 0 && next == 0);
  }
  if (!root) threads.push_back({0, 0});
  std::string tail;
  const size_t snapAt = OpenUnit(text, tail);
  std::vector<TThread> snap;
  std::vector<std::pair<size_t, size_t>> places;
  Run(text, 0, threads, places, snapAt, &snap);
  // A value found from the start on may have begun before the text (the fallback of
  // Place reads no further back than the text).
  for (const auto& [start, end] : places)
    if ((start < shift || start == 0) && end > shift) on.HeadEnd = std::max(on.HeadEnd, end - shift);
  // The readings under way at the end, and at the unit the end may cut: where each
  // began is hidden on.
  size_t open = snapAt;
  std::vector<TThread> underWay = threads;
  if (snapAt < text.size()) underWay.insert(underWay.end(), snap.begin(), snap.end());
  for (const TThread& thread : underWay) {
    if (thread.Node == 0) continue;
    const uint32_t depth = FNodes[thread.Node].Depth;
    if (depth > thread.Next) {
      open = 0;
      continue;
    }
    const TPattern prefix{Label(thread.Node), 0, depth};
    open = std::min(open, Place(text, 0, prefix, {}, thread.Next).first);
  }
  if (open < text.size()) on.OpenFrom = open < shift ? 0 : open - shift;
  aCarry.Threads.clear();
  aCarry.Tail = std::move(tail);
  if (snapAt < text.size()) {
    // A normalized reference (its zeros as one) keeps only the readings at its start.
    const bool exact = aCarry.Tail.size() == text.size() - snapAt;
    for (const TThread& thread : snap)
      if (thread.Next >= snapAt && (exact || thread.Next == snapAt))
        aCarry.Threads.emplace_back(thread.Node, uint32_t(thread.Next - snapAt));
  } else {
    for (const TThread& thread : threads) aCarry.Threads.emplace_back(thread.Node, 0u);
  }
  return on;
}

size_t TvrxSecretMatcher::OpenFrom(std::string_view aText) const {
  TvrxSecretCarry carry;
  const std::shared_ptr<const TvrxSecretMatcher> none;
  carry.Matcher = none;
  return FindOn(aText, carry, none).OpenFrom;
}

// ---- the values ----

bool TvrxLogSecrets::Key(std::string_view& aValue, std::string_view& aName) {
  if (aValue.empty() || (aName.empty() && aValue.size() < kMinLogSecretChars)) return false;
  if (aValue.size() >= kMinLogSecretChars) aName = {};  // found wherever it stands
  return true;
}

void TvrxLogSecrets::Add(std::string_view aValue, std::string_view aName) {
  if (!Key(aValue, aName)) return;
  std::lock_guard lock(FLock);
  size_t& count = FValues[{std::string(aName), std::string(aValue)}];
  if (count++ == 0) FMatcher.reset();
}

void TvrxLogSecrets::Remove(std::string_view aValue, std::string_view aName) {
  if (!Key(aValue, aName)) return;
  std::lock_guard lock(FLock);
  const auto it = FValues.find({std::string(aName), std::string(aValue)});
  if (it == FValues.end() || --it->second > 0) return;
  FValues.erase(it);
  FMatcher.reset();
}

size_t TvrxLogSecrets::Size() const {
  std::lock_guard lock(FLock);
  return FValues.size();
}

std::shared_ptr<const TvrxSecretMatcher> TvrxLogSecrets::Matcher() const {
  std::lock_guard lock(FLock);
  if (FMatcher) return FMatcher;
  std::vector<TvrxSecretMatcher::TPattern> patterns;
  for (const auto& [key, count] : FValues) {
    const auto& [name, value] = key;
    std::vector<std::string> forms = {value};
    std::string decoded = TvrxSecretMatcher::Decode(value);
    if (decoded != value) forms.push_back(std::move(decoded));
    for (const std::string& form : forms) {
      if (name.empty()) {
        patterns.push_back({form, 0, uint32_t(form.size())});
        continue;
      }
      // A short value is told from ordinary text by the name before it.
      const std::pair<std::string, std::string> around[] = {
          {name + "=", ""}, {name + " ", ""}, {"\"" + name + "\":\"", "\""}, {"\"" + name + "\": \"", "\""}};
      for (const auto& [before, after] : around)
        patterns.push_back({before + form + after, uint32_t(before.size()), uint32_t(before.size() + form.size())});
    }
  }
  FMatcher = std::make_shared<const TvrxSecretMatcher>(patterns);
  return FMatcher;
}

std::string TvrxLogSecrets::Hide(std::string aText) const {
  HideIn(aText);
  return aText;
}

void TvrxLogSecrets::HideIn(std::string& aText, size_t aFrom) const {
  const std::shared_ptr<const TvrxSecretMatcher> matcher = Matcher();
  if (matcher->Empty()) return;
  const std::vector<std::pair<size_t, size_t>> places = matcher->Find(aText, aFrom);
  if (places.empty()) return;
  std::string out;
  out.reserve(aText.size());
  size_t done = 0;
  for (const auto& [start, end] : places) {
    out.append(aText, done, start - done).append("***");
    done = end;
  }
  out.append(aText, done);
  aText.swap(out);
}

}  // namespace vrx
