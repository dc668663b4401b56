#include "core/socket/vrxSocket_LogUnits.h"

#include "core/base/vrxBase_Encoding.h"
#include "platform/net/HTTPFraming.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace vrx {

namespace {

// A chunk-size line longer than this is no chunk-size line.
constexpr size_t kMaxChunkLineBytes = 1024;
// The longest request method we wait for before deciding that bytes are no HTTP.
constexpr size_t kMaxMethodChars = 20;

enum class TStart : uint8_t { Undecided, Head, NoHead };

// Whether aText agrees with the start of an answer's status line, "HTTP/" in any
// case (as the handshake takes it), as far as it goes.
bool IsAnswerStart(std::string_view aText) {
  constexpr std::string_view kAnswer = "http/";
  for (size_t i = 0; i < std::min(aText.size(), kAnswer.size()); ++i)
    if (std::tolower(static_cast<unsigned char>(aText[i])) != kAnswer[i]) return false;
  return true;
}

// Whether aText, the first bytes of a message, begins an HTTP head: an answer's
// "HTTP/" or a request's method (upper-case letters) and a blank.
TStart ReadStart(std::string_view aText) {
  if (IsAnswerStart(aText)) return aText.size() >= 5 ? TStart::Head : TStart::Undecided;
  size_t i = 0;
  while (i < aText.size() && std::isupper(static_cast<unsigned char>(aText[i]))) ++i;
  if (i == aText.size()) return i <= kMaxMethodChars ? TStart::Undecided : TStart::NoHead;
  return i > 0 && aText[i] == ' ' ? TStart::Head : TStart::NoHead;
}

std::string LowerCase(std::string_view aText) {
  std::string out(aText);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view TrimBlanks(std::string_view aText) {
  while (!aText.empty() && (aText.front() == ' ' || aText.front() == '\t')) aText.remove_prefix(1);
  while (!aText.empty() && (aText.back() == ' ' || aText.back() == '\t' || aText.back() == '\r' || aText.back() == '\n'))
    aText.remove_suffix(1);
  return aText;
}

// What a head tells about the body that follows it.
struct THeadFacts {
  bool Answer = false;
  int Status = 0;
  std::string Method;
  std::vector<std::string> Lengths;  // the Content-Length values
  bool Chunked = false;
  bool Upgrade = false;
};

THeadFacts ReadHead(std::string_view aHead) {
  THeadFacts facts;
  const size_t lineEnd = aHead.find('\n');
  const std::string_view first = aHead.substr(0, lineEnd);
  const size_t space = first.find(' ');
  facts.Answer = first.size() >= 5 && IsAnswerStart(first);
  if (facts.Answer) {
    for (size_t i = space == std::string_view::npos ? first.size() : space + 1;
         i < first.size() && std::isdigit(static_cast<unsigned char>(first[i])) && facts.Status < 1000; ++i)
      facts.Status = facts.Status * 10 + (first[i] - '0');
  } else {
    facts.Method = std::string(first.substr(0, space));
  }
  for (size_t at = lineEnd; at != std::string_view::npos && at + 1 < aHead.size();) {
    const size_t next = aHead.find('\n', at + 1);
    const std::string_view line = aHead.substr(at + 1, next == std::string_view::npos ? std::string_view::npos
                                                                                     : next - at - 1);
    at = next;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = LowerCase(TrimBlanks(line.substr(0, colon)));
    const std::string_view value = TrimBlanks(line.substr(colon + 1));
    if (name == "content-length") {
      facts.Lengths.emplace_back(value);
    } else if (name == "transfer-encoding") {
      facts.Chunked = LowerCase(value).find("chunked") != std::string::npos;
    } else if (name == "upgrade") {
      facts.Upgrade = true;
    }
  }
  return facts;
}

}  // namespace

// ---- units ----

void TvrxLogUnitReader::Reset() {
  FState = TState::Start;
  FNoBody = false;
  FConnectAnswer = false;
  FPending.clear();
  FHeadEnd.Reset();
  FSkipLine = false;
  ClearBody();
  FLeft = 0;
  FWhole = false;
}

void TvrxLogUnitReader::ClearBody() {
  FBody.clear();
  FBodySearched = 0;
}

std::vector<std::string> TvrxLogUnitReader::Finish() {
  std::vector<std::string> out;
  if ((FState == TState::Start || FState == TState::Head) && !FPending.empty()) out.push_back(std::move(FPending));
  if (!FBody.empty()) out.push_back(std::move(FBody));
  Reset();
  return out;
}

std::vector<std::string> TvrxLogUnitReader::Feed(std::string_view aBytes) {
  std::vector<std::string> out;
  while (!aBytes.empty()) {
    switch (FState) {
      case TState::Start: FeedStart(aBytes, out); break;
      case TState::Head: FeedHead(aBytes, out); break;
      case TState::Body:
      case TState::ChunkData: FeedChunkData(aBytes, out); break;
      case TState::ChunkSize:
      case TState::ChunkDataEnd:
      case TState::Trailers: FeedChunkLine(aBytes, out); break;
      case TState::UntilClose: FeedBody(aBytes, out); break;
      case TState::Switched:
        if (FDropSwitched) aBytes = {};
        else FeedBody(aBytes, out);
        break;
    }
  }
  return out;
}

void TvrxLogUnitReader::FeedStart(std::string_view& aBytes, std::vector<std::string>& aOut) {
  // Blank lines between messages (after a body) are no part of the next one.
  while (FPending.empty() && !aBytes.empty() && (aBytes.front() == '\r' || aBytes.front() == '\n'))
    aBytes.remove_prefix(1);
  while (!aBytes.empty()) {
    FPending.push_back(aBytes.front());
    aBytes.remove_prefix(1);
    switch (ReadStart(FPending)) {
      case TStart::Undecided: continue;
      case TStart::Head:
        // The head's first bytes are in FPending: they start its first line.
        FState = TState::Head;
        FHeadEnd.Reset();
        FHeadEnd.Take(FPending);
        return;
      case TStart::NoHead: {
        std::string rest = std::move(FPending);
        FPending.clear();
        rest.append(aBytes);
        aBytes = {};
        Switch(rest, aOut);
        return;
      }
    }
  }
}

void TvrxLogUnitReader::FeedHead(std::string_view& aBytes, std::vector<std::string>& aOut) {
  const size_t take = FHeadEnd.Take(aBytes);
  std::string_view piece = aBytes.substr(0, take);
  aBytes.remove_prefix(take);
  if (FSkipLine) {
    // The rest of an over-long line is not written: a piece of it could show a
    // secret without the name that marks it.
    const size_t lineEnd = piece.find('\n');
    if (lineEnd == std::string_view::npos) return;
    piece.remove_prefix(lineEnd + 1);
    FSkipLine = false;
  }
  FPending.append(piece);
  if (!FHeadEnd.Complete()) {
    if (FPending.size() > kMaxLogHeadBytes) CutLongHead(aOut);
    return;
  }
  std::string head = std::move(FPending);
  FPending.clear();
  FHeadEnd.Reset();
  AfterHead(head);
  aOut.push_back(std::move(head));
}

void TvrxLogUnitReader::CutLongHead(std::vector<std::string>& aOut) {
  const size_t lineStart = FPending.size() - std::min(FPending.size(), FHeadEnd.OpenLineBytes());
  if (lineStart > 0) {
    aOut.push_back(FPending.substr(0, lineStart));
    FPending.erase(0, lineStart);
  }
  if (FPending.size() > kMaxLogHeadBytes) {
    // One line longer than a head may be: its start goes out (the redaction rules
    // see its name), the rest of it is skipped.
    aOut.push_back(std::move(FPending));
    FPending.clear();
    FSkipLine = true;
  }
}

void TvrxLogUnitReader::AfterHead(std::string_view aHead) {
  const THeadFacts facts = ReadHead(aHead);
  FState = TState::Start;
  if (facts.Answer) {
    if (facts.Status == 101) {
      FState = TState::Switched;
      return;
    }
    // Interim answers (100 Continue) come before the final one.
    if (facts.Status >= 100 && facts.Status < 200) return;
    const bool noBody = FNoBody;
    const bool connect = FConnectAnswer;
    FNoBody = false;
    FConnectAnswer = false;
    // The answer to a HEAD, and a 2xx answer to a CONNECT (the tunnel's own bytes
    // follow); any other answer to a CONNECT carries the body its head announces.
    if (noBody || (connect && facts.Status >= 200 && facts.Status < 300) || facts.Status == 204 ||
        facts.Status == 304)
      return;
  } else if (facts.Method == "CONNECT" || facts.Upgrade) {
    FState = TState::Switched;
    return;
  }
  const int64_t length = facts.Lengths.empty() ? -1 : HTTPContentLength(facts.Lengths);
  if (facts.Chunked) {
    FState = TState::ChunkSize;
  } else if (length >= 0) {
    if (length == 0) return;
    FState = TState::Body;
    FLeft = uint64_t(length);
    FWhole = FLeft <= kMaxLogUnitBytes;
  } else if (facts.Answer || !facts.Lengths.empty()) {
    // An answer without a length ends with the connection; so does a request whose
    // length cannot be read.
    FState = TState::UntilClose;
  }
}

void TvrxLogUnitReader::FeedBody(std::string_view& aBytes, std::vector<std::string>& aOut) {
  FBody.append(aBytes);
  aBytes = {};
  FlushBody(false, aOut);
}

void TvrxLogUnitReader::FeedChunkData(std::string_view& aBytes, std::vector<std::string>& aOut) {
  const size_t take = size_t(std::min<uint64_t>(FLeft, aBytes.size()));
  FBody.append(aBytes.substr(0, take));
  aBytes.remove_prefix(take);
  FLeft -= take;
  if (FState == TState::Body) {
    if (FLeft == 0) EndBody(aOut);
    else if (!FWhole) FlushBody(false, aOut);
    return;
  }
  if (FLeft > 0) {
    if (FBody.size() > kMaxLogUnitBytes) FlushBody(false, aOut);
    return;
  }
  // A chunk is complete: the body so far goes out up to its last line end (an event
  // stream's events), the rest waits for the next chunk.
  FState = TState::ChunkDataEnd;
  FlushBody(false, aOut);
}

void TvrxLogUnitReader::FeedChunkLine(std::string_view& aBytes, std::vector<std::string>& aOut) {
  // A chunk line comes before every chunk, so its cost counts per chunk, not per byte:
  // the first bytes are searched for its end one by one (a library call costs more than
  // a short line), and a line that one read holds whole is read where it stands.
  constexpr size_t kShortLine = 32;
  size_t end = 0;
  const size_t quick = std::min(aBytes.size(), kShortLine);
  while (end < quick && aBytes[end] != '\n') ++end;
  if (end == quick) end = aBytes.find('\n', quick);
  const bool complete = end != std::string_view::npos;
  const size_t take = complete ? end + 1 : aBytes.size();
  std::string_view raw;
  if (complete && FPending.empty()) {
    raw = aBytes.substr(0, take);
  } else {
    FPending.append(aBytes.substr(0, take));
    raw = FPending;
  }
  aBytes.remove_prefix(take);
  if (!complete) {
    if (FPending.size() > kMaxChunkLineBytes) {
      // No chunk framing: the rest is written as a body of unknown end.
      FBody.append(FPending);
      FPending.clear();
      FState = TState::UntilClose;
      FlushBody(false, aOut);
    }
    return;
  }
  switch (FState) {
    case TState::ChunkDataEnd:
      FState = TState::ChunkSize;
      FPending.clear();
      return;
    case TState::Trailers:
      // Trailer fields are not written; the empty line ends the message, as it ends
      // a head.
      if (IsHTTPHeadEndLine(raw.substr(0, raw.size() - 1))) EndBody(aOut);
      FPending.clear();
      return;
    default: break;
  }
  const std::string_view line = TrimBlanks(raw);
  const std::string_view digits = TrimBlanks(line.substr(0, line.find(';')));
  uint64_t size = 0;
  const bool valid = HTTPChunkSize(digits, size) == THTTPChunkSize::Valid;
  if (!valid) {
    // No chunk framing: the line and the rest are written as a body of unknown end.
    FBody.append(raw);
    FPending.clear();
    FState = TState::UntilClose;
    FlushBody(false, aOut);
    return;
  }
  FPending.clear();
  FLeft = size;
  FState = size == 0 ? TState::Trailers : TState::ChunkData;
}

void TvrxLogUnitReader::EndBody(std::vector<std::string>& aOut) {
  FlushBody(true, aOut);
  FState = TState::Start;
  FLeft = 0;
  FWhole = false;
}

void TvrxLogUnitReader::FlushBody(bool aAll, std::vector<std::string>& aOut) {
  if (FBody.empty()) return;
  if (!aAll) {
    // Only the bytes added since the last search can hold a new line end: searching
    // the whole pending body again on every read would make a body without line ends
    // cost time in the square of its size.
    const size_t from = FBodySearched;
    const void* found = memrchr(FBody.data() + from, '\n', FBody.size() - from);
    FBodySearched = FBody.size();
    if (found) {
      const size_t lineEnd = size_t(static_cast<const char*>(found) - FBody.data());
      aOut.push_back(FBody.substr(0, lineEnd + 1));
      FBody.erase(0, lineEnd + 1);
      FBodySearched = FBody.size();
    }
    if (FBody.size() <= kMaxLogUnitBytes) return;
  }
  aOut.push_back(std::move(FBody));
  ClearBody();
}

void TvrxLogUnitReader::Switch(std::string_view aRest, std::vector<std::string>& aOut) {
  FState = TState::Switched;
  if (FDropSwitched || aRest.empty()) return;
  // Bytes the log cannot place: written cut at line ends, as a body that ends with
  // the connection.
  FeedBody(aRest, aOut);
}

// ---- secret values ----

void TvrxLogSecrets::Add(std::string_view aValue) {
  if (aValue.size() < kMinLogSecretChars) return;
  AddOne(std::string(aValue));
  std::string encoded = vrxURLEncode(aValue);
  if (encoded != aValue) AddOne(std::move(encoded));
}

void TvrxLogSecrets::AddOne(std::string aValue) {
  std::lock_guard lock(FLock);
  if (std::find(FValues.begin(), FValues.end(), aValue) != FValues.end()) return;
  // Longer values first, so that a value holding a shorter one goes whole.
  const auto at = std::find_if(FValues.begin(), FValues.end(),
                               [&](const std::string& aKept) { return aKept.size() < aValue.size(); });
  FOrder.push_back(aValue);
  FValues.insert(at, std::move(aValue));
  if (FOrder.size() > kMaxLogSecrets) {
    FValues.erase(std::find(FValues.begin(), FValues.end(), FOrder.front()));
    FOrder.pop_front();
  }
}

std::string TvrxLogSecrets::Hide(std::string aText) const {
  HideIn(aText);
  return aText;
}

void TvrxLogSecrets::HideIn(std::string& aText, size_t aFrom) const {
  std::lock_guard lock(FLock);
  for (const std::string& value : FValues)
    for (size_t at = aText.find(value, aFrom); at != std::string::npos; at = aText.find(value, at + 3))
      aText.replace(at, value.size(), "***");
}

}  // namespace vrx
