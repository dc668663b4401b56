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
  FNoBody = false;
  FConnectAnswer = false;
  FPending.clear();
  FHeadEnd.Reset();
  FSkip = TSkip::None;
  FChunkLineBytes = 0;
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
  // The rest of an over-long field (its line and the continuation lines that follow)
  // is not written: a piece of it could show a secret without the name that marks it.
  while (FSkip != TSkip::None && !piece.empty()) {
    if (FSkip == TSkip::LineStart) {
      if (piece.front() != ' ' && piece.front() != '\t') {
        FSkip = TSkip::None;
        break;
      }
      FSkip = TSkip::Line;
    }
    const size_t lineEnd = piece.find('\n');
    if (lineEnd == std::string_view::npos) return;
    piece.remove_prefix(lineEnd + 1);
    FSkip = TSkip::LineStart;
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
  // A cut between a field line and its continuation would show the continued value
  // without its name: the head is cut before the field that may still go on.
  const size_t fieldStart = OpenFieldStart(FPending);
  if (fieldStart > 0) {
    aOut.push_back(FPending.substr(0, fieldStart));
    FPending.erase(0, fieldStart);
  }
  if (FPending.size() > kMaxLogHeadBytes) {
    // One field longer than a head may be: its start goes out (the redaction rules
    // see its name), the rest of it is skipped.
    aOut.push_back(std::move(FPending));
    FPending.clear();
    FSkip = FHeadEnd.OpenLineBytes() == 0 ? TSkip::LineStart : TSkip::Line;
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
  // The coding as the answer and request readers take it (RFC 9112 6.3): chunked when
  // it is the last coding; any other coding leaves the body without a length, and
  // Content-Length does not count beside it.
  const THTTPTransferCoding coding = HTTPTransferCoding(facts.Codings);
  const int64_t length = facts.Lengths.empty() ? -1 : HTTPContentLength(facts.Lengths);
  if (coding == THTTPTransferCoding::Chunked || coding == THTTPTransferCoding::ChunkedLast) {
    FState = TState::ChunkSize;
  } else if (coding != THTTPTransferCoding::None) {
    FState = TState::UntilClose;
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
  const std::string_view piece = aBytes.substr(0, complete ? end : aBytes.size());
  aBytes.remove_prefix(complete ? end + 1 : aBytes.size());
  // Only the start of a line is kept, the same start however the reads cut it: a
  // chunk size and its extension, or a trailer field, carry nothing the log writes,
  // and the line is judged once it is complete, never by where a read ended.
  std::string_view line;
  size_t lineBytes = piece.size();
  if (complete && FChunkLineBytes == 0) {
    line = piece.substr(0, kMaxChunkLineBytes);
  } else {
    FPending.append(piece.substr(0, kMaxChunkLineBytes - std::min(kMaxChunkLineBytes, FPending.size())));
    FChunkLineBytes += piece.size();
    if (!complete) return;
    lineBytes = FChunkLineBytes;
    line = FPending;
  }
  const bool whole = lineBytes <= kMaxChunkLineBytes;
  const TState state = FState;
  if (state == TState::ChunkDataEnd) {
    FState = TState::ChunkSize;
  } else if (state == TState::Trailers) {
    // Trailer fields are not written; the empty line ends the message, as it ends
    // a head.
    if (whole && IsHTTPHeadEndLine(line)) EndBody(aOut);
  } else {
    // A line longer than kept is a chunk line when its start is one with an extension.
    uint64_t size = 0;
    const bool valid = HTTPChunkLine(HTTPLineText(line), size) == THTTPChunkLine::Valid &&
                       (whole || line.find(';') != std::string_view::npos);
    if (valid) {
      FLeft = size;
      FState = size == 0 ? TState::Trailers : TState::ChunkData;
    } else {
      // No chunk framing: the line (as far as it was kept) and the rest are written
      // as a body of unknown end.
      FBody.append(line).append("\n");
      FState = TState::UntilClose;
    }
  }
  FPending.clear();
  FChunkLineBytes = 0;
  if (FState == TState::UntilClose) FlushBody(false, aOut);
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
    if (!FHide && i - FSegment >= kMaxLogUnitBytes) {
      // A stretch longer than a unit may be: cut where its length says, never where a
      // read happened to end, and the rest of it hidden, since a member's name may
      // stand before the cut and its value after it. The hidden part ends at the next
      // line end where no more is open than at the cut (a text that opened an array
      // it never closes does not hide the rest of the connection). The depth counts
      // on across the cut: what is still open after the hidden part keeps its line
      // ends from being cut points, since an object's next member may put its value
      // on the line after its name.
      aOut.push_back(FBody.substr(0, i) + "***");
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
      if (FDepth > (FHide ? FDepthAtCut : 0)) continue;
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
  if (FDropSwitched || aRest.empty()) return;
  // Bytes the log cannot place: written cut at line ends, as a body that ends with
  // the connection.
  FeedBody(aRest, aOut);
}

}  // namespace vrx
