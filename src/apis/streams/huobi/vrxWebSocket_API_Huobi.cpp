#include "apis/streams/huobi/vrxWebSocket_API_Huobi.h"
#include "apis/streams/common/vrxWebSocket_API_Common.h"

#include "connections/client/vrxWebSocket_Client.h"
#include "core/base/vrxBase_Encoding.h"
#include "core/base/vrxBase_Hash.h"
#include "core/base/vrxJSON.h"
#include "core/component/vrxWebSocket_Component_Roles.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <memory>

namespace vrx {

namespace {

constexpr std::array<const char*, 9> kHuobiPeriods = {"1min", "5min", "15min", "30min", "60min",
                                                 "1day", "1mon", "1week", "1year"};
static_assert(kHuobiPeriods.size() == hup1Year + 1);
constexpr std::array<const char*, 6> kDepths = {"step0", "step1", "step2", "step3", "step4", "step5"};
static_assert(kDepths.size() == hudStep5 + 1);

// RFC 6455 7.4.1: 1007 for data that is not what the message type says, 1009 for a
// message too big to process.
constexpr int32_t kCloseInvalidPayload = 1007;
constexpr int32_t kHuobiCloseMessageTooBig = 1009;

// The UTC calendar fields of aUnixMs and its milliseconds.
std::tm UTCFields(int64_t aUnixMs, int& aMs) {
  int64_t secs = aUnixMs / 1000;
  aMs = int(aUnixMs % 1000);
  if (aMs < 0) {
    aMs += 1000;
    --secs;
  }
  const std::time_t t = std::time_t(secs);
  std::tm fields{};
  gmtime_r(&t, &fields);
  return fields;
}

// The scalar value of member aName as it was written (a string with its quotes and
// escapes), so that a heart-beat answer carries back exactly what came.
bool EchoedValue(const TvrxJSON& aDoc, std::string_view aName, std::string& aValue) {
  std::string_view value;
  TvrxJSONtype type = vrxJSONUndefined;
  if (!aDoc.FindText(aName, value, &type)) return false;
  aValue = type == vrxJSONString ? '"' + std::string(value) + '"' : std::string(value);
  return true;
}

struct TInflateStream {
  z_stream Z{};
  bool Open = false;
  ~TInflateStream() {
    if (Open) inflateEnd(&Z);
  }
};

}  // namespace

std::string vrxHuobiPeriodText(TvrxWSHuobiPeriods aPeriod) {
  return aPeriod < kHuobiPeriods.size() ? kHuobiPeriods[aPeriod] : "";
}
std::string vrxHuobiDepthText(TvrxWSHuobiDepths aDepth) { return aDepth < kDepths.size() ? kDepths[aDepth] : ""; }

std::string vrxHuobiRequestId(int64_t aUnixMs) {
  int ms = 0;
  const std::tm t = UTCFields(aUnixMs, ms);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d%03d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec, ms);
  return buf;
}

std::string vrxHuobiPingText(int64_t aUnixMs) {
  // The id without its milliseconds: 14 digits, written as a number.
  return "{\"ping\": " + vrxHuobiRequestId(aUnixMs).substr(0, 14) + "}";
}

std::string vrxHuobiTopicText(std::string_view aVerb, std::string_view aTopic, std::string_view aId) {
  return "{" + vrxJSONQuoted(aVerb) + ": " + vrxJSONQuoted(aTopic) + ", \"id\": " + vrxJSONQuoted(aId) + "}";
}

std::string vrxHuobiOpText(std::string_view aOp, std::string_view aTopic, std::string_view aId) {
  return "{\"op\": " + vrxJSONQuoted(aOp) + ", \"cid\": " + vrxJSONQuoted(aId) + ", \"topic\": " + vrxJSONQuoted(aTopic) +
         "}";
}

TvrxHuobiAuthentication vrxHuobiAuthentication(std::string_view aKey, std::string_view aSecret, std::string_view aHost,
                                               int64_t aUnixMs) {
  TvrxHuobiAuthentication a;
  // One reading of the clock for date and time, so that the two cannot straddle a
  // midnight.
  int ms = 0;
  const std::tm t = UTCFields(aUnixMs, ms);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec);
  a.Timestamp = buf;
  std::string host(aHost);
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  // The service signs its query as sent: parameters in ASCII order, values
  // percent-encoded (the time's ":" as "%3A").
  a.SigningText = "GET\n" + host + "\n" + kvrxHuobiAccountPath + "\nAccessKeyId=" + vrxURLEncode(aKey) +
                  "&SignatureMethod=HmacSHA256&SignatureVersion=2&Timestamp=" + vrxURLEncode(a.Timestamp);
  a.Signature = vrxHMACSHA256Text(a.SigningText, aSecret, true);
  a.Text =
      "{\"op\": \"auth\", \"AccessKeyId\": " + vrxJSONQuoted(aKey) +
      ",\"SignatureMethod\": \"HmacSHA256\",\"SignatureVersion\": \"2\",\"Timestamp\": " + vrxJSONQuoted(a.Timestamp) +
      ",\"Signature\": " + vrxJSONQuoted(a.Signature) + "}";
  return a;
}

TvrxHuobiPayloadStatus vrxHuobiInflate(std::string_view aData, int64_t aMaxBytes, std::string& aText,
                                       std::string& aDetail) {
  aText.clear();
  constexpr size_t kChunk = 64 * 1024;
  const size_t cap = aMaxBytes > 0 ? size_t(aMaxBytes) : SIZE_MAX;
  if (aData.size() > UINT32_MAX) {
    aDetail = "message too large";
    return hupsTooBig;
  }
  TInflateStream s;
  // 16 + 15: a gzip header and trailer around a deflate stream with a 32 KiB window.
  if (inflateInit2(&s.Z, 16 + MAX_WBITS) != Z_OK) {
    aDetail = "zlib could not start";
    return hupsNotGzip;
  }
  s.Open = true;
  s.Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(aData.data()));
  s.Z.avail_in = uInt(aData.size());
  std::string out;
  size_t produced = 0;
  for (;;) {
    // Grown a chunk at a time and checked after each step: at most one chunk beyond
    // the limit is ever held.
    if (produced == out.size()) out.resize(produced + kChunk);
    s.Z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    s.Z.avail_out = uInt(out.size() - produced);
    const uInt before = s.Z.avail_out;
    const int r = inflate(&s.Z, Z_NO_FLUSH);
    produced += before - s.Z.avail_out;
    if (produced > cap) {
      aDetail = S_ERROR_HUOBI_TOO_BIG;
      return hupsTooBig;
    }
    if (r == Z_STREAM_END) break;
    if (r == Z_BUF_ERROR) {
      // Output room was left, so no progress means the input ran out.
      aDetail = "incomplete gzip data";
      return hupsNotGzip;
    }
    if (r != Z_OK) {
      aDetail = s.Z.msg ? s.Z.msg : zError(r);
      return hupsNotGzip;
    }
  }
  if (s.Z.avail_in != 0) {
    aDetail = "bytes after the gzip data";
    return hupsNotGzip;
  }
  out.resize(produced);
  aText = std::move(out);
  return hupsOk;
}

TvrxHuobiMessage vrxHuobiClassify(std::string_view aText) {
  TvrxHuobiMessage m;
  TvrxJSON doc;
  doc.Read(aText);
  if (doc.GetIsArray() || doc.LastRead() != jrWhole) return m;
  std::string ping;
  if (EchoedValue(doc, "ping", ping)) {
    // The value goes back as it came (a string with its escapes), so the service
    // finds its own number; only this member is rewritten.
    m.Kind = humPing;
    m.Pong = "{\"pong\": " + ping + "}";
    return m;
  }
  if (doc.FindChild("ping")) return m;  // no value the service could be waiting for
  if (vrxAPIHasMember(doc, "ch")) {
    m.Kind = humUpdate;
    return m;
  }
  std::string status;
  if (vrxAPIHasMember(doc, "status")) {
    vrxAPIScalarText(doc, "status", status);
    if (status == "error") {
      m.Kind = humError;
      m.Status = status;
      vrxAPIScalarText(doc, "err-code", m.Code);
      vrxAPIScalarText(doc, "err-msg", m.Msg);
      vrxAPIScalarText(doc, "ts", m.Ts);
    } else if (status == "ok" && vrxAPIHasMember(doc, "subbed")) {
      m.Kind = humSubscribed;
      vrxAPIScalarText(doc, "subbed", m.Topic);
      vrxAPIScalarText(doc, "ts", m.Ts);
    } else if (status == "ok" && vrxAPIHasMember(doc, "unsubbed")) {
      m.Kind = humUnSubscribed;
      vrxAPIScalarText(doc, "unsubbed", m.Topic);
      vrxAPIScalarText(doc, "ts", m.Ts);
    }
    return m;
  }
  std::string op;
  if (!vrxAPIScalarText(doc, "op", op)) return m;
  if (op == "auth") {
    m.Kind = humAuth;
    std::string code;
    m.AuthOk = vrxAPIScalarText(doc, "err-code", code) && code == "0";
  } else if (op == "ping") {
    // The account stream's heart-beat: the service closes a connection that does not
    // answer {"op": "pong"} with the same "ts".
    std::string ts;
    if (EchoedValue(doc, "ts", ts)) {
      m.Kind = humPing;
      m.Pong = "{\"op\": \"pong\", \"ts\": " + ts + "}";
    }
  } else if (op == "notify" || op == "req" || op == "sub" || op == "unsub") {
    // Pushes and answers of the account stream: no event of their own, the user
    // reads them (and their "err-code") from OnMessage.
    m.Kind = humAccount;
  }
  return m;
}

// ---- Options ----

VRX_ASSIGN_OR_PARENT(TvrxWSHuobi_Options, TPersistent, *this = *s;)

// ---- API ----

TvrxWS_API_Huobi::TvrxWS_API_Huobi(TComponent* aOwner) : TvrxWSAPI_client(aOwner) {}

int64_t TvrxWS_API_Huobi::Now() const { return Clock ? Clock() : vrxRESTUnixMs(); }

std::string TvrxWS_API_Huobi::NewId(const std::string& aId) { return aId.empty() ? vrxHuobiRequestId(Now()) : aId; }

std::string TvrxWS_API_Huobi::GetURL() {
  return "wss://" + FHuobi.Host + (FHuobi.Account ? kvrxHuobiAccountPath : kvrxHuobiMarketPath);
}

bool TvrxWS_API_Huobi::DoKeepAlive() {
  Ping();
  return true;
}

void TvrxWS_API_Huobi::DoEventConnect(const TvrxWSConnectionPtr& Connection) {
  FAuthenticated.store(false);
  TvrxWSAPI_client::DoEventConnect(Connection);
}

void TvrxWS_API_Huobi::DoWriteData(const std::string& aText) {
  if (TvrxWSComponent_WSClient* client = Client()) client->WriteData(aText);
}

void TvrxWS_API_Huobi::Ping() { DoWriteData(vrxHuobiPingText(Now())); }

void TvrxWS_API_Huobi::DoSubscribe(const std::string& aTopic, const std::string& aId) {
  DoWriteData(vrxHuobiTopicText("sub", aTopic, NewId(aId)));
}
void TvrxWS_API_Huobi::DoUnSubscribe(const std::string& aTopic, const std::string& aId) {
  DoWriteData(vrxHuobiTopicText("unsub", aTopic, NewId(aId)));
}
void TvrxWS_API_Huobi::DoRequest(const std::string& aTopic, const std::string& aId) {
  DoWriteData(vrxHuobiTopicText("req", aTopic, NewId(aId)));
}
void TvrxWS_API_Huobi::DoWriteOpSub(const std::string& aTopic, const std::string& aId) {
  DoWriteData(vrxHuobiOpText("sub", aTopic, NewId(aId)));
}
void TvrxWS_API_Huobi::DoWriteOpReq(const std::string& aTopic, const std::string& aId) {
  DoWriteData(vrxHuobiOpText("req", aTopic, NewId(aId)));
}

void TvrxWS_API_Huobi::SubscribeKLine(const std::string& aSymbol, TvrxWSHuobiPeriods aPeriod) {
  DoSubscribe("market." + aSymbol + ".kline." + vrxHuobiPeriodText(aPeriod), "");
}
void TvrxWS_API_Huobi::UnSubscribeKLine(const std::string& aSymbol, TvrxWSHuobiPeriods aPeriod) {
  DoUnSubscribe("market." + aSymbol + ".kline." + vrxHuobiPeriodText(aPeriod), "");
}
void TvrxWS_API_Huobi::SubscribeMarketDepth(const std::string& aSymbol, TvrxWSHuobiDepths aDepth) {
  DoSubscribe("market." + aSymbol + ".depth." + vrxHuobiDepthText(aDepth), "");
}
void TvrxWS_API_Huobi::UnSubscribeMarketDepth(const std::string& aSymbol, TvrxWSHuobiDepths aDepth) {
  DoUnSubscribe("market." + aSymbol + ".depth." + vrxHuobiDepthText(aDepth), "");
}
void TvrxWS_API_Huobi::SubscribeTradeDetail(const std::string& aSymbol) {
  DoSubscribe("market." + aSymbol + ".trade.detail", "");
}
void TvrxWS_API_Huobi::UnSubscribeTradeDetail(const std::string& aSymbol) {
  DoUnSubscribe("market." + aSymbol + ".trade.detail", "");
}
void TvrxWS_API_Huobi::SubscribeMarketDetail(const std::string& aSymbol) {
  DoSubscribe("market." + aSymbol + ".detail", "");
}
void TvrxWS_API_Huobi::UnSubscribeMarketDetail(const std::string& aSymbol) {
  DoUnSubscribe("market." + aSymbol + ".detail", "");
}
void TvrxWS_API_Huobi::SubscribeMarketTickers() { DoSubscribe("market.tickers", ""); }
void TvrxWS_API_Huobi::UnSubscribeMarketTickers() { DoUnSubscribe("market.tickers", ""); }

void TvrxWS_API_Huobi::GetAccounts(const std::string& aId) {
  if (DoAuthenticate()) DoWriteOpSub("accounts", aId);
}
void TvrxWS_API_Huobi::GetOrders(const std::string& aSymbol, const std::string& aId) {
  if (DoAuthenticate()) DoWriteOpSub("orders." + aSymbol, aId);
}
void TvrxWS_API_Huobi::GetAccountsList(const std::string& aId) {
  if (DoAuthenticate()) DoWriteOpReq("accounts.list", aId);
}
void TvrxWS_API_Huobi::GetOrdersList(const std::string& aId) {
  if (DoAuthenticate()) DoWriteOpReq("orders.list", aId);
}
void TvrxWS_API_Huobi::GetOrdersDetail(const std::string& aId) {
  if (DoAuthenticate()) DoWriteOpReq("orders.detail", aId);
}

bool TvrxWS_API_Huobi::DoAuthenticate() {
  TvrxWSComponent_WSClient* client = Client();
  if (!client) return false;
  // The service authenticates its account connection only: the key and its
  // signature never go to the market stream. The path is the one the client connects
  // to, whatever wrote it.
  bool account = FHuobi.Account;
  if (auto* ws = dynamic_cast<TvrxWSClient*>(client)) {
    const std::string target = ws->Options().GetParameters();
    account = target.substr(0, target.find('?')) == kvrxHuobiAccountPath;
  }
  if (!account) throw EvrxHuobiEndpoint(S_ERROR_HUOBI_ACCOUNT_ENDPOINT);
  FAuthenticated.store(false);
  DoWriteData(vrxHuobiAuthentication(FHuobi.Key, FHuobi.Secret, client->Host, Now()).Text);
  return true;
}

void TvrxWS_API_Huobi::DoEventBinary(const TvrxWSConnectionPtr& Connection, const TvrxBytesStream& Data) {
  const TBytes& bytes = Data.Bytes();
  std::string text, detail;
  const TvrxHuobiPayloadStatus status = vrxHuobiInflate(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), FHuobi.MaxMessageBytes, text,
      detail);
  if (status != hupsOk) {
    // Nothing of the frame is delivered. Each frame is a gzip member of its own, but
    // a service that sends one we cannot read has left the protocol: the connection
    // ends with the code that says why.
    const std::string error = status == hupsTooBig ? std::string(S_ERROR_HUOBI_TOO_BIG)
                                                   : std::string(S_ERROR_HUOBI_NOT_GZIP) + detail;
    if (Connection) Connection->Close(status == hupsTooBig ? kHuobiCloseMessageTooBig : kCloseInvalidPayload);
    DoEventException(Connection, error, std::make_exception_ptr(EvrxHuobiPayload(error)));
    return;
  }
  if (RawMessages) {
    TvrxWSAPI_client::DoEventMessage(Connection, text);
    return;
  }
  DoReadMessage(Connection, text);
}

void TvrxWS_API_Huobi::DoReadMessage(const TvrxWSConnectionPtr& Connection, const std::string& aText) {
  const TvrxHuobiMessage m = vrxHuobiClassify(aText);
  switch (m.Kind) {
    case humPing: DoWriteData(m.Pong); break;
    case humUpdate: DoEventUpdate(aText); break;
    case humError: DoEventError(m); break;
    case humSubscribed: DoEventSubscribed(m); break;
    case humUnSubscribed: DoEventUnSubscribed(m); break;
    case humAuth: FAuthenticated.store(m.AuthOk); break;
    case humAccount: TvrxWSAPI_client::DoEventMessage(Connection, aText); break;
    case humNone: break;
  }
}

void TvrxWS_API_Huobi::DoEventSubscribed(const TvrxHuobiMessage& aMessage) {
  if (OnHuobiSubscribed) OnHuobiSubscribed(this, aMessage.Topic, aMessage.Ts);
}
void TvrxWS_API_Huobi::DoEventUnSubscribed(const TvrxHuobiMessage& aMessage) {
  if (OnHuobiUnSubscribed) OnHuobiUnSubscribed(this, aMessage.Topic, aMessage.Ts);
}
void TvrxWS_API_Huobi::DoEventUpdate(const std::string& aText) {
  if (OnHuobiUpdate) OnHuobiUpdate(this, aText);
}
void TvrxWS_API_Huobi::DoEventError(const TvrxHuobiMessage& aMessage) {
  if (OnHuobiError) OnHuobiError(this, aMessage.Status, aMessage.Code, aMessage.Msg, aMessage.Ts);
}

}  // namespace vrx
