#include "platform/net/HTTP.h"

#include "platform/net/HTTPResponseReader.h"
#include "platform/net/SSLOpenSSL.h"
#include "platform/net/URI.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <strings.h>

namespace vrx {

namespace {

constexpr int32_t kRedirectCeiling = 5;
constexpr size_t kMaxErrorBodyBytes = 64 * 1024;
// A wait without a limit still wakes now and then, so the loop stays simple.
constexpr int32_t kUnboundedWaitSliceMs = 3600 * 1000;

std::string DeadlineText(int64_t aRequestMs) {
  return "The response did not complete within " + std::to_string(aRequestMs) + " ms.";
}

// A URL as an error text shows it: user information (a password among it) hidden.
// An invalid URL may be read in more than one way, so everything from the first "//"
// to its last "@" is hidden: more than the user information at times, never less.
std::string URLForText(const std::string& aURL) {
  const size_t start = aURL.find("//");
  const size_t from = start == std::string::npos ? 0 : start + 2;
  const size_t at = aURL.rfind('@');
  if (at == std::string::npos || at < from) return aURL;
  return aURL.substr(0, from) + "***" + aURL.substr(at);
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool IsToken(std::string_view aText) {
  if (aText.empty()) return false;
  for (char c : aText)
    if (!(std::isalnum((unsigned char)c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos))
      return false;
  return true;
}

bool IsRedirect(int32_t aCode) {
  return aCode == 301 || aCode == 302 || aCode == 303 || aCode == 307 || aCode == 308;
}

bool IsCredentialHeader(std::string_view aName) {
  return SameName(aName, "Authorization") || SameName(aName, "Proxy-Authorization") || SameName(aName, "Cookie");
}

// windows-1252 code points of 0x80-0x9F (0 where the byte is unassigned).
const uint16_t kWindows1252[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                   0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void AppendUTF8(std::string& aOut, uint32_t aCode) {
  if (aCode < 0x80) {
    aOut += char(aCode);
  } else if (aCode < 0x800) {
    aOut += char(0xC0 | (aCode >> 6));
    aOut += char(0x80 | (aCode & 0x3F));
  } else {
    aOut += char(0xE0 | (aCode >> 12));
    aOut += char(0x80 | ((aCode >> 6) & 0x3F));
    aOut += char(0x80 | (aCode & 0x3F));
  }
}

std::string CharSetOf(const std::string& aContentType) {
  std::string lower = aContentType;
  for (char& c : lower) c = char(std::tolower((unsigned char)c));
  const size_t at = lower.find("charset=");
  if (at == std::string::npos) return {};
  std::string value = lower.substr(at + 8);
  value = value.substr(0, value.find(';'));
  value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
  value.erase(std::remove(value.begin(), value.end(), ' '), value.end());
  return value;
}

}  // namespace

struct TIdHTTP::TTarget {
  std::string URL;
  bool TLS = false;
  std::string Host;  // IPv6 without brackets
  int32_t Port = 0;
  std::string Origin;
  std::string HostHeader;
  std::string RequestTarget;  // path and query
  std::string AbsoluteURL;    // for a classic proxy

  static TTarget From(const std::string& aURL) {
    TIdURIParts parts;
    if (IdHasLineBreakOrNul(aURL)) throw EIdHTTPRequestError("The URL must not contain CR, LF or NUL.");
    if (!IdSplitURI(aURL, parts)) throw EIdHTTPRequestError("Invalid URL \"" + URLForText(aURL) + "\".");
    TTarget t;
    t.URL = aURL;
    if (parts.Scheme == "https")
      t.TLS = true;
    else if (parts.Scheme != "http")
      throw EIdHTTPRequestError("Protocol not supported: \"" + parts.Scheme + "\".");
    if (!parts.HasAuthority || parts.Host.empty()) throw EIdHTTPRequestError("The URL \"" + URLForText(aURL) + "\" has no host.");
    if (parts.Host.find_first_of(" \t") != std::string::npos)
      throw EIdHTTPRequestError("Invalid host in URL \"" + URLForText(aURL) + "\".");
    t.Host = parts.Host;
    const int32_t defaultPort = t.TLS ? 443 : 80;
    t.Port = parts.Port ? parts.Port : defaultPort;
    const std::string hostText = t.Host.find(':') != std::string::npos ? "[" + t.Host + "]" : t.Host;
    std::string lowerHost = hostText;
    for (char& c : lowerHost) c = char(std::tolower((unsigned char)c));
    t.Origin = parts.Scheme + "://" + lowerHost + ":" + std::to_string(t.Port);
    t.HostHeader = t.Port == defaultPort ? hostText : hostText + ":" + std::to_string(t.Port);
    std::string path = parts.Path.empty() ? "/" : parts.Path;
    t.RequestTarget = IdPercentEncodeTarget(path + (parts.HasQuery ? "?" + parts.Query : ""));
    t.AbsoluteURL = parts.Scheme + "://" + t.HostHeader + t.RequestTarget;
    return t;
  }
};

TIdHTTP::TIdHTTP() {
  ReadTimeout = 60000;
}

TIdHTTP::~TIdHTTP() = default;

// ---- the request methods ----

std::string TIdHTTP::Get(const std::string& aURL, const TIgnoreReplies& aIgnoreReplies) {
  std::string body;
  DoRequest("GET", aURL, nullptr, &body, aIgnoreReplies);
  return DecodeText(body, FResponse.ContentType);
}

void TIdHTTP::Get(const std::string& aURL, std::string& aResponse, const TIgnoreReplies& aIgnoreReplies) {
  DoRequest("GET", aURL, nullptr, &aResponse, aIgnoreReplies);
}

std::string TIdHTTP::Post(const std::string& aURL, const std::string& aSource) {
  std::string body;
  DoRequest("POST", aURL, &aSource, &body, {});
  return DecodeText(body, FResponse.ContentType);
}

void TIdHTTP::Post(const std::string& aURL, const std::string& aSource, std::string& aResponse) {
  DoRequest("POST", aURL, &aSource, &aResponse, {});
}

std::string TIdHTTP::Post(const std::string& aURL, const std::vector<std::string>& aFields) {
  std::string body;
  Post(aURL, aFields, body);
  return DecodeText(body, FResponse.ContentType);
}

void TIdHTTP::Post(const std::string& aURL, const std::vector<std::string>& aFields, std::string& aResponse) {
  const std::string source = EncodeFormFields(aFields);
  FRequest.ContentType = "application/x-www-form-urlencoded";
  DoRequest("POST", aURL, &source, &aResponse, {});
}

std::string TIdHTTP::Put(const std::string& aURL, const std::string& aSource) {
  std::string body;
  DoRequest("PUT", aURL, &aSource, &body, {});
  return DecodeText(body, FResponse.ContentType);
}

void TIdHTTP::Put(const std::string& aURL, const std::string& aSource, std::string& aResponse) {
  DoRequest("PUT", aURL, &aSource, &aResponse, {});
}

std::string TIdHTTP::Patch(const std::string& aURL, const std::string& aSource) {
  std::string body;
  DoRequest("PATCH", aURL, &aSource, &body, {});
  return DecodeText(body, FResponse.ContentType);
}

void TIdHTTP::Patch(const std::string& aURL, const std::string& aSource, std::string& aResponse) {
  DoRequest("PATCH", aURL, &aSource, &aResponse, {});
}

std::string TIdHTTP::Delete(const std::string& aURL) {
  std::string body;
  DoRequest("DELETE", aURL, nullptr, &body, {});
  return DecodeText(body, FResponse.ContentType);
}

std::string TIdHTTP::Delete(const std::string& aURL, const std::string& aSource) {
  std::string body;
  DoRequest("DELETE", aURL, aSource.empty() ? nullptr : &aSource, &body, {});
  return DecodeText(body, FResponse.ContentType);
}

void TIdHTTP::Delete(const std::string& aURL, const std::string& aSource, std::string& aResponse) {
  DoRequest("DELETE", aURL, aSource.empty() ? nullptr : &aSource, &aResponse, {});
}

void TIdHTTP::Head(const std::string& aURL) { DoRequest("HEAD", aURL, nullptr, nullptr, {}); }

std::string TIdHTTP::Options(const std::string& aURL) {
  std::string body;
  DoRequest("OPTIONS", aURL, nullptr, &body, {});
  return DecodeText(body, FResponse.ContentType);
}

std::string TIdHTTP::Trace(const std::string& aURL) {
  std::string body;
  DoRequest("TRACE", aURL, nullptr, &body, {});
  return DecodeText(body, FResponse.ContentType);
}

// ---- helpers ----

std::string TIdHTTP::EncodeFormFields(const std::vector<std::string>& aFields) {
  std::string out;
  for (const auto& field : aFields) {
    if (!out.empty()) out += '&';
    const size_t eq = field.find('=');
    out += IdFormEncode(field.substr(0, eq));
    if (eq != std::string::npos) out += "=" + IdFormEncode(field.substr(eq + 1));
  }
  return out;
}

std::string TIdHTTP::DecodeText(const std::string& aBody, const std::string& aContentType) {
  const std::string charset = CharSetOf(aContentType);
  const bool latin1 = charset == "iso-8859-1" || charset == "latin1" || charset == "iso8859-1";
  const bool cp1252 = charset == "windows-1252" || charset == "cp1252";
  if (!latin1 && !cp1252) return aBody;  // UTF-8, US-ASCII, JSON, or a charset passed as it came
  std::string out;
  out.reserve(aBody.size() + aBody.size() / 4);
  for (char ch : aBody) {
    const auto c = (unsigned char)ch;
    uint32_t code = c;
    if (cp1252 && c >= 0x80 && c < 0xA0 && kWindows1252[c - 0x80]) code = kWindows1252[c - 0x80];
    AppendUTF8(out, code);
  }
  return out;
}

// ---- the request routine ----

void TIdHTTP::CheckRequest(const std::string& aURL, const std::string* /*aSource*/) const {
  auto refuse = [](const std::string& aWhat) {
    throw EIdHTTPRequestError(aWhat + " must not contain CR, LF or NUL.");
  };
  if (IdHasLineBreakOrNul(aURL)) refuse("The URL");
  const TIdHTTPRequest& r = FRequest;
  for (const std::string* field : {&r.Accept, &r.AcceptCharSet, &r.AcceptEncoding, &r.AcceptLanguage, &r.ContentType,
                                   &r.Referer, &r.UserAgent})
    if (IdHasLineBreakOrNul(*field)) refuse("A request header");
  if (IdHasLineBreakOrNul(r.Username) || IdHasLineBreakOrNul(r.Password)) refuse("Credentials");
  if (IdHasLineBreakOrNul(ProxyParams.ProxyServer) || IdHasLineBreakOrNul(ProxyParams.ProxyUsername) ||
      IdHasLineBreakOrNul(ProxyParams.ProxyPassword))
    refuse("Proxy settings");
  for (const auto& line : r.CustomHeaders.Lines) {
    if (IdHasLineBreakOrNul(line)) refuse("A header line");
    std::string name, value;
    if (!TIdHeaderList::SplitLine(line, name, value) || !IsToken(name) || line.find(':') != name.size())
      throw EIdHTTPRequestError("Invalid header line \"" + line + "\".");
  }
}

void TIdHTTP::DoRequest(const std::string& aMethod, const std::string& aURL, const std::string* aSource,
                        std::string* aResponse, const TIgnoreReplies& aIgnoreReplies) {
  FRequest.Method = aMethod;
  FRequest.URL = aURL;
  FResponse = TIdHTTPResponse{};
  FBody.clear();
  FRedirectCount = 0;
  FRequestDeadline = RequestTimeoutMs > 0 ? IdMonotonicMs() + RequestTimeoutMs : -1;
  CheckRequest(aURL, aSource);
  TTarget target = TTarget::From(aURL);
  const std::string firstOrigin = target.Origin;
  std::string method = aMethod;
  const std::string* source = aSource;
  for (;;) {
    FURL = target.URL;
    DoPrepareIOHandler(target.URL);
    ExecuteOnce(method, target, source, target.Origin == firstOrigin);
    const std::string location = FResponse.Location;
    if (!HandleRedirects || !IsRedirect(FResponse.ResponseCode) || location.empty()) break;
    const int32_t ceiling = std::min(RedirectMaximum, kRedirectCeiling);
    if (++FRedirectCount > ceiling)
      throw EIdHTTPRedirectError("Too many redirects (more than " + std::to_string(ceiling) + ").",
                                 FResponse.ResponseCode, FBody.substr(0, kMaxErrorBodyBytes));
    const std::string next = IdResolveURI(target.URL, location);
    TTarget nextTarget;
    try {
      nextTarget = TTarget::From(next);
    } catch (const EIdHTTPRequestError& e) {
      throw EIdHTTPRedirectError("Redirect refused: " + e.Message(), FResponse.ResponseCode, std::string());
    }
    if (target.TLS && !nextTarget.TLS)
      throw EIdHTTPRedirectError("Redirect from https to http refused.", FResponse.ResponseCode, std::string());
    // RFC 9110 15.4: 303 continues as GET; after 301/302 a POST continues as GET too.
    const int32_t code = FResponse.ResponseCode;
    if ((code == 303 && method != "HEAD") || ((code == 301 || code == 302) && method == "POST")) {
      method = "GET";
      source = nullptr;
    }
    target = std::move(nextTarget);
  }
  const int32_t code = FResponse.ResponseCode;
  const bool ignored = std::find(aIgnoreReplies.begin(), aIgnoreReplies.end(), code) != aIgnoreReplies.end();
  if (code >= 400 && !ignored)
    throw EIdHTTPProtocolException(FResponse.ResponseText, code, FBody.substr(0, kMaxErrorBodyBytes),
                                   FResponse.RawHeaders);
  // A redirect not followed is not the answer that was asked for: a POST answered
  // with one may or may not have done its work, and an empty result would read as
  // success.
  if (code >= 300 && code < 400 && code != 304 && !ignored) {
    const std::string& location = FResponse.Location;
    throw EIdHTTPProtocolException(
        FResponse.ResponseText + (location.empty() ? std::string(" (a redirect without Location, not followed)")
                                                   : " (redirect to \"" + location.substr(0, 256) + "\" not followed)"),
        code, FBody.substr(0, kMaxErrorBodyBytes), FResponse.RawHeaders);
  }
  if (aResponse) *aResponse = std::move(FBody);
  FBody.clear();
}

std::string TIdHTTP::BuildHead(const std::string& aMethod, const TTarget& aTarget, const std::string* aSource,
                               bool aWithCredentials, bool aThroughHttpProxy) const {
  const TIdHTTPRequest& r = FRequest;
  // The request's own Authorization (a token), for this head only.
  const std::string authorization = aWithCredentials ? DoRequestAuthorization(aTarget.URL) : std::string();
  if (IdHasLineBreakOrNul(authorization)) throw EIdHTTPRequestError("A token must not contain CR, LF or NUL.");
  auto replacedByAuthorization = [&](std::string_view aLine) {
    return !authorization.empty() && aLine.size() >= 13 && SameName(aLine.substr(0, 13), "authorization");
  };
  // Custom lines replace the client's line of the same name.
  auto custom = [&](std::string_view aName) {
    return r.CustomHeaders.Has(aName) || replacedByAuthorization(aName);
  };
  std::string head;
  head.reserve(512);
  head += aMethod + " " + (aThroughHttpProxy ? aTarget.AbsoluteURL : aTarget.RequestTarget) + " HTTP/1.1\r\n";
  auto line = [&](std::string_view aName, const std::string& aValue) {
    if (aValue.empty() || custom(aName)) return;
    head.append(aName).append(": ").append(aValue).append("\r\n");
  };
  // The order of the lines follows common clients, so the bytes can be compared.
  line("Host", aTarget.HostHeader);
  if (aWithCredentials && (r.BasicAuthentication || !r.Username.empty()))
    line("Authorization", "Basic " + IdEncodeBase64(r.Username + ":" + r.Password));
  if (aThroughHttpProxy && !ProxyParams.ProxyUsername.empty())
    line("Proxy-Authorization",
         "Basic " + IdEncodeBase64(ProxyParams.ProxyUsername + ":" + ProxyParams.ProxyPassword));
  line("User-Agent", r.UserAgent);
  line("Accept", r.Accept);
  line("Accept-Charset", r.AcceptCharSet);
  line("Accept-Encoding", r.AcceptEncoding);
  line("Accept-Language", r.AcceptLanguage);
  line("Referer", r.Referer);
  std::string name, value;
  for (const auto& custom : r.CustomHeaders.Lines) {
    TIdHeaderList::SplitLine(custom, name, value);
    if (SameName(name, "Content-Length") || SameName(name, "Transfer-Encoding") || SameName(name, "Connection"))
      continue;
    if (!aWithCredentials && IsCredentialHeader(name)) continue;
    if (replacedByAuthorization(custom)) continue;
    head.append(name).append(": ").append(value).append("\r\n");
  }
  if (!authorization.empty()) head.append("Authorization: ").append(authorization).append("\r\n");
  head += "Connection: close\r\n";
  const bool bodyMethod = aMethod == "POST" || aMethod == "PUT" || aMethod == "PATCH";
  if (aSource || bodyMethod) {
    head += "Content-Length: " + std::to_string(aSource ? aSource->size() : 0) + "\r\n";
    line("Content-Type", r.ContentType);
  }
  head += "\r\n";
  return head;
}

void TIdHTTP::ExecuteOnce(const std::string& aMethod, const TTarget& aTarget, const std::string* aSource,
                          bool aWithCredentials) {
  if (!IOHandler()) {
    if (!FDefaultIOHandler) FDefaultIOHandler = std::make_shared<TIdIOHandlerStack>();
    SetIOHandler(FDefaultIOHandler);
  }
  auto* socket = dynamic_cast<TIdIOHandlerSocket*>(IOHandler().get());
  if (!socket) throw EIdIOHandlerPropInvalid("The IO handler cannot open a connection.");
  if (aTarget.TLS && !dynamic_cast<TIdSSLIOHandlerSocketBase*>(socket))
    throw EIdIOHandlerPropInvalid("SSL IOHandler is required for this setting.");
  const bool classicProxy = !ProxyParams.ProxyServer.empty();
  const bool throughHttpProxy = classicProxy && !aTarget.TLS;
  std::shared_ptr<TIdCustomTransparentProxy> ownProxy = socket->TransparentProxy;
  if (classicProxy && aTarget.TLS && !(ownProxy && ownProxy->Enabled())) {
    if (!FParamsProxy) FParamsProxy = std::make_shared<TIdConnectThroughHttpProxy>();
    FParamsProxy->Host = ProxyParams.ProxyServer;
    FParamsProxy->Port = ProxyParams.ProxyPort;
    FParamsProxy->Username = ProxyParams.ProxyUsername;
    FParamsProxy->Password = ProxyParams.ProxyPassword;
    FParamsProxy->SetEnabled(true);
    socket->TransparentProxy = FParamsProxy;
  }
  struct TRestoreProxy {
    TIdIOHandlerSocket* Socket;
    std::shared_ptr<TIdCustomTransparentProxy> Proxy;
    ~TRestoreProxy() { Socket->TransparentProxy = Proxy; }
  } restore{socket, ownProxy};
  if (throughHttpProxy) {
    if (ProxyParams.ProxyPort < 1 || ProxyParams.ProxyPort > 65535)
      throw EIdHTTPRequestError("Invalid proxy port " + std::to_string(ProxyParams.ProxyPort) + ".");
    Host = ProxyParams.ProxyServer;
    Port = ProxyParams.ProxyPort;
  } else {
    Host = aTarget.Host;
    Port = aTarget.Port;
  }
  std::string request = BuildHead(aMethod, aTarget, aSource, aWithCredentials, throughHttpProxy);
  if (aSource) request += *aSource;
  FRequest.Method = aMethod;
  FRequest.URL = aTarget.URL;
  {
    std::lock_guard lock(FAbortLock);
    if (FAborted.load()) throw EIdHTTPAborted("Request aborted.");
    FRequestIO = IOHandler();
  }
  struct TForget {
    TIdHTTP& Self;
    ~TForget() {
      std::lock_guard lock(Self.FAbortLock);
      Self.FRequestIO.reset();
    }
  } forget{*this};
  // The request's deadline runs from the first byte of its connect to the answer's
  // last, whatever the scheme: a proxy or a TLS server that never finishes its
  // handshake, a server that never reads the request, and one that never answers hold
  // the caller alike. RequestTimeoutMs, when set, bounds the whole request from its
  // start, redirects included; the earlier of the two deadlines holds.
  const int64_t requestMs = ResponseTimeoutMs > 0 ? std::max<int64_t>(ResponseTimeoutMs, ReadTimeout) : 0;
  int64_t deadline = requestMs > 0 ? IdMonotonicMs() + requestMs : -1;
  std::string deadlineText = DeadlineText(requestMs);
  if (FRequestDeadline >= 0 && (deadline < 0 || FRequestDeadline < deadline)) {
    deadline = FRequestDeadline;
    deadlineText = RequestTimeoutText();
  }
  try {
    {
      // The deadline bounds the connect and its handshakes (which take their time-out
      // from ReadTimeout) as well.
      struct TRestoreTimeouts {
        TIdHTTP& Self;
        int32_t Connect, Read;
        ~TRestoreTimeouts() {
          Self.ConnectTimeout = Connect;
          Self.ReadTimeout = Read;
        }
      } restoreTimeouts{*this, ConnectTimeout, ReadTimeout};
      if (deadline >= 0) {
        const int32_t left = IdMsLeft(deadline);
        if (left <= 0) throw EIdReadTimeout(deadlineText);
        ConnectTimeout = ConnectTimeout > 0 ? std::min(ConnectTimeout, left) : left;
        ReadTimeout = ReadTimeout > 0 ? std::min(ReadTimeout, left) : left;
      }
      try {
        Connect();
      } catch (const EIdException&) {
        // A connect or handshake cut short by the deadline reports the deadline.
        if (deadline >= 0 && IdMsLeft(deadline) == 0 && !FAborted.load()) throw EIdReadTimeout(deadlineText);
        throw;
      }
    }
    struct TCloseAfter {
      TIdHTTP& Self;
      ~TCloseAfter() {
        try {
          Self.Disconnect(false);
        } catch (...) {
        }
      }
    } closeAfter{*this};
    // An Abort while the connection was being made found nothing open to close.
    if (FAborted.load()) throw EIdHTTPAborted("Request aborted.");
    WriteRequest(*socket, request, deadline, deadlineText);
    ReadResponse(aMethod == "HEAD", deadline, deadlineText);
  } catch (const EIdHTTPAborted&) {
    throw;
  } catch (...) {
    if (FAborted.load()) throw EIdHTTPAborted("Request aborted.");
    throw;
  }
  // A closed connection reads as the end of the answer: a body cut short by Abort
  // must not pass for a whole one.
  if (FAborted.load()) throw EIdHTTPAborted("Request aborted.");
}

std::string TIdHTTP::RequestTimeoutText() const {
  return "The request did not complete within " + std::to_string(RequestTimeoutMs) + " ms.";
}

void TIdHTTP::Abort() {
  FAborted = true;
  std::lock_guard lock(FAbortLock);
  if (!FRequestIO) return;
  // A close alone does not reach a connect or a TLS handshake under way, and an owner
  // that goes cannot wait for their time-outs.
  if (auto* socket = dynamic_cast<TIdIOHandlerSocket*>(FRequestIO.get()))
    socket->AbortOpen();
  else
    FRequestIO->Close();
}

// The request goes out a part at a time. A server that takes none of it for ReadTimeout
// (or a shorter WriteTimeout of the handler) ends the request, one that reads a large
// body slowly but steadily does not, and the request's deadline holds throughout.
// Between parts, and while a part waits for room, the client looks for an answer: a
// server that refuses the body early (413, 401) and stops reading has its answer read
// and reported (RFC 9112 9.6), the rest of the body unsent; so has one whose refusal
// came before the connection failed under the write. An interim 1xx answer does not
// stop the body.
void TIdHTTP::WriteRequest(TIdIOHandlerSocket& aSocket, std::string_view aRequest, int64_t aDeadline,
                           const std::string& aDeadlineText) {
  constexpr int32_t kAnswerLookMs = 50;
  int32_t stallMs = ReadTimeout > 0 ? ReadTimeout : -1;
  if (aSocket.WriteTimeout > 0 && (stallMs < 0 || aSocket.WriteTimeout < stallMs)) stallMs = aSocket.WriteTimeout;
  // Whether an answer other than an interim one has begun to arrive.
  const auto answered = [&] {
    try {
      aSocket.CheckForDataOnSource(0);
    } catch (const EIdException&) {
      // The bytes that came before the failure are in the buffer all the same.
    }
    if (aSocket.InputBufferIsEmpty()) return false;
    std::string bytes;
    aSocket.ReadBuffered(bytes, -1);
    aSocket.InputBufferUnread(bytes);
    return bytes.size() >= 10 ? bytes[9] != '1' : !aSocket.Connected();
  };
  int64_t progressAt = IdMonotonicMs();
  while (!aRequest.empty()) {
    const int64_t now = IdMonotonicMs();
    int64_t wait = kAnswerLookMs;
    if (aDeadline >= 0) {
      if (now >= aDeadline) throw EIdReadTimeout(aDeadlineText);
      wait = std::min(wait, aDeadline - now);
    }
    if (stallMs > 0) {
      if (now - progressAt >= stallMs) throw EIdReadTimeout("Write timed out.");
      wait = std::min(wait, progressAt + stallMs - now);
    }
    size_t n = 0;
    try {
      n = aSocket.WriteSome(aRequest.substr(0, kIdWriteBlockBytes), int32_t(std::max<int64_t>(wait, 1)));
    } catch (const EIdException&) {
      if (answered()) return;
      throw;
    }
    if (n > 0) {
      aRequest.remove_prefix(n);
      progressAt = IdMonotonicMs();
    }
    if (!aRequest.empty() && answered()) return;
  }
}

void TIdHTTP::ReadResponse(bool aHeadRequest, int64_t aDeadline, const std::string& aDeadlineText) {
  TIdHTTPResponseReader reader(aHeadRequest, {MaxHeaderBytes, MaxResponseBytes});
  TIdIOHandler& io = *IOHandler();
  // The whole answer has its deadline, whatever each wait for bytes takes.
  std::string block;
  for (;;) {
    block.clear();
    io.ReadBuffered(block, -1);
    if (!block.empty()) {
      if (reader.ReceiveData(block)) break;
      continue;
    }
    if (!io.Connected()) {
      const bool untilClose = reader.HeadDone() && !reader.Done() &&
                              reader.Framing() == TIdHTTPResponseReader::bfUntilClose;
      reader.ReceiveEof();
      auto* tls = dynamic_cast<TIdSSLIOHandlerSocketBase*>(&io);
      if (untilClose && tls && !tls->PassThrough && tls->ClosedWithoutNotify())
        throw EIdHTTPResponseError("The connection closed without TLS close_notify: the response may be truncated.");
      break;
    }
    int32_t wait = ReadTimeout > 0 ? ReadTimeout : kUnboundedWaitSliceMs;
    bool waitIsDeadline = false;
    if (aDeadline >= 0) {
      const int64_t left = aDeadline - IdMonotonicMs();
      if (left <= 0) throw EIdReadTimeout(aDeadlineText);
      if (left < wait) {
        wait = int32_t(left);
        waitIsDeadline = true;
      }
    }
    if (!io.CheckForDataOnSource(wait) && io.Connected() && ReadTimeout > 0 && !waitIsDeadline)
      throw EIdReadTimeout("Read timed out.");
  }
  // This client never asks for a protocol switch; a 101 leaves it nothing to read.
  if (reader.Code == 101)
    throw EIdHTTPResponseError("Unexpected 101 Switching Protocols: the request asked for no protocol switch.");
  FillResponse(reader);
  FBody = std::move(reader.Body);
}

void TIdHTTP::FillResponse(const TIdHTTPResponseReader& aReader) {
  FResponse.ResponseCode = aReader.Code;
  FResponse.ResponseText = aReader.StatusLine;
  FResponse.ResponseVersion = aReader.Version;
  FResponse.RawHeaders = aReader.Headers;
  FResponse.ContentType = aReader.Headers.Values("Content-Type");
  FResponse.CharSet = CharSetOf(FResponse.ContentType);
  FResponse.Location = aReader.Headers.Values("Location");
  const std::string length = aReader.Headers.Values("Content-Length");
  FResponse.ContentLength = -1;
  if (!length.empty() && length.size() < 19 &&
      std::all_of(length.begin(), length.end(), [](char c) { return std::isdigit((unsigned char)c); }))
    FResponse.ContentLength = std::stoll(length);
}

}  // namespace vrx
