// The response side of HTTP/1.1 (RFC 9112), sans I/O: bytes in, a status, header
// lines and a body out. Interim 1xx answers are skipped, at most MaxInterimAnswers of
// them; the body is framed by Transfer-Encoding (chunked, the only coding taken:
// nothing here decodes another, so an answer in one is refused), Content-Length, or
// the end of the connection, and a HEAD request or a 1xx, 204 or 304 status has
// none, whatever its headers say.
//
// Limits are checked before anything grows: the head of an answer (status line and
// header lines, together with those of the interim answers before it; also the
// trailer section and a chunk-size line) may take at most MaxHeadBytes, the body at
// most MaxBodyBytes, and a Content-Length beyond that is refused before a byte of the
// body is read. A header or trailer line holding a bare CR or a NUL is refused (RFC
// 9112 5.5): a value like that could read as two lines further on. Every rejection raises
// EIdHTTPResponseError with its reason; the reader keeps nothing it cannot parse.
//
// Use: ReceiveData with each block read from the connection until it returns True;
// at the end of the connection ReceiveEof, which completes a body read until close
// and raises when the answer was cut short. Bytes after a complete answer are
// ignored (the client closes the connection after each answer).
//
// Not thread-safe: one reader per answer.
#pragma once

#include "platform/net/HTTPFraming.h"
#include "platform/net/HeaderList.h"
#include "platform/net/IOHandler.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vrx {

VRX_DECLARE_EXCEPTION(EIdHTTPResponseError, EIdException);

class TIdHTTPResponseReader {
public:
  struct TLimits {
    size_t MaxHeadBytes = kHTTPMaxHeadBytes;
    uint64_t MaxBodyBytes = 64ull * 1024 * 1024;
  };
  enum TFraming { bfNone, bfLength, bfChunked, bfUntilClose };
  static constexpr int32_t MaxInterimAnswers = 10;

  TIdHTTPResponseReader(bool aHeadRequest, TLimits aLimits);
  explicit TIdHTTPResponseReader(bool aHeadRequest = false) : TIdHTTPResponseReader(aHeadRequest, TLimits{}) {}

  // True once the answer is complete.
  bool ReceiveData(std::string_view aData);
  // The connection ended: True when that completes the answer; raises
  // EIdConnClosedGracefully when nothing came, EIdHTTPResponseError when the answer
  // was cut short.
  bool ReceiveEof();

  bool Done() const { return FState == rsDone; }
  bool HeadDone() const { return FState > rsHeaders; }
  TFraming Framing() const { return FFraming; }

  std::string Version;  // "HTTP/1.1"
  int32_t Code = 0;
  std::string Reason;
  std::string StatusLine;
  TIdHeaderList Headers;
  std::string Body;

private:
  enum TState { rsStatus, rsHeaders, rsLengthBody, rsChunkSize, rsChunkData, rsChunkDataEnd, rsTrailers, rsCloseBody, rsDone };

  bool IsLineState() const;
  void OnLine(const std::string& aLine);
  // Refuses a status or header line holding a CR or a NUL.
  static void CheckLineCharacters(const std::string& aLine);
  void OnStatusLine(const std::string& aLine);
  // Refuses a header or trailer line that is neither "name:" (a token) nor, after a
  // field line (aAfterField), an obs-fold continuation; True for a continuation.
  static bool CheckFieldLine(const std::string& aLine, bool aAfterField);
  static bool CheckFieldLine(const std::string& aLine, THTTPFieldLine aKind, bool aAfterField);
  void OnHeaderLine(const std::string& aLine);
  void OnHeadEnd();
  void OnChunkSizeLine(const std::string& aLine);
  std::string_view TakeData(std::string_view& aIn, uint64_t aMax);
  void AddBody(std::string_view aData);
  void CountHeadBytes(size_t aBytes);

  bool FHeadRequest;
  TLimits FLimits;
  TState FState = rsStatus;
  TFraming FFraming = bfNone;
  std::string FPending;  // the start of a line that goes on in the next block
  std::string FLine;     // the line being handled
  int32_t FInterimAnswers = 0;
  int32_t FTrailerLines = 0;
  size_t FHeadBytes = 0;
  uint64_t FRemaining = 0;
  bool FAnyInput = false;
};

}  // namespace vrx
