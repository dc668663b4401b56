#include "platform/net/HTTPResponseReader.h"

#include "platform/net/HTTPFraming.h"

#include <algorithm>
#include <cctype>
#include <strings.h>

namespace vrx {

namespace {

}  // namespace

TIdHTTPResponseReader::TIdHTTPResponseReader(bool aHeadRequest, TLimits aLimits)
    : FHeadRequest(aHeadRequest), FLimits(aLimits) {}

bool TIdHTTPResponseReader::IsLineState() const {
  return FState == rsStatus || FState == rsHeaders || FState == rsChunkSize || FState == rsChunkDataEnd ||
         FState == rsTrailers;
}

void TIdHTTPResponseReader::CountHeadBytes(size_t aBytes) {
  FHeadBytes += aBytes;
  if (FHeadBytes > FLimits.MaxHeadBytes)
    throw EIdHTTPResponseError("Response header exceeds " + std::to_string(FLimits.MaxHeadBytes) + " bytes.");
}

bool TIdHTTPResponseReader::ReceiveData(std::string_view aData) {
  if (!aData.empty()) FAnyInput = true;
  // The block is walked by offset: a line is taken where it lies and only a line that
  // goes on in the next block is kept, so many small chunks cost no more than one
  // large one.
  std::string_view in = aData;
  while (FState != rsDone && !in.empty()) {
    if (IsLineState()) {
      const size_t end = in.find('\n');
      if (end == std::string_view::npos) {
        // An unfinished line already over the limit never ends well.
        if (FHeadBytes + FPending.size() + in.size() > FLimits.MaxHeadBytes)
          throw EIdHTTPResponseError("Response header exceeds " + std::to_string(FLimits.MaxHeadBytes) + " bytes.");
        FPending.append(in);
        break;
      }
      CountHeadBytes(FPending.size() + end + 1);
      if (FPending.empty()) {
        FLine.assign(in.data(), end);
      } else {
        FLine.swap(FPending);
        FLine.append(in.data(), end);
        FPending.clear();
      }
      in.remove_prefix(end + 1);
      FLine.resize(HTTPLineText(FLine).size());
      OnLine(FLine);
      continue;
    }
    switch (FState) {
      case rsLengthBody:
        AddBody(TakeData(in, FRemaining));
        if (FRemaining == 0) FState = rsDone;
        break;
      case rsChunkData:
        AddBody(TakeData(in, FRemaining));
        if (FRemaining == 0) FState = rsChunkDataEnd;
        break;
      case rsCloseBody:
        AddBody(in);
        in = {};
        break;
      default:
        in = {};
        break;
    }
  }
  return FState == rsDone;
}

std::string_view TIdHTTPResponseReader::TakeData(std::string_view& aIn, uint64_t aMax) {
  const size_t n = size_t(std::min<uint64_t>(aMax, aIn.size()));
  std::string_view taken = aIn.substr(0, n);
  aIn.remove_prefix(n);
  FRemaining -= n;
  return taken;
}

void TIdHTTPResponseReader::AddBody(std::string_view aData) {
  if (Body.size() + aData.size() > FLimits.MaxBodyBytes)
    throw EIdHTTPResponseError("Response body exceeds " + std::to_string(FLimits.MaxBodyBytes) + " bytes.");
  Body.append(aData);
}

bool TIdHTTPResponseReader::ReceiveEof() {
  if (FState == rsCloseBody) FState = rsDone;
  if (FState == rsDone) return true;
  if (!FAnyInput) throw EIdConnClosedGracefully("Connection Closed Gracefully.");
  throw EIdHTTPResponseError("The connection closed before the response was complete.");
}

void TIdHTTPResponseReader::CheckLineCharacters(const std::string& aLine) {
  const size_t at = aLine.find_first_of(std::string_view("\r\0", 2));
  if (at != std::string::npos)
    throw EIdHTTPResponseError("Invalid header line: a CR or NUL after \"" + aLine.substr(0, std::min<size_t>(at, 80)) +
                               "\".");
}

void TIdHTTPResponseReader::OnLine(const std::string& aLine) {
  switch (FState) {
    case rsStatus: OnStatusLine(aLine); break;
    case rsHeaders:
      if (aLine.empty())
        OnHeadEnd();
      else
        OnHeaderLine(aLine);
      break;
    case rsChunkSize: OnChunkSizeLine(aLine); break;
    case rsChunkDataEnd:
      // chunk data not followed by CR LF
      if (!aLine.empty()) throw EIdHTTPResponseError("Invalid chunked body: chunk data is longer than its size.");
      FState = rsChunkSize;
      FHeadBytes = 0;
      break;
    case rsTrailers:
      // Trailer fields carry nothing the client uses, but they are field lines
      // (RFC 9112 7.1.2) and are held to the same rules; the empty line ends the body.
      if (aLine.empty())
        FState = rsDone;
      else
        CheckFieldLine(aLine, FTrailerLines++ > 0);
      break;
    default: break;
  }
}

void TIdHTTPResponseReader::OnStatusLine(const std::string& aLine) {
  CheckLineCharacters(aLine);
  // status-line = HTTP-version SP status-code SP [ reason-phrase ]
  const bool versionOk = aLine.size() >= 12 && aLine.compare(0, 5, "HTTP/") == 0 &&
                         std::isdigit((unsigned char)aLine[5]) && aLine[6] == '.' &&
                         std::isdigit((unsigned char)aLine[7]) && aLine[8] == ' ';
  // RFC 9110 15: "Values outside the range 100..599 are invalid"; a code below 100
  // has no class the client could fall back on (and 0 reads as "no answer").
  const bool codeOk = versionOk && aLine[9] >= '1' && aLine[9] <= '5' && std::isdigit((unsigned char)aLine[10]) &&
                      std::isdigit((unsigned char)aLine[11]) && (aLine.size() == 12 || aLine[12] == ' ');
  if (!codeOk) throw EIdHTTPResponseError("Invalid HTTP status line: \"" + aLine.substr(0, 80) + "\".");
  StatusLine = aLine;
  Version = aLine.substr(0, 8);
  Code = (aLine[9] - '0') * 100 + (aLine[10] - '0') * 10 + (aLine[11] - '0');
  Reason = aLine.size() > 13 ? aLine.substr(13) : std::string();
  Headers.Clear();
  FState = rsHeaders;
}

bool TIdHTTPResponseReader::CheckFieldLine(const std::string& aLine, bool aAfterField) {
  return CheckFieldLine(aLine, HTTPReadFieldLine(aLine).Kind, aAfterField);
}

bool TIdHTTPResponseReader::CheckFieldLine(const std::string& aLine, THTTPFieldLine aKind, bool aAfterField) {
  // The kinds of line as every reader of these bytes (the traffic log too) tells them.
  switch (aKind) {
    case THTTPFieldLine::Field: return false;
    case THTTPFieldLine::BadCharacter: CheckLineCharacters(aLine); break;
    case THTTPFieldLine::Continuation:
      // obs-fold (RFC 9112 5.2): the line continues the previous value.
      if (!aAfterField) throw EIdHTTPResponseError("Invalid header line: a continuation comes first.");
      return true;
    default: break;
  }
  throw EIdHTTPResponseError("Invalid header line: \"" + aLine.substr(0, 80) + "\".");
}

void TIdHTTPResponseReader::OnHeaderLine(const std::string& aLine) {
  const THTTPFieldParts parts = HTTPReadFieldLine(aLine);
  if (CheckFieldLine(aLine, parts.Kind, Headers.Count() != 0)) {
    // The field is kept as its line came: the blanks that end it are no part of its
    // value, which the continuation joins with one SP, as every other reader has it.
    std::string& field = Headers.Lines.back();
    field.erase(field.find_last_not_of(" \t") + 1);
    HTTPFoldInto(field, parts.Value);
    return;
  }
  Headers.Add(aLine);
}

void TIdHTTPResponseReader::OnHeadEnd() {
  if (Code >= 100 && Code < 200 && Code != 101) {
    // An interim answer; the final one follows. Its head counts toward the final
    // head's limit, so a server cannot send heads without end.
    if (++FInterimAnswers > MaxInterimAnswers)
      throw EIdHTTPResponseError("More than " + std::to_string(MaxInterimAnswers) + " interim answers.");
    FState = rsStatus;
    return;
  }
  FHeadBytes = 0;
  if (FHeadRequest || Code < 200 || Code == 204 || Code == 304) {
    FFraming = bfNone;
    FState = rsDone;
    return;
  }
  const std::vector<std::string> codings = Headers.AllValues("Transfer-Encoding");
  if (!codings.empty()) {
    // RFC 9112 6.3: Transfer-Encoding frames the body, Content-Length does not count.
    // Chunked alone is understood; a body in any other coding (gzip, ...) would be
    // handed on undecoded as if it were plain, so the answer is refused.
    if (HTTPTransferCoding(codings) != THTTPTransferCoding::Chunked) {
      std::string all;
      for (const std::string& header : codings) all += (all.empty() ? "" : ", ") + header;
      throw EIdHTTPResponseError("Unsupported transfer coding \"" + all.substr(0, 80) + "\" in the response.");
    }
    FFraming = bfChunked;
    FState = rsChunkSize;
    return;
  }
  const std::vector<std::string> lengths = Headers.AllValues("Content-Length");
  if (!lengths.empty()) {
    const int64_t length = HTTPContentLength(lengths);
    if (length < 0) throw EIdHTTPResponseError("Invalid Content-Length in the response.");
    if (uint64_t(length) > FLimits.MaxBodyBytes)
      throw EIdHTTPResponseError("Response body exceeds " + std::to_string(FLimits.MaxBodyBytes) + " bytes.");
    FFraming = bfLength;
    FRemaining = uint64_t(length);
    Body.reserve(size_t(FRemaining));  // within MaxBodyBytes, checked above
    FState = FRemaining == 0 ? rsDone : rsLengthBody;
    return;
  }
  FFraming = bfUntilClose;
  FState = rsCloseBody;
}

void TIdHTTPResponseReader::OnChunkSizeLine(const std::string& aLine) {
  // chunk-size [ chunk-ext ] CRLF; the extensions carry nothing for us.
  uint64_t size = 0;
  switch (HTTPChunkLine(aLine, size)) {
    case THTTPChunkLine::Valid: break;
    case THTTPChunkLine::TooLarge: throw EIdHTTPResponseError("Invalid chunked body: chunk size too large.");
    case THTTPChunkLine::NoSize: throw EIdHTTPResponseError("Invalid chunked body: no chunk size.");
    case THTTPChunkLine::BadLine: throw EIdHTTPResponseError("Invalid chunked body: bad chunk size line.");
  }
  if (size == 0) {
    FState = rsTrailers;
    return;
  }
  if (Body.size() + size > FLimits.MaxBodyBytes)
    throw EIdHTTPResponseError("Response body exceeds " + std::to_string(FLimits.MaxBodyBytes) + " bytes.");
  FRemaining = size;
  FState = rsChunkData;
}

}  // namespace vrx
