/*
 * Builds and reads the texts of a classic SignalR hub connection with no I/O: request URLs and
 * queries, hub connection data, negotiation answers, cookie jars, incoming frames and invocation
 * texts. The connect, reconnect and start queries share ConnectionParameters, so all three carry
 * the same protocol, user query, token and connection data and differ only in what comes before
 * and after. The negotiation and invocation readers go through the strict JSON object reader, and
 * frames through a TvrxJSON document the caller owns. MemberText and NodeText turn members into
 * plain text.
 */
#include "apis/streams/signalr/vrxWebSocket_API_SignalR_Protocol.h"

#include "auth/jwt/vrxHTTP_JWT_StrictJSON.h"
#include "core/base/vrxBase_Helpers.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace vrx {

namespace {

// A message that has passed this long without its hub is gone for good.
constexpr double kMaxSeconds = 86400;

// A string member gives its decoded text and any other kind its raw JSON as written, so a number
// keeps its form, such as "20.0".
std::string MemberText(const TvrxJWTMember& aMember) {
  return aMember.Kind == vrxJSONString ? aMember.Text : aMember.Raw;
}

// An HTTP token character is printable ASCII other than space, DEL and the separators. Cookie
// names are checked against it.
bool IsTokenChar(char c) {
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  return uint8_t(c) > 0x20 && uint8_t(c) < 0x7F && kSeparators.find(c) == std::string_view::npos;
}

bool HasControlChars(std::string_view aText) {
  return std::any_of(aText.begin(), aText.end(), [](char c) { return uint8_t(c) < 0x20 || uint8_t(c) == 0x7F; });
}

// "&clientProtocol=..&connectionToken=..&connectionData=..": what every request after
// the negotiation names.
std::string ConnectionParameters(const TvrxSignalRSession& aSession) {
  // The user query rides inside the negotiate query, so it follows clientProtocol and is left out
  // when empty. The token is encoded here, while the connection data arrives already encoded.
  return "&" + vrxSignalRNegotiateQuery(aSession.ProtocolVersion, aSession.Query) +
         "&connectionToken=" + vrxURLEncode(aSession.ConnectionToken) + "&connectionData=" + aSession.ConnectionData;
}

// aPresent tells an absent member apart from one whose text is empty, as with "C":"".
std::string NodeText(TvrxJSON& aDoc, std::string_view aName, bool* aPresent = nullptr) {
  IvrxObjectJSON node = aDoc.GetNode(aName);
  if (aPresent) *aPresent = node != nullptr;
  return node ? node->GetValue().AsString() : std::string();
}

}  // namespace

const char* vrxSignalRProtocolText(TwsSignalRProtocolVersions aVersion) {
  static constexpr std::array<const char*, 5> kTexts = {"1.2", "1.3", "1.4", "1.5", "2.1"};
  // An enum value outside the table falls back to "1.2".
  return aVersion < kTexts.size() ? kTexts[aVersion] : kTexts[0];
}

bool vrxSignalRHasStart(std::string_view aVersion) {
  const size_t dot = aVersion.find('.');
  // There must be text on both sides of the first dot, so "1.", ".4" and "14" have no start. "1.5"
  // and "2.0" have it, and "1.3" does not.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == aVersion.size()) return false;
  int32_t major = 0, minor = 0;
  if (!TryStrToInt(std::string(aVersion.substr(0, dot)), major) ||
      !TryStrToInt(std::string(aVersion.substr(dot + 1)), minor) || major < 0 || minor < 0)
    return false;
  return major > 1 || (major == 1 && minor >= 4);
}

std::string vrxSignalRHubPath(std::string_view aParameters) {
  const size_t end = aParameters.find_first_of("?#");
  std::string path(aParameters.substr(0, end));
  // For example, "chat?x=1" becomes "/chat/", and an empty path becomes "/".
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  if (path.back() != '/') path.push_back('/');
  return path;
}

std::string vrxSignalRUserQuery(std::string_view aParameters) {
  const size_t mark = aParameters.find('?');
  if (mark == std::string_view::npos) return std::string();
  const std::string_view query = aParameters.substr(mark + 1);
  // For example, "/hub?a=1#f" gives "a=1", and "/hub" gives an empty query.
  return std::string(query.substr(0, query.find('#')));
}

std::string vrxSignalRConnectionData(const std::vector<std::string>& aHubs) {
  if (aHubs.empty()) return std::string();
  std::string json = "[";
  for (const std::string& hub : aHubs) {
    // The comma goes only before the second and later entries, since json is longer than "[" only
    // after the first. ["chat"] gives [{"name":"chat"}], percent-encoded.
    if (json.size() > 1) json += ',';
    json += "{\"name\":\"" + vrxJSONEscape(hub) + "\"}";
  }
  json += ']';
  return vrxURLEncode(json);
}

std::string vrxSignalRURL(std::string_view aScheme, std::string_view aHost, int32_t aPort, std::string_view aHubPath,
                          std::string_view aVerb, std::string_view aQuery) {
  std::string out(aScheme);
  out += "://";
  // A host with a colon that is not already bracketed is taken as IPv6, and the brackets keep its
  // colons apart from the port. "::1" and 443 give "[::1]:443".
  if (aHost.find(':') != std::string_view::npos && aHost.front() != '[')
    out.append("[").append(aHost).append("]");
  else
    out.append(aHost);
  out.append(":").append(IntToStr(aPort)).append(aHubPath).append("signalr/").append(aVerb);
  if (!aQuery.empty()) out.append("?").append(aQuery);
  return out;
}

std::string vrxSignalRNegotiateQuery(std::string_view aClientProtocol, std::string_view aQuery) {
  std::string query = "clientProtocol=" + vrxURLEncode(aClientProtocol);
  if (!aQuery.empty()) query.append("&").append(aQuery);
  return query;
}

std::string vrxSignalRConnectQuery(const TvrxSignalRSession& aSession) {
  return "transport=webSockets" + ConnectionParameters(aSession) + "&tid=100";
}

std::string vrxSignalRReconnectQuery(const TvrxSignalRSession& aSession) {
  std::string query = "transport=webSockets";
  // The groups token and message id are sent only once some frame has carried them.
  if (!aSession.GroupsToken.empty()) query += "&groupsToken=" + vrxURLEncode(aSession.GroupsToken);
  if (!aSession.MessageId.empty()) query += "&messageId=" + vrxURLEncode(aSession.MessageId);
  return query + ConnectionParameters(aSession) + "&tid=100";
}

std::string vrxSignalRStartQuery(const TvrxSignalRSession& aSession, std::string_view aStamp) {
  return "transport=webSockets" + ConnectionParameters(aSession) + "&_=" + vrxURLEncode(aStamp);
}

TvrxSignalRNegotiationAnswer vrxSignalRReadNegotiation(std::string_view aAnswer) {
  TvrxSignalRNegotiationAnswer out;
  std::vector<TvrxJWTMember> members;
  // A text that is not a JSON object returns IsJSON false and every field empty.
  if (!vrxJWTReadObject(aAnswer, members)) return out;
  out.IsJSON = true;
  const std::pair<const char*, std::string*> texts[] = {
      {"ConnectionId", &out.ConnectionId},
      {"ConnectionTimeout", &out.ConnectionTimeout},
      {"ConnectionToken", &out.ConnectionToken},
      {"DisconnectTimeout", &out.DisconnectTimeout},
      {"KeepAliveTimeout", &out.KeepAliveTimeout},
      {"LongPollDelay", &out.LongPollDelay},
      {"ProtocolVersion", &out.ProtocolVersion},
      {"TransportConnectTimeout", &out.TransportConnectTimeout},
      {"Url", &out.Url},
  };
  for (const auto& [name, text] : texts)
    if (const TvrxJWTMember* m = vrxJWTFindMember(members, name)) *text = MemberText(*m);
  // HasTryWebSockets tells an absent member from a false one. The member's text is compared
  // case-insensitively with "true", so the JSON literal and the string "true" both count.
  if (const TvrxJWTMember* m = vrxJWTFindMember(members, "TryWebSockets")) {
    out.HasTryWebSockets = true;
    out.TryWebSockets = SameText(MemberText(*m), "true");
  }
  return out;
}

int64_t vrxSignalRSecondsToMs(std::string_view aSeconds) {
  const std::string text = Trim(aSeconds);
  if (text.empty()) return 0;
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  // The whole trimmed text must parse. "20.0" gives 20000, while "20s", "-1", "inf" and "abc" give
  // 0. "100000" is capped at 86400 seconds, giving 86400000.
  if (end != text.c_str() + text.size() || !std::isfinite(seconds) || seconds < 0) return 0;
  return int64_t(std::min(seconds, kMaxSeconds) * 1000);
}

std::string vrxSignalRTokenText(std::string_view aToken) {
  // For example, "a/b+c" becomes "a%2Fb%2Bc".
  return vrxReplaceAll(vrxReplaceAll(aToken, "/", "%2F"), "+", "%2B");
}

void vrxSignalRTakeCookies(const std::vector<std::string>& aSetCookies, TvrxSignalRCookies& aJar) {
  for (const std::string& line : aSetCookies) {
    const std::string_view text(line);
    // Only the first ';' splits the name=value pair from the attributes.
    const size_t semicolon = text.find(';');
    const std::string_view pair = text.substr(0, semicolon);
    const size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string name = Trim(pair.substr(0, eq));
    const std::string value = Trim(pair.substr(eq + 1));
    if (name.empty() || !std::all_of(name.begin(), name.end(), IsTokenChar) || HasControlChars(value) ||
        value.find(';') != std::string::npos)
      continue;
    // Each attribute after the first ';' is trimmed and compared whole and case-insensitively with
    // "Max-Age=0", so "Max-Age = 0" does not remove the cookie.
    bool expired = value.empty();
    for (size_t at = semicolon; !expired && at != std::string_view::npos;) {
      const size_t next = text.find(';', at + 1);
      const std::string attribute = Trim(text.substr(at + 1, next == std::string_view::npos ? next : next - at - 1));
      expired = SameText(attribute, "Max-Age=0");
      at = next;
    }
    // Lookup is by exact name. Replacing a value keeps the cookie's position, so the header keeps
    // first-set order.
    auto it = std::find_if(aJar.begin(), aJar.end(), [&](const auto& c) { return c.first == name; });
    if (expired) {
      if (it != aJar.end()) aJar.erase(it);
    } else if (it != aJar.end()) {
      it->second = value;
    } else {
      aJar.emplace_back(name, value);
    }
  }
}

std::string vrxSignalRCookieHeader(const TvrxSignalRCookies& aJar) {
  std::string out;
  for (const auto& [name, value] : aJar) {
    if (!out.empty()) out += "; ";
    out += name + "=" + value;
  }
  return out;
}

TvrxSignalRFrame vrxSignalRReadFrame(TvrxJSON& aDoc, std::string_view aText) {
  TvrxSignalRFrame frame;
  aDoc.Clear();
  // Only the exact text "{}" is a keep-alive. "{ }" is parsed as JSON with no known members and
  // ends as srfOther.
  if (aText == "{}") {
    frame.Kind = srfKeepAlive;
    return frame;
  }
  aDoc.Read(aText);
  // An invalid or partly read text leaves the frame srfOther with every field empty.
  if (aDoc.LastRead() != jrWhole) return frame;
  bool hasInvocation = false, hasInit = false, hasMessages = false;
  frame.InvocationId = NodeText(aDoc, "I", &hasInvocation);
  // "I" is checked first, so a result that also carries hub state in "S" is not taken as an init
  // frame.
  if (hasInvocation) {
    // A result may carry the hub's state in "S"; the invocation id decides.
    frame.Kind = srfResult;
    frame.Result = NodeText(aDoc, "R");
    frame.Error = NodeText(aDoc, "E");
    return frame;
  }
  frame.MessageId = NodeText(aDoc, "C", &frame.HasMessageId);
  frame.GroupsToken = NodeText(aDoc, "G", &frame.HasGroupsToken);
  // Only the presence of "S" matters here, and its value is dropped.
  NodeText(aDoc, "S", &hasInit);
  frame.Data = NodeText(aDoc, "M", &hasMessages);
  // "S" outranks "M". A frame with "C" or "G" but neither of them stays srfOther, yet still
  // reports those values.
  if (hasInit)
    frame.Kind = srfInit;
  else if (hasMessages)
    frame.Kind = srfMessage;
  return frame;
}

bool vrxSignalRInvocationText(std::string_view aHub, std::string_view aMethod, std::string_view aArguments,
                              uint64_t aId, std::string& aText) {
  // The arguments are wrapped as member "A" of an object so the object reader validates them. It
  // must yield exactly one member of list kind: "[1]" passes, while "1", "{}" and "[1],\"B\":2"
  // (two members) fail.
  std::string arguments = aArguments.empty() ? std::string("[]") : std::string(aArguments);
  std::vector<TvrxJWTMember> members;
  if (!vrxJWTReadObject("{\"A\":" + arguments + "}", members) || members.size() != 1 ||
      members[0].Kind != vrxJSONList)
    return false;
  // The parsed raw text of the arguments is reused, and the id goes in as a bare number, so 0
  // gives "I":0.
  aText = "{\"H\":\"" + vrxJSONEscape(aHub) + "\",\"M\":\"" + vrxJSONEscape(aMethod) + "\",\"A\":" + members[0].Raw +
          ",\"I\":" + std::to_string(aId) + "}";
  return true;
}

}  // namespace vrx
