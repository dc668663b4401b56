// The hub records of the SignalR Core JSON protocol (version 1), without any I/O:
// the message types, the records handed to the API's events, the writers of every
// message the client sends, the reader that cuts received text into records at the
// record separator 0x1E, and the value checks that keep every written record valid
// JSON.
//
// Text in records. Every text field of a received record holds JSON text as the
// system's JSON document keeps it: a string value as it stands between its quotes
// (escapes not decoded), arrays and objects as their JSON text, numbers and literals
// as written; ResultType and ItemType tell a string from the other kinds. The one
// exception is TSignalRCore_Error: its Error is plain text (the API's own error
// texts, the hub's handshake error decoded), to be escaped where it goes into JSON.
//
// Text given to the writers is plain text (decoded); the writers escape it.
//
// Pure functions and value types, safe on any thread; one reader per connection.
#pragma once

#include "core/base/vrxJSON.h"
#include "platform/rtl/Variants.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vrx {

// The wire value of "type".
enum TwsSignalRCoreMessages : uint8_t {
  srcmUndefined,
  srcmInvocation,
  srcmStreamItem,
  srcmCompletion,
  srcmStreamInvocation,
  srcmCancelInvocation,
  srcmPing,
  srcmClose
};

enum TwsSignalRCoreProtocols : uint8_t { srcpJSON };
enum TwsSignalRCoreProtocolVersion : uint8_t { srcv1_0 };

inline constexpr char vrxSignalRCoreRecordSeparator = '\x1e';

struct TSignalRCore_Connect {
  std::string ConnectionId;
  std::string _RawMessage;
};

struct TSignalRCore_Invocation {
  std::string Target;
  std::string Arguments;
  std::string InvocationId;
  std::string Headers;
  std::string _RawMessage;
};

struct TSignalRCore_StreamItem {
  std::string InvocationId;
  std::string Item;
  std::string Headers;
  std::string _RawMessage;
  TvrxJSONtype ItemType = vrxJSONUndefined;  // vrxJSONUndefined: no "item" member
};

struct TSignalRCore_Completion {
  std::string InvocationId;
  std::string Result;
  std::string Error;
  std::string Headers;
  std::string _RawMessage;
  TvrxJSONtype ResultType = vrxJSONUndefined;  // vrxJSONUndefined: no "result" member
};

struct TSignalRCore_CancelInvocation {
  std::string InvocationId;
  std::string Headers;
  std::string _RawMessage;
};

struct TSignalRCore_Error {
  std::string Error;
  std::string _RawMessage;
};

struct TSignalRCore_Close {
  std::string Error;
  std::string _RawMessage;
  // "allowReconnect" was true; absent or anything else reads false.
  bool AllowReconnect = false;
};

// ---- Values ----

// The JSON text of a value to write. aType says what aText is: vrxJSONString (plain
// text, escaped and quoted here), vrxJSONNumber (a finite JSON number), vrxJSONBoolean
// ("true" or "false"), vrxJSONNull, vrxJSONObject or vrxJSONList (JSON text of that
// kind, checked strictly). vrxJSONUndefined takes aText as an object or array when it
// is one by the letter of JSON, as a string otherwise. A text that is not what aType
// says raises EConvertError; nothing is written then.
std::string vrxSignalRCoreValueJSON(std::string_view aText, TvrxJSONtype aType);
// True when aText is exactly one JSON value of any kind (strict reading).
bool vrxSignalRCoreIsJSONValue(std::string_view aText, TvrxJSONtype* aKind = nullptr);

// The argument array of typed values: "[" + items + "]", or "" for an empty list.
// Texts are escaped and quoted; integers and Booleans as JSON; doubles in the general
// float format with "."; NaN and infinities raise EConvertError.
std::string GetArgumentsJSON(const std::vector<Variant>& aArguments);

// ---- Writers (JSON text without the separator) ----

std::string vrxSignalRCoreHandshakeText(TwsSignalRCoreProtocols aProtocol, TwsSignalRCoreProtocolVersion aVersion);
// aArguments: JSON array text, or "" for none ("arguments" is always written, "[]"
// then); anything else raises EArgumentException. aStream writes type 4, whose id must
// not be empty; an invocation writes "invocationId" only when one is given.
std::string vrxSignalRCoreInvocationText(std::string_view aTarget, std::string_view aArguments,
                                         std::string_view aInvocationId, bool aStream);
// aItem and aResult are already JSON values (vrxSignalRCoreValueJSON).
std::string vrxSignalRCoreStreamItemText(std::string_view aInvocationId, std::string_view aItemJSON);
std::string vrxSignalRCoreCompletionResultText(std::string_view aInvocationId, std::string_view aResultJSON);
std::string vrxSignalRCoreCompletionErrorText(std::string_view aInvocationId, std::string_view aError);
std::string vrxSignalRCoreCancelInvocationText(std::string_view aInvocationId);
std::string vrxSignalRCorePingText();
std::string vrxSignalRCoreCloseText(std::string_view aError);
// Raises EArgumentException for an empty invocation id (the hub would close the
// connection over it).
void vrxSignalRCoreRequireId(std::string_view aInvocationId);

// ---- Reading ----

// Cuts received text into records. Text after the last separator waits for the next
// Feed; empty records are skipped.
class TvrxSignalRCoreRecordReader {
public:
  void Feed(std::string_view aText) { FBuffer.append(aText); }
  // The next complete record; false when none is left.
  bool Next(std::string& aRecord);
  // Bytes waiting for their separator.
  size_t PendingBytes() const { return FBuffer.size() - FStart; }
  void Clear() {
    FBuffer.clear();
    FStart = 0;
  }

private:
  std::string FBuffer;
  size_t FStart = 0;
};

// True when aRecord is one whole JSON object: "{" after optional blanks, its strings
// closed, its brackets balanced, nothing but blanks after its closing "}". A record
// cut short (a hub string holding a raw separator ends the record inside the string)
// or a piece left after such a cut is not. Structure only: the values are read by
// the document as before.
bool vrxSignalRCoreRecordComplete(std::string_view aRecord);
// The message type of a record read into aDoc: 0 when "type" is missing or another
// number; false when "type" is there but not a whole number (aTypeText gets it).
bool vrxSignalRCoreMessageType(TvrxJSON& aDoc, TwsSignalRCoreMessages& aType, std::string& aTypeText);
// A member's value as text ("" when missing); aType gets its kind.
std::string vrxSignalRCoreMessageValue(TvrxJSON& aDoc, std::string_view aName, TvrxJSONtype* aType = nullptr);

}  // namespace vrx
