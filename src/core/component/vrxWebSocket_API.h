// Objects that ride on a WebSocket component without being endpoints themselves.
//
// An API (TvrxWSAPI_client, TvrxWSAPI_server) attaches to one client or server and
// takes over the traffic of its connections: a client API speaks an application
// protocol over the client's connection and may prepare each connect; a server API
// answers HTTP requests for documents. A sub-protocol (TvrxWSProtocol_Client,
// TvrxWSProtocol_Server) registers with a component under a protocol name; every
// connection that agreed on that name in the opening handshake is routed to it.
// All are TvrxWSComponent_Base descendants with the seven events and three delivery
// modes; registration copies the component's NotifyEvents into them, and it decides
// where the events they raise through the inherited delivery run. An API that raises
// events of its own protocol directly says so in its header: the SignalR Core API
// raises its hub events in the client's read thread whatever NotifyEvents says.
//
// References (Client, Server) follow one pattern: setting one registers with the new
// component (unregistering from the old one) and links both for free notification,
// so destroying either side clears the other's reference. While loading or designing
// only the reference is stored; Loaded registers.
//
// Lifetime: an API or a sub-protocol object knows the components it is registered
// with and leaves them first thing when it is destroyed (BeforeDestroy), so that
// its destruction returns only once no connection thread is delivering into it.
//
// Threading: reference changes belong to the main thread; a handler may also
// unregister or destroy its own object. The notification overrides run wherever the
// component delivers.
#pragma once

#include "core/base/vrxWebSocket_Classes_Queues.h"
#include "core/component/vrxWebSocket_ComponentBase.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vrx {

class TvrxWSComponent_WSClient;
class TvrxWSComponent_Server;
class TvrxWSComponent;

struct TvrxHTTPRequest {
  std::string Content;  // the posted body as text
  std::string Document;
  std::string Method;
  std::string QueryParams;
};

struct TvrxHTTPResponse {
  int32_t Code = 0;
  std::string Content;
  std::string ContentType;
};

// The components an API or a sub-protocol object is registered with. Changed by the
// components under their registration lock, possibly on a delivering thread (a
// handler that unregisters), and taken by the object's own destruction.
class TvrxWSRegistrations {
public:
  void Add(TvrxWSComponent* aComponent);
  void Remove(const TComponent* aComponent);
  std::vector<TvrxWSComponent*> Take();

private:
  std::mutex FLock;
  std::vector<TvrxWSComponent*> FComponents;
};

class TvrxWSAPI : public TvrxWSComponent_Base {
public:
  using TvrxWSComponent_Base::TvrxWSComponent_Base;
  // The class name shown in registration errors; every API class names itself.
  virtual const char* ClassName() const { return "TvrxWSAPI"; }

  // False: the component hands its connections' notifications to the API instead of
  // raising its own events. True: the component raises its own events; the API sees
  // connects, disconnects (ignored by its base) and each text (IsInternalMessage).
  bool RawMessages = false;
  // True when the API consumed the text as a protocol-internal message.
  virtual bool IsInternalMessage(const std::string& Text) { return false; }

protected:
  // Unregisters from every component, waiting for their deliveries into this API.
  // Descendants whose own clean-up a delivery could race call it first themselves.
  void LeaveComponents();
  void BeforeDestroy() override;
  void Notification(TComponent* aComponent, TOperation aOperation) override;

private:
  friend class TvrxWSComponent;
  TvrxWSRegistrations FRegistrations;
};

class TvrxWSAPI_client : public TvrxWSAPI {
public:
  using TvrxWSAPI::TvrxWSAPI;
  const char* ClassName() const override { return "TvrxWSAPI_client"; }

  TvrxWSComponent_WSClient* Client() const { return FClient; }
  virtual void SetClient(TvrxWSComponent_WSClient* aClient);
  // Called before the client connects while it is not active yet: negotiate, fetch
  // tokens, set the client's URL.
  virtual void DoBeforeConnect() {}
  // From the thread that deactivates or destroys the client, while DoBeforeConnect
  // may be running in another, or the read thread in a request sent once the socket
  // is open: end what they wait for (the HTTP requests of the activation), so that
  // the deactivation does not wait behind them.
  virtual void DoCancelBeforeConnect() {}
  // The endpoint URL the API wants; empty: leave the client's URL alone.
  virtual std::string GetURL() { return std::string(); }
  // On each heart-beat tick: true when the API sent its own keep-alive, so the client
  // sends no WebSocket ping.
  virtual bool DoKeepAlive() { return false; }
  // True for a close code by which the service means "do not come back" (a refused
  // login, an invalid session): the client's watchdog then makes no reconnect.
  virtual bool IsFinalCloseCode(int32_t Code) { return false; }
  // True for a close code by which the service asks to be reconnected at once: the
  // client counts such a close as one that came right after opening, so that a service
  // that keeps asking is reconnected with a growing wait.
  virtual bool IsReconnectAtOnceCode(int32_t Code) { return false; }
  // Lines of the WebSocket upgrade request, before the client's own OnHandshake sees
  // them: the API may add what its service wants on that request (cookies an earlier
  // HTTP call of the API was given). Runs in the thread that writes the request.
  virtual void DoHandshakeRequest(TvrxStringList& aLines) {}
  // Registers with the referenced client after loading.
  void Loaded() override;

  // Stop the client's watchdog and reset its attempts, then the API's own connect.
  void DoNotifyConnect(const TvrxWSConnectionPtr& Connection) override;
  // Stop the client's heart-beat supervision, start its watchdog while attempts are
  // left and the close code is not final, then the API's own disconnect (which frees
  // the connection).
  void DoNotifyDisconnect(const TvrxWSConnectionPtr& Connection) override;
  // By the client's rule (its held-back connection); at once without a client.
  void DoFreeConnection(const TvrxWSConnectionPtr& Connection) override;
  // Joins the threads of EndAside; a derived class has stopped what starts them
  // (its timers) before it calls this.
  void BeforeDestroy() override;

protected:
  void Notification(TComponent* aComponent, TOperation aOperation) override;
  // Runs aEnd (ending a connection the API gave up on) on a thread of the API's own:
  // the caller may be a thread that the end waits for (a timer of the API, which the
  // disconnect stops; the read thread). The API joins it before it is gone.
  void EndAside(std::function<void()> aEnd, const char* aName);

private:
  TvrxWSComponent_WSClient* FClient = nullptr;
  TOneShotThreads FEnders;
};

// An API whose keep-alive answer is the inherited one.
class TvrxWSAPI_client_KeepAlive : public TvrxWSAPI_client {
public:
  using TvrxWSAPI_client::TvrxWSAPI_client;
  const char* ClassName() const override { return "TvrxWSAPI_client_KeepAlive"; }
  bool DoKeepAlive() override { return TvrxWSAPI_client::DoKeepAlive(); }
};

class TvrxWSAPI_server : public TvrxWSAPI {
public:
  using TvrxWSAPI::TvrxWSAPI;
  const char* ClassName() const override { return "TvrxWSAPI_server"; }

  TvrxWSComponent_Server* Server() const { return FServer; }
  virtual void SetServer(TvrxWSComponent_Server* aServer);
  void Loaded() override;
  // Document path = embedded resource name lines.
  TvrxStringList& Resources() { return FResources; }
  virtual void DoClearResources() { FResources.clear(); }
  // A document named in Resources (letter case ignored) answers 200 with the
  // embedded document's text and a content type by its extension (".js", ".css",
  // else HTML), then DoHTTPResponseFile; any other request, and a document whose
  // text is empty, goes to DoHTTPRequestDefault. A Resources line naming a document
  // the program does not hold raises EResNotFound.
  virtual bool DoHTTPRequest(const TvrxHTTPRequest& Request, TvrxHTTPResponse& Response);
  virtual bool DoHTTPRequestDefault(const TvrxHTTPRequest& Request, TvrxHTTPResponse& Response) = 0;
  virtual void DoHTTPResponseFile(const TvrxHTTPRequest& Request, TvrxHTTPResponse& Response) = 0;
  // Sends a WebSocket ping carrying the text.
  virtual void KeepAlive(const TvrxWSConnectionPtr& Connection, const std::string& aText);
  // By the server's rule (its clean-up list); at once without a server.
  void DoFreeConnection(const TvrxWSConnectionPtr& Connection) override;

protected:
  void Notification(TComponent* aComponent, TOperation aOperation) override;
  // The text of an embedded document (vrxGetResourceString): empty for an empty
  // name; a name no document has raises EResNotFound.
  virtual std::string GetResourceText(const std::string& aName);

private:
  std::string ResourceName(const std::string& aDocument) const;

  TvrxWSComponent_Server* FServer = nullptr;
  TvrxStringList FResources;
};

enum TwsProtocolMessage { msgText, msgBinary, msgTextBinary };

using TvrxWSRawMessageEvent =
    std::function<void(const TvrxWSConnectionPtr& Connection, const std::string& Text, bool& Handled)>;

// One queued sub-protocol message of a connection; owns its message object.
class TvrxQueueItemProtocolMessage : public TvrxQueueItemBase {
public:
  std::shared_ptr<void> WSMessage;
};

class TvrxWSProtocol : public TvrxWSComponent_Base {
public:
  using TvrxWSComponent_Base::TvrxWSComponent_Base;

  // Optional prefix: the protocol also answers to Guid + "." + its name.
  std::string Guid;
  // The sub-protocol name, or several separated by ",".
  std::string Protocol;
  TwsProtocolMessage MsgType = msgText;
  TvrxWSRawMessageEvent OnRawMessage;

  void EnterCS() { DoEnterCS(); }
  void LeaveCS() { DoLeaveCS(); }
  // Sets the item's ID and adds it to the connection's protocol data (owned there).
  void AddProtocolMessage(const TvrxWSConnectionPtr& Connection, const std::string& aID,
                          std::unique_ptr<TvrxQueueItemProtocolMessage> aItem);
  TvrxQueueItemProtocolMessage* GetProtocolMessage(const TvrxWSConnectionPtr& Connection,
                                                   const std::string& aID);

  virtual void DoBrokerConnect(const TvrxWSConnectionPtr& Connection) {}
  virtual void DoBrokerBeforeDisconnect(const TvrxWSConnectionPtr& Connection) {}
  virtual void DoBrokerDisconnect(const TvrxWSConnectionPtr& Connection) {}
  // OnRawMessage's Handled; false without a handler.
  virtual bool DoRawMessage(const TvrxWSConnectionPtr& Connection, const std::string& Text);

protected:
  // A binary message of a text protocol on a component without RFC 6455 is taken
  // as UTF-8 text and delivered as a message.
  void NotifyBinaryAsText(const TvrxWSConnectionPtr& Connection, TvrxWSComponent* aComponent);
  // Unregisters from every component, waiting for their deliveries into this object.
  void LeaveComponents();
  void BeforeDestroy() override;
  void Notification(TComponent* aComponent, TOperation aOperation) override;

private:
  friend class TvrxWSComponent;
  TvrxWSRegistrations FRegistrations;
};

class TvrxWSProtocol_Client : public TvrxWSProtocol {
public:
  using TvrxWSProtocol::TvrxWSProtocol;

  TvrxWSComponent_WSClient* Client() const { return FClient; }
  virtual void SetClient(TvrxWSComponent_WSClient* aClient);
  void Loaded() override;
  virtual bool DoProtocolHook() { return false; }
  // Asked on each heart-beat tick of a client whose connection agreed on a
  // sub-protocol; true: the protocol sent its own keep-alive.
  virtual bool DoKeepAlive() { return false; }

  void DoFreeConnection(const TvrxWSConnectionPtr& Connection) override;
  void DoEventConnect(const TvrxWSConnectionPtr& Connection) override;
  void DoEventDisconnect(const TvrxWSConnectionPtr& Connection, int32_t Code) override;
  void DoNotifyBinary(const TvrxWSConnectionPtr& Connection) override;

protected:
  void BeforeDestroy() override;
  void Notification(TComponent* aComponent, TOperation aOperation) override;

private:
  TvrxWSComponent_WSClient* FClient = nullptr;
};

class TvrxWSProtocol_Server : public TvrxWSProtocol {
public:
  using TvrxWSProtocol::TvrxWSProtocol;

  TvrxWSComponent_Server* Server() const { return FServer; }
  virtual void SetServer(TvrxWSComponent_Server* aServer);
  void Loaded() override;
  // The answer to a POST addressed to this protocol (aDocument: the rest of the
  // request path); empty in the base.
  virtual std::string DoHTTPRequest(const TvrxWSConnectionPtr& Connection, const std::string& aDocument,
                                    const std::string& aBody) {
    return std::string();
  }

  void DoFreeConnection(const TvrxWSConnectionPtr& Connection) override;
  void DoNotifyBinary(const TvrxWSConnectionPtr& Connection) override;

protected:
  void BeforeDestroy() override;
  void Notification(TComponent* aComponent, TOperation aOperation) override;

private:
  TvrxWSComponent_Server* FServer = nullptr;
};

}  // namespace vrx
