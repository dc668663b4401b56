/*
 * Turns values into JSON text for SignalR Core hub records, writes each record the client sends,
 * and splits received text back into records. A value is checked by wrapping it as the single
 * member of an object and reading that object with the strict JWT reader. Only then is it placed
 * raw into a record. The writers build each record by string concatenation and pass every plain
 * text through AppendCoreQuoted. The record reader keeps a buffer and a start offset that persist
 * between Feed and Next. The remaining helpers check a record's bracket structure and read members
 * from a parsed document.
 */
#include "apis/streams/signalrcore/vrxWebSocket_API_SignalRCore_Messages.h"

#include "auth/jwt/vrxHTTP_JWT_StrictJSON.h"
#include "core/base/vrxBase_Encoding.h"
#include "platform/rtl/SysUtils.h"

#include <cmath>
#include <cstdlib>

namespace vrx {

namespace {

// Escaping every plain text here keeps a quote or backslash in a target, id or error from ending
// the JSON string early.
void AppendCoreQuoted(std::string& aOut, std::string_view aText) {
  aOut += '"';
  aOut += vrxJSONEscape(aText);
  aOut += '"';
}

// Finite doubles only: NaN and infinities have no JSON form.
std::string FiniteNumberText(double aValue) {
  // The exception text holds FloatToStr's own spelling of the value, so the caller sees what was
  // refused.
  if (!std::isfinite(aValue)) throw EConvertError("'" + FloatToStr(aValue) + "' is not a finite number");
  return FloatToStr(aValue);
}

}  // namespace

bool vrxSignalRCoreIsJSONValue(std::string_view aText, TvrxJSONtype* aKind) {
  // The strict object reader checks the value as the one member of a wrapper object.
  std::string wrapped;
  // Six bytes: five for the {"v": prefix and one for the closing brace.
  wrapped.reserve(aText.size() + 6);
  wrapped.append("{\"v\":").append(aText).append("}");
  std::vector<TvrxJWTMember> members;
  // Requiring exactly one member rejects texts with trailing content. For example, 1,"w":2 wraps
  // to {"v":1,"w":2}, which reads as two members.
  if (!vrxJWTReadObject(wrapped, members) || members.size() != 1) return false;
  if (aKind) *aKind = members[0].Kind;
  return true;
}

std::string vrxSignalRCoreValueJSON(std::string_view aText, TvrxJSONtype aType) {
  std::string out;
  TvrxJSONtype kind = vrxJSONUndefined;
  switch (aType) {
    case vrxJSONString:
      AppendCoreQuoted(out, aText);
      return out;
    case vrxJSONUndefined: {
      // Only a text that is an object or an array by the letter of JSON goes in raw; a
      // text that merely starts with a bracket stays a string.
      const bool structured = !aText.empty() && (aText.front() == '{' || aText.front() == '[');
      // Checking the first character spares a strict read for every plain text such as hello.
      if (structured && vrxSignalRCoreIsJSONValue(aText, &kind)) return std::string(aText);
      AppendCoreQuoted(out, aText);
      return out;
    }
    case vrxJSONNull:
      return "null";
    case vrxJSONBoolean:
      // Only the exact lowercase literals pass; "True" or "1" fall through to the throw.
      if (aText == "true" || aText == "false") return std::string(aText);
      break;
    case vrxJSONNumber:
      if (vrxSignalRCoreIsJSONValue(aText, &kind) && kind == vrxJSONNumber) {
        // A number too large for a double would reach the hub as an infinity.
        if (!std::isfinite(std::strtod(std::string(aText).c_str(), nullptr))) break;
        return std::string(aText);
      }
      break;
    case vrxJSONObject:
    case vrxJSONList:
      if (vrxSignalRCoreIsJSONValue(aText, &kind) && kind == aType) return std::string(aText);
      break;
  }
  // Every break reaches this throw, so a mismatch never returns partial text.
  throw EConvertError("'" + std::string(aText) + "' is not a valid JSON value of its kind");
}

std::string GetArgumentsJSON(const std::vector<Variant>& aArguments) {
  // An empty list yields "", which vrxSignalRCoreInvocationText writes as "[]".
  if (aArguments.empty()) return std::string();
  std::string out = "[";
  for (size_t i = 0; i < aArguments.size(); ++i) {
    if (i) out += ',';
    const Variant& v = aArguments[i];
    switch (v.GetKind()) {
      case Variant::Kind::Int32:
      case Variant::Kind::Int64:
      case Variant::Kind::Boolean:
        out += v.AsString();
        break;
      case Variant::Kind::Double:
        out += FiniteNumberText(v.AsDouble());
        break;
      case Variant::Kind::Text:
      // An Empty variant is quoted like text, not written as null.
      case Variant::Kind::Empty:
        AppendCoreQuoted(out, v.AsString());
        break;
    }
  }
  out += ']';
  return out;
}

// ---- Writers ----

void vrxSignalRCoreRequireId(std::string_view aInvocationId) {
  // A hub closes the connection over a record that needs an id and has an empty one.
  if (aInvocationId.empty()) throw EArgumentException("The invocation id must not be empty.");
}

std::string vrxSignalRCoreHandshakeText(TwsSignalRCoreProtocols /*aProtocol*/,
                                        TwsSignalRCoreProtocolVersion /*aVersion*/) {
  // The only protocol and version there are: "json", 1.
  return "{\"protocol\":\"json\",\"version\":1}";
}

std::string vrxSignalRCoreInvocationText(std::string_view aTarget, std::string_view aArguments,
                                         std::string_view aInvocationId, bool aStream) {
  // Only a stream invocation must carry an id. A plain invocation may omit it and then gets no
  // "invocationId" member.
  if (aStream) vrxSignalRCoreRequireId(aInvocationId);
  // A hub refuses an invocation without "arguments", so an empty list is written too.
  TvrxJSONtype kind = vrxJSONUndefined;
  // An empty argument text skips this check.
  if (!aArguments.empty() && (!vrxSignalRCoreIsJSONValue(aArguments, &kind) || kind != vrxJSONList))
    throw EArgumentException("The invocation arguments must be a JSON array.");
  std::string out = aStream ? "{\"type\":4,\"target\":" : "{\"type\":1,\"target\":";
  AppendCoreQuoted(out, aTarget);
  out += ",\"arguments\":";
  out += aArguments.empty() ? std::string_view("[]") : aArguments;
  if (!aInvocationId.empty()) {
    out += ",\"invocationId\":";
    AppendCoreQuoted(out, aInvocationId);
  }
  out += '}';
  return out;
}

std::string vrxSignalRCoreStreamItemText(std::string_view aInvocationId, std::string_view aItemJSON) {
  vrxSignalRCoreRequireId(aInvocationId);
  std::string out = "{\"type\":2,\"invocationId\":";
  AppendCoreQuoted(out, aInvocationId);
  // The item is appended unchecked, so the caller must pass text already made valid JSON.
  out.append(",\"item\":").append(aItemJSON).append("}");
  return out;
}

std::string vrxSignalRCoreCompletionResultText(std::string_view aInvocationId, std::string_view aResultJSON) {
  vrxSignalRCoreRequireId(aInvocationId);
  std::string out = "{\"type\":3,\"invocationId\":";
  AppendCoreQuoted(out, aInvocationId);
  out.append(",\"result\":").append(aResultJSON).append("}");
  return out;
}

std::string vrxSignalRCoreCompletionErrorText(std::string_view aInvocationId, std::string_view aError) {
  vrxSignalRCoreRequireId(aInvocationId);
  std::string out = "{\"type\":3,\"invocationId\":";
  AppendCoreQuoted(out, aInvocationId);
  out += ",\"error\":";
  // Unlike a result, which goes in as raw JSON, the error is plain text and is quoted.
  AppendCoreQuoted(out, aError);
  out += '}';
  return out;
}

std::string vrxSignalRCoreCancelInvocationText(std::string_view aInvocationId) {
  vrxSignalRCoreRequireId(aInvocationId);
  std::string out = "{\"type\":5,\"invocationId\":";
  AppendCoreQuoted(out, aInvocationId);
  out += '}';
  return out;
}

std::string vrxSignalRCorePingText() { return "{\"type\":6}"; }

std::string vrxSignalRCoreCloseText(std::string_view aError) {
  // An empty error gives a bare close record with no "error" member.
  if (aError.empty()) return "{\"type\":7}";
  std::string out = "{\"type\":7,\"error\":";
  AppendCoreQuoted(out, aError);
  out += '}';
  return out;
}

// ---- Reading ----

bool TvrxSignalRCoreRecordReader::Next(std::string& aRecord) {
  for (;;) {
    // Searching from FStart skips the records already returned.
    const size_t end = FBuffer.find(vrxSignalRCoreRecordSeparator, FStart);
    if (end == std::string::npos) {
      // Keep only the unfinished piece, so a long run of records costs no copies.
      FBuffer.erase(0, FStart);
      FStart = 0;
      return false;
    }
    const size_t start = FStart;
    FStart = end + 1;
    // Two separators in a row give end == start, so the loop moves on rather than returning an
    // empty record.
    if (end > start) {
      aRecord.assign(FBuffer, start, end - start);
      return true;
    }
  }
}

bool vrxSignalRCoreRecordComplete(std::string_view aRecord) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t i = 0;
  while (i < aRecord.size() && blank(aRecord[i])) ++i;
  // Skipping leading blanks, anything other than "{" first, or blanks alone, is not a record.
  if (i == aRecord.size() || aRecord[i] != '{') return false;
  std::string closers;  // what closes each open container, innermost last
  for (; i < aRecord.size(); ++i) {
    const char c = aRecord[i];
    if (c == '"') {
      // A backslash skips the following character, so an escaped quote does not close the string.
      for (++i; i < aRecord.size() && aRecord[i] != '"'; ++i)
        if (aRecord[i] == '\\') ++i;
      // A string still open at the end means the record was cut short.
      if (i >= aRecord.size()) return false;
    } else if (c == '{') {
      closers.push_back('}');
    } else if (c == '[') {
      closers.push_back(']');
    } else if (c == '}' || c == ']') {
      // A closer that does not match the innermost opener, such as ] for {, fails the record.
      if (closers.empty() || closers.back() != c) return false;
      closers.pop_back();
      // Stops at the brace that closes the outer object; only blanks may follow it.
      if (closers.empty()) break;
    }
  }
  // For example, {"a":1} followed by spaces returns true, while {}x fails in the loop below.
  if (!closers.empty() || i >= aRecord.size()) return false;
  for (++i; i < aRecord.size(); ++i)
    if (!blank(aRecord[i])) return false;
  return true;
}

std::string vrxSignalRCoreMessageValue(TvrxJSON& aDoc, std::string_view aName, TvrxJSONtype* aType) {
  IvrxObjectJSON node = aDoc.GetNode(aName);
  // A missing member gives vrxJSONUndefined and "".
  if (aType) *aType = node ? node->GetJSONType() : vrxJSONUndefined;
  return node ? node->GetValue().AsString() : std::string();
}

bool vrxSignalRCoreMessageType(TvrxJSON& aDoc, TwsSignalRCoreMessages& aType, std::string& aTypeText) {
  aType = srcmUndefined;
  IvrxObjectJSON node = aDoc.GetNode("type");
  if (!node) return true;
  aTypeText = node->GetValue().AsString();
  int32_t value = 0;
  // aTypeText is already set, so the caller can quote the rejected value.
  if (!TryStrToInt(aTypeText, value)) return false;
  // Whole numbers outside 1 to 7, such as 0 or 9, leave srcmUndefined but still return true.
  if (value >= srcmInvocation && value <= srcmClose) aType = TwsSignalRCoreMessages(value);
  return true;
}

}  // namespace vrx
