#include "apis/streams/signalrcore/vrxWebSocket_API_SignalRCore_Negotiate.h"

#include "auth/jwt/vrxHTTP_JWT_StrictJSON.h"
#include "core/base/vrxBase_Encoding.h"
#include "core/base/vrxJSON.h"
#include "core/log/vrxSocket_Classes_Indy.h"
#include "platform/net/URI.h"
#include "platform/rtl/SysUtils.h"

#include <vector>

namespace vrx {

namespace {

std::string NegotiateMemberText(const TvrxJWTMember& aMember) {
  return aMember.Kind == vrxJSONString ? aMember.Text : aMember.Raw;
}

bool OffersWebSockets(const std::string& aTransportsJSON) {
  TvrxJSON list;
  list.Read(aTransportsJSON);
  if (list.LastRead() != jrWhole) return false;  // a list kept cut short is not the hub's
  for (int i = 0; i < list.GetCount(); ++i) {
    IvrxObjectJSON item = list.GetItem(i);
    if (item->GetJSONType() != vrxJSONObject) continue;
    IvrxObjectJSON transport = item->GetNode("transport");
    if (transport && transport->GetValue().AsString() == "WebSockets") return true;
  }
  return false;
}

// Splits an absolute URL at the start of its query.
void SplitQuery(std::string_view aURL, std::string_view& aBase, std::string_view& aQuery) {
  const size_t q = aURL.find('?');
  aBase = aURL.substr(0, q);
  aQuery = q == std::string_view::npos ? std::string_view() : aURL.substr(q + 1);
}

void AppendParameter(std::string& aURL, std::string_view aParameter) {
  aURL += aURL.find('?') == std::string::npos ? '?' : '&';
  aURL += aParameter;
}

}  // namespace

TvrxSignalRCoreNegotiation vrxSignalRCoreReadNegotiation(std::string_view aAnswer) {
  TvrxSignalRCoreNegotiation out;
  std::vector<TvrxJWTMember> members;
  if (!vrxJWTReadObject(aAnswer, members)) return out;
  out.IsJSON = true;
  for (const TvrxJWTMember& m : members) {
    if (m.Name == "url") out.Url = NegotiateMemberText(m);
    else if (m.Name == "accessToken") out.AccessToken = NegotiateMemberText(m);
    else if (m.Name == "error") {
      out.HasError = true;
      out.Error = NegotiateMemberText(m);
    } else if (m.Name == "connectionId") out.ConnectionId = NegotiateMemberText(m);
    else if (m.Name == "connectionToken") out.ConnectionToken = NegotiateMemberText(m);
    else if (m.Name == "negotiateVersion") out.NegotiateVersion = StrToIntDef(m.Raw, 0);
    else if (m.Name == "availableTransports" && m.Kind == vrxJSONList) out.OffersWebSockets = OffersWebSockets(m.Raw);
  }
  return out;
}

bool vrxSignalRCoreReadMember(std::string_view aAnswer, std::string_view aName, std::string& aValue) {
  std::vector<TvrxJWTMember> members;
  if (!vrxJWTReadObject(aAnswer, members)) return false;
  const TvrxJWTMember* m = vrxJWTFindMember(members, aName);
  if (!m) return false;
  aValue = NegotiateMemberText(*m);
  return true;
}

std::string vrxSignalRCoreHubPath(std::string_view aHub) {
  // A "#" is part of the path typed: written as it stands it would start a fragment,
  // which no request carries, and cut "/negotiate" off the request.
  std::string hub;
  for (char c : aHub) {
    if (c == '#') hub += "%23";
    else hub += c;
  }
  if (hub.empty() || hub.front() == '/') return hub;
  return "/" + hub;
}

std::string vrxSignalRCoreNegotiateURL(std::string_view aHubURL, int32_t aVersion) {
  std::string_view base, query;
  SplitQuery(aHubURL, base, query);
  std::string out(base);
  if (out.empty() || out.back() != '/') out += '/';
  out += "negotiate";
  if (!query.empty()) out.append("?").append(query);
  if (aVersion >= 1) AppendParameter(out, "negotiateVersion=" + IntToStr(aVersion));
  return out;
}

std::string vrxSignalRCoreWebSocketURL(std::string_view aHubURL, std::string_view aId, bool aWithToken,
                                       std::string_view aTokenField, std::string_view aToken) {
  std::string out;
  if (UpperCase(aHubURL.substr(0, 6)) == "HTTPS:") out = "wss" + std::string(aHubURL.substr(5));
  else if (UpperCase(aHubURL.substr(0, 5)) == "HTTP:") out = "ws" + std::string(aHubURL.substr(4));
  else out = std::string(aHubURL);
  // Ids and tokens may hold any character ("+", "/", "=" of base64 among them); encoded,
  // the hub reads them back as they were.
  if (!aId.empty()) AppendParameter(out, "id=" + vrxURLEncode(aId));
  if (aWithToken) AppendParameter(out, std::string(aTokenField) + "=" + vrxURLEncode(aToken));
  return out;
}

std::string vrxSignalRCoreRequestFailure(bool aTokenRequest, std::string_view aURL, int32_t aStatus,
                                         std::string_view aStatusLine) {
  // Parameters in the path (";access_token=...", an encoded "?") may carry secrets as
  // a query does: the path is shown up to them.
  auto cutPath = [](std::string& aPath) {
    size_t cut = aPath.find(';');
    for (size_t i = aPath.find('%'); i != std::string::npos && i < cut; i = aPath.find('%', i + 1))
      if (i + 2 < aPath.size() && aPath[i + 1] == '3' && (aPath[i + 2] == 'F' || aPath[i + 2] == 'f')) {
        cut = i;
        break;
      }
    if (cut != std::string::npos) aPath = aPath.substr(0, cut) + "...";
  };
  TIdURIParts parts;
  std::string shown;
  if (IdSplitURI(aURL, parts)) {
    parts.UserInfo.clear();
    parts.HasQuery = parts.HasFragment = false;
    cutPath(parts.Path);
    shown = IdJoinURI(parts);
  } else {
    std::string_view base, query;
    SplitQuery(aURL, base, query);
    shown = std::string(base);
    cutPath(shown);
    shown = vrxRedactLogSecrets(shown);
  }
  std::string out = aTokenRequest ? "Hub token request failed: POST " : "Hub negotiation failed: POST ";
  out += shown;
  // A status line was answered; anything else (a redirect the HTTP client would not
  // follow) is what went wrong, with its own stop.
  out += aStatusLine.rfind("HTTP/", 0) == 0 ? " was answered " : ": ";
  out += aStatusLine;
  if (out.back() != '.') out += '.';
  if (aTokenRequest) {
    if (aStatus == 401 || aStatus == 403) out += " Check the user name and password.";
    else if (aStatus == 404) out += " Check the token request URL.";
  } else if (aStatus == 404) {
    out += " No hub at this path: check the hub path.";
  } else if (aStatus == 401 || aStatus == 403) {
    out += " Check the hub's authentication settings.";
  }
  return out;
}

std::string vrxSignalRCoreRedactConnectionToken(std::string_view aText) {
  std::string out(aText);
  // A log entry holds the request after its own heading ("Sent <time>: GET ...").
  for (size_t get = out.find("GET "); get != std::string::npos; get = out.find("GET ", get + 4)) {
    // The request target: from after "GET " to the next space or line end.
    size_t targetEnd = out.find_first_of(" \r\n", get + 4);
    if (targetEnd == std::string::npos) targetEnd = out.size();
    for (size_t at = out.find('?', get + 4); at < targetEnd; at = out.find('&', at + 1)) {
      size_t end = out.find('&', at + 1);
      if (end == std::string::npos || end > targetEnd) end = targetEnd;
      if (out.compare(at + 1, 3, "id=") == 0 && end > at + 4) {
        const size_t length = end - at - 4;
        out.replace(at + 4, length, "***");
        targetEnd = targetEnd - length + 3;
      }
    }
  }
  return out;
}

std::string vrxSignalRCoreHTTPURL(bool aTLS, std::string_view aHost, int32_t aPort, std::string_view aPath) {
  std::string out = aTLS ? "https://" : "http://";
  if (aHost.find(':') != std::string_view::npos && aHost.front() != '[')
    out.append("[").append(aHost).append("]");
  else
    out.append(aHost);
  out.append(":").append(IntToStr(aPort)).append(aPath);
  return out;
}

bool vrxSignalRCoreHasControlChars(std::string_view aText) {
  for (char c : aText)
    if (uint8_t(c) < 0x20 || uint8_t(c) == 0x7F) return true;
  return false;
}

}  // namespace vrx
