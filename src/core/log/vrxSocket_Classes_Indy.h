// Traffic log intercepts of the components.
//
// The traffic log's files (core/log), each using only those before it:
// vrxSocket_LogSecrets (the registered values and their matcher), vrxSocket_LogUnits
// (the unit readers and the decoded messages; it declares the line ends the rules and
// the messages share and the name check the rules define), vrxSocket_Classes_Indy (the
// redaction rules and the log files), vrxWebSocket_Classes_IndyLog (the WebSocket log
// files and the raw log reader).
//
// TvrxIdLogFileBase is the file logger that a component attaches to its connection
// when its log file is enabled and named. Entries read "Sent " or "Recv ", the local
// time stamp, ": ", the data and CR LF. Two ways in give the same line:
// LogSendString/LogRecvString go through the logger's LogSentData/LogReceivedData,
// so that a descendant overriding those may filter or reshape the entry;
// LogSendDecodedString/LogRecvDecodedString write the line directly.
//
// Secrets never reach the file: the values of "Authorization" and
// "Proxy-Authorization" lines, of header lines, query and form parameters and JSON
// string members whose names carry a credential (API keys, signatures, pass phrases,
// passwords, tokens, PKCE verifiers: names holding "key", "sign", "secret",
// "passphrase", "password", "token" or "verifier", the WebSocket handshake's
// Sec-WebSocket-* lines excepted; cookies), also of JSON inside JSON strings, the
// argument arrays of authentication operations, of the OAuth 2 parameters "code" and "state", and
// the credentials carried in authentication paths
// ("/vrx/auth/url/<user>/<password>", "/vrx/auth/session/<id>",
// "/vrx/req/auth/session/<user>/<password>", a fallback stream's "/vrx/xhr/<id>"),
// the user information of URLs and the credentials of WWW-Authenticate and
// Proxy-Authenticate challenges are written as "***"; so is every secret
// value registered with the log (AddSecret), wherever it stands. Redaction works on
// whole units, never on a socket read on its own, since a read may end inside a
// secret or its name: received bytes are gathered into HTTP heads and bodies
// (TvrxLogUnitReader), a WebSocket connection logs each message decoded and whole, at
// once (the start of one that may continue what the message before left open is
// hidden, see TvrxLogMessageStream), and sent bytes go through a unit reader of their own: a write, like a read, may
// end anywhere (a body sent in blocks, an answer sent in partial writes). A request
// either direction completes tells the other direction how its answer is framed (a
// HEAD's answer has no body). The start of a unit counts as the start of a line and
// of a field.
//
// Thread safety: any number of threads may log through one object at once; the time
// stamp is taken before the lock, the file write happens under it, so entries reach
// the file whole, in the order the writers got the lock.
#pragma once

#include "core/log/vrxSocket_LogUnits.h"
#include "platform/net/Intercept.h"

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vrx {

// The text with credentials replaced by "***": Authorization lines, authentication
// paths, user information in URLs, and the values of header lines (with their
// continuation lines), query and form parameters and JSON members (strings, numbers,
// arrays and objects; also string members of JSON carried inside a JSON string) whose
// name holds key, sign, secret, passphrase, password or token (any case), is Cookie
// or Set-Cookie, or is one of the names added with vrxAddLogSecretNames; the argument
// array of an operation whose name holds "auth" ({"op":"auth","args":[key, expires,
// signature]}) as a whole. Names are read as the readers of the shape read them:
// field lines also split at a bare CR or a NUL and with blanks around the name, JSON
// names with their escapes decoded and any whitespace around the colon, form names
// decoded and separated by '&' or ';'. Where a shape leaves it open, the value is
// hidden. Used for traffic logs and for error texts that may carry a request.
std::string vrxRedactLogSecrets(std::string_view aText);
// Adds exact names (letter case ignored) whose values vrxRedactLogSecrets hides: a
// service's credential names that carry none of the words above. Any thread.
void vrxAddLogSecretNames(std::initializer_list<std::string_view> aNames);
// A service's own rule for credentials its messages carry without a name (elements of
// an argument array): it returns the text with them replaced by "***". Rules run
// after the rules above, in the order added; adding a rule twice adds it once. Any
// thread.
using TvrxLogRedactor = std::string (*)(std::string_view aText);
void vrxAddLogRedactor(TvrxLogRedactor aRedactor);
// The same, with the words (letter case ignored) the rule looks for in text outside
// JSON strings and away from '=', ':', '/', '\\', '@' and '&' ("streams" of
// "streams=..."): a decoded log reads the next message alone after one that ends in
// a name's first part only when it knows the words of every rule (see
// TvrxLogMessageStream); after a rule added without them, the start of the next
// message is hidden up to its first cut point.
void vrxAddLogRedactor(TvrxLogRedactor aRedactor, std::initializer_list<std::string_view> aWords);

// vrxLogNameMayGoOn (declared with the message stream, vrxSocket_LogUnits.h): whether
// aRun holds or ends in the first part of a word the rules above look for in names
// (key, auth, ...), is the first part of an exact name (Cookie, code,
// Proxy-Authorization, an added name), is encoded ('%', '+'), or is longer than
// kMaxLogNameRunBytes. Any thread.

// Calls aObject with the place of each top-level JSON object of aText ("{" to its
// matching "}", strings skipped whole), in order; an object the text cuts short runs
// to the text's end. For the rules of services that read a message's members: an
// entry may hold several messages.
void vrxForEachLogJSONObject(std::string_view aText, const std::function<void(size_t aStart, size_t aSize)>& aObject);

namespace detail {
// The rules of vrxRedactLogSecrets that read the structure of the text, in place:
// field lines as any HTTP reader might read them (continuation lines, a bare CR or a
// NUL as a line end, blanks around the name), user information in URLs, JSON as JSON
// (escaped names, whitespace and line ends around the colon, arrays, objects and
// numbers under a credential name) and forms as forms (';' separators, encoded
// names). They run after the rules that look for names; apart only so that tests can
// hold the other rules to a reference.
void RedactLogShapes(std::string& aText);
}  // namespace detail

class TvrxIdLogFileBase : public TIdLogFile {
public:
  // Writes a message still open (a connection dropped without its end); the values
  // the connection added go.
  ~TvrxIdLogFileBase() override;
  // The connection starts: its units start anew.
  void Connect() override;
  // A unit the connection's end cut short is written, then the status; the values the
  // connection added (AddSecret) go.
  void Disconnect() override;
  // Received and written bytes are written unit by unit (see TvrxLogUnitReader), each
  // direction through its own reader.
  void Receive(std::string& aBuffer) override;
  void Send(std::string& aBuffer) override;

  virtual void LogSendString(const std::string& aData);
  virtual void LogSendDecodedString(const std::string& aData);
  virtual void LogRecvString(const std::string& aData);
  virtual void LogRecvDecodedString(const std::string& aData);
  // A whole data message received or sent, decoded (control frames go straight to
  // the lines above): written at once, its start hidden where it may continue what
  // the message before left open, its open tail where a registered value may run on
  // (see TvrxLogMessageStream). Any thread (one message at a time per direction).
  void LogRecvDecodedMessage(const TvrxLogMessage& aMessage);
  void LogSendDecodedMessage(const TvrxLogMessage& aMessage);
  // A part of a data message sent (a frame, or a part a writer streams) or received (a
  // fragment delivered alone): aLabel ("[text] ") and aPart begin it when aFirst (or
  // none is open), aLast ends it. The parts of a message are gathered and it is
  // written when it ends; one past the bound is cut as a whole one is. Any thread
  // (the writers of one connection write one message at a time).
  void LogSendDecodedPart(std::string_view aLabel, std::string_view aPart, bool aFirst, bool aLast);
  void LogRecvDecodedPart(std::string_view aLabel, std::string_view aPart, bool aFirst, bool aLast);
  // Closing the log first writes a message still open.
  void SetActive(bool aValue) override;

  // The head bound of the HTTP readers whose bytes this log mirrors (a raised
  // MaxHeaderBytes): heads, chunk-size lines and trailer lines up to it are framed,
  // what goes past it is hidden (see TvrxLogUnitReader). Never below the readers'
  // default. Any thread.
  virtual void SetMaxHeadBytes(size_t aBytes);

  // A secret value of this connection (an event stream's id, a token a request
  // carries) that the log, and every log sharing its values, hides wherever it
  // appears (see TvrxLogSecrets; aName: the field it is sent under), for as long as
  // the connection lives: it goes when the connection ends (Disconnect) or the log
  // goes, never before. Any thread.
  void AddSecret(std::string_view aValue, std::string_view aName = {});
  // The values are shared with the component (or server) that holds the secrets; set
  // before the log is attached.
  void SetSecrets(std::shared_ptr<TvrxLogSecrets> aSecrets);
  std::shared_ptr<TvrxLogSecrets> Secrets() const;

protected:
  // aDropSwitched: bytes after a protocol switch are not written in either direction
  // (a WebSocket connection logs its messages decoded).
  explicit TvrxIdLogFileBase(bool aDropSwitched = false)
      : TvrxIdLogFileBase(aDropSwitched ? TvrxLogSwitched::Drop : TvrxLogSwitched::Text,
                          aDropSwitched ? TvrxLogSwitched::Drop : TvrxLogSwitched::Text) {}
  // What each direction does with the bytes after a protocol switch.
  TvrxIdLogFileBase(TvrxLogSwitched aRecvSwitched, TvrxLogSwitched aSendSwitched)
      : FRecvUnits(aRecvSwitched), FSendUnits(aSendSwitched) {
    FRecvUnits.SetSecrets(FSecrets);
    FSendUnits.SetSecrets(FSecrets);
  }
  // aData with registered values and credentials hidden.
  std::string Redact(std::string_view aData) const;
  // One entry: aLabel + aText + ": " + Redact(aData) + CR LF.
  std::string Entry(std::string_view aLabel, std::string_view aText, std::string_view aData) const;
  // The sent side's data messages after a switch carry one byte stream (see
  // TvrxLogUnitReader::SetMessagesAsStream).
  void SetSendMessagesAsStream();
  void LogReceivedData(const std::string& aText, const std::string& aData) override;
  void LogSentData(const std::string& aText, const std::string& aData) override;
  void LogWriteString(const std::string& aText) override;
  // Writes a message still open in either direction (the connection ended, the log
  // closes, or it goes); never raises from a destructor (aQuiet).
  void FlushMessages(bool aQuiet = false);
  // The values this connection added go.
  void ReleaseSecrets();

private:
  void LogUnits(const std::vector<std::string>& aUnits, bool aSent);
  // The answers to aRequests (their methods, seen by one direction) come on the other.
  static void ExpectAnswers(std::mutex& aLock, TvrxLogUnitReader& aReader, const std::vector<std::string>& aRequests);
  std::recursive_mutex FLock;
  // Each direction's reader has its own lock (never both held at once): the read
  // thread and a closing thread read; writers on any thread, one at a time, write.
  std::mutex FRecvLock;
  TvrxLogUnitReader FRecvUnits;
  std::mutex FSendLock;
  TvrxLogUnitReader FSendUnits;
  // The decoded data messages of each direction, guarded by that direction's lock.
  TvrxLogMessageStream FRecvMessages, FSendMessages;
  mutable std::mutex FSecretsLock;
  std::shared_ptr<TvrxLogSecrets> FSecrets = std::make_shared<TvrxLogSecrets>();
  // The values this connection added (AddSecret), and the set they were added to.
  std::vector<std::pair<std::string, std::string>> FOwnSecrets;
  std::shared_ptr<TvrxLogSecrets> FOwnSecretsSet;
};

class TvrxIdLogFileClient : public TvrxIdLogFileBase {
public:
  TvrxIdLogFileClient() = default;

protected:
  using TvrxIdLogFileBase::TvrxIdLogFileBase;
};

// One log file for a server; every accepted connection logs through its own
// TvrxIdLogFileClient into it, sharing the server's secret values.
class TvrxIdLogFileServer : public TIdServerInterceptLogFile {
public:
  void AddSecret(std::string_view aValue) { FSecrets->Add(aValue); }
  // The server's request head bound, for the logs of the connections it accepts from
  // now on (see TvrxIdLogFileBase::SetMaxHeadBytes).
  std::atomic<size_t> MaxHeadBytes{kMaxLogHeadBytes};
  const std::shared_ptr<TvrxLogSecrets>& Secrets() const { return FSecrets; }

protected:
  std::shared_ptr<TIdLogFile> CreateConnectionLog() override;

private:
  std::shared_ptr<TvrxLogSecrets> FSecrets = std::make_shared<TvrxLogSecrets>();
};

}  // namespace vrx
