/*
 * Runs the listening side of the TCP server. SetActive opens a nonblocking socket and an eventfd
 * per binding, then starts one listener thread per binding that polls both. Accepted wraps each
 * new socket in an IO handler and a context, counts it against MaxConnections under the context
 * lock, and hands Serve to the scheduler. Serve runs the connection's steps on that thread and
 * removes the context afterwards. Deactivation wakes and joins the listeners, closes the open
 * sockets, then shuts the scheduler and IO handler down.
 */
#include "platform/net/TCPServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace vrx {

namespace {

// The server whose connection this thread serves.
thread_local const TIdTCPServer* tCurrentServer = nullptr;

// Strips one pair of surrounding brackets, so "[::1]" becomes "::1"; an IPv6 IP may be given
// either way.
std::string UnbracketedHost(const std::string& aHost) {
  if (aHost.size() >= 2 && aHost.front() == '[' && aHost.back() == ']') return aHost.substr(1, aHost.size() - 2);
  return aHost;
}

std::string BindingText(const TIdSocketHandle& aBinding) {
  // An empty IP is shown as the wildcard, and IPv6 text is bracketed before the port: an empty
  // IPv6 binding on port 80 reads "[::]:80".
  const std::string ip = aBinding.IP.empty() ? (aBinding.IPVersion == Id_IPv6 ? "::" : "0.0.0.0") : aBinding.IP;
  return (aBinding.IPVersion == Id_IPv6 ? "[" + UnbracketedHost(ip) + "]" : ip) + ":" + std::to_string(aBinding.Port);
}

[[noreturn]] void RaiseBindError(const TIdSocketHandle& aBinding, const std::string& aReason) {
  throw EIdCouldNotBindSocket("Could not bind socket " + BindingText(aBinding) + ". " + aReason);
}

// A listening socket for aBinding; its port is written back when the system chose it.
int OpenListeningSocket(TIdSocketHandle& aBinding, int32_t aQueue) {
  const int family = aBinding.IPVersion == Id_IPv6 ? AF_INET6 : AF_INET;
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_PASSIVE;
  const std::string ip = UnbracketedHost(aBinding.IP);
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(ip.empty() ? nullptr : ip.c_str(), std::to_string(aBinding.Port).c_str(), &hints,
                               &found);
  if (rc != 0 || !found) {
    if (found) ::freeaddrinfo(found);
    RaiseBindError(aBinding, std::string(::gai_strerror(rc)) + ".");
  }
  // Owns the address list from here on, so every RaiseBindError below still frees it.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> address(found, &::freeaddrinfo);
  const int h = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (h < 0) RaiseBindError(aBinding, std::strerror(errno) + std::string("."));
  const int one = 1;
  ::setsockopt(h, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // An IPv6 binding takes IPv6 connections only; IPv4 has bindings of its own.
  if (family == AF_INET6) ::setsockopt(h, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (::bind(h, address->ai_addr, address->ai_addrlen) != 0 || ::listen(h, aQueue) != 0) {
    const int error = errno;
    ::close(h);
    RaiseBindError(aBinding, std::strerror(error) + std::string("."));
  }
  // Reads back the bound port: with Port 0 the system picks one, say 40123, which replaces the 0
  // in the caller's binding.
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(h, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    aBinding.Port = family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
  }
  return h;
}

}  // namespace

// ---- context ----

std::shared_ptr<void> TIdContext::Data() const {
  std::lock_guard lock(FDataLock);
  return FData;
}

void TIdContext::SetData(std::shared_ptr<void> aValue) {
  std::shared_ptr<void> old;
  {
    std::lock_guard lock(FDataLock);
    old = std::move(FData);
    FData = std::move(aValue);
  }
  // The old object may be freed here, outside the lock.
}

std::shared_ptr<TIdIOHandlerSocket> TIdServerIOHandler::MakeClientIOHandler() {
  return std::make_shared<TIdIOHandlerStack>();
}

// ---- listeners ----

struct TIdTCPServer::TListener {
  // Wake is an eventfd that StopListening writes to so the blocking poll in Listen returns; Thread
  // runs Listen once activation has succeeded.
  TIdSocketHandle Binding;
  int Handle = -1;
  int Wake = -1;
  std::thread Thread;

  ~TListener() {
    if (Handle >= 0) ::close(Handle);
    if (Wake >= 0) ::close(Wake);
  }
};

TIdTCPServer::TIdTCPServer() = default;

TIdTCPServer::~TIdTCPServer() {
  try {
    SetActive(false);
  } catch (...) {
  }
}

void TIdTCPServer::StartListening() {
  // With no bindings given, one default IPv4 binding on every address is added to Bindings itself.
  if (Bindings.empty()) Bindings.push_back(TIdSocketHandle{});
  // Collected locally first: if a later binding fails, the listeners already made are destroyed
  // with this vector, closing their sockets, and FListeners stays as it was.
  std::vector<std::unique_ptr<TListener>> listeners;
  for (TIdSocketHandle& binding : Bindings) {
    // Port 0 takes DefaultPort; when that is 0 too, the system chooses the port.
    if (binding.Port == 0) binding.Port = DefaultPort;
    auto listener = std::make_unique<TListener>();
    listener->Handle = OpenListeningSocket(binding, ListenQueue);
    listener->Binding = binding;
    listener->Wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (listener->Wake < 0) RaiseBindError(binding, std::strerror(errno) + std::string("."));
    listeners.push_back(std::move(listener));
  }
  FListeners = std::move(listeners);
}

// Signals every listener before joining any; clearing afterwards closes each socket and eventfd
// through the TListener destructor.
void TIdTCPServer::StopListening() {
  for (auto& listener : FListeners) {
    const uint64_t one = 1;
    if (::write(listener->Wake, &one, sizeof one) < 0) {
      // The eventfd cannot be full; a failure leaves the thread to its next poll.
    }
  }
  for (auto& listener : FListeners)
    if (listener->Thread.joinable()) listener->Thread.join();
  FListeners.clear();
}

void TIdTCPServer::StopAccepting() {
  std::lock_guard activation(FActivationLock);
  StopListening();
}

void TIdTCPServer::Listen(TListener& aListener) {
  for (;;) {
    pollfd p[2] = {{aListener.Handle, POLLIN, 0}, {aListener.Wake, POLLIN, 0}};
    const int r = ::poll(p, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake signal wins even when a client is pending too; that client is never accepted by
    // this listener.
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    const int h = ::accept4(aListener.Handle, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (h < 0) {
      // Out of descriptors: wait a little instead of spinning on the same error;
      // everything else (a client gone before it was accepted) concerns one client.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    try {
      Accepted(h, aListener.Binding);
    } catch (...) {
      // The socket went with the handler that failed to take it.
    }
  }
}

// Runs on the listener's thread. Until io->Accept takes the handle, a failure closes it here; from
// then on closing goes through the handler, as refuse does.
void TIdTCPServer::Accepted(int aHandle, const TIdSocketHandle& aBinding) {
  std::shared_ptr<TIdIOHandlerSocket> io;
  try {
    io = FActiveIOHandler->MakeClientIOHandler();
    io->UseNagle = UseNagle;
    if (Intercept) io->SetIntercept(Intercept->Accept());
  } catch (...) {
    ::close(aHandle);
    throw;
  }
  io->Accept(aHandle);
  // The peer address is read before Close; when GetBinding fails OnRefused gets an empty string.
  const auto refuse = [&] {
    TIdSocketBinding peer;
    const bool known = io->GetBinding(peer);
    io->Close();
    if (OnRefused) OnRefused(known ? peer.PeerIP : std::string());
  };
  auto context = std::make_shared<TIdContext>(std::make_shared<TIdTCPConnection>(io), aBinding);
  {
    std::unique_lock lock(FContextsLock);
    // Checked and inserted under one lock hold, so concurrent listeners cannot both pass the
    // limit: with MaxConnections 2 and two contexts listed, a third is refused.
    if (MaxConnections > 0 && FContexts.size() >= size_t(MaxConnections)) {
      lock.unlock();
      refuse();
      return;
    }
    FContexts.push_back(context);
  }
  if (FActiveScheduler->Run([this, context] { Serve(context); })) return;
  // No thread for it: closed now rather than left waiting.
  RemoveContext(context);
  refuse();
}

// ---- connections ----

void TIdTCPServer::Serve(const TIdContextPtr& aContext) {
  // Marks this thread so that SetActive called from one of this server's events throws instead of
  // waiting on itself.
  tCurrentServer = this;
  const std::shared_ptr<TIdTCPConnection>& connection = aContext->Connection();
  try {
    DoConnect(*aContext);
    while (connection->Connected()) {
      if (!DoExecute(*aContext)) break;
    }
  } catch (const EIdSilentException&) {
  } catch (...) {
    try {
      DoException(*aContext, std::current_exception());
    } catch (...) {
    }
  }
  // DoDisconnect and the socket close run after a normal end and after any exception; their own
  // exceptions are dropped so RemoveContext still runs.
  try {
    DoDisconnect(*aContext);
  } catch (...) {
  }
  try {
    connection->Disconnect(false);
  } catch (...) {
  }
  RemoveContext(aContext);
  tCurrentServer = nullptr;
}

void TIdTCPServer::RemoveContext(const TIdContextPtr& aContext) {
  std::lock_guard lock(FContextsLock);
  FContexts.erase(std::remove(FContexts.begin(), FContexts.end(), aContext), FContexts.end());
}

void TIdTCPServer::DoConnect(TIdContext& aContext) {
  if (OnConnect) OnConnect(aContext);
}

bool TIdTCPServer::DoExecute(TIdContext& aContext) {
  if (!OnExecute) return false;
  OnExecute(aContext);
  return aContext.Connection()->Connected();
}

void TIdTCPServer::DoDisconnect(TIdContext& aContext) {
  if (OnDisconnect) OnDisconnect(aContext);
}

void TIdTCPServer::DoException(TIdContext& aContext, std::exception_ptr aException) {
  if (OnException) OnException(aContext, aException);
}

std::vector<TIdContextPtr> TIdTCPServer::Contexts() const {
  std::lock_guard lock(FContextsLock);
  return FContexts;
}

size_t TIdTCPServer::ContextCount() const {
  std::lock_guard lock(FContextsLock);
  return FContexts.size();
}

void TIdTCPServer::CloseAllConnections() {
  // Works on a copy of the list, so Close runs without FContextsLock held.
  for (const TIdContextPtr& context : Contexts()) {
    try {
      if (const TIdIOHandlerPtr& io = context->Connection()->IOHandler()) io->Close();
    } catch (...) {
    }
  }
}

bool TIdTCPServer::IsConnectionThread() const { return tCurrentServer == this; }

// ---- activation ----

void TIdTCPServer::SetActive(bool aValue) {
  // Checked once cheaply without the lock, then again under it, since another thread may switch
  // the server in between.
  if (aValue == FActive.load()) return;
  if (IsConnectionThread())
    throw EIdException("A server cannot be switched from one of its own connection threads.");
  std::lock_guard activation(FActivationLock);
  if (aValue == FActive.load()) return;
  if (aValue) {
    // Already opening: DoStartup switched it on again from the activating thread.
    if (!FListeners.empty()) return;
    FActiveIOHandler = IOHandler ? IOHandler : std::make_shared<TIdServerIOHandler>();
    FActiveScheduler = Scheduler ? Scheduler : std::make_shared<TIdSchedulerOfThreadDefault>();
    try {
      FActiveIOHandler->Init();
      StartListening();
      FActiveScheduler->Init();
      // Active only once the start-up steps ran: whoever waits for Active() from
      // another thread (a start on a control thread) then finds what DoStartup sets up.
      // Clients that come meanwhile wait in the listen queue.
      DoStartup();
      FActive.store(true);
    } catch (...) {
      // Clearing FListeners closes every binding opened so far before the scheduler and IO handler
      // shut down and the exception goes on.
      FActive.store(false);
      FListeners.clear();
      FActiveScheduler->Shutdown();
      FActiveIOHandler->Shutdown();
      throw;
    }
    // Listener threads start only now, so no connection is accepted before DoStartup returned and
    // Active() reports true.
    for (auto& listener : FListeners) {
      TListener* l = listener.get();
      l->Thread = std::thread([this, l] { Listen(*l); });
    }
    return;
  }
  // Listeners stop first so no newcomer arrives, then every open socket closes to wake its thread,
  // and only then do the scheduler and IO handler shut down.
  StopListening();
  CloseAllConnections();
  FActiveScheduler->Shutdown();
  FActiveIOHandler->Shutdown();
  FActive.store(false);
  DoShutdown();
}

}  // namespace vrx
