// The base of the console's command logs.
//
// A command log owns the JSON document every command is parsed into, reads the
// command-line switches and provides DoLog, the one output routine of every event line
// and command answer. Subclasses handle the command words in DoProcessJSON.
//
// With "-server" the command log also runs the console's server: every DoLog line is
// broadcast to the server's clients, each client's text or binary message (or line,
// for a plain TCP client) runs as a command, and the server's notices about its
// clients go to standard output only.
//
// The broadcast never waits for a client: each line joins the client's own queue of
// outgoing messages, which the client's connection thread writes out, so a client that
// stops reading holds back nobody but itself. A client for which more than
// kMaxClientBacklogBytes wait already is dropped instead, with a notice (not while its
// own thread runs its commands: it cannot write then). The console never opens its
// own server: an "open" of one of its bound addresses and ports (by any name or form
// of the address) is refused with an error line, since every line it printed would
// come back to it as a message and grow into the next line; every other connect of
// the process meets the same check at the connect itself (IdSetConnectCheck).
//
// A client that has sent nothing yet may turn out to be a plain TCP client that only
// listens: from its connect on, the lines it would get are kept (in one history for all
// such clients, at most kMaxClientBacklogBytes), and once it is taken as a plain TCP
// client (its first bytes are no HTTP request, or it sent nothing before the server's
// first-request wait ended) it gets them first, so that it misses no line printed since
// it connected. One whose lines no longer fit the history is dropped then, as a client
// that does not read.
//
// Resources: at most the "-server.connections" cap of connections are open; the partial
// lines of the plain TCP clients share kMaxPartialLineBytes. A client's command that
// raises answers that client with an error line; the client stays.
//
// Threading: DoJSON may be called from the main thread (console lines) and from server
// threads (remote commands); it takes the command lock, so commands run one at a time
// and never share the document. DoLog may be called from any thread and takes only
// the output lock, held around the write and the queueing of the line for every client
// (memory only, no network wait), so that every client sees the lines in the order of
// standard output; dropping a client happens after the lock is released. Event
// handlers call DoLog and must never take the command lock. The server is freed before
// the subclasses' objects (in BeforeDestroy), so no remote command runs against a
// half-destroyed command log.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "connections/vrxWebSocket.h"
#include "core/base/vrxBase_Budget.h"
#include "core/base/vrxJSON.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Variants.h"

namespace vrx {

// The class of the console's server, named here only: the WebSocket and HTTP server,
// so that browsers get the script library and plain HTTP requests a proper answer.
using TvrxShellServer = TvrxWebSocketHTTPServer;

// The server switches as typed: "-server" (Enabled), "-server.ip" (Address) and
// "-server.port" (Port, "8080" when absent). A value switch that is present replaces
// the default even when its value is empty. Every client of the server runs commands
// on this console, so without "-server.ip" it listens on the loopback address only;
// "*" (or an empty address) listens on every interface.
//
// "-server.connections" caps the connections open at once (empty: the default, see
// vrxDefaultServerConnections); a connection over the cap is closed at once, with a
// notice.
struct TvrxServerSwitches {
  bool Enabled = false;
  std::string Address = "127.0.0.1";
  std::string Port = "8080";
  std::string Connections;
};
TvrxServerSwitches vrxReadServerSwitches();
// The cap when "-server.connections" is absent: half the process's descriptor limit
// less a reserve (an eighth of it, at least 64) for the console's own work (its client,
// name look-ups, files), since each connection holds two descriptors (its socket and
// its thread's wake event), so that idle clients can never take every descriptor.
int32_t vrxDefaultServerConnections();
// The cap of a "-server.connections" text: the run-time library's integer conversion,
// then at least 1 (ERangeError otherwise).
int32_t vrxServerConnectionsOf(std::string_view aText);
// True for an address text that only this machine can reach: 127.0.0.0/8, ::1 and
// their IPv4-mapped form. "*" and the empty text (every interface) are not.
bool vrxIsLoopbackAddressText(std::string_view aAddress);
// The line printed after the listening line when the server listens on an address
// other machines may reach.
std::string vrxServerExposedWarning(std::string_view aAddress, std::string_view aPort);
// The listening port of a port text: the run-time library's integer conversion
// (EConvertError for any other text, the empty text included), then 1 to 65535
// (ERangeError otherwise), so that no value wraps to another port.
int32_t vrxServerPortOf(std::string_view aText);

class TvrxCommandLog : public TComponent {
public:
  // Output that may wait for one server client before the client is dropped.
  static constexpr uint64_t kMaxClientBacklogBytes = 4ull * 1024 * 1024;
  // The same while the client's own thread runs its commands (and for a moment
  // after), when it cannot write its output: only memory bounds it then.
  static constexpr uint64_t kMaxRunningClientBacklogBytes = 64ull * 1024 * 1024;
  static constexpr int64_t kRunningGraceMs = 1000;
  // How long a plain TCP client that ended its sending side still gets lines: as long
  // as a client that sends nothing may stay undecided.
  static constexpr int32_t kHalfClosedClientKeepMs = 10000;
  // The bytes all plain TCP clients' command lines without their line feed may hold
  // together, as the HTTP server's request bodies.
  static constexpr int64_t kMaxPartialLineBytes = 256ll * 1024 * 1024;

  explicit TvrxCommandLog(TComponent* aOwner = nullptr);
  ~TvrxCommandLog() override;

  static bool IsOff(std::string_view aText);
  static bool IsOn(std::string_view aText);

  // Writes aText as one line to standard output (and, in server mode, to every
  // server client). Raises nothing: a failed write is recorded, and the main thread
  // then ends the program (vrxConsoleOutput.h).
  virtual void DoLog(std::string_view aText);
  // The line printed for a command the reader could not read to its end.
  static constexpr const char* kCommandCutLine =
      R"({"event": "error", "description": "Command refused: its JSON text is malformed, cut short or nested )"
      R"(more than 512 levels deep"})";

  // The line printed for a command whose bytes are not UTF-8.
  static constexpr const char* kCommandNotUTF8Line =
      R"({"event": "error", "description": "Command refused: its text is not valid UTF-8"})";

  // Parses aText into the document and executes it. A text that is no JSON object or
  // array does nothing; one that is not UTF-8 is refused with kCommandNotUTF8Line; one
  // the reader did not read to its closing bracket (a syntax error, a missing bracket,
  // nesting past the reader's limit), or that is not valid JSON (LastRead
  // jrTolerated), is refused with kCommandCutLine. A refused command does nothing.
  // Exceptions are not caught here: on the console they end the program, from a
  // server client the server reports them.
  virtual void DoJSON(std::string_view aText);
  virtual void DoHelp();
  // Reads the switches "-server", "-server.ip" and "-server.port"; with "-server" it
  // starts the server and prints "Server Listening on <address>:<port>", followed by a
  // warning line when the address is not a loopback one. A bad port or a server that
  // cannot start raises (the program's guard ends the program).
  virtual void Initialize();

  IvrxJSON GetJSON();
  // The value of member aName of aParent's child document, or of the document itself
  // when aParent is null. Objects and lists give their JSON text; a missing member
  // gives an empty variant (the empty text, 0).
  Variant GetJSONValue(std::string_view aName, const IvrxObjectJSON& aParent = nullptr);
  IvrxJSON GetJSONParent(const IvrxObjectJSON& aParent);
  // The member aName of aParent's child document (of the document itself when aParent
  // is null), its name compared as the text it stands for (escapes decoded); of
  // several members of that name the last, as Python's json module takes it. Null
  // when there is none.
  IvrxObjectJSON GetJSONNode(std::string_view aName, const IvrxObjectJSON& aParent = nullptr);
  // A command word (the value of aName in the document): the text a JSON string
  // stands for, so that "wr\u0069te" is "write".
  std::string GetJSONWord(std::string_view aName);
  // True when the stored form of a JSON string holds a \u escape of a UTF-16
  // surrogate without its other half: a text that has no UTF-8 form.
  static bool HasLoneSurrogate(std::string_view aText);

  // The text a JSON string's stored form stands for: the document keeps strings with
  // their escapes, the library is handed the text itself. An escape that is not valid
  // JSON is kept as it stands; a lone surrogate becomes U+FFFD.
  static std::string DecodeJSONText(std::string_view aText);
  // The run-time library's lenient integer reading: leading blanks, an optional sign,
  // decimal digits (or hexadecimal after "$" or "0x"); reading stops at the first
  // other character; 0 when nothing could be read. Values are held to the int32 range.
  static int32_t LenientStrToInt(std::string_view aText);

  // The server, created on first call (by Initialize with "-server").
  TvrxShellServer& GetServer();
  // True when a connection to aHost:aPort would reach this console's own server: the
  // port of one of its bindings and an address of that binding (any address of this
  // machine for a binding on every interface), whatever name or form aHost gives it.
  bool IsServerAddress(const std::string& aHost, int32_t aPort);

protected:
  void BeforeDestroy() override;
  // Executes the command held in the document; runs under the command lock.
  virtual void DoProcessJSON() = 0;

  // The server's events, in its connection threads. The notices go to standard
  // output only; messages run as commands.
  virtual void OnServerConnectEvent(const TvrxWSConnectionPtr& Connection, bool& Accept);
  virtual void OnServerDisconnectEvent(const TvrxWSConnectionPtr& Connection, int32_t Code);
  virtual void OnServerErrorEvent(const TvrxWSConnectionPtr& Connection, const std::string& Error);
  virtual void OnServerExceptionEvent(const TvrxWSConnectionPtr& Connection, const Exception& E);
  virtual void OnServerMessageEvent(const TvrxWSConnectionPtr& Connection, const std::string& Text);
  // A WebSocket binary message (UTF-8, with or without byte-order mark), or one line
  // of a plain TCP client (its line end removed).
  virtual void OnServerBinaryEvent(const TvrxWSConnectionPtr& Connection, const TvrxBytesStream& Data);
  // Takes a client that sends no HTTP request as a plain TCP connection whose input
  // is cut into lines.
  virtual void OnServerUnknownProtocolEvent(const TvrxWSConnectionPtr& Connection, bool& Accept);

private:
  // Queues one output line for every client (plain TCP clients get it with a line
  // feed, since their stream has no message borders) and returns the clients that
  // are too far behind to take it. Runs under the output lock; never waits.
  std::vector<TvrxWSConnectionServerPtr> BroadcastLine(TvrxShellServer& aServer, const std::string& aLine);
  // Drops a client that does not read its lines, with a notice.
  void DropClient(const TvrxWSConnectionServerPtr& aConnection);
  // Runs a client's message as a command in its connection thread. A command that
  // raises prints the exception's message (a notice) and answers the sender with an
  // error line; the client stays.
  void RunRemoteCommand(const TvrxWSConnectionPtr& aConnection, std::string_view aText);
  // Keeps aLine for the undecided clients (under the output lock) and forgets the
  // clients that are decided as something else than plain TCP, or gone.
  void KeepEarlyLine(const std::vector<TvrxWSConnectionServerPtr>& aConnections, const std::string& aLine);
  // Queues aLine for one client only, as BroadcastLine does for each.
  void SendLineTo(const TvrxWSConnectionPtr& aConnection, const std::string& aLine);
  // Lets the clients take the lines queued for them (at most kFlushAtEndMs), then
  // stops the server and waits for its connection threads (outside the output lock:
  // they may be waiting for it).
  void FreeServer();
  static constexpr int64_t kFlushAtEndMs = 2000;

  // The lines queued on one client and not yet taken by its connection thread.
  struct TClientBacklog {
    std::deque<size_t> Sizes;
    uint64_t Bytes = 0;
  };
  // A client whose thread runs (or waits to run) its commands, and when the last one
  // ended.
  struct TClientRun {
    int32_t Running = 0;
    int64_t EndedMs = 0;
  };

  std::recursive_mutex FCommandLock;
  std::recursive_mutex FLogLock;
  // By connection guid; under FLogLock.
  std::map<std::string, TClientBacklog> FBacklogs;
  std::map<std::string, TClientRun> FRuns;
  // The lines printed since the oldest undecided client connected: FEarlyLines[0] is
  // line number FEarlyFirst. By guid, the first line number each undecided client is
  // to get (kEarlyLinesLost: more than the history holds).
  static constexpr uint64_t kEarlyLinesLost = ~uint64_t(0);
  std::deque<std::string> FEarlyLines;
  uint64_t FEarlyFirst = 0;
  uint64_t FEarlyBytes = 0;
  std::map<std::string, uint64_t> FUndecided;
  // The partial lines of the plain TCP clients.
  std::shared_ptr<TvrxByteBudget> FPartialLines = std::make_shared<TvrxByteBudget>(kMaxPartialLineBytes);
  IvrxJSON FJSON;
  TComponentPtr<TvrxShellServer> FServer;
};

}  // namespace vrx
