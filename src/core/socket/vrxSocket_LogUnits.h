// What a traffic log redacts at once. A socket read may end anywhere, also inside a
// secret or inside the name that marks one, so a log never redacts a read on its
// own: it gathers whole units first (an HTTP head, an HTTP body, a decoded
// WebSocket message) and redacts each unit whole.
//
// TvrxLogUnitReader reads one direction of a connection as it arrives and hands back
// its units: each HTTP head once it is complete; each body once it is complete (a
// body of a known length up to kMaxLogUnitBytes), or, for bodies that end with the
// connection or come in transfer chunks (event streams), what it holds up to its
// last line end at which no JSON array or object is open whenever a read or a chunk
// ends: a JSON member may put its value on the next line, but a cut where nothing is
// open never splits a value the rules hide (see ScanBody). Heads and
// bodies end where the HTTP answer reader and the handshake's head scanner end them
// (platform/net/HTTPFraming.h): a unit the log cut elsewhere would show a secret in
// two pieces that neither redaction could recognise; for the same reason they read
// the fields (continuation lines, the transfer coding) from there, and the decisions
// on a chunk line do not depend on where reads end. A head longer than
// kMaxLogHeadBytes (which no reader takes) goes out in pieces cut before a field
// line, never between a field and its continuation lines. After
// a protocol switch (an answer 101, a request that asks for an upgrade, a CONNECT)
// the bytes are the connection's own (frames): a WebSocket log drops them, because
// its connection logs each decoded message whole; other logs write them cut at line
// ends, as a body that ends with the connection. Bytes that do not begin with an HTTP
// head are treated the same way: where the log cannot place a unit it still never
// cuts a line across entries (a stretch longer than kMaxLogUnitBytes goes out cut
// there, the rest of it hidden). The cost of each read is linear in its size: only the bytes just added are
// searched for a line end. Sans I/O: bytes in, units out.
//
// TvrxLogSecrets (vrxSocket_LogSecrets.h) holds the secret values a component knows
// and hides them wherever they stand in a unit, beside the rules that hide values by
// their names.
//
// Threading: a TvrxLogUnitReader belongs to one direction and is guarded by its
// owner. TvrxLogSecrets may be used from any thread.
#pragma once

#include "core/socket/vrxSocket_LogSecrets.h"
#include "platform/net/HTTPFraming.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vrx {

// The largest unit gathered whole: a longer body is written in pieces cut at line ends.
constexpr size_t kMaxLogUnitBytes = 16 * 1024 * 1024;
// The largest HTTP head gathered whole (servers refuse far smaller ones).
constexpr size_t kMaxLogHeadBytes = 64 * 1024;

class TvrxLogUnitReader {
public:
  // aDropSwitched: bytes after a protocol switch, or that begin with no HTTP head, are
  // dropped (the connection logs its messages decoded); else written as they come.
  explicit TvrxLogUnitReader(bool aDropSwitched = false) : FDropSwitched(aDropSwitched) {}

  // The units that aBytes completes, in order.
  std::vector<std::string> Feed(std::string_view aBytes);
  // The connection ended: what is still pending, as a unit; the reader starts anew.
  std::vector<std::string> Finish();
  // A new connection.
  void Reset();
  // The next final answer carries no body whatever its head says: the request was a
  // HEAD (the other direction saw it).
  void ExpectNoBody() { FNoBody = true; }
  // The next final answer answers a CONNECT: a 2xx one has no body (the tunnel's own
  // bytes follow); any other carries the body its head announces (RFC 9110 9.3.6).
  void ExpectConnectAnswer() { FConnectAnswer = true; }

private:
  enum class TState : uint8_t { Start, Head, Body, ChunkSize, ChunkData, ChunkDataEnd, Trailers, UntilClose, Switched };
  void FeedStart(std::string_view& aBytes, std::vector<std::string>& aOut);
  void FeedHead(std::string_view& aBytes, std::vector<std::string>& aOut);
  void FeedBody(std::string_view& aBytes, std::vector<std::string>& aOut);
  // Takes a head that ran past kMaxLogHeadBytes out up to its last line end.
  void CutLongHead(std::vector<std::string>& aOut);
  void FeedChunkLine(std::string_view& aBytes, std::vector<std::string>& aOut);
  void FeedChunkData(std::string_view& aBytes, std::vector<std::string>& aOut);
  void AfterHead(std::string_view aHead);
  void EndBody(std::vector<std::string>& aOut);
  // Writes the body up to its last cut point (everything with aAll).
  void FlushBody(bool aAll, std::vector<std::string>& aOut);
  // Reads the bytes added to FBody since the last call and writes the body up to the
  // last cut point among them: a line end where no JSON array or object is open
  // (strings skipped; a line end also ends a string, so that a stray quote in text
  // costs one line). A JSON member may put its value on the line after its name, or
  // its array's items on many lines: a cut anywhere else could separate a secret
  // value from the name that marks it. A stretch without a cut point longer than
  // kMaxLogUnitBytes goes out cut there, the rest of it hidden up to the next cut
  // point.
  void ScanBody(std::vector<std::string>& aOut);
  void Switch(std::string_view aRest, std::vector<std::string>& aOut);
  void ClearBody();

  const bool FDropSwitched;
  TState FState = TState::Start;
  bool FNoBody = false;
  bool FConnectAnswer = false;
  std::string FPending;     // the head or chunk line read so far
  TIdHTTPHeadEnd FHeadEnd;  // where the head in FPending ends
  enum class TSkip : uint8_t { None, Line, LineStart };
  TSkip FSkip = TSkip::None;  // the rest of an over-long head field is not written
  size_t FChunkLineBytes = 0; // bytes of the chunk line read so far (FPending keeps its start)
  // Where the body may be cut (see ScanBody).
  size_t FSegment = 0;        // the start in FBody of the stretch since the last cut point
  int32_t FDepth = 0;         // JSON arrays and objects open
  bool FInString = false;     // inside a JSON string
  bool FEscape = false;       // after a backslash in a JSON string
  bool FHide = false;         // the rest of a stretch cut at kMaxLogUnitBytes is hidden
  int32_t FDepthAtCut = 0;    // while hidden: FDepth at that cut
  std::string FBody;        // the body read and not yet written
  size_t FBodySearched = 0; // FBody was scanned up to here
  uint64_t FLeft = 0;       // bytes of the body (or chunk) still to come
  bool FWhole = false;      // a body of known length, written when complete
};

}  // namespace vrx
