// The Pusher channels protocol (version 7) apart from any socket: the texts a client
// writes, the reading of what the service sends, the channel signatures and the
// signed query of the service's REST interface. Pure functions, safe on any thread.
//
// Writing: every value goes into its message JSON-escaped (vrxJSONEscape), so a
// channel name, event name, data or auth text can never end its string early or add
// members of its own. "data" of a client event and of a REST trigger, and
// "channel_data" of a presence subscription, travel as JSON strings, as the service
// expects them.
//
// Reading: "data" is a JSON string holding JSON text for most messages of the
// service, and an object for a few (errors, pings). Either way a message's Data is the
// payload itself: a string's contents decoded once, anything else its JSON text.
#pragma once

#include "core/base/vrxJSON.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vrx {

// The kind of a channel, which decides its name prefix and how it is joined.
enum TvrxWSPusherChannels : uint8_t {
  pscPublicChannel,
  pscPrivateChannel,
  pscPresenceChannel,
  pscCacheChannel,
  pscPrivateCacheChannel,
  pscPresenceCacheChannel
};

// The prefix of a kind ("private-", ...; none for a public channel); false for a
// value outside the enumeration.
bool vrxPusherChannelPrefix(TvrxWSPusherChannels aKind, std::string& aPrefix);
// True for the kinds whose subscriptions are signed and whose client events go over
// the socket: private and presence channels, with and without cache.
bool vrxPusherIsAuthorizedKind(TvrxWSPusherChannels aKind);
bool vrxPusherIsPresenceKind(TvrxWSPusherChannels aKind);
// A channel name the service accepts: 1 to 200 characters of A-Z a-z 0-9 _ - = @ , . ;
bool vrxPusherIsChannelName(std::string_view aName);

// ---- Signatures ----
// The "auth" value of a private or presence subscription: aKey + ":" + lower-case hex
// HMAC-SHA256, keyed with aSecret, of aSocketId + ":" + aChannel, followed by ":" +
// aChannelData when that is not empty.
std::string vrxPusherChannelAuth(std::string_view aKey, std::string_view aSecret, std::string_view aSocketId,
                                 std::string_view aChannel, std::string_view aChannelData);

// The query of a signed REST request: auth_key, auth_timestamp (Unix seconds),
// auth_version 1.0 and, for a non-empty body, body_md5 (lower-case hex MD5 of the
// body's bytes), sorted by name, then "&auth_signature=" and the lower-case hex
// HMAC-SHA256, keyed with aSecret, of aMethod + "\n" + aPath + "\n" + that query.
std::string vrxPusherSignedQuery(std::string_view aMethod, std::string_view aPath, std::string_view aBody,
                                 std::string_view aKey, std::string_view aSecret, int64_t aTimestampSec);

// ---- Writing ----
std::string vrxPusherPingText(std::string_view aData);
std::string vrxPusherPongText(std::string_view aData);
// {"event":"pusher:subscribe","data":{"channel":...}}, with "auth" when aAuth is
// given and "channel_data" (always, possibly empty) for a presence channel.
std::string vrxPusherSubscribeText(std::string_view aChannel, const std::string* aAuth,
                                   const std::string* aChannelData);
std::string vrxPusherUnSubscribeText(std::string_view aChannel);
// A client event: the event name gets the "client-" prefix the service requires.
std::string vrxPusherClientEventText(std::string_view aEvent, std::string_view aChannel, std::string_view aData);
// The body of a REST trigger of one event on one channel.
std::string vrxPusherTriggerBody(std::string_view aEvent, std::string_view aChannel, std::string_view aData);

// ---- Reading ----
enum TvrxPusherMessageKind : uint8_t {
  pmkOther,                  // no "event" member: not a protocol message
  pmkConnectionEstablished,  // "pusher:connection_established"
  pmkError,                  // "pusher:error"
  pmkSubscriptionSucceeded,  // "pusher_internal:subscription_succeeded"
  pmkPing,                   // "pusher:ping"
  pmkPong,                   // "pusher:pong"
  pmkEvent                   // any other event name
};

struct TvrxPusherMessage {
  TvrxPusherMessageKind Kind = pmkOther;
  std::string Event;    // the event name, decoded
  std::string Channel;  // "channel", decoded; empty when missing
  std::string Data;     // "data" as its payload (see the header); empty when missing
  bool HasData = false;
  // Connection established: from the data's "socket_id" and "activity_timeout"
  // (0 when missing or not a whole number).
  std::string SocketId;
  int32_t ActivityTimeout = 0;
  // Error: the data's "code" (0 when missing, null or not a whole number) and
  // "message".
  int32_t Code = 0;
  std::string ErrorMessage;
};

// Reads aText into aDocument (cleared first) and classifies it. Never raises: a text
// that is not JSON, or has no "event" member that is a string, is pmkOther.
TvrxPusherMessage vrxPusherReadMessage(TvrxJSON& aDocument, std::string_view aText);

}  // namespace vrx
