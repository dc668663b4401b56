#include "apis/streams/discord/vrxWebSocket_API_Discord_Messages.h"

#include "apis/streams/common/vrxWebSocket_API_Common.h"
#include "core/base/vrxBase_Encoding.h"

#include <charconv>
#include <limits>

namespace vrx {

namespace {

// An integer number member: its literal, whole, in the int64 range. A fraction, an
// exponent or a string holding digits is none.
bool ReadInteger(const TvrxJSON& aDoc, std::string_view aName, int64_t& aValue) {
  std::string_view text;
  TvrxJSONtype type;
  if (!aDoc.FindText(aName, text, &type) || type != vrxJSONNumber) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), aValue);
  return error == std::errc() && end == text.data() + text.size();
}

// A string member's content (escapes kept); aValue stays as it was for anything else.
bool ReadString(const TvrxJSON& aDoc, std::string_view aName, std::string_view& aValue) {
  std::string_view text;
  TvrxJSONtype type;
  if (!aDoc.FindText(aName, text, &type) || type != vrxJSONString) return false;
  aValue = text;
  return true;
}

}  // namespace

bool vrxDiscordReadMessage(const TvrxJSON& aDoc, TvrxDiscordMessage& aMessage) {
  aMessage = TvrxDiscordMessage();
  int64_t op;
  if (!ReadInteger(aDoc, "op", op) || op < std::numeric_limits<int32_t>::min() ||
      op > std::numeric_limits<int32_t>::max())
    return false;
  aMessage.OpCode = int32_t(op);
  aDoc.FindText("op", aMessage.OpText);
  aMessage.HasSeq = ReadInteger(aDoc, "s", aMessage.Seq);
  ReadString(aDoc, "t", aMessage.EventName);
  if (const TvrxJSON* data = aDoc.FindChild("d")) {
    ReadString(*data, "session_id", aMessage.SessionId);
    ReadString(*data, "resume_gateway_url", aMessage.ResumeURL);
    if (!ReadInteger(*data, "heartbeat_interval", aMessage.HeartBeatIntervalMs)) aMessage.HeartBeatIntervalMs = 0;
  } else {
    std::string_view value;
    TvrxJSONtype type;
    aMessage.Resumable = aDoc.FindText("d", value, &type) && type == vrxJSONBoolean && value == "true";
  }
  return true;
}

TvrxWSDiscordEvents vrxDiscordEventOf(int32_t aOpCode) {
  return aOpCode >= disDispatch && aOpCode <= disHeartBeatACK ? TvrxWSDiscordEvents(aOpCode) : disDispatch;
}

std::string vrxDiscordBrowserText(std::string_view aBotName, std::string_view aBotURL, int32_t aVersion) {
  std::string text(aBotName);
  text.append(" (").append(aBotURL).append(",").append(std::to_string(aVersion)).append(")");
  return text;
}

std::string vrxDiscordHeartBeatText(bool aHasSeq, int64_t aSeq) {
  return std::string("{\"op\": 1,\"d\": ") + (aHasSeq ? std::to_string(aSeq) : std::string("null")) + "}";
}

std::string vrxDiscordIdentifyText(std::string_view aToken, std::string_view aBrowser, int32_t aIntents) {
  return "{\"op\": 2,\"d\": {\"token\": \"" + vrxJSONEscape(aToken) +
         "\", \"properties\": {\"$os\": \"windows\", \"$browser\": \"" + vrxJSONEscape(aBrowser) +
         "\", \"$device\": \"vrxWebSockets 2023.2.0\"}, \"intents\": " + std::to_string(aIntents) + "}}";
}

std::string vrxDiscordResumeText(std::string_view aToken, std::string_view aSessionId, int64_t aSeq) {
  return "{\"op\": 6, \"d\": {\"token\": \"" + vrxJSONEscape(aToken) + "\", \"session_id\":\"" +
         vrxJSONEscape(aSessionId) + "\", \"seq\": " + std::to_string(aSeq) + "}}";
}

std::string vrxDiscordGatewayURL(std::string_view aURL, int32_t aVersion) {
  std::string url(aURL);
  const size_t fragment = url.find('#');
  if (fragment != std::string::npos) url.resize(fragment);
  const size_t scheme = url.find("://");
  const size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
  size_t query = url.find('?', hostStart);
  // "wss://host?v=..." has no path; the request line needs one.
  if (url.find('/', hostStart) == std::string::npos || url.find('/', hostStart) > query) {
    url.insert(query == std::string::npos ? url.size() : query, "/");
    query = url.find('?', hostStart);
  }
  url += query == std::string::npos ? "?" : (url.back() == '?' || url.back() == '&' ? "" : "&");
  return url + "v=" + std::to_string(aVersion) + "&encoding=json";
}

bool vrxDiscordIsGatewayURL(std::string_view aURL) { return vrxAPIIsSecureStreamURL(aURL); }

bool vrxDiscordIsFatalCloseCode(int32_t aCode) { return aCode == 4004 || (aCode >= 4010 && aCode <= 4014); }

const char* vrxDiscordCloseCodeText(int32_t aCode) {
  switch (aCode) {
    case 4000: return "Unknown error";
    case 4001: return "Unknown opcode";
    case 4002: return "Decode error";
    case 4003: return "Not authenticated";
    case 4004: return "Authentication failed";
    case 4005: return "Already authenticated";
    case 4007: return "Invalid seq";
    case 4008: return "Rate limited";
    case 4009: return "Session timed out";
    case 4010: return "Invalid shard";
    case 4011: return "Sharding required";
    case 4012: return "Invalid API version";
    case 4013: return "Invalid intent(s)";
    case 4014: return "Disallowed intent(s)";
    default: return "";
  }
}

}  // namespace vrx
