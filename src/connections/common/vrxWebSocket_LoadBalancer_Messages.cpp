#include "connections/common/vrxWebSocket_LoadBalancer_Messages.h"

#include "core/base/vrxBase_Encoding.h"
#include "core/base/vrxJSON.h"
#include "core/base/vrxWebSocket_Helpers.h"
#include "core/wire/vrxWebSocket_UTF8.h"

#include <cstdio>

namespace vrx {

namespace {

constexpr size_t kHeaderDigits = 3;
constexpr size_t kMaxHeaderChars = 999;
constexpr size_t kPrefixDigits = 10;

bool AllDigits(std::string_view aText) {
  for (char c : aText)
    if (c < '0' || c > '9') return false;
  return !aText.empty();
}

// ---- writing ----

class TJSONObjectText {
public:
  TJSONObjectText& Text(std::string_view aName, std::string_view aValue) {
    Name(aName).append("\"").append(vrxJSONEscape(aValue)).append("\"");
    return *this;
  }
  TJSONObjectText& Raw(std::string_view aName, std::string_view aJSON) {
    Name(aName).append(aJSON);
    return *this;
  }
  std::string Finish() { return FText.append("}"); }

private:
  std::string& Name(std::string_view aName) {
    FText.append(FText.size() > 1 ? ",\"" : "\"").append(aName).append("\":");
    return FText;
  }
  std::string FText = "{";
};

// ---- reading ----

std::string MessageText(const char* aFormat, std::string_view aDetail) {
  std::string text(aFormat);
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, aDetail);
  return text;
}

class TJSONReader {
public:
  explicit TJSONReader(std::string_view aJSON) {
    FDocument->Read(aJSON);
    if (IsFaultyJSONRead(FDocument->LastRead())) {
      vrxFreeJSON(FDocument);
      throw TvrxWSException("Load balancer message that is not whole JSON");
    }
  }
  ~TJSONReader() { vrxFreeJSON(FDocument); }
  Variant Value(const char* aName) const {
    IvrxObjectJSON node = FDocument->GetNode(aName);
    if (!node) throw TvrxWSException(MessageText("Load balancer message without \"%s\"", aName));
    return node->GetValue();
  }
  // The JSON document keeps string values as they stand in the text; the values of
  // these messages were escaped by the writer and are turned back here.
  std::string Text(const char* aName) const { return vrxJSONUnescape(Value(aName).AsString()); }

private:
  IvrxJSON FDocument = vrxCreateJSON();
};

int32_t ReadPort(const Variant& aValue) {
  const int64_t port = aValue.AsInt64();
  if (port < 1 || port > 65535) throw TvrxWSException(MessageText("Load balancer message with port %s", aValue.AsString()));
  return int32_t(port);
}

}  // namespace

// ---- text wrapper ----

std::string TvrxWSLoadBalancerMessage::Write() const {
  const std::string header = TJSONObjectText()
                                 .Text("guid", Guid)
                                 .Text("channel", Channel)
                                 .Text("protocol", Protocol)
                                 .Text("include", Include)
                                 .Text("exclude", Exclude)
                                 .Finish();
  const size_t chars = vrxUTF16Length(header);
  if (chars > kMaxHeaderChars)
    throw TvrxWSException(MessageText("Load balancer message header too long: %s characters", std::to_string(chars)));
  char digits[8];
  std::snprintf(digits, sizeof digits, "%.3zu", chars);
  std::string out(digits);
  return out.append(header).append(Text);
}

void TvrxWSLoadBalancerMessage::Read(std::string_view aText) {
  const size_t textStart = ReadHeader(aText);
  Text.assign(aText.substr(textStart));
}

size_t TvrxWSLoadBalancerMessage::ReadHeader(std::string_view aText) {
  const std::string_view digits = aText.substr(0, kHeaderDigits);
  if (digits.size() < kHeaderDigits || !AllDigits(digits))
    throw EConvertError("'" + std::string(digits) + "' is not a valid integer value");
  const size_t chars = size_t(std::stoi(std::string(digits)));
  const std::string_view rest = aText.substr(kHeaderDigits);
  size_t headerBytes = 0;
  if (!vrxUTF8BytesOfUTF16Units(rest, chars, headerBytes))
    throw TvrxWSException(MessageText("Load balancer message header length %s beyond the text", digits));
  // The writer escapes everything beyond ASCII, so a header holding bytes that are no
  // UTF-8 comes from no writer of ours; its values could not be written back as read.
  if (!IsValidUTF8(rest.substr(0, headerBytes)))
    throw TvrxWSException(MessageText("Load balancer message header %s is not UTF-8", digits));
  const TJSONReader header(rest.substr(0, headerBytes));
  std::string guid = header.Text("guid"), channel = header.Text("channel"), protocol = header.Text("protocol");
  std::string include = header.Text("include"), exclude = header.Text("exclude");
  Guid = std::move(guid);
  Channel = std::move(channel);
  Protocol = std::move(protocol);
  Include = std::move(include);
  Exclude = std::move(exclude);
  return kHeaderDigits + headerBytes;
}

void TvrxWSLoadBalancerMessage::Clear() {
  Channel.clear();
  Exclude.clear();
  Guid.clear();
  Include.clear();
  Protocol.clear();
  Text.clear();
}

// ---- binary wrapper ----

void TvrxWSLoadBalancerBinary::Write(TvrxBytesStream& aStream) const { vrxWriteLengthPrefix(Guid, aStream); }

void TvrxWSLoadBalancerBinary::CheckPrefix(const TvrxBytesStream& aStream) {
  if (aStream.Size() < int64_t(kPrefixDigits)) throw EReadError("Stream read error");
  const TBytes& bytes = aStream.Bytes();
  const std::string digits(bytes.begin(), bytes.begin() + kPrefixDigits);
  if (!AllDigits(digits)) throw EConvertError("'" + digits + "' is not a valid integer value");
  // Ten digits stay below 2^34: no overflow.
  if (std::stoll(digits) > aStream.Size() - int64_t(kPrefixDigits)) throw EReadError("Stream read error");
}

void TvrxWSLoadBalancerBinary::Read(TvrxBytesStream& aStream) {
  CheckPrefix(aStream);
  std::string guid;
  vrxReadLengthPrefix(aStream, guid);
  if (guid.empty()) {
    // A broadcast: the prefix is still in front of the payload.
    TBytes payload(aStream.Bytes().begin() + kPrefixDigits, aStream.Bytes().end());
    aStream.Clear();
    aStream.WriteBytes(payload);
    aStream.SetPosition(0);
  }
  Clear();
  Guid = std::move(guid);
}

void TvrxWSLoadBalancerBinary::Clear() {
  Channel.clear();
  Exclude.clear();
  Guid.clear();
  Include.clear();
  Protocol.clear();
  Size = 0;
  Streaming = stmNone;
}

// ---- records ----

std::string TvrxWSLoadBalancerClientConnection::Write() const {
  return TJSONObjectText()
      .Text("method", kvrxLBClientConnection)
      .Raw("active", Active ? "true" : "false")
      .Text("guid", Guid)
      .Text("ip", IP)
      .Text("channel", Channel)
      .Text("protocol", Protocol)
      .Finish();
}

void TvrxWSLoadBalancerClientConnection::Read(std::string_view aJSON) {
  const TJSONReader json(aJSON);
  const bool active = json.Value("active").AsBoolean();
  std::string guid = json.Text("guid"), ip = json.Text("ip"), channel = json.Text("channel");
  std::string protocol = json.Text("protocol");
  Active = active;
  Guid = std::move(guid);
  IP = std::move(ip);
  Channel = std::move(channel);
  Protocol = std::move(protocol);
}

void TvrxWSLoadBalancerClientConnection::Clear() {
  Active = false;
  Channel.clear();
  IP.clear();
  Guid.clear();
  Protocol.clear();
}

void TvrxWSLoadBalancerClientConnection::Assign(const TvrxWSLoadBalancerClientConnection& aSource) {
  Active = aSource.Active;
  Channel = aSource.Channel;
  IP = aSource.IP;
  Guid = aSource.Guid;
  Protocol = aSource.Protocol;
}

std::string TvrxWSLoadBalancerServerBinding::Write() const {
  return TJSONObjectText()
      .Text("method", kvrxLBServerBinding)
      .Text("host", Host)
      .Raw("port", std::to_string(Port))
      .Raw("ssl", SSL ? "true" : "false")
      .Finish();
}

void TvrxWSLoadBalancerServerBinding::Read(std::string_view aJSON) {
  const TJSONReader json(aJSON);
  std::string host = json.Text("host");
  const int32_t port = ReadPort(json.Value("port"));
  const bool ssl = json.Value("ssl").AsBoolean();
  Host = std::move(host);
  Port = port;
  SSL = ssl;
}

void TvrxWSLoadBalancerServerBinding::Clear() {
  Host.clear();
  Port = 0;
  SSL = false;
}

void TvrxWSLoadBalancerServerBinding::Assign(const TvrxWSLoadBalancerServerBinding& aSource) {
  Host = aSource.Host;
  Port = aSource.Port;
  SSL = aSource.SSL;
}

std::string TvrxWSLoadBalancerServerData::Write() const {
  return TJSONObjectText().Text("method", kvrxLBServerData).Text("guid", Guid).Finish();
}

void TvrxWSLoadBalancerServerData::Read(std::string_view aJSON) {
  const TJSONReader json(aJSON);
  Guid = json.Text("guid");
}

void TvrxWSLoadBalancerServerData::Clear() { Guid.clear(); }

void TvrxWSLoadBalancerServerData::Assign(const TvrxWSLoadBalancerServerData& aSource) { Guid = aSource.Guid; }

}  // namespace vrx
