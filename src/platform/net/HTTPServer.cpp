#include "platform/net/HTTPServer.h"

#include "platform/net/HTTPFraming.h"

#include "platform/net/SSLOpenSSL.h"
#include "platform/net/URI.h"
#include "platform/rtl/SysUtils.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <sstream>

namespace vrx {

namespace {

constexpr int32_t kWaitSliceMs = 100;
constexpr size_t kCopyBlock = 64 * 1024;
constexpr int32_t kDefaultWriteTimeOutMs = 30000;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A Content-Length value: decimal digits, of which leading zeros do not count toward
// the 18 that keep it from overflowing (as every reader here takes it).
std::optional<int64_t> DecimalValue(std::string_view s) {
  if (s.empty()) return std::nullopt;
  while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
  if (s.size() > 18) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::string HexText(const unsigned char* aBytes, size_t aCount) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < aCount; ++i) {
    out += digits[aBytes[i] >> 4];
    out += digits[aBytes[i] & 15];
  }
  return out;
}

// Base64 to bytes; empty for text that is not Base64.
std::string DecodeBase64(std::string_view aText) {
  aText = Trimmed(aText);
  if (aText.empty() || aText.size() % 4 != 0) return std::string();
  std::string out(aText.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(aText.data()), int(aText.size()));
  if (n < 0) return std::string();
  size_t size = size_t(n);
  for (size_t i = aText.size(); i > 0 && aText[i - 1] == '='; --i) --size;
  out.resize(size);
  return out;
}

// A form or query field, "+" meaning a blank.
std::string FormDecode(std::string_view aText) {
  std::string text(aText);
  std::replace(text.begin(), text.end(), '+', ' ');
  return TIdURI::URLDecode(text);
}

// Adds the decoded fields of aText to aParams; false (nothing added) when aParams
// would then hold more than aMaxParams fields. The count is taken before a field is
// decoded: a form of tiny fields ("a&a&a...") would otherwise cost a string (tens of
// bytes) for every two bytes it sent.
bool AddParams(std::vector<std::string>& aParams, std::string_view aText, size_t aMaxParams) {
  size_t count = 0;
  for (std::string_view rest = aText; !rest.empty();) {
    const size_t amp = rest.find('&');
    if (amp != 0) ++count;
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  if (count > aMaxParams - std::min(aParams.size(), aMaxParams)) return false;
  aParams.reserve(aParams.size() + count);
  while (!aText.empty()) {
    const size_t amp = aText.find('&');
    const std::string_view item = aText.substr(0, amp);
    if (!item.empty()) {
      const size_t eq = item.find('=');
      aParams.push_back(eq == std::string_view::npos
                            ? FormDecode(item)
                            : FormDecode(item.substr(0, eq)) + "=" + FormDecode(item.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    aText.remove_prefix(amp + 1);
  }
  return true;
}

void ParseCookies(std::string_view aText, std::vector<std::pair<std::string, std::string>>& aCookies) {
  while (!aText.empty()) {
    const size_t semi = aText.find(';');
    const std::string_view item = Trimmed(aText.substr(0, semi));
    const size_t eq = item.find('=');
    if (eq != std::string_view::npos && eq > 0)
      aCookies.emplace_back(std::string(Trimmed(item.substr(0, eq))), std::string(Trimmed(item.substr(eq + 1))));
    if (semi == std::string_view::npos) break;
    aText.remove_prefix(semi + 1);
  }
}

// Whether the connection speaks TLS (a TLS handler still passing bytes through does not).
bool IsTLS(TIdIOHandler& aIO) {
  const auto* tls = dynamic_cast<const TIdSSLIOHandlerSocketBase*>(&aIO);
  return tls && !tls->PassThrough;
}

TIdHTTPResponseInfo Refusal(int32_t aCode) {
  TIdHTTPResponseInfo r;
  r.ResponseNo = aCode;
  r.CloseConnection = true;
  return r;
}

}  // namespace

// ---- sessions ----

std::string TIdHTTPSession::Value(const std::string& aName) const {
  std::lock_guard lock(FLock);
  auto it = FContent.find(aName);
  return it == FContent.end() ? std::string() : it->second;
}

void TIdHTTPSession::SetValue(const std::string& aName, const std::string& aValue) {
  std::lock_guard lock(FLock);
  FContent[aName] = aValue;
}

bool TIdHTTPSession::IsEmpty() const {
  std::lock_guard lock(FLock);
  return FContent.empty();
}

bool TIdHTTPSessionList::MakeRoom(const std::string& aAddressKey, std::vector<TIdHTTPSessionPtr>& aEnded) {
  std::map<std::string_view, size_t> held;  // sessions per address
  for (const auto& [id, s] : FSessions)
    if (++held[s->AddressKey] >= MaxSessionsPerAddress && s->AddressKey == aAddressKey) return false;
  if (FSessions.size() < MaxSessions) return true;
  // Full: the newcomer takes the place of an idle anonymous session (none but the list
  // holds it, and it holds no sign-in), one never used again since it began first,
  // then one of the address that holds the most, then the least recently used. A store
  // filled by clients that never come back thus costs a newcomer nothing; a flood of
  // anonymous clients that come back ends their own sessions, never a signed-in user's
  // (nor one in use); when nothing may go, the newcomer is refused.
  auto victim = FSessions.end();
  for (auto it = FSessions.begin(); it != FSessions.end(); ++it) {
    const TIdHTTPSession& s = *it->second;
    if (it->second.use_count() != 1 || s.SignedIn()) continue;
    if (victim == FSessions.end()) {
      victim = it;
      continue;
    }
    const TIdHTTPSession& v = *victim->second;
    const size_t sHeld = held[s.AddressKey], vHeld = held[v.AddressKey];
    if (s.FUsedAgain != v.FUsedAgain ? !s.FUsedAgain
                                     : sHeld != vHeld ? sHeld > vHeld : s.FLastUsedMs < v.FLastUsedMs)
      victim = it;
  }
  if (victim == FSessions.end()) return false;
  aEnded.push_back(victim->second);
  FSessions.erase(victim);
  return true;
}

std::vector<TIdHTTPSessionPtr> TIdHTTPSessionList::TakeStale(int64_t aNowMs) {
  std::vector<TIdHTTPSessionPtr> out;
  const int64_t timeOut = SessionTimeOutMs.load();
  for (auto it = FSessions.begin(); it != FSessions.end();) {
    if (aNowMs - it->second->FLastUsedMs >= timeOut) {
      out.push_back(it->second);
      it = FSessions.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

void TIdHTTPSessionList::Ended(std::vector<TIdHTTPSessionPtr> aSessions) {
  if (!OnSessionEnd) return;
  for (const TIdHTTPSessionPtr& s : aSessions) OnSessionEnd(*s);
}

TIdHTTPSessionPtr TIdHTTPSessionList::Add(TIdHTTPSessionPtr aSession) {
  std::vector<TIdHTTPSessionPtr> stale;
  {
    std::lock_guard lock(FLock);
    const int64_t now = NowMs();
    stale = TakeStale(now);
    if (FSessions.count(aSession->SessionID) || !MakeRoom(aSession->AddressKey, stale)) aSession = nullptr;
    if (aSession) {
      aSession->FLastUsedMs = now;
      FSessions.emplace(aSession->SessionID, aSession);
    }
  }
  Ended(std::move(stale));
  return aSession;
}

TIdHTTPSessionPtr TIdHTTPSessionList::NewSession(const std::string& aRemoteIP) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw EIdException("No random bytes for a session id");
  return std::make_shared<TIdHTTPSession>(HexText(bytes, sizeof bytes), aRemoteIP);
}

TIdHTTPSessionPtr TIdHTTPSessionList::CreateSession(const std::string& aRemoteIP) {
  return Add(NewSession(aRemoteIP));
}

TIdHTTPSessionPtr TIdHTTPSessionList::GetSession(const std::string& aSessionID) {
  std::vector<TIdHTTPSessionPtr> stale;
  TIdHTTPSessionPtr found;
  {
    std::lock_guard lock(FLock);
    const int64_t now = NowMs();
    stale = TakeStale(now);
    auto it = FSessions.find(aSessionID);
    if (it != FSessions.end()) {
      it->second->FLastUsedMs = now;
      it->second->FUsedAgain = true;
      found = it->second;
    }
  }
  Ended(std::move(stale));
  return found;
}

void TIdHTTPSessionList::EndSession(const std::string& aSessionID) {
  std::vector<TIdHTTPSessionPtr> ended;
  {
    std::lock_guard lock(FLock);
    auto it = FSessions.find(aSessionID);
    if (it == FSessions.end()) return;
    ended.push_back(it->second);
    FSessions.erase(it);
  }
  Ended(std::move(ended));
}

void TIdHTTPSessionList::Clear() {
  std::vector<TIdHTTPSessionPtr> ended;
  {
    std::lock_guard lock(FLock);
    for (auto& [id, s] : FSessions) ended.push_back(s);
    FSessions.clear();
  }
  Ended(std::move(ended));
}

size_t TIdHTTPSessionList::Count() {
  std::lock_guard lock(FLock);
  return FSessions.size();
}

void TIdHTTPSessionList::PurgeStaleSessions() {
  std::vector<TIdHTTPSessionPtr> stale;
  {
    std::lock_guard lock(FLock);
    stale = TakeStale(NowMs());
  }
  Ended(std::move(stale));
}

// ---- answers ----

std::string TIdHTTPResponseInfo::StatusText(int32_t aCode) {
  switch (aCode) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Unknown";
  }
}

std::string TIdHTTPServerCore::MIMEType(std::string_view aFileName) {
  static const std::pair<const char*, const char*> types[] = {
      {"html", "text/html"},        {"htm", "text/html"},           {"css", "text/css"},
      {"js", "text/javascript"},    {"mjs", "text/javascript"},     {"json", "application/json"},
      {"txt", "text/plain"},        {"csv", "text/csv"},            {"xml", "application/xml"},
      {"svg", "image/svg+xml"},     {"png", "image/png"},           {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},       {"gif", "image/gif"},           {"ico", "image/x-icon"},
      {"webp", "image/webp"},       {"wasm", "application/wasm"},   {"pdf", "application/pdf"},
      {"zip", "application/zip"},   {"gz", "application/gzip"},     {"mp3", "audio/mpeg"},
      {"mp4", "video/mp4"},         {"webm", "video/webm"},         {"woff", "font/woff"},
      {"woff2", "font/woff2"},      {"ttf", "font/ttf"},            {"swf", "application/x-shockwave-flash"},
  };
  const size_t slash = aFileName.find_last_of("/\\");
  const std::string_view base = slash == std::string_view::npos ? aFileName : aFileName.substr(slash + 1);
  const size_t dot = base.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view ext = base.substr(dot + 1);
    for (const auto& [e, type] : types)
      if (SameText(ext, e)) return type;
  }
  return "application/octet-stream";
}

// ---- the request ----

TIdHTTPServerCore::TIdHTTPServerCore() {
  FSessionList.OnSessionEnd = [this](TIdHTTPSession& aSession) {
    if (OnSessionEnd) OnSessionEnd(aSession);
  };
}

TIdHTTPServerCore::TReadResult TIdHTTPServerCore::ReadRequest(TIdContext& aContext, TIdHTTPRequestInfo& aRequest,
                                                              TIdHTTPResponseInfo& aRefusal) {
  TIdIOHandler& io = *aContext.Connection()->IOHandler();
  const int64_t deadline = NowMs() + HeadTimeOutMs;
  // The head's line ends and its end are the ones every other reader of these bytes
  // (the traffic log among them) finds: a bare LF ends a line there, so it ends one
  // here, or a field value here would be a line of its own there.
  std::string head;   // from the request line on, up to the LF of the empty line
  std::string lead;   // a CR that may start the CR LF of a leading empty line
  TIdHTTPHeadEnd headEnd;
  while (true) {
    std::string bytes = std::move(lead);
    lead.clear();
    io.ReadBuffered(bytes, int64_t(MaxHeaderBytes + 1 - std::min(head.size(), MaxHeaderBytes)));
    std::string_view fresh(bytes);
    // Empty lines before a request line are skipped (RFC 9112 2.2).
    while (head.empty() && !fresh.empty()) {
      if (fresh[0] == '\n')
        fresh.remove_prefix(1);
      else if (fresh.size() >= 2 && fresh[0] == '\r' && fresh[1] == '\n')
        fresh.remove_prefix(2);
      else
        break;
    }
    if (head.empty() && fresh == "\r") {
      lead = "\r";
      fresh = {};
    }
    const size_t taken = headEnd.Take(fresh);
    head.append(fresh.substr(0, taken));
    // The head's bytes with every line end and the empty line, as the other servers
    // count them: one byte beyond MaxHeaderBytes is refused.
    if (head.size() > MaxHeaderBytes) {
      aRefusal = Refusal(431);
      return TReadResult::Refused;
    }
    if (headEnd.Complete()) {
      // What follows the head is the body (or the next request): back to the buffer.
      io.InputBufferUnread(fresh.substr(taken));
      break;
    }
    const int64_t left = deadline - NowMs();
    if (!io.Connected()) return TReadResult::PeerLeft;
    if (left <= 0) {
      if (head.empty()) return TReadResult::PeerLeft;
      aRefusal = Refusal(408);
      return TReadResult::Refused;
    }
    io.CheckForDataOnSource(int32_t(std::min<int64_t>(left, kWaitSliceMs)));
  }

  // Every line of the head ends with its LF; the last one is the empty line.
  std::vector<std::string_view> lines;
  for (size_t at = 0; at < head.size();) {
    const size_t eol = head.find('\n', at);
    lines.push_back(HTTPLineText(std::string_view(head).substr(at, eol - at)));
    at = eol + 1;
  }
  lines.pop_back();
  for (const std::string_view line : lines) {
    aRequest.RawHeadText.append(line);
    aRequest.RawHeadText += "\r\n";
  }
  // Request line: method, one blank, target, one blank, HTTP/1.x, as every server
  // here reads it.
  const THTTPRequestLine requestLine = HTTPReadRequestLine(lines[0]);
  if (!requestLine.Valid) {
    aRefusal = Refusal(400);
    return TReadResult::Refused;
  }
  const std::string target(requestLine.Target);
  aRequest.Command = requestLine.Method;
  aRequest.URI = target;
  aRequest.Version = requestLine.Version;
  for (size_t i = 1; i < lines.size(); ++i) {
    // A field line as every reader here reads it: a token name, the colon right after
    // it (RFC 9112 5.1), no CR, LF or NUL anywhere (RFC 9110 5.5: refused rather than
    // replaced, since another reader would split the line where this one does not),
    // and no obsolete folding (RFC 9112 5.2).
    const THTTPFieldParts field = HTTPReadFieldLine(lines[i]);
    if (field.Kind != THTTPFieldLine::Field) {
      aRefusal = Refusal(400);
      return TReadResult::Refused;
    }
    aRequest.RawHeaders.AddValue(field.Name, field.Value);
  }
  if (!HTTPHostFieldsValid(aRequest.Version, aRequest.RawHeaders.AllValues("Host").size())) {
    aRefusal = Refusal(400);
    return TReadResult::Refused;
  }

  std::string path = target;
  // An absolute target ("http://host/path") names its path after the authority, and
  // its authority is the request's host, whatever Host says (RFC 9112 3.2.2).
  const bool absolute = HTTPIsAbsoluteTarget(target);
  if (absolute) {
    const size_t slash = path.find_first_of("/?#", path.find("://") + 3);
    path = slash == std::string::npos ? "/" : path[slash] == '/' ? path.substr(slash) : "/" + path.substr(slash);
  }
  const size_t query = path.find('?');
  if (query != std::string::npos) {
    aRequest.QueryParams = path.substr(query + 1);
    path.resize(query);
  }
  if (const size_t hash = path.find('#'); hash != std::string::npos) path.resize(hash);
  aRequest.Document = TIdURI::URLDecode(path);
  if (aRequest.Document.find('\0') != std::string::npos) {
    aRefusal = Refusal(400);
    return TReadResult::Refused;
  }
  aRequest.Host = absolute ? std::string(HTTPTargetAuthority(target)) : aRequest.RawHeaders.Values("Host");
  aRequest.ContentType = aRequest.RawHeaders.Values("Content-Type");
  aRequest.UserAgent = aRequest.RawHeaders.Values("User-Agent");
  for (const std::string& cookie : aRequest.RawHeaders.AllValues("Cookie")) ParseCookies(cookie, aRequest.Cookies);
  TIdSocketBinding binding;
  if (io.GetBinding(binding)) aRequest.RemoteIP = binding.PeerIP;
  if (ParseParams && !AddParams(aRequest.Params, aRequest.QueryParams, MaxParams)) {
    aRefusal = Refusal(414);
    return TReadResult::Refused;
  }

  // Body framing (RFC 9112 6): only Content-Length is read here.
  if (aRequest.RawHeaders.Has("Transfer-Encoding")) {
    aRefusal = Refusal(411);
    return TReadResult::Refused;
  }
  std::optional<int64_t> length;
  for (const std::string& value : aRequest.RawHeaders.AllValues("Content-Length")) {
    const std::optional<int64_t> v = DecimalValue(value);
    if (!v || (length && *length != *v)) {
      aRefusal = Refusal(400);
      return TReadResult::Refused;
    }
    length = v;
  }
  aRequest.ContentLength = length.value_or(0);
  if (aRequest.ContentLength > MaxPostBytes) {
    aRefusal = Refusal(413);
    return TReadResult::Refused;
  }
  return TReadResult::Ok;
}

bool TIdHTTPServerCore::ReadBody(TIdIOHandler& aIO, TIdHTTPRequestInfo& aRequest, TPostCharge* aCharge,
                                 bool aInMemory, TIdHTTPResponseInfo& aRefusal) {
  int64_t left = aRequest.ContentLength;
  const int64_t start = NowMs();
  int64_t lastProgress = start;
  const bool isForm = ParseParams && HTTPBodyKind(aRequest.ContentType) == THTTPBodyKind::Form;
  // A memory body (the charged one) is held once and no larger than what arrived: it
  // gathers in blocks of kCopyBlock while it arrives (a growing string would hold up
  // to twice what came, by doubling, and a stalled client would keep that), and
  // becomes the stream's one string when the read ends, however it ends. Its form is
  // decoded from that string; no copy of the body is kept beside it. Only a stream a
  // handler gave (a file) is written as the bytes come, and its form gathered apart,
  // charged as it grows (aCharge is there for it).
  std::stringstream* const memory =
      aInMemory ? dynamic_cast<std::stringstream*>(aRequest.PostStream.get()) : nullptr;
  std::vector<std::string> blocks;
  std::string form;
  int64_t held = 0;
  bool tooManyFields = false;
  const auto settle = [&] {
    if (!memory) return;
    std::string body;
    body.reserve(size_t(held));
    for (std::string& block : blocks) {
      body += block;
      std::string().swap(block);
    }
    blocks.clear();
    if (isForm && held == aRequest.ContentLength && !AddParams(aRequest.Params, body, MaxParams))
      tooManyFields = true;
    memory->str(std::move(body));
    memory->seekp(0, std::ios::end);
  };
  // The body's deadline moves out as bytes arrive, one second for every
  // PostMinBytesPerSec bytes, but never beyond PostTimeOutMs from now: a large upload
  // at a sane rate always fits, while a client that sends much at once and then a
  // byte now and then has banked no time for it, and ends within PostTimeOutMs of
  // falling below the rate (it keeps neither its connection nor the bytes it holds).
  int64_t deadline = start + PostTimeOutMs;
  // What a read earned short of a whole millisecond carries to the next read: small
  // reads at a rate above the minimum earn what the rate does.
  int64_t credit = 0;
  const auto earn = [&](int64_t aNow, int64_t aBytes) {
    if (PostMinBytesPerSec <= 0) return;
    credit += aBytes * 1000;
    const int64_t ms = credit / PostMinBytesPerSec;
    credit -= ms * PostMinBytesPerSec;
    deadline = std::min(deadline + ms, aNow + int64_t(PostTimeOutMs));
  };
  const auto pastDeadline = [&](int64_t aNow) { return PostTimeOutMs > 0 && aNow >= deadline; };
  const auto refuse = [&](int32_t aCode) {
    aRefusal = Refusal(aCode);
    settle();
    return false;
  };
  try {
    while (left > 0) {
      std::string chunk;
      aIO.ReadBuffered(chunk, std::min<int64_t>(left, int64_t(kCopyBlock)));
      const int64_t now = NowMs();
      if (!chunk.empty()) {
        // Charged once the bytes are here: a length announced costs nothing by itself.
        if (aCharge && !aCharge->Take(int64_t(chunk.size()))) return refuse(503);
        if (memory) {
          for (std::string_view rest = chunk; !rest.empty();) {
            if (blocks.empty() || blocks.back().size() == blocks.back().capacity()) {
              blocks.emplace_back();
              blocks.back().reserve(size_t(std::min<int64_t>(left, int64_t(kCopyBlock))));
            }
            std::string& block = blocks.back();
            const size_t n = std::min(rest.size(), block.capacity() - block.size());
            block.append(rest.substr(0, n));
            rest.remove_prefix(n);
          }
          held += int64_t(chunk.size());
        } else {
          aRequest.PostStream->write(chunk.data(), std::streamsize(chunk.size()));
          if (!*aRequest.PostStream) throw EIdException("The request body could not be stored");
          if (isForm) form += chunk;
        }
        left -= int64_t(chunk.size());
        lastProgress = now;
        earn(now, int64_t(chunk.size()));
        if (left > 0 && pastDeadline(now)) return refuse(408);
        continue;
      }
      if (!aIO.Connected()) {
        settle();
        return false;
      }
      if (now - lastProgress >= PostIdleTimeOutMs || pastDeadline(now)) return refuse(408);
      aIO.CheckForDataOnSource(kWaitSliceMs);
    }
  } catch (...) {
    settle();
    throw;
  }
  settle();
  aRequest.PostStream->flush();
  aRequest.PostStream->seekg(0);
  if (isForm && !memory && !AddParams(aRequest.Params, form, MaxParams)) tooManyFields = true;
  // The fields decoded from it are no longer than the form: its charge covers them.
  std::string().swap(form);
  if (tooManyFields) {
    aRefusal = Refusal(413);
    return false;
  }
  return true;
}

void TIdHTTPServerCore::ParseAuthorization(TIdContext& aContext, TIdHTTPRequestInfo& aRequest) {
  if (!aRequest.RawHeaders.Has("Authorization")) return;
  aRequest.AuthExists = true;
  const std::string value = aRequest.RawHeaders.Values("Authorization");
  const size_t blank = value.find(' ');
  const std::string scheme = value.substr(0, blank);
  const std::string data = blank == std::string::npos ? std::string() : std::string(Trimmed(value.substr(blank + 1)));
  bool handled = false;
  DoParseAuthentication(aContext, scheme, data, aRequest.AuthUsername, aRequest.AuthPassword, handled);
  if (handled || !SameText(scheme, "Basic")) return;
  // RFC 7617 2: the user-id cannot contain a colon, the password can.
  const std::string credentials = DecodeBase64(data);
  const size_t colon = credentials.find(':');
  if (colon == std::string::npos) return;
  aRequest.AuthUsername = credentials.substr(0, colon);
  aRequest.AuthPassword = credentials.substr(colon + 1);
}

bool TIdHTTPServerCore::StartSession(TIdContext& aContext, TIdHTTPRequestInfo& aRequest,
                                     TIdHTTPResponseInfo& aResponse, TIdHTTPSessionPtr& aStarted) {
  FSessionList.SessionTimeOutMs = SessionTimeOut > 0 ? SessionTimeOut : 600000;
  std::string id;
  for (const auto& [name, value] : aRequest.Cookies)
    if (name == kIdHTTPSessionCookie) id = value;
  if (!id.empty()) {
    aRequest.Session = FSessionList.GetSession(id);
    if (!aRequest.Session && OnInvalidSession) {
      bool goOn = true;
      OnInvalidSession(aContext, aRequest, aResponse, goOn, id);
      if (!goOn) return false;
    }
  }
  if (aRequest.Session || !AutoStartSession) return true;
  // Offered to the command, listed after it only when it holds something: a request
  // that stores nothing (any anonymous visitor) costs the list no entry.
  TIdHTTPSessionPtr session;
  if (OnCreateSession) OnCreateSession(aContext, session);
  if (!session) session = TIdHTTPSessionList::NewSession(aRequest.RemoteIP);
  aRequest.Session = aStarted = session;
  return true;
}

void TIdHTTPServerCore::KeepStartedSession(TIdHTTPRequestInfo& aRequest, TIdHTTPResponseInfo& aResponse,
                                           const TIdHTTPSessionPtr& aStarted, bool aTLS) {
  if (!aStarted || aRequest.Session != aStarted || aStarted->IsEmpty()) return;
  // An address at its cap, or a full list whose sessions are all in use, keeps what
  // it holds; this request's values go with it.
  if (!FSessionList.Add(aStarted)) return;
  // A session begun over TLS is never named in a plain request to the same host, where
  // anyone on the way would read its id (RFC 6265 4.1.2.5).
  aResponse.Cookies.push_back(std::string(kIdHTTPSessionCookie) + "=" + aStarted->SessionID +
                              "; Path=/; HttpOnly; SameSite=Lax" + (aTLS ? "; Secure" : ""));
  if (OnSessionStart) OnSessionStart(*aStarted);
}

// ---- the command steps ----

void TIdHTTPServerCore::DoCommandGet(TIdContext& aContext, TIdHTTPRequestInfo& aRequest,
                                     TIdHTTPResponseInfo& aResponse) {
  if (OnCommandGet)
    OnCommandGet(aContext, aRequest, aResponse);
  else
    aResponse.ResponseNo = 404;
}

void TIdHTTPServerCore::DoCommandOther(TIdContext& aContext, TIdHTTPRequestInfo& aRequest,
                                       TIdHTTPResponseInfo& aResponse) {
  if (OnCommandOther)
    OnCommandOther(aContext, aRequest, aResponse);
  else
    aResponse.ResponseNo = 501;
}

void TIdHTTPServerCore::DoCreatePostStream(TIdContext& aContext, const TIdHeaderList& aHeaders,
                                           TIdPostStreamPtr& aStream) {
  if (OnCreatePostStream) OnCreatePostStream(aContext, aHeaders, aStream);
}

void TIdHTTPServerCore::DoDoneWithPostStream(TIdContext& aContext, TIdHTTPRequestInfo& aRequest, bool& aCanFree) {
  if (OnDoneWithPostStream) OnDoneWithPostStream(aContext, aRequest, aCanFree);
}

void TIdHTTPServerCore::DoHeadersAvailable(TIdContext& aContext, TIdHTTPRequestInfo& aRequest,
                                           TIdHTTPResponseInfo& aResponse, bool& aContinueProcessing) {
  if (OnHeadersAvailable) OnHeadersAvailable(aContext, aRequest, aResponse, aContinueProcessing);
}

bool TIdHTTPServerCore::PostBytesFitLocked(const std::string& aAddressKey, int64_t aBytes) const {
  if (aBytes > MaxPostBytesInFlight - FPostBytesInFlight) return false;
  const auto held = FPostBytesByAddress.find(aAddressKey);
  return aBytes <= MaxPostBytesInFlightPerAddress - (held == FPostBytesByAddress.end() ? 0 : held->second);
}

int64_t TIdHTTPServerCore::PostBytesHeld(const std::string& aAddress) const {
  std::lock_guard lock(FPostLock);
  const auto held = FPostBytesByAddress.find(IdAddressKey(aAddress));
  return held == FPostBytesByAddress.end() ? 0 : held->second;
}

bool TIdHTTPServerCore::PostBytesFit(const std::string& aAddressKey, int64_t aBytes) const {
  std::lock_guard lock(FPostLock);
  return PostBytesFitLocked(aAddressKey, aBytes);
}

bool TIdHTTPServerCore::TakePostBytes(const std::string& aAddressKey, int64_t aBytes) {
  std::lock_guard lock(FPostLock);
  if (!PostBytesFitLocked(aAddressKey, aBytes)) return false;
  FPostBytesInFlight += aBytes;
  FPostBytesByAddress[aAddressKey] += aBytes;
  return true;
}

void TIdHTTPServerCore::ReleasePostBytes(const std::string& aAddressKey, int64_t aBytes) {
  if (aBytes <= 0) return;
  std::lock_guard lock(FPostLock);
  FPostBytesInFlight -= aBytes;
  const auto held = FPostBytesByAddress.find(aAddressKey);
  if (held != FPostBytesByAddress.end() && (held->second -= aBytes) <= 0) FPostBytesByAddress.erase(held);
}

bool TIdHTTPServerCore::TPostCharge::Take(int64_t aBytes) {
  if (!FCore.TakePostBytes(FAddressKey, aBytes)) return false;
  FBytes += aBytes;
  return true;
}

void TIdHTTPServerCore::DoParseAuthentication(TIdContext& aContext, const std::string& aAuthType,
                                              const std::string& aAuthData, std::string& aUsername,
                                              std::string& aPassword, bool& aHandled) {
  if (OnParseAuthentication) OnParseAuthentication(aContext, aAuthType, aAuthData, aUsername, aPassword, aHandled);
}

// ---- one request ----

void TIdHTTPServerCore::WriteFailure(TIdIOHandler& aIO, const TIdHTTPRequestInfo& aRequest, int32_t aCode,
                                     int32_t& aStatus) {
  TIdHTTPResponseInfo failure = Refusal(aCode);
  failure.ServerSoftware = ServerSoftware;
  aStatus = aCode;
  try {
    WriteResponse(aIO, aRequest, failure, false);
  } catch (const EIdException&) {
    // The client left; there is no one to tell.
  }
}

bool TIdHTTPServerCore::DoExecuteHTTP(TIdContext& aContext, int32_t* aStatus) {
  TIdIOHandler& io = *aContext.Connection()->IOHandler();
  TIdHTTPRequestInfo request;
  TIdHTTPResponseInfo response;
  int32_t status = 0;
  if (!aStatus) aStatus = &status;
  *aStatus = 0;
  switch (ReadRequest(aContext, request, response)) {
    case TReadResult::PeerLeft: return false;
    case TReadResult::Refused: WriteFailure(io, request, response.ResponseNo, *aStatus); return false;
    case TReadResult::Ok: break;
  }
  // Every failure of a step below is answered (the client learns of it) and then goes
  // on to the server's report: a body that cannot be stored (500), a handler that
  // raised (500), a body its handler cannot decode (400).
  int32_t failure = 500;
  // What a memory body holds of the in-flight budget, given back however this ends.
  std::optional<TPostCharge> charge;
  try {
    response.ServerSoftware = ServerSoftware;
    ParseAuthorization(aContext, request);
    // Decided from the head: a request refused (credentials, a path nobody serves)
    // costs the server no body, however large its Content-Length.
    bool goOn = true;
    DoHeadersAvailable(aContext, request, response, goOn);
    if (!goOn) {
      response.CloseConnection = true;
      *aStatus = response.ResponseNo;
      WriteResponse(io, request, response, false);
      return false;
    }
    if (request.ContentLength > 0) {
      DoCreatePostStream(aContext, request.RawHeaders, request.PostStream);
      const bool inMemory = !request.PostStream;
      // A form's fields are gathered in memory whatever stream its bytes go to: they
      // are charged like a body held in memory.
      const bool gathersForm = ParseParams && HTTPBodyKind(request.ContentType) == THTTPBodyKind::Form;
      if (inMemory || gathersForm) {
        charge.emplace(*this, IdAddressKey(request.RemoteIP));
        // Nothing is taken yet, but a body that could not fit what is free now is
        // refused before the client sends it.
        if (!charge->Fits(request.ContentLength)) {
          failure = 0;
          WriteFailure(io, request, 503, *aStatus);
          if (!inMemory) {
            bool canFree = true;
            DoDoneWithPostStream(aContext, request, canFree);
          }
          return false;
        }
      }
      if (inMemory) request.PostStream = std::make_shared<std::stringstream>();
      // RFC 9110 10.1.1: a client that waits for leave to send its body gets it.
      if (request.Version == "HTTP/1.1" && SameText(request.RawHeaders.Values("Expect"), "100-continue") &&
          io.InputBufferIsEmpty())
      {
        TAnswerPace pace;
        WriteAnswerBytes(io, "HTTP/1.1 100 Continue\r\n\r\n", pace);
      }
      TIdHTTPResponseInfo refusal;
      if (!ReadBody(io, request, charge ? &*charge : nullptr, inMemory, refusal)) {
        failure = 0;
        if (refusal.ResponseNo != 200) WriteFailure(io, request, refusal.ResponseNo, *aStatus);
        bool canFree = true;
        DoDoneWithPostStream(aContext, request, canFree);
        return false;
      }
      request.PostStreamComplete = true;
    }
    TIdHTTPSessionPtr started;
    if (!SessionState || StartSession(aContext, request, response, started)) {
      if (request.Command == "GET" || request.Command == "HEAD" || request.Command == "POST")
        DoCommandGet(aContext, request, response);
      else
        DoCommandOther(aContext, request, response);
      KeepStartedSession(request, response, started, IsTLS(io));
    }
    if (request.PostStream) {
      failure = 400;
      bool canFree = true;
      DoDoneWithPostStream(aContext, request, canFree);
    }
    // The handlers are done with the body: it and the form decoded from it leave
    // memory (and the body the budget) now, not once a client that may never read its
    // answer has read it.
    request.PostStream.reset();
    charge.reset();
    std::vector<std::string>().swap(request.Params);
  } catch (...) {
    if (failure == 500 && request.PostStream) {
      bool canFree = true;
      try {
        DoDoneWithPostStream(aContext, request, canFree);
      } catch (...) {
        // The first failure is the one reported.
      }
    }
    if (failure) WriteFailure(io, request, failure, *aStatus);
    throw;
  }
  const std::string connection = request.RawHeaders.Values("Connection");
  const bool clientKeepAlive = request.Version == "HTTP/1.1" ? !SameText(connection, "close")
                                                             : SameText(connection, "keep-alive");
  const bool keepAlive = KeepAlive && clientKeepAlive && !response.CloseConnection;
  *aStatus = response.ResponseNo;
  WriteResponse(io, request, response, keepAlive);
  return keepAlive;
}

void TIdHTTPServerCore::WriteResponse(TIdIOHandler& aIO, const TIdHTTPRequestInfo& aRequest,
                                      TIdHTTPResponseInfo& aResponse, bool aKeepAlive) {
  const int32_t code = aResponse.ResponseNo;
  std::string reason = aResponse.ResponseText.empty() ? TIdHTTPResponseInfo::StatusText(code) : aResponse.ResponseText;
  if (IdHasLineBreakOrNul(reason)) reason = TIdHTTPResponseInfo::StatusText(code);
  std::string_view body;  // ContentText where it lies, or errorText
  std::string errorText;
  int64_t streamSize = -1;
  if (aResponse.ContentStream) {
    std::istream& s = *aResponse.ContentStream;
    const std::streampos at = s.tellg();
    s.seekg(0, std::ios::end);
    streamSize = int64_t(s.tellg() - at);
    s.seekg(at);
    if (!s || streamSize < 0) throw EIdException("The answer's content stream cannot be read");
  } else {
    body = aResponse.ContentText;
    if (body.empty() && code >= 400 && aResponse.ContentType.empty()) {
      errorText = "<HTML><BODY><B>" + std::to_string(code) + " " + reason + "</B></BODY></HTML>";
      body = errorText;
      aResponse.ContentType = "text/html";
    }
  }
  const bool bodyless = (code >= 100 && code < 200) || code == 204 || code == 304;
  const int64_t length = bodyless ? 0 : streamSize >= 0 ? streamSize : int64_t(body.size());

  std::string head = "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\n";
  if (!aResponse.ServerSoftware.empty() && !IdHasLineBreakOrNul(aResponse.ServerSoftware))
    head += "Server: " + aResponse.ServerSoftware + "\r\n";
  std::string type = aResponse.ContentType;
  if (!type.empty() && !aResponse.CharSet.empty() && type.find("charset") == std::string::npos)
    type += "; charset=" + aResponse.CharSet;
  if (!type.empty() && !bodyless && !IdHasLineBreakOrNul(type)) head += "Content-Type: " + type + "\r\n";
  if (!bodyless) head += "Content-Length: " + std::to_string(length) + "\r\n";
  for (const std::string& cookie : aResponse.Cookies)
    if (!IdHasLineBreakOrNul(cookie)) head += "Set-Cookie: " + cookie + "\r\n";
  if (code == 401 && !aResponse.AuthRealm.empty() && !IdHasLineBreakOrNul(aResponse.AuthRealm) &&
      aResponse.AuthRealm.find('"') == std::string::npos)
    head += "WWW-Authenticate: Basic realm=\"" + aResponse.AuthRealm + "\"\r\n";
  for (const std::string& line : aResponse.CustomHeaders.Lines) {
    std::string name, value;
    // Framing is this writer's: a handler's copy of it would contradict the body.
    if (IdHasLineBreakOrNul(line) || !TIdHeaderList::SplitLine(line, name, value)) continue;
    if (SameText(name, "Content-Length") || SameText(name, "Transfer-Encoding") || SameText(name, "Connection"))
      continue;
    head += line + "\r\n";
  }
  head += aKeepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";

  const bool withBody = !bodyless && aRequest.Command != "HEAD";
  TAnswerPace pace;
  // The answer goes out a block at a time from where it lies: a client that reads
  // slowly (or not at all) holds one block of the answer and the socket's buffer,
  // never a copy of the whole answer.
  if (withBody && streamSize >= 0) {
    std::string block(size_t(std::min<int64_t>(streamSize, int64_t(kCopyBlock))), '\0');
    bool first = true;
    for (int64_t left = streamSize; left > 0;) {
      aResponse.ContentStream->read(block.data(), std::streamsize(std::min<int64_t>(left, int64_t(block.size()))));
      const std::streamsize n = aResponse.ContentStream->gcount();
      if (n <= 0) throw EIdException("The answer's content stream ended early");
      const std::string_view part(block.data(), size_t(n));
      // The head rides with the first block: a small answer is one write.
      WriteAnswerBytes(aIO, first ? head.append(part) : part, pace);
      first = false;
      left -= n;
    }
    if (first) WriteAnswerBytes(aIO, head, pace);
  } else if (withBody && body.size() <= kCopyBlock) {
    WriteAnswerBytes(aIO, head.append(body), pace);
  } else {
    WriteAnswerBytes(aIO, head, pace);
    if (withBody) WriteAnswerBytes(aIO, body, pace);
  }
}

void TIdHTTPServerCore::WriteAnswerBytes(TIdIOHandler& aIO, std::string_view aBytes, TAnswerPace& aPace) const {
  const int32_t wait = WriteTimeOutMs > 0 ? WriteTimeOutMs : kDefaultWriteTimeOutMs;
  const int32_t rate = AnswerMinBytesPerSec;
  TIdProgressClock& clock = aPace.Clock;
  clock.MinBytesPerSec = rate > 0 ? uint32_t(rate) : 0;
  // The answer's clock runs only while it is written: the time a handler's stream
  // takes to give the next block is no reader's.
  int64_t now = NowMs();
  int64_t taken = aIO.BytesTakenByPeer();
  if (!clock.Started())
    clock.Start(now, taken);
  else
    clock.Shift(now - aPace.LeftAt);
  const auto drop = [&](const char* aWhy) {
    // The client took nothing for the whole wait, or too little for too long: it lets
    // go of its thread and of what is left of its answer.
    aIO.Close();
    throw EIdReadTimeout(aWhy);
  };
  // A socket tells what its client took, which the kernel signals to no waiting
  // writer: the wait for room is cut into samples. Other sources count what they took.
  const bool sampled = taken >= 0;
  while (!aBytes.empty()) {
    const int64_t left = wait - clock.MsBehind(now);
    if (left <= 0)
      drop(rate > 0 && clock.Moved() ? "Write timed out: the client reads below the minimum rate."
                                     : "Write timed out.");
    const int32_t limit =
        int32_t(sampled ? std::min<int64_t>(left, TIdProgressClock::SampleMs(wait)) : left);
    const size_t n = aIO.WriteSome(aBytes, limit);
    now = NowMs();
    aBytes.remove_prefix(n);
    // After the last write of a block the client's count is left for the next look:
    // most answers fit the socket's buffer, and their writes cost no extra call.
    if (sampled && (n == 0 || !aBytes.empty())) taken = aIO.BytesTakenByPeer();
    clock.Note(now, n, sampled ? taken : -1);
  }
  aPace.LeftAt = now;
}

// ---- the listening server ----

TIdHTTPServer::~TIdHTTPServer() {
  try {
    SetActive(false);
  } catch (...) {
  }
}

bool TIdHTTPServer::DoExecute(TIdContext& aContext) {
  if (OnExecute) return TIdTCPServer::DoExecute(aContext);
  return DoExecuteHTTP(aContext) && aContext.Connection()->Connected();
}

}  // namespace vrx
