#include "connections/server/vrxWebSocket_HTTPServer.h"

#include "connections/client/vrxWebSocket_Client_Texts.h"
#include "http/vrxHTTP_MultipartFormData.h"
#include "core/base/vrxBase_Helpers.h"
#include "http/vrxHTTP_Helpers.h"
#include "platform/net/HTTPFraming.h"
#include "platform/rtl/SysUtils.h"

#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace vrx {

namespace {

const char* const kServerSoftware = "vrxWebSockets 2023.2.0";

// A stream over a file descriptor it owns; Path names the file.
class TFileDescriptorStream : public std::iostream {
public:
  TFileDescriptorStream(int aHandle, std::string aPath, std::ios::openmode aMode)
      : std::iostream(nullptr), FBuffer(aHandle, aMode), Path(std::move(aPath)) {
    rdbuf(&FBuffer);
  }

private:
  __gnu_cxx::stdio_filebuf<char> FBuffer;

public:
  const std::string Path;
};

// The body of a request stored for the upload decoder.
class TUploadBodyStream : public TFileDescriptorStream {
public:
  using TFileDescriptorStream::TFileDescriptorStream;
};

// Header names a forwarded request or answer does not carry over: the framing lines,
// which the client and this server write themselves for what they send, the
// hop-by-hop lines of RFC 9110 7.6.1 (they belong to one connection), and the lines
// each side names itself (the target's Host, this server's Server, the Content-Type
// that goes through the request's and answer's own property). Entity lines
// (Location, ETag, Cache-Control, Content-Encoding, ...) go through: without them a
// redirect or a compressed body would arrive broken.
bool IsForwardExcluded(const std::string& aName) {
  static const char* const names[] = {"Connection", "Content-Length", "Transfer-Encoding", "Proxy-Connection",
                                      "Keep-Alive", "Proxy-Authorization", "Proxy-Authenticate", "TE", "Trailer",
                                      "Upgrade", "Expect", "Host", "Server", "Content-Type"};
  for (const char* name : names)
    if (SameText(aName, name)) return true;
  return false;
}

// The header lines of aHeaders that go on to the other side: neither excluded nor
// named by a Connection line (RFC 9110 7.6.1), nor one of aAlsoDropped.
TIdHeaderList ForwardedLines(const TIdHeaderList& aHeaders, const std::vector<std::string>& aAlsoDropped) {
  std::vector<std::string> named;
  for (const std::string& value : aHeaders.AllValues("Connection"))
    for (const std::string& item : vrxSplitDelimited(value, ',')) named.push_back(Trim(item));
  TIdHeaderList out;
  for (const std::string& line : aHeaders.Lines) {
    std::string name, value;
    if (!TIdHeaderList::SplitLine(line, name, value) || IsForwardExcluded(name)) continue;
    auto same = [&](const std::string& n) { return SameText(n, name); };
    if (std::any_of(named.begin(), named.end(), same)) continue;
    if (std::any_of(aAlsoDropped.begin(), aAlsoDropped.end(), same)) continue;
    out.Add(line);
  }
  return out;
}

// The forwarding client: the one request routine of TIdHTTP with every redirect and
// error status taken as an answer, so that the target's own redirects and error pages
// reach the client.
class TForwardClient : public TvrxIdHTTP {
public:
  void Send(const std::string& aMethod, const std::string& aURL, const std::string* aBody, std::string& aAnswer) {
    static const TIgnoreReplies errors = [] {
      TIgnoreReplies list;
      for (int16_t code = 300; code < 600; ++code) list.push_back(code);
      return list;
    }();
    DoRequest(aMethod, aURL, aBody, &aAnswer, errors);
  }
};

bool IsForwardedMethod(const std::string& aMethod) {
  static const char* const methods[] = {"HEAD", "GET", "POST", "DELETE", "PUT", "TRACE", "OPTIONS"};
  for (const char* m : methods)
    if (aMethod == m) return true;
  return false;
}

// The canonical form of a path (symbolic links resolved); empty when it does not
// exist.
std::string CanonicalPath(const std::string& aPath) {
  char resolved[PATH_MAX];
  return realpath(aPath.c_str(), resolved) ? std::string(resolved) : std::string();
}

bool IsUnder(const std::string& aPath, const std::string& aRoot) {
  if (aRoot == "/") return !aPath.empty() && aPath[0] == '/';
  return aPath.size() > aRoot.size() && aPath.compare(0, aRoot.size(), aRoot) == 0 && aPath[aRoot.size()] == '/';
}

// A path with a segment that starts with "." (".git", ".env", ".htpasswd"): such
// files sit in served folders by accident, and are never served. "/.well-known/"
// (RFC 8615) is the one folder of that kind meant for the public.
bool IsHiddenDocument(const std::string& aPath) {
  static constexpr std::string_view kWellKnown = "/.well-known/";
  const size_t from = aPath.rfind(kWellKnown, 0) == 0 ? kWellKnown.size() - 1 : 0;
  return aPath.find("/.", from) != std::string::npos;
}

std::string InFolder(const std::string& aFolder, const std::string& aName) {
  if (aFolder.empty()) return aName;
  return aFolder.back() == '/' ? aFolder + aName : aFolder + "/" + aName;
}

// A body read beside the request handling (an OAuth 2 form, an XHR or sub-protocol
// post), charged to the request handling's budget of bodies in memory.
class TListenerBodyCharge : public TvrxBodyCharge {
public:
  TListenerBodyCharge(TIdHTTPServerCore& aCore, const std::string& aPeerIP) : FCharge(aCore, IdAddressKey(aPeerIP)) {}
  bool Take(int64_t aBytes) override { return FCharge.Take(aBytes); }

private:
  TIdHTTPServerCore::TPostCharge FCharge;
};

}  // namespace

// ---- listener ----

TvrxWSHTTPCustomServer::~TvrxWSHTTPCustomServer() {
  // Stopped while the request handling still exists: connection threads use it.
  try {
    SetActive(false);
  } catch (...) {
  }
}

bool TvrxWSHTTPCustomServer::DoExecute(TIdContext& aContext) {
  if (OnExecute) return TIdTCPServer::DoExecute(aContext);
  return DoExecuteHTTP(aContext) && aContext.Connection()->Connected();
}

// ---- the server ----

TvrxWSHTTPServer::TvrxWSHTTPServer(TComponent* aOwner) : TvrxWSServer_Indy_Base(aOwner) {
  GetTCPServer();
  Listener().ServerSoftware = kServerSoftware;
  Decision().UpgradeAllowNonAuth = true;
  // The posts the decision reads share the request handling's budget.
  Decision().NewBodyCharge = [this](TvrxWSConnectionServer& C) -> std::unique_ptr<TvrxBodyCharge> {
    return std::make_unique<TListenerBodyCharge>(Listener(), C.IP());
  };
}

TvrxWSHTTPServer::~TvrxWSHTTPServer() = default;

void TvrxWSHTTPServer::BeforeDestroy() {
  StopListener();
  if (FHTTPServer) FHTTPServer->SessionList().Clear();
  TvrxWSServer_Indy_Base::BeforeDestroy();
}

TvrxWSHTTPCustomServer& TvrxWSHTTPServer::Listener() {
  GetTCPServer();
  return *FHTTPServer;
}

TvrxWSCustomServer& TvrxWSHTTPServer::GetTCPServer() {
  if (FHTTPServer) return *FHTTPServer;
  FHTTPServer = std::make_unique<TvrxWSHTTPCustomServer>();
  BindListener(*FHTTPServer);
  TvrxWSHTTPCustomServer& l = *FHTTPServer;
  l.OnParseAuthentication = [this](TIdContext& c, const std::string& t, const std::string& d, std::string& u,
                                   std::string& p, bool& h) { DoParseAuthentication(c, t, d, u, p, h); };
  l.OnHeadersAvailable = [this](TIdContext& c, TIdHTTPRequestInfo& q, TIdHTTPResponseInfo& r, bool& goOn) {
    DoHeadersAvailable(c, q, r, goOn);
  };
  l.OnCommandGet = [this](TIdContext& c, TIdHTTPRequestInfo& q, TIdHTTPResponseInfo& r) { DoCommandGet(c, q, r); };
  l.OnCommandOther = [this](TIdContext& c, TIdHTTPRequestInfo& q, TIdHTTPResponseInfo& r) {
    DoCommandOther(c, q, r);
  };
  l.OnCreateSession = [this](TIdContext& c, TIdHTTPSessionPtr& s) {
    if (OnCreateSession) OnCreateSession(c, s);
  };
  l.OnInvalidSession = [this](TIdContext& c, TIdHTTPRequestInfo& q, TIdHTTPResponseInfo& r, bool& goOn,
                              const std::string& id) {
    if (OnInvalidSession) OnInvalidSession(c, q, r, goOn, id);
  };
  l.OnSessionStart = [this](TIdHTTPSession& s) {
    if (OnSessionStart) OnSessionStart(s);
  };
  l.OnSessionEnd = [this](TIdHTTPSession& s) {
    if (OnSessionEnd) OnSessionEnd(s);
  };
  l.OnCreatePostStream = [this](TIdContext& c, const TIdHeaderList& h, TIdPostStreamPtr& s) {
    DoCreatePostStream(c, h, s);
  };
  l.OnDoneWithPostStream = [this](TIdContext& c, TIdHTTPRequestInfo& q, bool& f) { DoDoneWithPostStream(c, q, f); };
  return l;
}

// Dropped when set rather than when read: connection threads read the root at once.
void TvrxWSHTTPServer::SetDocumentRoot(const std::string& aValue) {
  FDocumentRoot = aValue;
  if (FDocumentRoot.size() > 1 && (FDocumentRoot.back() == '/' || FDocumentRoot.back() == '\\'))
    FDocumentRoot.pop_back();
}

void TvrxWSHTTPServer::DoDisconnect(TIdContext& aContext) {
  TvrxWSServer_Indy_Base::DoDisconnect(aContext);
  FreeUnopened(aContext);
}

void TvrxWSHTTPServer::DoStartup() {
  // An answer stalled by its client is dropped after the time a WebSocket write may
  // stand still (0: the request handling's 30 s, as for the connections).
  Listener().WriteTimeOutMs = Options().WriteTimeOut;
  Listener().AnswerMinBytesPerSec = Options().AnswerMinBytesPerSec;
  TvrxWSServer_Indy_Base::DoStartup();
}

void TvrxWSHTTPServer::DoExecute(TIdContext& aContext) {
  const TvrxWSConnectionServerPtr N = ConnectionOf(aContext);
  TIdIOHandler& io = *aContext.Connection()->IOHandler();
  if (ReadEmptySource > 0 && N && !N->Enabled() && io.InputBufferIsEmpty()) {
    // A client that connects and says nothing is let go after its idle passes.
    for (int32_t pass = 0; pass < ReadEmptySource && io.InputBufferIsEmpty() && io.Connected(); ++pass)
      io.CheckForDataOnSource(Options().GetReadTimeOut());
    if (io.InputBufferIsEmpty()) {
      DoReleaseContext(aContext);
      return;
    }
  }
  DoExecutePass(aContext);
}

TvrxWSServerRequest TvrxWSHTTPServer::DoReadFirstRequest(TIdIOHandler& aIO, const TvrxWSConnectionServerPtr& N) {
  // The body stays buffered: the HTTP request handling stores it where its hooks say,
  // and the posts the decision answers itself (within MaxReadBufferSize) are read by
  // the decision once their head has passed its checks.
  TvrxWSRequestLimits limits = FirstRequestLimits(*N);
  // The posts the decision reads (XHR, sub-protocol) take the body limit they take on
  // the WebSocket server (MaxReadBufferSize and Decision().MaxRequestBodyBytes, the
  // smaller); every other request the request handling's MaxPostBytes.
  const int64_t postLimit = limits.MaxBodyBytes;
  limits.MaxBodyBytes = std::max<int64_t>(MaxPostBytes(), postLimit);
  limits.ReadBody = false;
  TvrxWSServerRequest request = vrxReadServerRequest(aIO, limits);
  if (request.Kind != TwsRequestKind::HTTP || request.Refusal != TwsRequestRefusal::None) return request;
  const bool post = vrxIsXHRRequest(request.Headers) || vrxIsProtocolPOST(request.Headers);
  int64_t length = 0;
  request.Refusal = vrxCheckRequestBody(request.Headers, post ? postLimit : MaxPostBytes(), length);
  return request;
}

TvrxWSRequestOutcome TvrxWSHTTPServer::DoDecideFirstRequest(TIdContext& aContext, const TvrxWSConnectionServerPtr& N,
                                                            const TvrxWSServerRequest& aRequest) {
  const TvrxWSOtherRequest other = [this, &aContext](TvrxWSConnectionServer& C) {
    return DoExecuteHTTP(aContext, C);
  };
  const TvrxWSOAuthRequest oauth = [this](TvrxWSConnectionServer& C, int& aStatus) {
    return DoProcessOAuthHTTP(C, aStatus);
  };
  return Decision().DoRequest(N, aRequest, &other, &oauth);
}

bool TvrxWSHTTPServer::DoProcessOAuthHTTP(TvrxWSConnectionServer& Connection, int& aStatus) {
  const TvrxWSAuthenticationServer_Options& options = Authentication();
  TvrxHTTPComponentServerAuthToken_Base* const components[] = {options.OAuth.OAuth2, options.OAuth.OAuth2Provider};
  if (!options.Enabled || (!components[0] && !components[1])) return false;
  TvrxHeaderLines request = Connection.HeadersRequest();
  if (!vrxIsHTTP1Request(request)) return false;
  // On a plain binding of a server with TLS, what the components would take or guard
  // is refused (a code, a token or a private file would cross the network in the
  // clear). A server without TLS runs the step all the same: it usually sits behind a
  // proxy that ends TLS, and skipping the step would leave the endpoints' guards and
  // every private path open to anyone.
  if (Connection.ServerPlainBinding) {
    for (TvrxHTTPComponentServerAuthToken_Base* component : components) {
      if (component && component->IsGuardedRequest(request)) {
        TvrxStringList headers{"Connection: close"};
        Connection.SendResponseHTTPStatus(403, "Forbidden", &headers);
        aStatus = 403;
        return true;
      }
    }
    return false;
  }
  // A form the components read (the token endpoint, a sign-in) comes as the body of a
  // POST, which is still buffered for the HTTP request handling: it is read here, and
  // put back when no component takes the request.
  std::string body;
  // The form is held in memory while the components look at it: charged like any body.
  TListenerBodyCharge charge(Listener(), Connection.IP());
  TIdIOHandler* io = Connection.GetTCPConnection() ? Connection.GetTCPConnection()->IOHandler().get() : nullptr;
  if (io && request[0].rfind("POST ", 0) == 0) {
    int64_t length = 0;
    if (vrxCheckRequestBody(request, FirstRequestLimits(Connection).MaxBodyBytes, length) == TwsRequestRefusal::None &&
        length > 0) {
      TvrxWSServerRequest read;
      vrxReadServerRequestBody(*io, length, FirstRequestLimits(Connection).HeadTimeOutMs, read, &charge);
      if (read.Refusal != TwsRequestRefusal::None) {
        aStatus = vrxRequestRefusalInfo(read.Refusal).Code;
        const std::string answer = vrxRequestRefusalAnswer(read.Refusal);
        if (!answer.empty()) Connection.WriteBytes(answer);
        return true;
      }
      body = std::move(read.Body);
    }
  }
  request.emplace_back();
  // Held once: the components read it in the request, and it goes back from there.
  const bool withBody = !body.empty();
  if (withBody) request.push_back(std::move(body));
  const TvrxWSConnectionPtr self = Connection.Self();
  for (TvrxHTTPComponentServerAuthToken_Base* component : components) {
    if (component && component->DoProcessHTTP(self, request)) {
      aStatus = 200;
      return true;
    }
  }
  if (withBody) io->InputBufferUnread(request.back());
  return false;
}

int TvrxWSHTTPServer::DoExecuteHTTP(TIdContext& aContext, TvrxWSConnectionServer& Connection) {
  // The request handling reads the request itself: its head goes back in front of the
  // body that is still buffered.
  std::string head;
  for (const std::string& line : Connection.HeadersRequest()) head += line + "\r\n";
  aContext.Connection()->IOHandler()->InputBufferUnread(head + "\r\n");
  int32_t status = 0;
  Listener().DoExecuteHTTP(aContext, &status);
  return status;
}

// ---- commands ----

bool TvrxWSHTTPServer::IsBodyTaken(const TIdHTTPRequestInfo& ARequestInfo) {
  const bool get = ARequestInfo.Command == "GET" || ARequestInfo.Command == "HEAD" || ARequestInfo.Command == "POST";
  if (OnBeforeForwardHTTP || (get ? bool(OnCommandGet) : bool(OnCommandOther))) return true;
  if (get && UseAPI([](TvrxWSAPI* aAPI) { return dynamic_cast<TvrxWSAPI_server*>(aAPI) != nullptr; })) return true;
  // A multipart body that the upload handling stores in a file.
  const TvrxHTTPUploadFilesServer& upload = HTTPUploadFiles();
  return upload.StreamType == pstFileStream && upload.RemoveBoundaries &&
         HTTPBodyKind(ARequestInfo.ContentType) == THTTPBodyKind::Multipart &&
         ARequestInfo.ContentLength >= upload.MinSize;
}

void TvrxWSHTTPServer::DoHeadersAvailable(TIdContext& AContext, TIdHTTPRequestInfo& ARequestInfo,
                                          TIdHTTPResponseInfo& AResponseInfo, bool& VContinueProcessing) {
  const TvrxWSConnectionServerPtr N = ConnectionOf(AContext);
  if (!N) return;
  // One request per connection: the answer says so, whatever the client asked for.
  AResponseInfo.CloseConnection = true;
  // Credentials first, from the head: a request this server refuses is never sent on,
  // and its body is never read.
  if (!DoHTTPAuthentication(N, ARequestInfo, AResponseInfo)) {
    VContinueProcessing = false;
    return;
  }
  if (ARequestInfo.ContentLength == 0 || IsBodyTaken(ARequestInfo)) return;
  // Nothing here reads a body: the answer (a file of the document root, 404, 501)
  // is the one the request would get with its body, without reading it.
  VContinueProcessing = false;
  const bool get = ARequestInfo.Command == "GET" || ARequestInfo.Command == "HEAD" || ARequestInfo.Command == "POST";
  if (!get)
    AResponseInfo.ResponseNo = 501;
  else if (!DoServeDocumentRoot(AContext, ARequestInfo, AResponseInfo))
    AResponseInfo.ResponseNo = 404;
}

void TvrxWSHTTPServer::DoCommandGet(TIdContext& AContext, TIdHTTPRequestInfo& ARequestInfo,
                                    TIdHTTPResponseInfo& AResponseInfo) {
  const TvrxWSConnectionServerPtr N = ConnectionOf(AContext);
  if (!N) return;
  // One request per connection: the answer says so, whatever the client asked for.
  AResponseInfo.CloseConnection = true;
  // The credentials passed with the head (DoHeadersAvailable), before the body came.
  if (DoForwardHTTP(N, ARequestInfo, AResponseInfo)) return;
  if (DoHTTPRequestAPIAnswer(N, ARequestInfo, AResponseInfo)) return;
  if (DoServeDocumentRoot(AContext, ARequestInfo, AResponseInfo)) return;
  if (OnCommandGet) {
    OnCommandGet(AContext, ARequestInfo, AResponseInfo);
    DoAddAltSvcHeader(N, AResponseInfo);
    return;
  }
  AResponseInfo.ResponseNo = 404;
}

void TvrxWSHTTPServer::DoCommandOther(TIdContext& AContext, TIdHTTPRequestInfo& ARequestInfo,
                                      TIdHTTPResponseInfo& AResponseInfo) {
  const TvrxWSConnectionServerPtr N = ConnectionOf(AContext);
  if (!N) return;
  // One request per connection: the answer says so, whatever the client asked for.
  AResponseInfo.CloseConnection = true;
  if (DoForwardHTTP(N, ARequestInfo, AResponseInfo)) return;
  if (OnCommandOther) {
    OnCommandOther(AContext, ARequestInfo, AResponseInfo);
    DoAddAltSvcHeader(N, AResponseInfo);
    return;
  }
  AResponseInfo.ResponseNo = 501;
}

void TvrxWSHTTPServer::DoAddAltSvcHeader(const TvrxWSConnectionServerPtr& /*Connection*/,
                                         TIdHTTPResponseInfo& /*AResponseInfo*/) {
  // No connection of this library announces an alternative service.
}

// ---- authentication ----

void TvrxWSHTTPServer::DoParseAuthentication(TIdContext& AContext, const std::string& AAuthType,
                                             const std::string& AAuthData, std::string& VUsername,
                                             std::string& VPassword, bool& VHandled) {
  const TvrxWSConnectionServerPtr N = ConnectionOf(AContext);
  if (!N) return;
  TvrxWSAuthenticationServer_Options& options = Authentication();
  TvrxWSConnectionAuthentication& record = N->Authentication();
  if (UpperCase(AAuthType) == "BEARER") {
    const std::pair<TvrxHTTPComponentServerAuthToken_Base*, TwsAuthentication> components[] = {
        {options.OAuth.OAuth2, authOAuth2},
        {options.OAuth.OAuth2Provider, authOAuth2Provider},
        {options.JWT.JWT, authJWT},
    };
    for (const auto& [component, kind] : components) {
      if (!component) continue;
      record.AuthType = kind;
      record.Authenticated = component->IsRequestTokenValid(N, N->HeadersRequest());
      VHandled = record.Authenticated;
      return;
    }
  }
  // Every other scheme, Basic included: a handler that authenticates has taken the
  // credentials, and the request's own Basic decoding is skipped.
  if (OnUnknownAuthentication) {
    bool authenticated = false;
    OnUnknownAuthentication(N, AAuthType, AAuthData, VUsername, VPassword, authenticated);
    VHandled = authenticated;
    if (authenticated) {
      record.Authenticated = true;
      record.User = VUsername;
      record.Password = VPassword;
    }
  }
}

bool TvrxWSHTTPServer::DoHTTPBasicAuthentication(const TvrxWSConnectionServerPtr& Connection,
                                                 TIdHTTPRequestInfo& ARequestInfo,
                                                 TIdHTTPResponseInfo& AResponseInfo) {
  bool passed = false;
  if (ARequestInfo.AuthExists && !ARequestInfo.AuthUsername.empty()) {
    TvrxWSConnectionAuthentication& record = Connection->Authentication();
    record.AuthType = authBasic;
    record.User = ARequestInfo.AuthUsername;
    record.Password = ARequestInfo.AuthPassword;
    Decision().Authentication().OnServerAuthenticationEvent(Connection, record.User, record.Password, passed);
    record.Authenticated = passed;
  }
  if (!passed) AResponseInfo.AuthRealm = kvrxAuthenticationRealm;
  return passed;
}

bool TvrxWSHTTPServer::DoHTTPAuthentication(const TvrxWSConnectionServerPtr& Connection,
                                            TIdHTTPRequestInfo& ARequestInfo, TIdHTTPResponseInfo& AResponseInfo) {
  const TvrxWSAuthenticationServer_Options& options = Authentication();
  if (!options.Enabled) return true;
  const TvrxWSConnectionAuthentication& record = Connection->Authentication();
  auto passedWith = [&](TwsAuthentication aKind) { return record.AuthType == aKind && record.Authenticated; };
  bool refused = false, basic = false;
  // Resources of a server with TLS and the authorization server are never served on
  // its plain binding, token or not.
  if (Connection->ServerPlainBinding && options.OAuth.OAuth2) {
    AResponseInfo.ResponseNo = 403;
    AResponseInfo.ContentText.clear();
    AResponseInfo.ContentStream.reset();
    AResponseInfo.AuthRealm.clear();
    AResponseInfo.CloseConnection = true;
    return false;
  }
  // With or without TLS: an access check that a missing TLS turned off would fail open.
  if (options.OAuth.OAuth2 && !passedWith(authOAuth2)) refused = true;
  if (!refused && options.JWT.JWT && !passedWith(authJWT)) refused = true;
  if (!refused && options.Basic.Enabled && !DoHTTPBasicAuthentication(Connection, ARequestInfo, AResponseInfo))
    refused = basic = true;
  if (!refused) return true;
  AResponseInfo.ResponseNo = 401;
  AResponseInfo.ContentText.clear();
  AResponseInfo.ContentStream.reset();
  AResponseInfo.CloseConnection = true;
  if (!basic) AResponseInfo.AuthRealm.clear();
  return false;
}

bool TvrxWSHTTPServer::DoHTTPRequestAPIAnswer(const TvrxWSConnectionServerPtr& /*Connection*/,
                                              TIdHTTPRequestInfo& ARequestInfo, TIdHTTPResponseInfo& AResponseInfo) {
  if (!UseAPI([](TvrxWSAPI* aAPI) { return dynamic_cast<TvrxWSAPI_server*>(aAPI) != nullptr; })) return false;
  TvrxHTTPResponse response;
  TvrxBytesStream body;
  if (ARequestInfo.PostStream) {
    ARequestInfo.PostStream->clear();
    ARequestInfo.PostStream->seekg(0);
    std::string text((std::istreambuf_iterator<char>(*ARequestInfo.PostStream)), std::istreambuf_iterator<char>());
    body.WriteText(text);
    ARequestInfo.PostStream->clear();
    ARequestInfo.PostStream->seekg(0);
  }
  if (!DoHTTPRequestAPI(ARequestInfo.Command, ARequestInfo.Document, ARequestInfo.QueryParams,
                        ARequestInfo.PostStream ? &body : nullptr, response))
    return false;
  AResponseInfo.ContentText = response.Content;
  AResponseInfo.ResponseNo = response.Code;
  AResponseInfo.ContentType = response.ContentType;
  return true;
}

// ---- document root ----

bool TvrxWSHTTPServer::DoServeDocumentRoot(TIdContext& /*AContext*/, TIdHTTPRequestInfo& ARequestInfo,
                                           TIdHTTPResponseInfo& AResponseInfo) {
  const std::string root = DocumentRoot();
  if (root.empty()) return false;
  const std::string canonicalRoot = CanonicalPath(root);
  if (canonicalRoot.empty()) return false;
  const std::string& document = ARequestInfo.Document;
  auto refuse = [&] {
    AResponseInfo.ResponseNo = 404;
    return true;
  };
  // Only paths below the root: no ".." segment, and after symbolic links the file
  // must still lie under the root. The file is the one the path's canonical form names,
  // the form the server's checks (private endpoints) decided on.
  std::string path;
  if (!vrxCanonicalDocument(document, path)) return refuse();
  // hidden file or folder
  if (IsHiddenDocument(path)) return refuse();
  const std::string canonical = CanonicalPath(canonicalRoot + path);
  if (canonical.empty()) return false;
  if (!IsUnder(canonical, canonicalRoot)) return refuse();
  // Without O_NONBLOCK the open of a FIFO waits for a writer, and this connection's
  // thread (and the server's stop after it) with it; the type is told by the handle,
  // so nothing can swap the file between the test and the read.
  const int handle = open(canonical.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (handle < 0) return false;
  struct stat info {};
  if (fstat(handle, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(handle);
    return false;
  }
  fcntl(handle, F_SETFL, fcntl(handle, F_GETFL) & ~O_NONBLOCK);
  AResponseInfo.ResponseNo = 200;
  AResponseInfo.CharSet = Charset;
  AResponseInfo.ContentType = TIdHTTPServerCore::MIMEType(canonical);
  AResponseInfo.ContentStream = std::make_shared<TFileDescriptorStream>(handle, canonical, std::ios::in);
  return true;
}

// ---- uploads ----

void TvrxWSHTTPServer::DoCreatePostStream(TIdContext& /*AContext*/, const TIdHeaderList& AHeaders,
                                          TIdPostStreamPtr& VPostStream) {
  const TvrxHTTPUploadFilesServer& upload = HTTPUploadFiles();
  if (upload.StreamType != pstFileStream) return;
  if (upload.MinSize > 0) {
    int64_t length = 0;
    try {
      length = std::stoll(AHeaders.Values("Content-Length"));
    } catch (const std::exception&) {
    }
    if (length < upload.MinSize) return;
  }
  // The same decision as the request handling's: a body is a form or a multipart
  // upload, never both (a form whose parameter names the other type stays a form).
  if (HTTPBodyKind(AHeaders.Values("Content-Type")) != THTTPBodyKind::Multipart) return;
  // A new file of our own: mkstemps opens it with O_EXCL (mode 0600), so an existing
  // file or a symbolic link of that name is never opened.
  std::string name = InFolder(upload.SaveDirectory, vrxPingTimeStamp() + "XXXXXX.vrx_ps");
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  const int handle = mkstemps(buffer.data(), 7);
  if (handle < 0) throw EInOutError("Cannot create the upload file in \"" + upload.SaveDirectory + "\"");
  VPostStream = std::make_shared<TUploadBodyStream>(handle, std::string(buffer.data()),
                                                    std::ios::in | std::ios::out | std::ios::binary);
}

void TvrxWSHTTPServer::DoDoneWithPostStream(TIdContext& /*AContext*/, TIdHTTPRequestInfo& ARequestInfo,
                                            bool& VCanFree) {
  auto* stored = dynamic_cast<TUploadBodyStream*>(ARequestInfo.PostStream.get());
  if (!stored) return;
  const std::string path = stored->Path;
  const TvrxHTTPUploadFilesServer& upload = HTTPUploadFiles();
  std::exception_ptr failure;
  if (ARequestInfo.PostStreamComplete && upload.StreamType == pstFileStream && upload.RemoveBoundaries) {
    try {
      TvrxHTTPMultipartFormDataDecoder decoder;
      decoder.OnBeforeSaveFile = [this](TComponent*, std::string& aFileName, std::string& aFilePath) {
        if (OnHTTPUploadBeforeSaveFile) OnHTTPUploadBeforeSaveFile(this, aFileName, aFilePath);
      };
      decoder.OnAfterSaveFile = [this](TComponent*, const std::string& aFileName, const std::string& aFilePath) {
        if (OnHTTPUploadAfterSaveFile) OnHTTPUploadAfterSaveFile(this, aFileName, aFilePath);
      };
      decoder.OnReadInput = [this](TComponent*, const std::string& aName, const std::string& aValue) {
        if (OnHTTPUploadReadInput) OnHTTPUploadReadInput(this, aName, aValue);
      };
      stored->clear();
      stored->seekg(0);
      decoder.ExtractFiles(*stored, vrxExtractBoundary(ARequestInfo.ContentType), upload.SaveDirectory);
    } catch (const std::exception&) {
      failure = std::current_exception();
    }
  }
  ARequestInfo.PostStream.reset();
  unlink(path.c_str());
  VCanFree = false;
  // The request handling answers 400 and the listener reports the failure.
  if (failure) std::rethrow_exception(failure);
}

// ---- forwarding ----

bool TvrxWSHTTPServer::DoForwardHTTP(const TvrxWSConnectionServerPtr& Connection, TIdHTTPRequestInfo& ARequestInfo,
                                     TIdHTTPResponseInfo& AResponseInfo) {
  if (!OnBeforeForwardHTTP) return false;
  TvrxWSServerForwardHTTP& forward = Connection->Forward_HTTP();
  // The target as received: decoded, "%2e%2e" and "..%2f" would become dot segments
  // and "%3f" a query the client never sent.
  forward.Document = vrxRequestTargetPath(ARequestInfo.URI);
  OnBeforeForwardHTTP(Connection, ARequestInfo, forward);
  if (!forward.Enabled) return false;
  if (!IsForwardedMethod(ARequestInfo.Command)) {
    AResponseInfo.ResponseNo = 501;
    return true;
  }
  // Nothing the target could read as a way out of the forward URL's path goes on.
  if (!vrxIsForwardPathInside(forward.URL, forward.Document)) {
    AResponseInfo.ResponseNo = 400;
    return true;
  }
  TForwardClient client;
  client.SetTLSOptions(forward.TLSOptions());
  // Credentials presented to this server stay here. The forwarding lines are this
  // server's to write: a client's own X-Forwarded-Host would name a host of its
  // choosing, and the address this server saw goes last in X-Forwarded-For, where a
  // target that trusts this server reads it (the values before it are the client's
  // word only).
  std::vector<std::string> dropped{"X-Forwarded-For", "X-Forwarded-Host"};
  if (Authentication().Enabled) dropped.insert(dropped.end(), {"Authorization", "Cookie"});
  client.Request().CustomHeaders = ForwardedLines(ARequestInfo.RawHeaders, dropped);
  client.Request().ContentType = ARequestInfo.ContentType;
  std::string forwardedFor;
  for (const std::string& value : ARequestInfo.RawHeaders.AllValues("X-Forwarded-For"))
    if (!Trim(value).empty()) forwardedFor += Trim(value) + ", ";
  client.Request().CustomHeaders.Add("X-Forwarded-For: " + forwardedFor + Connection->IP());
  if (!ARequestInfo.Host.empty()) client.Request().CustomHeaders.Add("X-Forwarded-Host: " + ARequestInfo.Host);
  std::string body, answer;
  const bool withBody = ARequestInfo.Command == "POST" || ARequestInfo.Command == "PUT" ||
                        (ARequestInfo.Command == "DELETE" && ARequestInfo.PostStream);
  // A body in memory is lent to the client and given back, never held twice.
  auto* memory = dynamic_cast<std::stringstream*>(ARequestInfo.PostStream.get());
  auto giveBack = [&] {
    if (memory) memory->str(std::move(body));
    memory = nullptr;
  };
  if (memory) {
    body = std::move(*memory).str();
  } else if (ARequestInfo.PostStream) {
    ARequestInfo.PostStream->clear();
    ARequestInfo.PostStream->seekg(0);
    body.assign(std::istreambuf_iterator<char>(*ARequestInfo.PostStream), std::istreambuf_iterator<char>());
  }
  try {
    client.Send(ARequestInfo.Command, forward.GetForwardURL(), withBody ? &body : nullptr, answer);
    giveBack();
    const TIdHTTPResponse& response = client.Response();
    AResponseInfo.ResponseNo = response.ResponseCode;
    AResponseInfo.ContentType = response.RawHeaders.Values("Content-Type");
    AResponseInfo.CustomHeaders = ForwardedLines(response.RawHeaders, {"Set-Cookie"});
    for (const std::string& cookie : response.RawHeaders.AllValues("Set-Cookie"))
      AResponseInfo.Cookies.push_back(cookie);
    AResponseInfo.ContentText = std::move(answer);
    if (OnAfterForwardHTTP) OnAfterForwardHTTP(Connection, ARequestInfo, AResponseInfo, nullptr);
  } catch (const std::exception&) {
    giveBack();
    AResponseInfo.ResponseNo = client.ResponseCode() >= 1 ? client.ResponseCode() : 500;
    AResponseInfo.ContentText.clear();
    AResponseInfo.CustomHeaders.Clear();
    if (OnAfterForwardHTTP) OnAfterForwardHTTP(Connection, ARequestInfo, AResponseInfo, std::current_exception());
  }
  return true;
}

}  // namespace vrx
