#include "core/log/vrxSocket_LogUnits.h"

#include "core/base/vrxBase_Encoding.h"
#include "platform/net/HTTPFraming.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace vrx {

namespace {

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

// What a head tells about the body that follows it.
struct THeadFacts {
  bool Answer = false;
  int Status = 0;
  std::string Method;
  std::vector<std::string> Lengths;  // the Content-Length values
  std::vector<std::string> Codings;  // the Transfer-Encoding values
  bool Upgrade = false;
};

// The fields are read as every reader reads them (HTTPReadFields: continuation lines
// joined to their field), also those the readers refuse (a blank before the colon):
// a log that took a folded "Transfer-Encoding:\r\n chunked" for no coding would
// write the chunk framing inside the body, between a member's name and its value.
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
  if (lineEnd == std::string_view::npos) return facts;
  for (THTTPField& field : HTTPReadFields(aHead.substr(lineEnd + 1))) {
    const std::string name = LowerCase(field.Name);
    if (name == "content-length") {
      facts.Lengths.push_back(std::move(field.Value));
    } else if (name == "transfer-encoding") {
      facts.Codings.push_back(std::move(field.Value));
    } else if (name == "upgrade") {
      facts.Upgrade = true;
    }
  }
  return facts;
}

// Where the field that may still go on starts in a head read so far: the start of its
// last line that begins with neither SP nor HTAB. A line whose first byte has not
// come yet may still continue the field before it.
size_t OpenFieldStart(std::string_view aHead) {
  size_t end = aHead.size();
  while (end > 0) {
    const void* found = memrchr(aHead.data(), '\n', end);
    if (!found) return 0;
    const size_t start = size_t(static_cast<const char*>(found) - aHead.data()) + 1;
    if (start < aHead.size() && aHead[start] != ' ' && aHead[start] != '\t') return start;
    end = start - 1;
  }
  return 0;
}

}  // namespace

// ---- units ----

void TvrxLogUnitReader::Reset() {
  FState = TState::Start;
  FExpected.clear();
  FFrameHead.clear();
  FFrameLeft = 0;
  FMaskAt = 0;
  FFrameControl = false;
  FControl.clear();
  FMessage = {};
  FMessages.Reset();
  FMessageOpen = false;
  FMessageHidden = false;
  FRequests.clear();
  FPending.clear();
  FHeadEnd.Reset();
  ClearBody();
  FLeft = 0;
  FWhole = false;
}

void TvrxLogUnitReader::ClearBody() {
  FBody.clear();
  FBodySearched = 0;
  FSegment = 0;
  FDepth = 0;
  FInString = false;
  FEscape = false;
  FHide = false;
  FDepthAtCut = 0;
}

std::vector<std::string> TvrxLogUnitReader::Finish() {
  std::vector<std::string> out;
  if ((FState == TState::Start || FState == TState::Head) && !FPending.empty()) out.push_back(std::move(FPending));
  FlushBody(true, out);
  for (std::string& entry : FMessages.Finish(FSecrets.get())) out.push_back(std::move(entry));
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
        if (FSwitched == TvrxLogSwitched::Drop) aBytes = {};
        else if (FSwitched == TvrxLogSwitched::Frames) FeedFrames(aBytes, out);
        else FeedBody(aBytes, out);
        break;
      case TState::Hidden: aBytes = {}; break;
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
  FPending.append(aBytes.substr(0, take));
  aBytes.remove_prefix(take);
  if (FPending.size() > FMaxHeadBytes) {
    // A head no reader takes: the field lines before the field that may still go on
    // are written (a cut between a field line and its continuation would show the
    // continued value without its name), the rest is hidden. Where the head ends
    // cannot tell where its body ends: its length may stand in the hidden part.
    std::string shown = FPending.substr(0, OpenFieldStart(std::string_view(FPending).substr(0, FMaxHeadBytes)));
    return HideRest(std::move(shown), aOut);
  }
  if (!FHeadEnd.Complete()) return;
  std::string head = std::move(FPending);
  FPending.clear();
  FHeadEnd.Reset();
  AfterHead(head);
  aOut.push_back(std::move(head));
}

void TvrxLogUnitReader::HideRest(std::string aShown, std::vector<std::string>& aOut) {
  aShown.append(kLogHidden);
  aOut.push_back(std::move(aShown));
  FPending.clear();
  FHeadEnd.Reset();
  ClearBody();
  FLeft = 0;
  FWhole = false;
  FState = TState::Hidden;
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
    std::string method;
    if (!FExpected.empty()) {
      method = std::move(FExpected.front());
      FExpected.pop_front();
    }
    const bool noBody = method == "HEAD";
    const bool connect = method == "CONNECT";
    // The answer to a HEAD, and a 2xx answer to a CONNECT (the tunnel's own bytes
    // follow); any other answer to a CONNECT carries the body its head announces.
    if (noBody || (connect && facts.Status >= 200 && facts.Status < 300) || facts.Status == 204 ||
        facts.Status == 304)
      return;
  } else {
    FRequests.push_back(facts.Method);
    // After a CONNECT the tunnel's bytes follow: a request that goes through it in
    // the clear is read as one, other bytes as bytes that begin with no head.
    if (facts.Method == "CONNECT") return;
    if (facts.Upgrade) {
      FState = TState::Switched;
      return;
    }
  }
  // The coding as the answer and request readers take it (RFC 9112 6.3): chunked when
  // it is the last coding; any other coding leaves the body without a length, and
  // Content-Length does not count beside it.
  const THTTPTransferCoding coding = HTTPTransferCoding(facts.Codings);
  const int64_t length = facts.Lengths.empty() ? -1 : HTTPContentLength(facts.Lengths);
  if (coding == THTTPTransferCoding::Chunked || coding == THTTPTransferCoding::ChunkedLast) {
    FState = TState::ChunkSize;
  } else if (coding != THTTPTransferCoding::None) {
    FState = TState::UntilClose;
  } else if (!facts.Lengths.empty() && length < 0) {
    // A length no reader takes: where the body ends is unknown.
    FState = TState::Hidden;
  } else if (length >= 0) {
    if (length == 0) return;
    FState = TState::Body;
    FLeft = uint64_t(length);
    FWhole = FLeft <= FMaxUnitBytes;
  } else if (facts.Answer) {
    // An answer without a length ends with the connection.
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
    if (FBody.size() > FMaxUnitBytes) FlushBody(false, aOut);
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
  const std::string_view piece = aBytes.substr(0, complete ? end : aBytes.size());
  aBytes.remove_prefix(complete ? end + 1 : aBytes.size());
  // The line is judged once it is complete, never by where a read ended; one longer
  // than the readers take (leading zeros, blanks before an extension) is refused by
  // them, and hidden here with the rest.
  if (FPending.size() + piece.size() > FMaxHeadBytes) return HideRest({}, aOut);
  std::string_view line = piece;
  if (!complete || !FPending.empty()) {
    FPending.append(piece);
    if (!complete) return;
    line = FPending;
  }
  const TState state = FState;
  bool framed = true;
  if (state == TState::ChunkDataEnd) {
    // Chunk data ends with its line end: anything else is data longer than its size.
    framed = IsHTTPHeadEndLine(line);
    FState = TState::ChunkSize;
  } else if (state == TState::Trailers) {
    // Trailer fields are not written; the empty line ends the message, as it ends
    // a head.
    if (IsHTTPHeadEndLine(line)) EndBody(aOut);
  } else {
    uint64_t size = 0;
    framed = HTTPChunkLine(HTTPLineText(line), size) == THTTPChunkLine::Valid;
    if (framed) {
      FLeft = size;
      FState = size == 0 ? TState::Trailers : TState::ChunkData;
    }
  }
  FPending.clear();
  if (!framed) HideRest({}, aOut);
}

void TvrxLogUnitReader::EndBody(std::vector<std::string>& aOut) {
  FlushBody(true, aOut);
  FState = TState::Start;
  FLeft = 0;
  FWhole = false;
}

void TvrxLogUnitReader::FlushBody(bool aAll, std::vector<std::string>& aOut) {
  if (!(aAll && FWhole)) ScanBody(aOut);
  if (!aAll) return;
  if (!FHide && !FBody.empty()) aOut.push_back(std::move(FBody));
  ClearBody();
}

void TvrxLogUnitReader::ScanBody(std::vector<std::string>& aOut) {
  // Only the bytes added since the last scan are read: reading the whole pending body
  // again on every read would make a body without a cut cost time in the square of
  // its size.
  size_t cut = 0;  // the body up to here goes out
  for (size_t i = FBodySearched; i < FBody.size(); ++i) {
    if (!FHide && i - FSegment >= FMaxUnitBytes) {
      // A stretch longer than a unit may be: cut where its length says, never where a
      // read happened to end, and the rest of it hidden, since a member's name may
      // stand before the cut and its value after it, on any line below. The hidden
      // part ends where the array or object open at the cut closes (or the body
      // ends); with none open, at the next line end. The depth counts on across the
      // cut: what is still open after the hidden part keeps its line ends from being
      // cut points, since an object's next member may put its value on the line
      // after its name. A registered value that may run past the cut is hidden back
      // to where it begins.
      std::string shown = FBody.substr(0, i);
      if (FSecrets) shown.resize(FSecrets->Matcher()->OpenFrom(shown));
      shown.append(kLogHidden);
      aOut.push_back(std::move(shown));
      FBody.erase(0, i);
      i = 0;
      cut = 0;
      FSegment = 0;
      FDepthAtCut = FDepth;
      FHide = true;
    }
    const char c = FBody[i];
    if (c == '\n') {
      FInString = false;
      FEscape = false;
      if (FDepth > 0) continue;
      if (FHide) {
        FBody.erase(0, i + 1);
        i = size_t(-1);
        FHide = false;
      } else {
        cut = i + 1;
      }
      FSegment = i + 1;
    } else if (FInString) {
      if (FEscape) FEscape = false;
      else if (c == '\\') FEscape = true;
      else if (c == '"') FInString = false;
    } else if (c == '"') {
      FInString = true;
    } else if (c == '{' || c == '[') {
      ++FDepth;
    } else if ((c == '}' || c == ']') && FDepth > 0) {
      --FDepth;
      if (FHide && FDepth < FDepthAtCut) {
        // What was open at the cut closed: the hidden part ends with it.
        FBody.erase(0, i + 1);
        i = size_t(-1);
        FSegment = 0;
        FHide = false;
      }
    }
  }
  if (cut > 0) {
    aOut.push_back(FBody.substr(0, cut));
    FBody.erase(0, cut);
    FSegment -= cut;
  }
  if (FHide) {
    // Hidden bytes need not be kept: the scan's state is all that counts.
    FBody.clear();
    FSegment = 0;
  }
  FBodySearched = FBody.size();
}

void TvrxLogUnitReader::Switch(std::string_view aRest, std::vector<std::string>& aOut) {
  FState = TState::Switched;
  if (FSwitched == TvrxLogSwitched::Drop || aRest.empty()) return;
  if (FSwitched == TvrxLogSwitched::Frames) {
    std::string_view rest = aRest;
    while (!rest.empty() && FState == TState::Switched) FeedFrames(rest, aOut);
    return;
  }
  // Bytes the log cannot place: written cut at line ends, as a body that ends with
  // the connection.
  FeedBody(aRest, aOut);
}

void TvrxLogUnitReader::ExpectAnswerTo(std::string_view aMethod) {
  if (FExpected.size() < kMaxExpected) FExpected.emplace_back(aMethod);
}

namespace {

// The label of a frame's opcode; empty for an opcode no peer may send.
std::string_view FrameLabel(uint8_t aOpcode) {
  switch (aOpcode) {
    case 0x0: return "[continuation] ";
    case 0x1: return "[text] ";
    case 0x2: return "[binary] ";
    case 0x8: return "[close] ";
    case 0x9: return "[ping] ";
    case 0xA: return "[pong] ";
    default: return {};
  }
}

}  // namespace

void TvrxLogUnitReader::FeedFrames(std::string_view& aBytes, std::vector<std::string>& aOut) {
  if (FFrameLeft == 0 && FFrameHead.size() < 2) {
    // A frame header: two bytes, the extended length and the mask key.
    const size_t take = std::min(aBytes.size(), 2 - FFrameHead.size());
    FFrameHead.append(aBytes.substr(0, take));
    aBytes.remove_prefix(take);
    if (FFrameHead.size() < 2) return;
  }
  if (FFrameHead.size() >= 2) {
    const uint8_t first = uint8_t(FFrameHead[0]), second = uint8_t(FFrameHead[1]);
    const size_t lengthBytes = (second & 0x7F) == 126 ? 2 : (second & 0x7F) == 127 ? 8 : 0;
    const size_t headBytes = 2 + lengthBytes + ((second & 0x80) ? 4 : 0);
    const size_t take = std::min(aBytes.size(), headBytes - FFrameHead.size());
    FFrameHead.append(aBytes.substr(0, take));
    aBytes.remove_prefix(take);
    if (FFrameHead.size() < headBytes) return;
    const uint8_t opcode = first & 0x0F;
    const bool control = (opcode & 0x08) != 0;
    uint64_t length = second & 0x7F;
    if (lengthBytes > 0) {
      length = 0;
      for (size_t i = 0; i < lengthBytes; ++i) length = (length << 8) | uint8_t(FFrameHead[2 + i]);
    }
    // What no peer may send (an unknown opcode, a continuation with no message open, a
    // new message inside an open one, a long control frame) cannot be framed.
    if (FrameLabel(opcode).empty() || (opcode == 0 && !FMessageOpen) ||
        (!control && opcode != 0 && FMessageOpen) || (control && length > 125))
      return HideRest({}, aOut);
    FMaskAt = 0;
    for (size_t i = 0; i < 4; ++i) FMask[i] = (second & 0x80) ? uint8_t(FFrameHead[2 + lengthBytes + i]) : 0;
    FFrameControl = control;
    if (!control && opcode != 0) {
      FMessageOpen = true;
      FMessage = {std::string(FrameLabel(opcode)), {}, false};
      // A compressed message (RSV1) cannot be read: hidden whole, and a stream it
      // belongs to can no longer be framed.
      FMessageHidden = (first & 0x40) != 0;
      if (FMessageHidden && FMessagesAsStream) return HideRest({}, aOut);
      if (!FMessagesAsStream) FMessages.Begin(FMessage.Label);
    }
    FFrameHead.resize(1);  // keeps FIN and the opcode until the payload is done
    FFrameHead[0] = char(first);
    FFrameLeft = length;
    if (length > 0) return;
  }
  if (FFrameLeft > 0) {
    const size_t take = size_t(std::min<uint64_t>(FFrameLeft, aBytes.size()));
    const bool stream = FMessagesAsStream && !FFrameControl;
    // A data message's payload goes on into the message stream as it comes, which cuts
    // it at kMaxLogUnitBytes and hides on as far as what was open at the cut; a
    // stream's own scan cuts it at kMaxLogUnitBytes.
    std::string piece;
    std::string& target = FFrameControl ? FControl : stream ? FBody : piece;
    if (!FMessageHidden || FFrameControl) {
      const size_t from = target.size();
      target.append(aBytes.substr(0, take));
      for (size_t i = from; i < target.size(); ++i) target[i] = char(uint8_t(target[i]) ^ FMask[FMaskAt++ % 4]);
    }
    aBytes.remove_prefix(take);
    FFrameLeft -= take;
    if (!piece.empty()) FMessages.Feed(piece, FSecrets.get(), aOut);
    if (stream) FlushBody(false, aOut);
    if (FFrameLeft > 0) return;
  }
  // The frame is complete.
  const uint8_t first = uint8_t(FFrameHead[0]);
  FFrameHead.clear();
  if (FFrameControl) {
    std::string line(FrameLabel(first & 0x0F));
    line.append(FControl);
    FControl.clear();
    aOut.push_back(std::move(line));
    return;
  }
  if ((first & 0x80) == 0) return;
  if (FMessagesAsStream) {
    FMessage = {};
    FMessageOpen = false;
    return;
  }
  FMessages.End(FMessageHidden, FSecrets.get(), aOut);
  FMessage = {};
  FMessageOpen = false;
  FMessageHidden = false;
}

// ---- messages, each written at once ----

void TvrxLogMessageStream::TScan::Step(char aByte, size_t aAt) {
  const char c = aByte;
  // User information: after a run of two or more slashes or backslashes, up to its '@'
  // (or what ends it first), wherever it stands (see RedactURLUserInfo).
  if (c == '/' || c == '\\') {
    ++Slashes;
    UserInfoAt = std::string_view::npos;
  } else {
    if (Slashes >= 2) UserInfoAt = aAt;
    Slashes = 0;
    if (std::string_view("?#@ \t\r\n\"'<>").find(c) != std::string_view::npos) UserInfoAt = std::string_view::npos;
  }
  // A probe path: " /" and hex digits (see RedactProbePaths).
  if (std::isxdigit(static_cast<unsigned char>(c))) {
    if (ProbeAt == std::string_view::npos && Last == '/' && Before == ' ') ProbeAt = aAt;
  } else {
    ProbeAt = std::string_view::npos;
  }
  Before = Last;
  Last = c;
  if (vrxLogEndsValue(c)) {
    // A line end ends a string too (a stray quote in text costs one line).
    InString = false;
    Escape = false;
    Run.clear();
    RunEnded = false;
    Forced = false;
    AtLineEnd = Depth == 0;
    if (Depth > 0) return;
    // A JSON name takes its colon after any number of blank lines.
    EndedGoesOn = LineGoesOn || (LineBlank && EndedGoesOn);
    LineGoesOn = LineSeparator = false;
    LineBlank = true;
    LineStartsBlank = false;
    return;
  }
  AtLineEnd = false;
  if (InString) {
    if (Escape) Escape = false;
    else if (c == '\\') Escape = true;
    else if (c == '"') InString = false;
    return;
  }
  const bool blank = c == ' ' || c == '\t';
  if (Depth == 0 && LineBlank && !blank) {
    // A line that begins with a blank after one that may go on continues it (a field
    // line's value); one that begins otherwise ends what the line before left open.
    if (EndedGoesOn && LineStartsBlank) LineGoesOn = LineSeparator = true;
    EndedGoesOn = false;
    LineBlank = false;
  }
  if (Depth == 0 && LineBlank && blank) LineStartsBlank = true;
  if (c == '"') {
    InString = true;
    Run.clear();
    if (Depth == 0) LineSeparator = LineGoesOn = true;  // a JSON name may take its colon below
  } else if (c == '{' || c == '[') {
    if (Depth++ == 0) JSONAt = aAt;
    Run.clear();
  } else if ((c == '}' || c == ']') && Depth > 0) {
    if (--Depth == 0) JSONAt = std::string_view::npos;
    Run.clear();
  } else if (Depth > 0) {
    // Inside JSON: its strings and names are read as JSON.
  } else if (blank) {
    // Blanks end the run; a field line's name may still take its colon after them.
    RunEnded = true;
  } else if (std::string_view("=:/\\@&").find(c) != std::string_view::npos) {
    LineSeparator = true;
    if (c == ':') LineGoesOn = true;
    Run.clear();
  } else if (std::string_view(";?,}]").find(c) != std::string_view::npos) {
    // Ends a name in every shape the rules read.
    Run.clear();
  } else {
    if (RunEnded) Run.clear();
    RunEnded = false;
    if (Run.size() <= kMaxLogNameRunBytes) Run.push_back(c);
  }
}

size_t TvrxLogMessageStream::TScan::OpenTail() const {
  size_t at = std::string_view::npos;
  if (Depth > 0) at = JSONAt;
  return std::min({at, UserInfoAt, ProbeAt});
}

bool TvrxLogMessageStream::TScan::AtCut() const {
  if (InString || Depth > 0 || Forced) return false;
  if (AtLineEnd) return !EndedGoesOn;
  if (LineSeparator || (LineBlank && EndedGoesOn) || vrxLogNameMayGoOn(Run)) return false;
  // A NUL ends a field line (a name may begin after it) but no form name, which runs
  // on across it: both readings of the run count.
  const size_t nul = Run.rfind('\0');
  return nul == std::string::npos || !vrxLogNameMayGoOn(std::string_view(Run).substr(nul + 1));
}

void TvrxLogMessageStream::Reset() {
  const size_t bound = FMaxUnitBytes;
  *this = TvrxLogMessageStream();
  FMaxUnitBytes = bound;
}

std::string TvrxLogMessageStream::Write(std::string_view aLabel, std::string_view aPayload,
                                        const TvrxLogSecrets* aSecrets, bool aCut) {
  const size_t n = aPayload.size();
  // The readings: on from each open end state, and this message alone. Until a line
  // end where every one may be cut, the message is hidden from its start.
  TScan scans[3];
  size_t count = 0;
  for (size_t k = 0; k < FOpenCount; ++k) scans[count++] = std::move(FOpenScans[k]);
  const size_t alone = count;
  scans[count++] = TScan();
  size_t head = count > 1 ? n : 0;  // hidden from the start up to here
  size_t i = 0;
  if (count > 1) {
    for (; i < n; ++i) {
      bool cut = true;
      for (size_t k = 0; k < count; ++k) {
        scans[k].Step(aPayload[i], i);
        cut = cut && scans[k].AtLineCut();
      }
      if (cut) {
        // Every reading is at a line start where nothing runs on: they read alike
        // from here, and the line end stays in sight.
        head = i;
        ++i;
        break;
      }
    }
  }
  TScan& scan = scans[alone];
  for (; i < n; ++i) scan.Step(aPayload[i], i);
  // What a rule hides only once it sees what follows is hidden where this message
  // ends inside it.
  size_t tail = std::min(n, scan.OpenTail());
  // The end states still open: one on from before (when the head never closed), and
  // this message alone.
  FOpenCount = 0;
  if (head == n && count > 1) {
    for (size_t k = 0; k < count && FOpenCount < 2; ++k)
      if (!scans[k].AtCut()) FOpenScans[FOpenCount++] = std::move(scans[k]);
  } else if (!scan.AtCut()) {
    FOpenScans[FOpenCount++] = std::move(scan);
  }
  if (aCut && FOpenCount == 0) {
    // Cut at the bound: what follows is hidden at least to the next line end.
    FOpenScans[0] = TScan();
    FOpenScans[0].Forced = true;
    FOpenCount = 1;
  } else if (aCut) {
    FOpenScans[0].Forced = true;
  }
  // The registered values, read on from where the message before left them.
  std::shared_ptr<const TvrxSecretMatcher> matcher = aSecrets ? aSecrets->Matcher() : nullptr;
  if (matcher && !matcher->Empty()) {
    const TvrxSecretMatcher::TOn on = matcher->FindOn(aPayload, FCarry, matcher);
    head = std::max(head, std::min(on.HeadEnd, n));
    tail = std::min(tail, on.OpenFrom);
  } else {
    FCarry.Clear();
  }
  std::string entry(aLabel);
  if (head >= tail || (head > 0 && head >= n)) {
    entry.append(n > 0 || head > 0 ? kLogHidden : std::string_view());
  } else {
    if (head > 0) entry.append(kLogHidden);
    entry.append(aPayload.substr(head, tail - head));
    if (tail < n) entry.append(kLogHidden);
  }
  if (aCut && (entry.size() < aLabel.size() + kLogHidden.size() ||
               entry.compare(entry.size() - kLogHidden.size(), kLogHidden.size(), kLogHidden) != 0))
    entry.append(kLogHidden);
  return entry;
}

std::vector<std::string> TvrxLogMessageStream::Add(const TvrxLogMessage& aMessage, const TvrxLogSecrets* aSecrets) {
  std::vector<std::string> out;
  Begin(aMessage.Label);
  Feed(aMessage.Payload, aSecrets, out);
  End(aMessage.CutShort, aSecrets, out);
  return out;
}

void TvrxLogMessageStream::Begin(std::string_view aLabel) {
  FLabel = aLabel;
  FOpen = true;
  FCutAtBound = false;
  FPiece.clear();
}

void TvrxLogMessageStream::Feed(std::string_view aBytes, const TvrxLogSecrets* aSecrets,
                                std::vector<std::string>& aOut) {
  while (!aBytes.empty()) {
    if (FPiece.size() >= FMaxUnitBytes) {
      // Past the bound: this much goes out cut here, the rest is written as it ends.
      aOut.push_back(Write(FLabel, FPiece, aSecrets, true));
      FPiece.clear();
      FCutAtBound = true;
    }
    const size_t take = std::min(aBytes.size(), FMaxUnitBytes - FPiece.size());
    FPiece.append(aBytes.substr(0, take));
    aBytes.remove_prefix(take);
  }
}

void TvrxLogMessageStream::End(bool aCutShort, const TvrxLogSecrets* aSecrets, std::vector<std::string>& aOut) {
  if (!FOpen) return;
  FOpen = false;
  if (aCutShort) {
    // The rest of this message is not seen: what it closes is unknown. It is hidden
    // after what was shown, and the next message starts afresh.
    std::string entry = FPiece.empty() ? FLabel : Write(FLabel, FPiece, aSecrets, false);
    if (entry.size() < kLogHidden.size() || entry.compare(entry.size() - kLogHidden.size(), kLogHidden.size(), kLogHidden) != 0)
      entry.append(kLogHidden);
    aOut.push_back(std::move(entry));
    Reset();
    return;
  }
  // A message cut at the bound whose rest is empty needs no entry of its own.
  if (!(FCutAtBound && FPiece.empty())) aOut.push_back(Write(FLabel, FPiece, aSecrets, false));
  FPiece.clear();
  FPiece.shrink_to_fit();
  FCutAtBound = false;
}

void TvrxLogMessageStream::AddPart(std::string_view aLabel, std::string_view aPart, bool aFirst, bool aLast,
                                   const TvrxLogSecrets* aSecrets, std::vector<std::string>& aOut) {
  if (aFirst || !FOpen) {
    End(false, aSecrets, aOut);
    Begin(aLabel);
  }
  Feed(aPart, aSecrets, aOut);
  if (aLast) End(false, aSecrets, aOut);
}

std::vector<std::string> TvrxLogMessageStream::Finish(const TvrxLogSecrets* aSecrets) {
  std::vector<std::string> out;
  End(false, aSecrets, out);
  Reset();
  return out;
}

}  // namespace vrx
