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
// on a chunk line do not depend on where reads end.
//
// The log fails closed. Its bounds are the readers' bounds: a head, a chunk-size line
// and a trailer line may take MaxHeadBytes (the readers' default, or the bound of the
// reader it mirrors, see SetMaxHeadBytes). What it cannot frame (a head or a line
// past that bound, a chunk line that is no chunk line, chunk data longer than its
// size, a Content-Length no reader takes) every reader refuses: the log writes what
// it framed before, then "***", and hides the rest of the direction until the
// connection ends. A stretch of a body longer than kMaxLogUnitBytes without a cut
// point is cut there and hidden until the JSON array or object open at the cut
// closes (or, when none was open, to the next line end), or the body ends.
//
// After a protocol switch (an answer 101, a request that asks for an upgrade, a
// CONNECT) the bytes are the connection's own (frames): a WebSocket log drops them,
// because its connection logs each decoded message whole; other logs write them cut
// at line ends, as a body that ends with the connection. Bytes that do not begin with
// an HTTP head are treated the same way: where the log cannot place a unit it still
// never cuts a line across entries. The cost of each read is linear in its size: only
// the bytes just added are searched for a line end. Sans I/O: bytes in, units out.
//
// Both directions of a connection go through a reader each: a request's method tells
// the other direction's reader how its answer is framed (TakeRequests).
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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vrx {

// The largest unit gathered whole: a longer body is written in pieces cut at line ends.
constexpr size_t kMaxLogUnitBytes = 16 * 1024 * 1024;
// The longest run of name characters a decoded log reads at a message's end to see
// whether it may begin a hidden name (see TvrxLogMessageStream); a longer one holds.
constexpr size_t kMaxLogNameRunBytes = 256;
// The largest HTTP head (or chunk-size or trailer line) framed by default: the
// readers' own default bound.
constexpr size_t kMaxLogHeadBytes = kHTTPMaxHeadBytes;
// What a log writes in place of what it hides.
constexpr std::string_view kLogHidden = "***";

// What a log does with the bytes after a protocol switch, or that begin with no HTTP
// head: writes them cut at line ends as a body that ends with the connection (Text),
// drops them (Drop: the connection logs its messages decoded), or reads them as
// WebSocket frames and writes each message whole, the payloads of its frames joined
// and unmasked, its frame headers apart, a message whose end may cut a value read on
// with the next ones (Frames, see TvrxLogMessageStream). A message longer than
// kMaxLogUnitBytes goes out cut there, hidden on until what was open at the cut
// closes; a compressed one, which the log cannot read, is hidden; bytes that are no
// frames hide the rest.
enum class TvrxLogSwitched : uint8_t { Text, Drop, Frames };

// A data message as a decoded log takes it: its label ("[text] "), its payload, and
// whether the payload was cut short (empty for a message the log cannot read), the
// rest of it hidden.
struct TvrxLogMessage {
  std::string Label;
  std::string Payload;
  bool CutShort = false;
};

// The data messages of one direction, as a decoded log writes them. A peer may carry a
// byte stream in its messages, one message per read of what it relays (a proxy
// server's TCP target), and a read may end anywhere: inside a JSON string, between a
// member's name and its value, inside a name, a form value or a registered secret.
// Redacted on its own, such a message would show the piece of a secret it holds. No
// marker on the wire tells a relay's messages from others, so the log reads every
// direction's messages on from one to the next and writes them at once only where it
// can prove nothing runs on across a message's end (a cut point):
//   - no JSON array, object or string is open (a line end ends a string, as in a
//     body, see TvrxLogUnitReader::ScanBody), and
//   - the stretch ends with a line end after a line with no ':' and no string outside
//     JSON (a field line may go on in a continuation line, which goes on the same
//     way; a JSON name may take its colon and value below, after blank lines too), or
//   - it ends elsewhere on a line that holds, outside JSON, none of '=', ':', '"',
//     '/', '\\', '@', '&' (where a form, query, field or JSON value, a user's
//     information or a path's credential begins and runs on to the line's end), that
//     does not continue a line that may go on (it begins with no blank, and is not
//     all blanks), and whose last run of name characters (blanks after it allowed:
//     "Authorization :") cannot begin a hidden name with what follows
//     (vrxLogNameMayGoOn: no word the rules look for in names held or begun, no exact
//     name begun, nothing encoded, no service rule of unknown words); a close of
//     JSON, or a ',' or ';', leaves no such run, and
//   - no registered secret may go on past the end (TvrxLogSecrets::OpenAtEnd).
// So whole JSON messages, lines, records ended by the record separator 0x1E (a name
// character like any other: it only ends the JSON before it), "42[...]" packets (digits
// before JSON) and plain words such as "hello", "ping" or "2" are written at once, one
// entry each. Anything else ("pass", "tok", "my_key", "Author", "a", a value
// after '=') is held and read on with the next message(s), as one stretch, until a cut
// point; the stretch is then one entry, redacted whole, labelled with its first
// message's kind and the count ("[text, 2 messages] "), the payloads joined as they
// came. The record separator does not end a line for the rules (a form value runs on
// past it), so a record after one with a value outside JSON is held like the rest of
// that line. A stretch longer than kMaxLogUnitBytes is written cut there, "***" after
// it, and hidden on until the array or object open at the cut closes (with none open,
// to the next line end), as a body's. A message cut short ends the stretch with "***";
// the next message starts afresh. What is held at the connection's end is written then
// (Finish). Control frames never come here (they stand apart). The cost is linear in
// the bytes: each byte is read once, the name check reads at most
// kMaxLogNameRunBytes, and the secret check reads a bounded tail. Guarded by its owner.
class TvrxLogMessageStream {
public:
  // The entries that aMessage completes (each with its label), in order; aSecrets, if
  // any, the values that may not be cut.
  std::vector<std::string> Add(const TvrxLogMessage& aMessage, const TvrxLogSecrets* aSecrets);
  // A message taken in pieces as its frames or parts come (Add is the three at once):
  // a message past kMaxLogUnitBytes is then cut and hidden on as any stretch is, until
  // what was open at the cut closes, in it or in the messages after it; cut short by
  // its producer instead, what its unseen rest opened could not be followed.
  // aCutShort: the rest of the message cannot be read (compressed).
  void Begin(std::string_view aLabel);
  void Feed(std::string_view aBytes, std::vector<std::string>& aOut);
  void End(bool aCutShort, const TvrxLogSecrets* aSecrets, std::vector<std::string>& aOut);
  // A part of an outgoing message: aFirst (or none open) begins one with aLabel, aLast
  // ends it. A message still open when another begins is joined with it.
  void AddPart(std::string_view aLabel, std::string_view aPart, bool aFirst, bool aLast,
               const TvrxLogSecrets* aSecrets, std::vector<std::string>& aOut);
  // The connection ended: what is held, as one entry.
  std::vector<std::string> Finish();
  void Reset();
  bool Holding() const { return !FHeld.empty(); }

private:
  // Reads one byte of the stretch (or of its hidden part): whether it ends the hidden part.
  bool Step(char aByte);
  bool AtCutPoint(const TvrxLogSecrets* aSecrets) const;
  // The open message joins the held stretch.
  void Count();
  // The held stretch as an entry (with aTail after it); the stretch starts anew.
  std::string TakeEntry(std::string_view aTail = {});

  std::string FLabel;        // the first held message's label
  size_t FMessages = 0;      // the messages in the held stretch
  std::string FOpenLabel;    // the open message's label
  bool FOpen = false;        // a message is open (Begin without End)
  bool FCounted = false;     // ... and counted in the held stretch
  std::string FHeld;
  int32_t FDepth = 0;        // JSON arrays and objects open
  bool FInString = false;
  bool FEscape = false;
  bool FLineSeparator = false;  // the line holds, outside JSON, where a value may begin
  bool FLineGoesOn = false;     // ... a ':' or a string among it: the next line may belong to it
  bool FAtLineEnd = false;      // the stretch ends with a line end outside JSON
  bool FEndedGoesOn = false;    // the line before may go on (until this line's first non-blank)
  bool FLineBlank = true;       // this line holds only blanks so far
  bool FLineStartsBlank = false;
  std::string FRun;             // the run of name characters the stretch ends with
  bool FRunEnded = false;       // blanks after it: the next name character starts a run
  bool FHide = false;        // past the bound: hidden until what was open closes
  int32_t FDepthAtCut = 0;
};

class TvrxLogUnitReader {
public:
  explicit TvrxLogUnitReader(TvrxLogSwitched aSwitched) : FSwitched(aSwitched) {}
  // aDropSwitched: Drop, else Text.
  explicit TvrxLogUnitReader(bool aDropSwitched = false)
      : TvrxLogUnitReader(aDropSwitched ? TvrxLogSwitched::Drop : TvrxLogSwitched::Text) {}

  // The bound on a head, a chunk-size line and a trailer line: that of the reader
  // whose bytes this one mirrors (never less than kMaxLogHeadBytes is needed for the
  // readers' defaults). Past it the rest of the direction is hidden.
  void SetMaxHeadBytes(size_t aBytes) { FMaxHeadBytes = std::max(aBytes, size_t(1)); }
  size_t MaxHeadBytes() const { return FMaxHeadBytes; }

  // The units that aBytes completes, in order.
  std::vector<std::string> Feed(std::string_view aBytes);
  // The connection ended: what is still pending, as a unit; the reader starts anew.
  std::vector<std::string> Finish();
  // A new connection.
  void Reset();
  // The next final answer not yet expected answers a request with aMethod, which the
  // other direction saw: the answers come in the order of their requests. The answer
  // to a HEAD carries no body whatever its head says; a 2xx answer to a CONNECT has
  // none (the tunnel's own bytes follow), any other carries the body its head
  // announces (RFC 9110 9.3.6).
  void ExpectAnswerTo(std::string_view aMethod);
  void ExpectNoBody() { ExpectAnswerTo("HEAD"); }
  void ExpectConnectAnswer() { ExpectAnswerTo("CONNECT"); }
  // The methods of the request heads completed since the last call ("HEAD",
  // "CONNECT", ...), in order: the other direction's reader expects their answers.
  // Frames mode: the data messages carry one byte stream cut where its writer's reads
  // ended (a relay of a TCP stream): their payloads are read as a body that ends with
  // the connection, cut at its line ends where no JSON structure is open, never at a
  // message's end; a compressed message, which cannot be read, hides the rest.
  void SetMessagesAsStream() { FMessagesAsStream = true; }
  // Frames mode: the values a message's end may not cut (see TvrxLogMessageStream).
  void SetSecrets(std::shared_ptr<const TvrxLogSecrets> aSecrets) { FSecrets = std::move(aSecrets); }
  std::vector<std::string> TakeRequests() {
    std::vector<std::string> requests;
    requests.swap(FRequests);
    return requests;
  }

private:
  enum class TState : uint8_t {
    Start, Head, Body, ChunkSize, ChunkData, ChunkDataEnd, Trailers, UntilClose, Switched, Hidden
  };
  void FeedStart(std::string_view& aBytes, std::vector<std::string>& aOut);
  void FeedHead(std::string_view& aBytes, std::vector<std::string>& aOut);
  void FeedBody(std::string_view& aBytes, std::vector<std::string>& aOut);
  // What the log cannot frame: aShown (what was framed before) and "***" go out, and
  // the rest of the direction is hidden.
  void HideRest(std::string aShown, std::vector<std::string>& aOut);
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
  // kMaxLogUnitBytes goes out cut there, the rest of it hidden until the array or
  // object open at the cut closes (with none open, to the next line end).
  void ScanBody(std::vector<std::string>& aOut);
  void Switch(std::string_view aRest, std::vector<std::string>& aOut);
  // The bytes after a switch in Frames mode.
  void FeedFrames(std::string_view& aBytes, std::vector<std::string>& aOut);
  void ClearBody();

  // At most this many answers are expected at once (requests the peer never answered
  // do not grow the list without bound).
  static constexpr size_t kMaxExpected = 1024;

  const TvrxLogSwitched FSwitched;
  TState FState = TState::Start;
  std::deque<std::string> FExpected;  // the methods of the requests still to be answered
  // Frames mode: the frame header read so far, the current frame's payload still to
  // come and its mask, and the message gathered so far.
  std::string FFrameHead;
  uint64_t FFrameLeft = 0;
  uint8_t FMask[4] = {};
  uint64_t FMaskAt = 0;
  bool FFrameControl = false;
  std::string FControl;         // a control frame's payload
  TvrxLogMessage FMessage;      // the open data message: its label
  TvrxLogMessageStream FMessages;  // the messages read on from one to the next
  std::shared_ptr<const TvrxLogSecrets> FSecrets;
  bool FMessageOpen = false;
  bool FMessageHidden = false;  // compressed, or past kMaxLogUnitBytes: the rest hidden
  bool FMessagesAsStream = false;
  size_t FMaxHeadBytes = kMaxLogHeadBytes;
  std::vector<std::string> FRequests;  // see TakeRequests
  std::string FPending;     // the head or chunk line read so far
  TIdHTTPHeadEnd FHeadEnd;  // where the head in FPending ends
  // Where the body may be cut (see ScanBody).
  size_t FSegment = 0;        // the start in FBody of the stretch since the last cut point
  int32_t FDepth = 0;         // JSON arrays and objects open
  bool FInString = false;     // inside a JSON string
  bool FEscape = false;       // after a backslash in a JSON string
  bool FHide = false;         // the rest of a stretch cut at kMaxLogUnitBytes is hidden
  int32_t FDepthAtCut = 0;    // while hidden: FDepth at that cut (hidden until below it)
  std::string FBody;        // the body read and not yet written
  size_t FBodySearched = 0; // FBody was scanned up to here
  uint64_t FLeft = 0;       // bytes of the body (or chunk) still to come
  bool FWhole = false;      // a body of known length, written when complete
};

}  // namespace vrx
