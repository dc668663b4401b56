#include "apis/streams/pusher/vrxWebSocket_API_Pusher_Messages.h"

#include "core/base/vrxBase_Encoding.h"
#include "core/base/vrxBase_Hash.h"
#include "platform/rtl/SysUtils.h"

#include <map>

namespace vrx {

namespace {

// The payload of a member: a string's contents decoded, any other value its JSON
// text (null: nothing).
std::string PayloadOf(const IvrxObjectJSON& aMember) {
  switch (aMember->GetJSONType()) {
    case vrxJSONString: return vrxJSONUnescape(aMember->GetValue().AsString());
    case vrxJSONNull: return std::string();
    default: return aMember->GetValue().AsString();
  }
}

// A whole number given as a number or as a string of digits; 0 otherwise.
int32_t WholeNumberOf(const IvrxObjectJSON& aMember) {
  if (!aMember) return 0;
  const TvrxJSONtype type = aMember->GetJSONType();
  if (type != vrxJSONNumber && type != vrxJSONString) return 0;
  int32_t value = 0;
  return TryStrToInt(PayloadOf(aMember), value) ? value : 0;
}

std::string PusherTextOf(TvrxJSON& aDocument, std::string_view aName) {
  IvrxObjectJSON member = aDocument.GetNode(aName);
  return member ? PayloadOf(member) : std::string();
}

struct TKindName {
  const char* Name;
  TvrxPusherMessageKind Kind;
};
constexpr TKindName kKinds[] = {
    {"pusher:connection_established", pmkConnectionEstablished},
    {"pusher:error", pmkError},
    {"pusher_internal:subscription_succeeded", pmkSubscriptionSucceeded},
    {"pusher:ping", pmkPing},
    {"pusher:pong", pmkPong},
};

}  // namespace

bool vrxPusherChannelPrefix(TvrxWSPusherChannels aKind, std::string& aPrefix) {
  switch (aKind) {
    case pscPublicChannel: aPrefix = ""; return true;
    case pscPrivateChannel: aPrefix = "private-"; return true;
    case pscPresenceChannel: aPrefix = "presence-"; return true;
    case pscCacheChannel: aPrefix = "cache-"; return true;
    case pscPrivateCacheChannel: aPrefix = "private-cache-"; return true;
    case pscPresenceCacheChannel: aPrefix = "presence-cache-"; return true;
  }
  return false;
}

bool vrxPusherIsAuthorizedKind(TvrxWSPusherChannels aKind) {
  return aKind == pscPrivateChannel || aKind == pscPresenceChannel || aKind == pscPrivateCacheChannel ||
         aKind == pscPresenceCacheChannel;
}

bool vrxPusherIsPresenceKind(TvrxWSPusherChannels aKind) {
  return aKind == pscPresenceChannel || aKind == pscPresenceCacheChannel;
}

bool vrxPusherIsChannelName(std::string_view aName) {
  if (aName.empty() || aName.size() > 200) return false;
  for (char c : aName) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '=' || c == '@' || c == ',' || c == '.' || c == ';';
    if (!ok) return false;
  }
  return true;
}

// ---- Signatures ----

std::string vrxPusherChannelAuth(std::string_view aKey, std::string_view aSecret, std::string_view aSocketId,
                                 std::string_view aChannel, std::string_view aChannelData) {
  std::string text = std::string(aSocketId) + ":" + std::string(aChannel);
  if (!aChannelData.empty()) text += ":" + std::string(aChannelData);
  return std::string(aKey) + ":" + vrxHMACSHA256Text(text, aSecret, false);
}

std::string vrxPusherSignedQuery(std::string_view aMethod, std::string_view aPath, std::string_view aBody,
                                 std::string_view aKey, std::string_view aSecret, int64_t aTimestampSec) {
  // The service signs its parameters sorted by name; a map keeps them so.
  std::map<std::string, std::string> params{
      {"auth_key", std::string(aKey)}, {"auth_timestamp", std::to_string(aTimestampSec)}, {"auth_version", "1.0"}};
  if (!aBody.empty())
    params["body_md5"] = vrxBytesToHex(vrxMD5(TBytes(aBody.begin(), aBody.end())), false);
  std::string query;
  for (const auto& [name, value] : params) query += (query.empty() ? "" : "&") + name + "=" + value;
  const std::string toSign = std::string(aMethod) + "\n" + std::string(aPath) + "\n" + query;
  return query + "&auth_signature=" + vrxHMACSHA256Text(toSign, aSecret, false);
}

// ---- Writing ----

std::string vrxPusherPingText(std::string_view aData) {
  return "{\"event\":\"pusher:ping\",\"data\":" + vrxJSONQuoted(aData) + "}";
}

std::string vrxPusherPongText(std::string_view aData) {
  return "{\"event\":\"pusher:pong\",\"data\":" + vrxJSONQuoted(aData) + "}";
}

std::string vrxPusherSubscribeText(std::string_view aChannel, const std::string* aAuth,
                                   const std::string* aChannelData) {
  std::string data = "{\"channel\":" + vrxJSONQuoted(aChannel);
  if (aAuth) data += ",\"auth\":" + vrxJSONQuoted(*aAuth);
  if (aChannelData) data += ",\"channel_data\":" + vrxJSONQuoted(*aChannelData);
  return "{\"event\":\"pusher:subscribe\",\"data\":" + data + "}}";
}

std::string vrxPusherUnSubscribeText(std::string_view aChannel) {
  return "{\"event\":\"pusher:unsubscribe\",\"data\":{\"channel\":" + vrxJSONQuoted(aChannel) + "}}";
}

std::string vrxPusherClientEventText(std::string_view aEvent, std::string_view aChannel, std::string_view aData) {
  return "{\"event\":" + vrxJSONQuoted("client-" + std::string(aEvent)) + ",\"channel\":" + vrxJSONQuoted(aChannel) +
         ",\"data\":" + vrxJSONQuoted(aData) + "}";
}

// Members in the order of the service's own server library, so that the same call
// gives the same bytes (and body_md5) as there.
std::string vrxPusherTriggerBody(std::string_view aEvent, std::string_view aChannel, std::string_view aData) {
  return "{\"name\":" + vrxJSONQuoted(aEvent) + ",\"data\":" + vrxJSONQuoted(aData) + ",\"channels\":[" +
         vrxJSONQuoted(aChannel) + "]}";
}

// ---- Reading ----

TvrxPusherMessage vrxPusherReadMessage(TvrxJSON& aDocument, std::string_view aText) {
  TvrxPusherMessage message;
  aDocument.Clear();
  aDocument.Read(aText);
  if (aDocument.LastRead() != jrWhole) return message;
  IvrxObjectJSON event = aDocument.GetNode("event");
  if (!event || event->GetJSONType() != vrxJSONString) return message;
  message.Event = PayloadOf(event);
  message.Kind = pmkEvent;
  for (const TKindName& k : kKinds)
    if (message.Event == k.Name) message.Kind = k.Kind;
  message.Channel = PusherTextOf(aDocument, "channel");
  if (IvrxObjectJSON data = aDocument.GetNode("data")) {
    message.HasData = true;
    message.Data = PayloadOf(data);
  }
  if (message.Kind == pmkConnectionEstablished && message.HasData) {
    // The data, a string holding JSON text, as a document of its own.
    TvrxJSON data;
    data.Read(message.Data);
    if (IsFaultyJSONRead(data.LastRead())) data.Clear();
    message.SocketId = PusherTextOf(data, "socket_id");
    message.ActivityTimeout = WholeNumberOf(data.GetNode("activity_timeout"));
  } else if (message.Kind == pmkError && message.HasData) {
    TvrxJSON data;
    data.Read(message.Data);
    if (IsFaultyJSONRead(data.LastRead())) data.Clear();
    message.Code = WholeNumberOf(data.GetNode("code"));
    message.ErrorMessage = PusherTextOf(data, "message");
  }
  return message;
}

}  // namespace vrx
