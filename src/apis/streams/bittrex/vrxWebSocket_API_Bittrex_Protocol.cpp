#include "apis/streams/bittrex/vrxWebSocket_API_Bittrex_Protocol.h"

#include "core/base/vrxBase_Helpers.h"
#include "core/wire/extensions/vrxWebSocket_Extension_ZLib.h"
#include "platform/rtl/SysUtils.h"

#include <array>
#include <cctype>

namespace vrx {

namespace {

bool IsBase64Char(char c) { return std::isalnum(uint8_t(c)) || c == '+' || c == '/'; }

// Standard Base64 by the letter: whole groups of four, "=" only as padding at the end.
bool IsStrictBase64(std::string_view aText) {
  if (aText.size() % 4 != 0) return false;
  size_t end = aText.size();
  for (int pad = 0; pad < 2 && end > 0 && aText[end - 1] == '='; ++pad) --end;
  for (size_t i = 0; i < end; ++i)
    if (!IsBase64Char(aText[i])) return false;
  return true;
}

// A member's text; aPresent tells whether it is there and not null.
std::string BittrexNodeText(const TvrxJSON& aObject, std::string_view aName, bool* aPresent = nullptr) {
  IvrxObjectJSON node = aObject.GetNode(aName);
  if (aPresent) *aPresent = node && node->GetJSONType() != vrxJSONNull;
  return node ? node->GetValue().AsString() : std::string();
}

// The outcome object of an answer: {"Success":..,"ErrorCode":..}.
struct TOutcome {
  std::string Success;
  bool HasErrorCode = false;  // a null code names no error
  std::string ErrorCode;
};

TOutcome ReadOutcome(const TvrxJSON& aObject) {
  TOutcome out;
  out.Success = BittrexNodeText(aObject, "Success");
  out.ErrorCode = BittrexNodeText(aObject, "ErrorCode", &out.HasErrorCode);
  return out;
}

// Finds aNeedle in aText from aFrom, ASCII letter case ignored.
size_t FindNoCase(std::string_view aText, std::string_view aNeedle, size_t aFrom = 0) {
  for (size_t i = aFrom; i + aNeedle.size() <= aText.size(); ++i)
    if (SameText(aText.substr(i, aNeedle.size()), aNeedle)) return i;
  return std::string_view::npos;
}

// The index just past the "]" that closes the array opened at aOpen, or npos.
size_t ArrayEnd(std::string_view aText, size_t aOpen) {
  int depth = 0;
  for (size_t i = aOpen; i < aText.size(); ++i) {
    const char c = aText[i];
    if (c == '"') {
      for (++i; i < aText.size() && aText[i] != '"'; ++i)
        if (aText[i] == '\\') ++i;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']' && --depth == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

const char* vrxBittrexCandleIntervalText(TvrxWSBittrexCandleInterval aInterval) {
  static constexpr std::array<const char*, 4> kTexts = {"MINUTE_1", "MINUTE_5", "HOUR_1", "DAY_1"};
  return aInterval < kTexts.size() ? kTexts[aInterval] : kTexts[0];
}

const char* vrxBittrexOrderBookDepthText(TvrxWSBittrexOrderBookDepth aDepth) {
  static constexpr std::array<const char*, 3> kTexts = {"1", "25", "500"};
  return aDepth < kTexts.size() ? kTexts[aDepth] : kTexts[0];
}

std::string vrxBittrexSubscriptionText(std::string_view aMethod, std::string_view aChannel) {
  const std::string method = vrxJSONEscape(aMethod);
  const std::string channel = vrxJSONEscape(aChannel);
  return "{\"H\":\"" + std::string(kvrxBittrexHub) + "\", \"I\":\"" + method + "_" + channel + "\", \"M\":\"" + method +
         "\", \"A\":[[\"" + channel + "\"]]}";
}

std::string vrxBittrexIsAuthenticatedText() {
  return "{\"H\":\"" + std::string(kvrxBittrexHub) + "\",\"M\":\"isauthenticated\",\"A\":[],\"I\":\"isauthenticated\"}";
}

TvrxBittrexAuthentication vrxBittrexAuthentication(std::string_view aApiKey, std::string_view aApiSecret,
                                                   int64_t aUnixMs, std::string_view aUuid) {
  TvrxBittrexAuthentication out;
  out.Timestamp = IntToStr(aUnixMs / 1000) + "000";
  out.Signature =
      vrxHMACSHA512(vrxStringToUTF8Bytes(out.Timestamp + std::string(aUuid)), vrxStringToUTF8Bytes(aApiSecret), false);
  out.Text = "{\"H\":\"" + std::string(kvrxBittrexHub) + "\",\"M\":\"authenticate\",\"A\":[\"" + vrxJSONEscape(aApiKey) +
             "\"," + out.Timestamp + ",\"" + vrxJSONEscape(aUuid) + "\",\"" + out.Signature +
             "\"],\"I\":\"authenticate\"}";
  return out;
}

std::string vrxBittrexUuid(std::string_view aGuidHex) {
  std::string out;
  for (size_t i = 0; i < aGuidHex.size(); ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
    out += char(std::tolower(uint8_t(aGuidHex[i])));
  }
  return out;
}

TvrxBittrexPayloadStatus vrxBittrexDecodePayload(std::string_view aPayload, int64_t aMaxBytes, std::string& aText,
                                                 std::string& aDetail) {
  aText.clear();
  aDetail.clear();
  // A JSON writer may escape "/" as "\/"; no other escape belongs in Base64.
  const std::string base64 = vrxReplaceAll(aPayload, "\\/", "/");
  if (!IsStrictBase64(base64)) {
    aDetail = "not Base64";
    return btxpNotBase64;
  }
  std::string data = vrxDecodeBase64(base64);
  try {
    // One inflater per payload: each is a whole raw deflate stream of its own.
    TvrxZInflater inflater;
    inflater.Decompress(data, 15, false, aMaxBytes);
  } catch (const EZMessageTooBig& e) {
    aDetail = e.Message();
    return btxpTooBig;
  } catch (const EZLibError& e) {
    aDetail = e.Message();
    return btxpCorrupt;
  }
  aText = std::move(data);
  return btxpOk;
}

std::vector<TvrxBittrexPush> vrxBittrexReadPush(TvrxJSON& aDoc, std::string_view aData) {
  std::vector<TvrxBittrexPush> out;
  aDoc.Clear();
  aDoc.Read(aData);
  if (aDoc.LastRead() != jrWhole) return out;
  for (int i = 0; i < aDoc.GetCount(); ++i) {
    IvrxObjectJSON item = aDoc.GetItem(i);
    if (!item || item->GetJSONType() != vrxJSONObject) continue;
    bool hasMethod = false;
    TvrxBittrexPush push;
    push.Method = BittrexNodeText(*item->GetJSONObject(), "M", &hasMethod);
    if (!hasMethod) continue;
    if (IvrxObjectJSON arguments = item->GetNode("A"); arguments && arguments->GetJSONType() == vrxJSONList) {
      push.ArgumentCount = arguments->GetCount();
      if (push.ArgumentCount > 0) push.Argument = arguments->GetItem(0)->GetValue().AsString();
    }
    out.push_back(std::move(push));
  }
  return out;
}

TvrxBittrexResult vrxBittrexReadResult(TvrxJSON& aDoc, std::string_view aInvocationId, std::string_view aResult,
                                       std::string_view aError) {
  TvrxBittrexResult out;
  const std::string id = vrxJSONUnescape(aInvocationId);
  if (aResult.empty()) {
    // The hub failed the invocation itself (an unknown method, an exception).
    if (aError.empty()) return out;
    out.Kind = id == "isauthenticated" ? btxrIsAuthenticated : btxrError;
    out.Error.assign(aError);
    return out;
  }
  if (id == "isauthenticated") {
    out.Kind = btxrIsAuthenticated;
    out.Authenticated = aResult == "true";
    return out;
  }
  aDoc.Clear();
  aDoc.Read(aResult);
  // What was kept of it (cut short, or no valid JSON) is not the hub's answer.
  if (IsFaultyJSONRead(aDoc.LastRead())) aDoc.Clear();
  if (id == "authenticate") {
    const TOutcome outcome = ReadOutcome(aDoc);
    if (outcome.Success == "true") {
      out.Kind = btxrAuthenticated;
    } else {
      out.Kind = btxrError;
      out.Error = outcome.HasErrorCode ? outcome.ErrorCode : std::string(S_ERROR_BITTREX_AUTHENTICATION);
    }
    return out;
  }
  IvrxObjectJSON first = aDoc.GetCount() > 0 ? aDoc.GetItem(0) : nullptr;
  if (!first || first->GetJSONType() != vrxJSONObject) return out;
  const TOutcome outcome = ReadOutcome(*first->GetJSONObject());
  if (outcome.Success == "true") {
    const size_t cut = id.find('_');
    if (cut == std::string::npos) return out;
    const std::string method = id.substr(0, cut);
    out.Channel = id.substr(cut + 1);
    if (method == "Subscribe")
      out.Kind = btxrSubscribed;
    else if (method == "Unsubscribe")
      out.Kind = btxrUnSubscribed;
  } else if (outcome.Success == "false" && outcome.HasErrorCode) {
    out.Kind = btxrError;
    out.Error = outcome.ErrorCode;
  }
  return out;
}

std::string vrxBittrexRedactLog(std::string_view aText) {
  std::string out(aText);
  for (size_t method = FindNoCase(out, "\"authenticate\""); method != std::string::npos;
       method = FindNoCase(out, "\"authenticate\"", method + 1)) {
    // The arguments of that invocation: its object's "A" array, before or after "M".
    const size_t objectStart = out.rfind('{', method);
    const size_t from = objectStart == std::string::npos ? 0 : objectStart;
    const size_t arguments = out.find("\"A\":[", from);
    if (arguments == std::string::npos) continue;
    const size_t open = arguments + 4;
    const size_t end = ArrayEnd(out, open);
    if (end == std::string::npos) {
      out.replace(open, std::string::npos, "[\"***\"]");
      break;
    }
    if (out.compare(open, end - open, "[\"***\"]") != 0) out.replace(open, end - open, "[\"***\"]");
  }
  return out;
}

}  // namespace vrx
