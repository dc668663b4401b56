#include "apis/streams/socketio/vrxWebSocket_API_SocketIO_Protocol.h"

#include "core/base/vrxBase_Encoding.h"
#include "platform/net/URI.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vrx {

// ---- Options ----

void TvrxWSSocketIO_Options::Assign(const TPersistent& aSource) {
  auto* s = dynamic_cast<const TvrxWSSocketIO_Options*>(&aSource);
  if (!s) return TPersistent::Assign(aSource);
  HandShakeTimestamp = s->HandShakeTimestamp;
  API = s->API;
  HandShakeCustomURL = s->HandShakeCustomURL;
  FNamespace = s->FNamespace;
  FParameters = s->FParameters;
  Polling = s->Polling;
  UserAgent = s->UserAgent;
  ConnectTimeoutMs = s->ConnectTimeoutMs;
}

void TvrxWSSocketIO_Options::SetNamespace(std::string_view aValue) {
  FNamespace = !aValue.empty() && aValue.front() != '/' ? "/" + std::string(aValue) : std::string(aValue);
}

void TvrxWSSocketIO_Options::SetParameters(std::string_view aValue) {
  FParameters = vrxSocketIONormalizeParameters(aValue);
}

std::string vrxSocketIONormalizeParameters(std::string_view aText) {
  if (aText.empty()) return std::string();
  if (aText.front() == '/') aText.remove_prefix(1);
  if (!aText.empty() && aText.front() == '?') aText.remove_prefix(1);
  std::string out = !aText.empty() && aText.front() == '&' ? std::string(aText) : "&" + std::string(aText);
  if (out.back() == '/') out.pop_back();
  return out;
}

// ---- Generations ----

int vrxSocketIORevision(TwsSocketIOAPI aAPI) {
  switch (aAPI) {
    case ioAPI0: return 0;
    case ioAPI1:
    case ioAPI2: return 3;
    case ioAPI3:
    case ioAPI4: return 4;
  }
  return 4;
}

// Socket.IO 1 and 2 speak Engine.IO revision 3: a server that checks the revision
// refuses "EIO=2", and none of them reads it as anything but 3.
std::string vrxSocketIOVersionSuffix(TwsSocketIOAPI aAPI) {
  switch (vrxSocketIORevision(aAPI)) {
    case 0: return "/1";
    case 3: return "/?EIO=3";
    default: return "/?EIO=4";
  }
}

int64_t vrxSocketIOTimeStamp(TDateTime aNow) {
  // Round goes to the nearest whole day, ties to even, as the run-time library's
  // Round does (the default rounding mode).
  return int64_t(std::nearbyint(aNow - 25569.0)) * 86400;
}

// ---- URLs ----

namespace {

std::string Origin(const TvrxSocketIOEndpoint& aEndpoint, const char* aPlain, const char* aSecure) {
  std::string out = aEndpoint.TLS ? aSecure : aPlain;
  // An IPv6 address needs its brackets, or its colons would read as the port's.
  if (aEndpoint.Host.find(':') != std::string::npos && aEndpoint.Host.front() != '[')
    out.append("[").append(aEndpoint.Host).append("]");
  else
    out.append(aEndpoint.Host);
  return out.append(":").append(IntToStr(aEndpoint.Port));
}

}  // namespace

std::string vrxSocketIOHandShakeURL(const TvrxWSSocketIO_Options& aOptions, const TvrxSocketIOEndpoint& aEndpoint,
                                    int64_t aTimeStamp) {
  if (!aOptions.HandShakeCustomURL.empty()) return aOptions.HandShakeCustomURL;
  std::string out = Origin(aEndpoint, "http://", "https://");
  if (aOptions.API == ioAPI0) {
    out.append("/socket.io").append(aOptions.Path).append(vrxSocketIOVersionSuffix(ioAPI0));
    if (aOptions.HandShakeTimestamp) out.append("/?t=").append(IntToStr(aTimeStamp));
    return out;
  }
  return out.append(aOptions.Path)
      .append("/socket.io")
      .append(vrxSocketIOVersionSuffix(aOptions.API))
      .append("&transport=polling&b64=true&t=")
      .append(IntToStr(aTimeStamp))
      .append("-0");
}

std::string vrxSocketIOWebSocketURL(const TvrxWSSocketIO_Options& aOptions, const TvrxSocketIOEndpoint& aEndpoint,
                                    std::string_view aSessionId) {
  // The session id is percent-encoded on its own: the option's encoding keeps "&" and
  // "=" in their roles, which a session id must not have.
  const std::string sid = vrxURLEncode(aSessionId);
  const bool encode = aOptions.EncodeParameters;
  auto path = [encode](const std::string& aText) { return encode ? TIdURI::PathEncode(aText) : aText; };
  auto query = [encode](const std::string& aText) { return encode ? TIdURI::ParamsEncode(aText) : aText; };
  std::string out = Origin(aEndpoint, "ws://", "wss://");
  if (aOptions.API == ioAPI0) {
    // The handshake's resource, the Path included, serves the transport too.
    out.append(path("/socket.io" + aOptions.Path + vrxSocketIOVersionSuffix(ioAPI0) + "/websocket/")).append(sid);
  } else {
    out.append(path(aOptions.Path + "/socket.io/"));
    out.append(query("?EIO=" + IntToStr(vrxSocketIORevision(aOptions.API)) + "&transport=websocket"));
    if (aOptions.Polling) out.append("&sid=").append(sid);
    if (aOptions.Base64) out.append("&b64=true");
  }
  if (!aOptions.Parameters().empty()) out.append(query(aOptions.Parameters()));
  return out;
}

// ---- Polling bodies ----

namespace {

// Moves past aUnits UTF-16 units of UTF-8 text from aPos; false when the text ends
// first or the last character would be cut in half.
bool SkipUTF16Units(std::string_view aText, size_t& aPos, uint64_t aUnits) {
  while (aUnits > 0) {
    if (aPos >= aText.size()) return false;
    const auto lead = uint8_t(aText[aPos]);
    size_t bytes = 1;
    uint64_t units = 1;
    if (lead >= 0xF0 && lead <= 0xF4) {
      bytes = 4;
      units = 2;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      bytes = 3;
    } else if (lead >= 0xC2 && lead < 0xE0) {
      bytes = 2;
    }
    if (units > aUnits || aPos + bytes > aText.size()) return false;
    aPos += bytes;
    aUnits -= units;
  }
  return true;
}

bool SplitRecords(std::string_view aBody, std::vector<std::string_view>& aPackets, std::string& aError) {
  size_t pos = 0;
  while (pos < aBody.size()) {
    const size_t start = pos;
    uint64_t length = 0;
    while (pos < aBody.size() && aBody[pos] >= '0' && aBody[pos] <= '9') {
      // A length beyond the body cannot be met; stop counting before it overflows.
      if (length > aBody.size()) break;
      length = length * 10 + uint64_t(aBody[pos++] - '0');
    }
    if (pos == start || pos >= aBody.size() || aBody[pos] != ':') {
      aError = "no record length at offset " + IntToStr(int64_t(start));
      return false;
    }
    const size_t packet = ++pos;
    if (!SkipUTF16Units(aBody, pos, length)) {
      aError = "a record at offset " + IntToStr(int64_t(start)) + " is longer than the body";
      return false;
    }
    if (pos > packet) aPackets.push_back(aBody.substr(packet, pos - packet));
  }
  return true;
}

}  // namespace

bool vrxSocketIOSplitPayload(int aRevision, std::string_view aBody, std::vector<std::string_view>& aPackets,
                             std::string& aError) {
  if (aRevision == 3) return SplitRecords(aBody, aPackets, aError);
  for (size_t pos = 0; pos < aBody.size();) {
    const size_t end = std::min(aBody.find('\x1e', pos), aBody.size());
    aPackets.push_back(aBody.substr(pos, end - pos));
    pos = end + 1;
  }
  return true;
}

// ---- Open packet and the oldest handshake ----

namespace {

// A member read as an integer: a number, or a string holding one; anything else 0.
int64_t IntegerMember(const TvrxJSON& aDoc, std::string_view aName, bool& aPresent) {
  std::string_view text;
  TvrxJSONtype type = vrxJSONUndefined;
  aPresent = aDoc.FindText(aName, text, &type) || aDoc.FindChild(aName);
  int64_t value = 0;
  if (aPresent && (type == vrxJSONNumber || type == vrxJSONString) && TryStrToInt64(text, value)) return value;
  return 0;
}

// A time of the oldest handshake (seconds) in milliseconds; 0 for none or no number.
// Clamped before it is multiplied: a server's 9000000000000000000 would overflow, and
// the heart-beat counts whole seconds in 32 bits anyway.
int64_t HandShakeSecondsToMs(std::string_view aText) {
  int64_t seconds = 0;
  if (!TryStrToInt64(aText, seconds) || seconds <= 0) return 0;
  return std::min<int64_t>(seconds, std::numeric_limits<int32_t>::max()) * 1000;
}

}  // namespace

void vrxSocketIOReadOpen(std::string_view aPacket, TvrxJSON& aDoc, TvrxSocketIOSession& aSession) {
  const size_t brace = aPacket.find('{');
  aDoc.Clear();
  aDoc.Read(brace == std::string_view::npos ? aPacket : aPacket.substr(brace));
  // Nothing of an answer cut short, or that is not valid JSON, is taken.
  if (IsFaultyJSONRead(aDoc.LastRead())) aDoc.Clear();
  std::string_view sid;
  if (aDoc.FindText("sid", sid)) aSession.SessionId.assign(sid);
  bool present = false;
  const int64_t interval = IntegerMember(aDoc, "pingInterval", present);
  if (present) aSession.PingIntervalMs = interval;
  const int64_t timeout = IntegerMember(aDoc, "pingTimeout", present);
  if (present) aSession.PingTimeoutMs = timeout;
}

bool vrxSocketIOReadHandShake0(std::string_view aReply, TvrxSocketIOSession& aSession) {
  std::vector<std::string_view> parts;
  for (size_t pos = 0;;) {
    const size_t colon = aReply.find(':', pos);
    parts.push_back(aReply.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos));
    if (colon == std::string_view::npos) break;
    pos = colon + 1;
  }
  if (parts.size() <= 3 || !vrxContainsText(parts[3], "websocket")) return false;
  aSession.SessionId.assign(parts[0]);
  // Seconds here; an empty value means the server expects no heartbeats.
  aSession.PingIntervalMs = HandShakeSecondsToMs(parts[1]);
  aSession.PingTimeoutMs = HandShakeSecondsToMs(parts[2]);
  return true;
}

bool vrxSocketIOHasControlChars(std::string_view aText) {
  for (char c : aText)
    if (uint8_t(c) < 0x20 || uint8_t(c) == 0x7F) return true;
  return false;
}

// ---- Received texts ----

TvrxSocketIOPacket vrxSocketIOClassify(TwsSocketIOAPI aAPI, std::string_view aText) {
  TvrxSocketIOPacket packet;
  if (aAPI == ioAPI0) {
    // "1::" with no endpoint: the server confirms the socket itself.
    if (aText == "1::" || aText.substr(0, 4) == "1::?") packet.Kind = siopConnectMain0;
    return packet;
  }
  if (aText.empty()) return packet;
  if (aText.front() == '0') {
    packet.Kind = siopOpen;
  } else if (aText == "2") {
    packet.Kind = siopPing;
  } else if (aText == "3" || aText == "3probe") {
    packet.Kind = siopPong;
  } else if (aText.substr(0, 2) == "40") {
    packet.Kind = siopConnect;
    std::string_view rest = aText.substr(2);
    if (!rest.empty() && rest.front() == '/') {
      // "40/chat", "40/chat,{...}" or "40/chat?x=1,": the name runs to the comma.
      packet.Namespace = rest.substr(0, std::min(rest.find(','), rest.find('?')));
    } else {
      packet.Namespace = "/";
    }
  }
  return packet;
}

bool vrxSocketIOSameNamespace(std::string_view aPacketNamespace, std::string_view aNamespace) {
  return aPacketNamespace == (aNamespace.empty() ? std::string_view("/") : aNamespace);
}

}  // namespace vrx
