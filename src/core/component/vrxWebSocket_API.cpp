#include "core/component/vrxWebSocket_API.h"

#include "core/component/vrxWebSocket_Component_Roles.h"
#include "core/base/vrxBase_Encoding.h"
#include "core/base/vrxWebSocket_Resources.h"

#include <algorithm>
#include <utility>

namespace vrx {

namespace {

// The reference-setter pattern shared by APIs and sub-protocols. The old component is
// unregistered before a different one is registered, so it never keeps a reference
// to an object that no longer tells it when it goes away; and before the reference
// changes, since unregistering waits for the deliveries that may still read it.
template <class TComp, class TRegister, class TUnRegister>
void SetReference(TComponent& aSelf, TComp*& aField, TComp* aValue, bool aLoading, TRegister&& aRegister,
                  TUnRegister&& aUnRegister) {
  if (aField == aValue) return;
  if (aField) aSelf.RemoveFreeNotification(aField);
  if (aLoading) {
    aField = aValue;
  } else {
    // An owner being destroyed has already let go of its registrations.
    if (aField && !aField->HasState(csDestroying)) aUnRegister(aField);
    aField = aValue;
    if (aValue) aRegister(aValue);
  }
  if (aField) aSelf.FreeNotification(aField);
}

// Connections that an API or a sub-protocol was handed are freed by the rule of the
// component it is attached to (a server's clean-up list, a client's held-back
// connection); without one, at once.
template <class TComp>
void FreeThrough(TComp* aComponent, TvrxWSComponent_Base& aSelf, const TvrxWSConnectionPtr& Connection) {
  if (aComponent)
    aComponent->DoFreeConnection(Connection);
  else
    aSelf.TvrxWSComponent_Base::DoFreeConnection(Connection);
}

bool EndsWithText(const std::string& aText, const std::string& aSuffix) {
  return aText.size() >= aSuffix.size() && UpperCase(aText.substr(aText.size() - aSuffix.size())) == aSuffix;
}

}  // namespace

// ---- Registrations ----

void TvrxWSRegistrations::Add(TvrxWSComponent* aComponent) {
  std::lock_guard lock(FLock);
  if (std::find(FComponents.begin(), FComponents.end(), aComponent) == FComponents.end())
    FComponents.push_back(aComponent);
}

void TvrxWSRegistrations::Remove(const TComponent* aComponent) {
  std::lock_guard lock(FLock);
  std::erase(FComponents, aComponent);
}

std::vector<TvrxWSComponent*> TvrxWSRegistrations::Take() {
  std::lock_guard lock(FLock);
  return std::exchange(FComponents, {});
}

// A component being destroyed has stopped its connections and lets go of its
// registrations itself; it can no longer be called.
void TvrxWSAPI::LeaveComponents() {
  for (TvrxWSComponent* c : FRegistrations.Take())
    if (!c->HasState(csDestroying)) c->UnRegisterAPI(this);
}

void TvrxWSAPI::BeforeDestroy() {
  LeaveComponents();
  TvrxWSComponent_Base::BeforeDestroy();
}

void TvrxWSAPI::Notification(TComponent* aComponent, TOperation aOperation) {
  TvrxWSComponent_Base::Notification(aComponent, aOperation);
  if (aOperation == TOperation::opRemove) FRegistrations.Remove(aComponent);
}

// ---- Client API ----

void TvrxWSAPI_client::SetClient(TvrxWSComponent_WSClient* aClient) {
  SetReference(
      *this, FClient, aClient, IsLoading() || IsDesigning(),
      [this](TvrxWSComponent_WSClient* c) { c->RegisterAPI(this); },
      [this](TvrxWSComponent_WSClient* c) { c->UnRegisterAPI(this); });
}

void TvrxWSAPI_client::Loaded() {
  if (FClient) FClient->RegisterAPI(this);
}

void TvrxWSAPI_client::Notification(TComponent* aComponent, TOperation aOperation) {
  TvrxWSAPI::Notification(aComponent, aOperation);
  if (aOperation == TOperation::opRemove && aComponent == FClient) FClient = nullptr;
}

void TvrxWSAPI_client::DoNotifyConnect(const TvrxWSConnectionPtr& Connection) {
  if (!FClient || RawMessages) return;
  FClient->DoStopWatchDog();
  FClient->SetWatchDogAttempts(0);
  TvrxWSAPI::DoNotifyConnect(Connection);
}

void TvrxWSAPI_client::DoNotifyDisconnect(const TvrxWSConnectionPtr& Connection) {
  if (!FClient || RawMessages) return;
  FClient->StopHeartBeatTimeout();
  FClient->DoStopHeartBeat();
  int32_t attempts = FClient->WatchDog().Attempts;
  const bool final = Connection && IsFinalCloseCode(Connection->CloseCode());
  // A link the user closed is no drop: the close disarmed the watchdog, whether this
  // disconnect comes before it or after it, and nothing reconnects until the next open.
  if (!final && FClient->WatchDogArmed() && (attempts == 0 || FClient->WatchDogAttempts() < attempts))
    FClient->DoStartWatchDog();
  TvrxWSAPI::DoNotifyDisconnect(Connection);
}

// The client's rule, not "at once": in neNoSync the disconnect runs in the
// connection's own reading thread, which the client's held-back connection protects.
void TvrxWSAPI_client::DoFreeConnection(const TvrxWSConnectionPtr& Connection) {
  FreeThrough(FClient, *this, Connection);
}

void TvrxWSAPI_client::EndAside(std::function<void()> aEnd, const char* aName) { FEnders.Run(std::move(aEnd), aName); }

void TvrxWSAPI_client::BeforeDestroy() {
  // Left first: an end under way delivers nothing into this object any more.
  LeaveComponents();
  FEnders.JoinAll();
  TvrxWSAPI::BeforeDestroy();
}

// ---- Server API ----

void TvrxWSAPI_server::DoFreeConnection(const TvrxWSConnectionPtr& Connection) {
  FreeThrough(FServer, *this, Connection);
}

void TvrxWSAPI_server::SetServer(TvrxWSComponent_Server* aServer) {
  SetReference(
      *this, FServer, aServer, IsLoading() || IsDesigning(),
      [this](TvrxWSComponent_Server* s) { s->RegisterAPI(this); },
      [this](TvrxWSComponent_Server* s) { s->UnRegisterAPI(this); });
}

void TvrxWSAPI_server::Loaded() {
  if (FServer) FServer->RegisterAPI(this);
}

void TvrxWSAPI_server::Notification(TComponent* aComponent, TOperation aOperation) {
  TvrxWSAPI::Notification(aComponent, aOperation);
  if (aOperation == TOperation::opRemove && aComponent == FServer) FServer = nullptr;
}

std::string TvrxWSAPI_server::GetResourceText(const std::string& aName) { return vrxGetResourceString(aName); }

// The value of the first "name=value" line whose name is the document, letter case
// ignored as in a string list's look-up; empty when none names it.
std::string TvrxWSAPI_server::ResourceName(const std::string& aDocument) const {
  for (const std::string& line : FResources) {
    size_t eq = line.find('=');
    if (eq != std::string::npos && SameText(line.substr(0, eq), aDocument)) return line.substr(eq + 1);
  }
  return std::string();
}

bool TvrxWSAPI_server::DoHTTPRequest(const TvrxHTTPRequest& Request, TvrxHTTPResponse& Response) {
  Response.Content = GetResourceText(ResourceName(Request.Document));
  if (Response.Content.empty()) return DoHTTPRequestDefault(Request, Response);
  Response.Code = 200;
  if (EndsWithText(Request.Document, ".JS"))
    Response.ContentType = "application/javascript";
  else if (EndsWithText(Request.Document, ".CSS"))
    Response.ContentType = "text/css";
  else
    Response.ContentType = "text/html";
  DoHTTPResponseFile(Request, Response);
  return true;
}

void TvrxWSAPI_server::KeepAlive(const TvrxWSConnectionPtr& Connection, const std::string& aText) {
  if (Connection) Connection->Ping(aText);
}

// ---- Sub-protocols ----

void TvrxWSProtocol::AddProtocolMessage(const TvrxWSConnectionPtr& Connection, const std::string& aID,
                                        std::unique_ptr<TvrxQueueItemProtocolMessage> aItem) {
  if (!Connection || !aItem) return;
  aItem->ID = aID;
  Connection->ProtocolData().AddItem(std::shared_ptr<TvrxQueueItemProtocolMessage>(std::move(aItem)));
}

TvrxQueueItemProtocolMessage* TvrxWSProtocol::GetProtocolMessage(const TvrxWSConnectionPtr& Connection,
                                                                 const std::string& aID) {
  if (!Connection || !Connection->HasProtocolData()) return nullptr;
  return Connection->ProtocolData().GetItemAs<TvrxQueueItemProtocolMessage>(aID).get();
}

bool TvrxWSProtocol::DoRawMessage(const TvrxWSConnectionPtr& Connection, const std::string& Text) {
  bool handled = false;
  if (OnRawMessage) OnRawMessage(Connection, Text, handled);
  return handled;
}

void TvrxWSProtocol::LeaveComponents() {
  for (TvrxWSComponent* c : FRegistrations.Take())
    if (!c->HasState(csDestroying)) c->DoUnRegisterProtocol(this);
}

void TvrxWSProtocol::BeforeDestroy() {
  LeaveComponents();
  TvrxWSComponent_Base::BeforeDestroy();
}

void TvrxWSProtocol::Notification(TComponent* aComponent, TOperation aOperation) {
  TvrxWSComponent_Base::Notification(aComponent, aOperation);
  if (aOperation == TOperation::opRemove) FRegistrations.Remove(aComponent);
}

void TvrxWSProtocol::NotifyBinaryAsText(const TvrxWSConnectionPtr& Connection, TvrxWSComponent* aComponent) {
  if (Connection && MsgType == msgText && aComponent && !aComponent->Specifications().RFC6455) {
    // Handed on as text, so made valid UTF-8; OnBinary would have kept the bytes.
    const TBytes& bytes = Connection->MsgBinaryReceived().Bytes();
    Connection->MsgReceived =
        vrxDecodeUTF8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    DoNotifyMessage(Connection);
    return;
  }
  TvrxWSComponent_Base::DoNotifyBinary(Connection);
}

void TvrxWSProtocol_Client::SetClient(TvrxWSComponent_WSClient* aClient) {
  SetReference(
      *this, FClient, aClient, IsLoading() || IsDesigning(),
      [this](TvrxWSComponent_WSClient* c) { c->DoRegisterProtocol(this); },
      [this](TvrxWSComponent_WSClient* c) { c->DoUnRegisterProtocol(this); });
}

void TvrxWSProtocol_Client::Loaded() {
  if (FClient) FClient->DoRegisterProtocol(this);
}

void TvrxWSProtocol_Client::BeforeDestroy() {
  SetClient(nullptr);
  TvrxWSProtocol::BeforeDestroy();
}

void TvrxWSProtocol_Client::Notification(TComponent* aComponent, TOperation aOperation) {
  TvrxWSProtocol::Notification(aComponent, aOperation);
  if (aOperation == TOperation::opRemove && aComponent == FClient) FClient = nullptr;
}

void TvrxWSProtocol_Client::DoFreeConnection(const TvrxWSConnectionPtr& Connection) {
  FreeThrough(FClient, *this, Connection);
}

void TvrxWSProtocol_Client::DoEventConnect(const TvrxWSConnectionPtr& Connection) {
  TvrxWSProtocol::DoEventConnect(Connection);
  if (!FClient) return;
  FClient->DoStopWatchDog();
  FClient->SetWatchDogAttempts(0);
}

void TvrxWSProtocol_Client::DoEventDisconnect(const TvrxWSConnectionPtr& Connection, int32_t Code) {
  TvrxWSProtocol::DoEventDisconnect(Connection, Code);
  if (!FClient) return;
  FClient->StopHeartBeatTimeout();
  FClient->DoStopHeartBeat();
  int32_t attempts = FClient->WatchDog().Attempts;
  if (FClient->WatchDogArmed() && (attempts == 0 || FClient->WatchDogAttempts() < attempts))
    FClient->DoStartWatchDog();
}

void TvrxWSProtocol_Client::DoNotifyBinary(const TvrxWSConnectionPtr& Connection) {
  NotifyBinaryAsText(Connection, FClient);
}

void TvrxWSProtocol_Server::SetServer(TvrxWSComponent_Server* aServer) {
  SetReference(
      *this, FServer, aServer, IsLoading() || IsDesigning(),
      [this](TvrxWSComponent_Server* s) { s->DoRegisterProtocol(this); },
      [this](TvrxWSComponent_Server* s) { s->DoUnRegisterProtocol(this); });
}

void TvrxWSProtocol_Server::Loaded() {
  if (FServer) FServer->DoRegisterProtocol(this);
}

void TvrxWSProtocol_Server::BeforeDestroy() {
  SetServer(nullptr);
  TvrxWSProtocol::BeforeDestroy();
}

void TvrxWSProtocol_Server::Notification(TComponent* aComponent, TOperation aOperation) {
  TvrxWSProtocol::Notification(aComponent, aOperation);
  if (aOperation == TOperation::opRemove && aComponent == FServer) FServer = nullptr;
}

void TvrxWSProtocol_Server::DoFreeConnection(const TvrxWSConnectionPtr& Connection) {
  FreeThrough(FServer, *this, Connection);
}

void TvrxWSProtocol_Server::DoNotifyBinary(const TvrxWSConnectionPtr& Connection) {
  NotifyBinaryAsText(Connection, FServer);
}

}  // namespace vrx
