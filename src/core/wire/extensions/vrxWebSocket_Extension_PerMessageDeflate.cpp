#include "core/base/vrxBase_Helpers.h"
#include "core/wire/extensions/vrxWebSocket_Extension_PerMessageDeflate.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace vrx {

namespace {

constexpr const char* ExtensionName = "permessage-deflate";
constexpr const char* ClientBits = "client_max_window_bits";
constexpr const char* ClientNoTakeOver = "client_no_context_takeover";
constexpr const char* ServerBits = "server_max_window_bits";
constexpr const char* ServerBitsLegacy = "serv_max_window_bits";
constexpr const char* ServerNoTakeOver = "server_no_context_takeover";

std::vector<std::string> SplitParameters(const std::string& aValue) {
  std::vector<std::string> result;
  size_t start = 0;
  for (;;) {
    size_t pos = aValue.find(';', start);
    result.push_back(Trim(std::string_view(aValue).substr(start, pos - start)));
    if (pos == std::string::npos) break;
    start = pos + 1;
  }
  return result;
}

// RFC 7692 7.1: a value may be written as a quoted string ("10").
std::string Unquote(std::string aValue) {
  if (aValue.size() >= 2 && aValue.front() == '"' && aValue.back() == '"') {
    return aValue.substr(1, aValue.size() - 2);
  }
  return aValue;
}

// The accepted parameters in the order of their first appearance; a parameter that
// is repeated keeps its first place and its last value, so it is answered once.
class TParameterList {
public:
  void Put(const std::string& aKey, std::string aText) {
    for (auto& entry : FEntries) {
      if (entry.first == aKey) {
        entry.second = std::move(aText);
        return;
      }
    }
    FEntries.emplace_back(aKey, std::move(aText));
  }
  std::string Join() const {
    std::string s;
    for (const auto& entry : FEntries) s.append(";").append(entry.second);
    return s;
  }

private:
  std::vector<std::pair<std::string, std::string>> FEntries;
};

// What is wrong with one permessage-deflate item of an answer; empty when nothing.
std::string AnswerItemFault(const std::string& aItem) {
  const std::vector<std::string> params = SplitParameters(aItem);
  std::vector<std::string> seen;
  for (size_t i = 1; i < params.size(); ++i) {
    const std::string& param = params[i];
    if (param.empty()) continue;
    const size_t eq = param.find('=');
    const bool hasValue = eq != std::string::npos;
    std::string name = Trim(std::string_view(param).substr(0, eq));
    if (name == ServerBitsLegacy) name = ServerBits;
    const bool flag = name == ClientNoTakeOver || name == ServerNoTakeOver;
    if (!flag && name != ClientBits && name != ServerBits) return "unknown parameter " + name;
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) return name + " given twice";
    seen.push_back(name);
    if (flag && hasValue) return name + " with a value";
    if (!flag && !hasValue) return name + " without a value";
  }
  return {};
}

}  // namespace

std::string vrxPerMessageDeflateAnswerFault(const std::string& aAnswer) {
  bool accepted = false;
  size_t start = 0;
  for (;;) {
    const size_t comma = aAnswer.find(',', start);
    const std::string item = Trim(std::string_view(aAnswer).substr(start, comma - start));
    const std::string name = Trim(std::string_view(item).substr(0, item.find(';')));
    if (LowerCase(name) == ExtensionName) {
      if (accepted) return item + " (permessage-deflate answered twice)";
      accepted = true;
      const std::string fault = AnswerItemFault(item);
      if (!fault.empty()) return item + " (" + fault + ")";
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return {};
}

TvrxWSExtension_PerMessage_Deflate::TvrxWSExtension_PerMessage_Deflate() {
  FHeaderExtension = GetName();
}

void TvrxWSExtension_PerMessage_Deflate::SetServerMaxWindowBits(int aValue) {
  CheckWindowBits(aValue);
  FServerMaxWindowBits = aValue;
}

void TvrxWSExtension_PerMessage_Deflate::SetClientMaxWindowBits(int aValue) {
  CheckWindowBits(aValue);
  FClientMaxWindowBits = aValue;
}

std::string TvrxWSExtension_PerMessage_Deflate::GetName() const {
  std::string name = ExtensionName;
  // A client always announces that it can limit its own window (RFC 7692 7.1.2.2).
  if (Mode() == appClient) name.append("; ").append(ClientBits);
  return name;
}

// Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on chains of string +.
std::string TvrxWSExtension_PerMessage_Deflate::BuildOffer() const {
  std::string s = GetName();
  if (FClientMaxWindowBits != 15) s.append("=").append(std::to_string(FClientMaxWindowBits));
  if (FClientNoContextTakeOver) s.append(";").append(ClientNoTakeOver);
  if (FServerMaxWindowBits != 15) {
    s.append(";").append(ServerBits).append("=").append(std::to_string(FServerMaxWindowBits));
  }
  if (FServerNoContextTakeOver) s.append(";").append(ServerNoTakeOver);
  return s;
}

std::string TvrxWSExtension_PerMessage_Deflate::GetHeaderExtension() {
  if (Mode() == appClient) FHeaderExtension = BuildOffer();
  return TvrxWSExtension_Base::GetHeaderExtension();
}

bool TvrxWSExtension_PerMessage_Deflate::DecodeExtension(const std::string& aValue) {
  if (!vrxContainsText(aValue, ExtensionName)) return false;
  TParameterList accepted;
  FPeerNoContextTakeOver = false;
  for (const std::string& param : SplitParameters(aValue)) {
    size_t eq = param.find('=');
    bool hasValue = eq != std::string::npos;
    std::string name = Trim(std::string_view(param).substr(0, eq));
    std::string value = hasValue ? Unquote(Trim(std::string_view(param).substr(eq + 1))) : "";
    if (name == ClientBits) {
      if (hasValue) SetClientMaxWindowBits(StrToInt(Trim(value)));
      accepted.Put(name, std::string(name).append("=").append(std::to_string(FClientMaxWindowBits)));
    } else if (name == ServerBits || name == ServerBitsLegacy) {
      if (hasValue) SetServerMaxWindowBits(StrToInt(Trim(value)));
      accepted.Put(ServerBits, std::string(name).append("=").append(std::to_string(FServerMaxWindowBits)));
    } else if (name == ClientNoTakeOver) {
      FClientNoContextTakeOver = true;
      if (Mode() == appServer) FPeerNoContextTakeOver = true;
      accepted.Put(name, name);
    } else if (name == ServerNoTakeOver) {
      FServerNoContextTakeOver = true;
      if (Mode() == appClient) FPeerNoContextTakeOver = true;
      accepted.Put(name, name);
    }
    // Anything else, the extension's name included, is not ours to answer.
  }
  FHeaderExtension = GetName() + accepted.Join();
  return true;
}

void TvrxWSExtension_PerMessage_Deflate::Assign(const TvrxWSExtension_Base& aSource) {
  TvrxWSExtension_Base::Assign(aSource);
  if (auto* src = dynamic_cast<const TvrxWSExtension_PerMessage_Deflate*>(&aSource)) {
    SetMode(src->Mode());
    FServerMaxWindowBits = src->FServerMaxWindowBits;
    FServerNoContextTakeOver = src->FServerNoContextTakeOver;
    FClientMaxWindowBits = src->FClientMaxWindowBits;
    FClientNoContextTakeOver = src->FClientNoContextTakeOver;
    FMemLevel = src->FMemLevel;
  }
}

void TvrxWSExtension_PerMessage_Deflate::DeflateFrame(std::string& aStream) {
  if (Mode() == appNone) throw EZCompressionError("stream error");
  const bool server = Mode() == appServer;
  const int bits = server ? FServerMaxWindowBits : FClientMaxWindowBits;
  const bool takeOver = !(server ? FServerNoContextTakeOver : FClientNoContextTakeOver);
  FDeflater.Compress(aStream, TvrxDeflateSettings{1, bits, FMemLevel}, takeOver);
}

void TvrxWSExtension_PerMessage_Deflate::InflateFrame(std::string& aStream) {
  if (Mode() == appNone) throw EZDecompressionError("stream error");
  // Only a flag the peer named in the handshake tells that it drops its history; one
  // set on this side alone was never announced, so the peer keeps referring back.
  const bool takeOver = !FPeerNoContextTakeOver;
  // A 32 KiB window decodes every stream of a smaller one identically; it also
  // covers a zlib peer that deflates with 9 bits where 8 were agreed, and a peer
  // that did not take the window size it was offered.
  FInflater.Decompress(aStream, 15, takeOver, MaxMessageBytes());
}

}  // namespace vrx
