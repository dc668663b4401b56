// Traffic log intercepts of the components.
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
// "/vrx/req/auth/session/<user>/<password>") are written as "***". Redaction works on
// one entry at a time; the IO handler hands over whole writes, so a request's header
// block is one entry.
//
// Thread safety: any number of threads may log through one object at once; the time
// stamp is taken before the lock, the file write happens under it, so entries reach
// the file whole, in the order the writers got the lock.
#pragma once

#include "platform/net/Intercept.h"

#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vrx {

// The text with credentials replaced by "***": Authorization lines, authentication
// paths, and the values of header lines, query parameters and JSON string members
// (also of JSON carried inside a JSON string) whose name holds key, sign, secret,
// passphrase, password or token (any case), is Cookie or Set-Cookie, or is one of the
// names added with vrxAddLogSecretNames; the argument array of an operation whose
// name holds "auth" ({"op":"auth","args":[key, expires, signature]}) as a whole. Used for traffic logs and for error texts that may carry a request.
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

class TvrxIdLogFileBase : public TIdLogFile {
public:
  virtual void LogSendString(const std::string& aData);
  virtual void LogSendDecodedString(const std::string& aData);
  virtual void LogRecvString(const std::string& aData);
  virtual void LogRecvDecodedString(const std::string& aData);

protected:
  void LogWriteString(const std::string& aText) override;

private:
  std::recursive_mutex FLock;
};

class TvrxIdLogFileClient : public TvrxIdLogFileBase {};

// One log file for a server; every accepted connection logs through its own
// TvrxIdLogFileClient into it.
class TvrxIdLogFileServer : public TIdServerInterceptLogFile {
protected:
  std::shared_ptr<TIdLogFile> CreateConnectionLog() override;
};

}  // namespace vrx
