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

#include "core/log/vrxSocket_LogSecrets.h"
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
// whether it may begin a hidden name (see TvrxLogMessageStream); a longer one may.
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

// Where a line ends, for the rules that hide values by their names
// (vrxRedactLogSecrets) and for the decoded log's reading of where a message ends
// (TvrxLogMessageStream) alike. A line ends at a LF, a CR (alone or before a LF) and,
// for a field line, at a NUL: some readers take a bare CR or a NUL for a line end, so
// a name may begin after either. A value runs on past a NUL to the next CR or LF
// (a form or header reader reads it on), so a NUL ends a name, never a value.
constexpr std::string_view kLogLineEnds("\r\n\0", 3);
inline bool vrxLogEndsLine(char c) { return c == '\n' || c == '\r' || c == '\0'; }
inline bool vrxLogEndsValue(char c) { return c == '\n' || c == '\r'; }

// Whether aRun, the run of name characters a text ends with (blanks after it left
// out), may be the first part of a name whose value the rules hide, so that a value
// that follows in the next piece of text would go unseen (defined with the rules,
// vrxSocket_Classes_Indy.cpp).
bool vrxLogNameMayGoOn(std::string_view aRun);

// A data message as a decoded log takes it: its label ("[text] "), its payload, and
// whether the payload was cut short (empty for a message the log cannot read), the
// rest of it hidden.
struct TvrxLogMessage {
  std::string Label;
  std::string Payload;
  bool CutShort = false;
};

// The data messages of one direction, as a decoded log writes them: each at once, as
// one entry, never held for the next. A peer may carry a byte stream in its messages
// (a relay puts each read of its target in a message of its own), and a read may end
// anywhere: inside a JSON string, between a member's name and its value, inside a
// name, a form value or a registered secret. No marker on the wire tells a relay's
// messages from others, so each message is redacted as it is read alone (its text
// starts a line and a field, see vrxRedactLogSecrets), and besides, where the message
// before it in the direction ended where something may run on, its start is hidden up
// to its first cut point in that reading on; where it ends where a registered value
// may run on, its open tail is hidden. Whatever either reading hides is hidden.
//
// The rule, in one place: what the end of a message (its end state) hides of the next.
//   end state of the message before            what is hidden of this message
//   -----------------------------------------  ------------------------------------------
//   a cut point (see below)                    nothing: it is read alone
//   inside a JSON string, array or object      from its start up to its first cut point
//   on a line that holds, outside JSON, where  (the first CR or LF, read on from the end
//     a value begins: '=', ':', '"', '/',       state, where no JSON string, array or
//     '\\', '@', '&'                              object is open, that ends a line that
//   after a line that may go on (a field line   cannot go on, also in the reading of this
//     in a continuation, a JSON name its        message alone), or all of it when none
//     colon after blank lines)                  comes; the line end itself is shown
//   in a run of name characters that may
//     begin a hidden name (vrxLogNameMayGoOn),
//     also after a NUL
//   past kMaxLogUnitBytes in one message        as above, up to the first line end at
//                                                least
//   inside a registered value, or inside an     up to where that value ends (the matcher
//     encoded unit that may belong to one        reads on across the end, TvrxSecretCarry);
//                                                the open tail of the message before
//                                                was hidden already
// A cut point, where nothing runs on: no JSON array, object or string is open (a line
// end ends a string, as in a body), and either the text ends with a line end after a
// line that cannot go on (no ':' and no string outside JSON: a field line may go on in
// a continuation line, a JSON name may take its colon after blank lines), or it ends
// on a line that holds, outside JSON, none of the characters above, continues no line
// that may go on, and whose last run of name characters (blanks after it allowed:
// "Authorization :") cannot begin a hidden name. So whole JSON messages, lines,
// records ended by 0x1E, "42[...]" packets and plain words such as "hello" or "ping"
// leave nothing open, and the next message is read alone.
//
// The state kept per direction is small and fixed: the reading on from the message
// before (and the reading of that message alone, where it differs), each a depth, a
// few flags and at most kMaxLogNameRunBytes of a name; and where the matcher stopped (a
// few readings and at most a unit's bytes). No payload is kept between messages. A
// message taken in parts (Begin, Feed, End: frames, or the parts a writer streams) is
// gathered until it ends, up to kMaxLogUnitBytes; a longer one goes out cut there,
// "***" after it (the value that may run past the cut hidden back to where it begins),
// and its rest is written as it ends, hidden from its start as after an open end. A
// message cut short (compressed: the log cannot read it) is "***", and the next starts
// afresh. Control frames never come here (they stand apart). The cost is linear in
// the bytes: each byte is read by at most three readings until the first cut point
// and by one after it, and the matcher reads on where it stopped. Guarded by its owner.
class TvrxLogMessageStream {
public:
  // The entry of aMessage (with its label), at once; aSecrets, if any, the registered
  // values.
  std::vector<std::string> Add(const TvrxLogMessage& aMessage, const TvrxLogSecrets* aSecrets);
  // A message taken in pieces as its frames or parts come (Add is the three at once).
  // aCutShort: the rest of the message cannot be read (compressed).
  void Begin(std::string_view aLabel);
  void Feed(std::string_view aBytes, const TvrxLogSecrets* aSecrets, std::vector<std::string>& aOut);
  void End(bool aCutShort, const TvrxLogSecrets* aSecrets, std::vector<std::string>& aOut);
  // A part of a message: aFirst (or none open) begins one with aLabel, aLast ends it.
  // A message still open when another begins is ended first.
  void AddPart(std::string_view aLabel, std::string_view aPart, bool aFirst, bool aLast,
               const TvrxLogSecrets* aSecrets, std::vector<std::string>& aOut);
  // The connection ended: a message still open, as it stands.
  std::vector<std::string> Finish(const TvrxLogSecrets* aSecrets = nullptr);
  void Reset();
  // The bound of one entry (kMaxLogUnitBytes; smaller in tests).
  void SetMaxUnitBytes(size_t aBytes) { FMaxUnitBytes = std::max(aBytes, size_t(1)); }
  // The payload bytes kept: those of a message still open, never any between messages.
  size_t Buffered() const { return FPiece.size(); }
  // Whether the start of the next message would be hidden (its end state is no cut point).
  bool EndsOpen() const { return FOpenCount > 0 || !FCarry.Threads.empty() || !FCarry.Tail.empty(); }

  // One reading of the text (see the table above). Public for the unit reader's bound.
  struct TScan {
    int32_t Depth = 0;            // JSON arrays and objects open
    bool InString = false;
    bool Escape = false;
    bool LineSeparator = false;   // the line holds, outside JSON, where a value may begin
    bool LineGoesOn = false;      // ... a ':' or a string among it: the next line may belong to it
    bool AtLineEnd = false;       // the text so far ends with a line end outside JSON
    bool EndedGoesOn = false;     // the line before may go on (until this line's first non-blank)
    bool LineBlank = true;        // this line holds only blanks so far
    bool LineStartsBlank = false;
    bool RunEnded = false;        // blanks after the run: the next name character starts a run
    bool Forced = false;          // open whatever else: up to the next line end (a cut at the bound)
    std::string Run;              // the run of name characters the text ends with (bounded)
    // Where, in the message read, a value begins that a rule hides only once it sees
    // what follows (its open tail, npos for none): the outermost JSON array or object
    // open (a rule may read a member after it, "op":"auth" after "args"), user
    // information after "//" not yet ended by its '@', a probe path's hex digits.
    size_t JSONAt = std::string_view::npos;
    size_t UserInfoAt = std::string_view::npos;
    size_t Slashes = 0;
    size_t ProbeAt = std::string_view::npos;
    char Last = '\n', Before = '\n';  // the bytes read last
    void Step(char aByte, size_t aAt);
    // The open tail of the message read (see above), or npos.
    size_t OpenTail() const;
    // Whether the text may be cut right after a CR or LF just read.
    bool AtLineCut() const { return AtLineEnd && Depth == 0 && !EndedGoesOn && !Forced; }
    // Whether the text may be cut where it ends.
    bool AtCut() const;
  };

private:
  // The entry of one message (or piece of one), written at once; aCut: cut at the
  // bound, the rest of the message still to come.
  std::string Write(std::string_view aLabel, std::string_view aPayload, const TvrxLogSecrets* aSecrets, bool aCut);

  std::string FLabel;         // the open message's label
  bool FOpen = false;         // a message is open (Begin without End)
  bool FCutAtBound = false;   // ... and went past the bound
  std::string FPiece;         // the open message's payload so far (at most kMaxLogUnitBytes)
  // The readings on from the messages before that are still open: the one on from all
  // of them, then the one begun at the message before, where that differs.
  TScan FOpenScans[2];
  size_t FOpenCount = 0;
  TvrxSecretCarry FCarry;     // where the matcher stopped
  size_t FMaxUnitBytes = kMaxLogUnitBytes;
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
  // The bound of one unit (kMaxLogUnitBytes; smaller in tests).
  void SetMaxUnitBytes(size_t aBytes) {
    FMaxUnitBytes = std::max(aBytes, size_t(1));
    FMessages.SetMaxUnitBytes(FMaxUnitBytes);
  }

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
  // The registered values: a cut at kMaxLogUnitBytes hides back to where one that may
  // run past it begins; Frames mode reads them on across messages (see
  // TvrxLogMessageStream).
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
  size_t FMaxUnitBytes = kMaxLogUnitBytes;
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
