/*
 * Opens the client's connection. Connect copies the client's settings and stored intercept onto a
 * socket IO handler, making a plain TIdIOHandlerStack when none is set, then opens it and reports
 * the steps through OnStatus and finally OnConnected.
 */
#include "platform/net/TCPClient.h"

namespace vrx {

void TIdTCPClient::SetIntercept(TIdConnectionInterceptPtr aIntercept) {
  FIntercept = std::move(aIntercept);
  // An intercept set while a handler exists reaches it at once; Connect hands the stored one over
  // again before opening.
  if (IOHandler()) IOHandler()->SetIntercept(FIntercept);
}

void TIdTCPClient::Connect() {
  if (!IOHandler()) SetIOHandler(std::make_shared<TIdIOHandlerStack>());
  auto* socket = dynamic_cast<TIdIOHandlerSocket*>(IOHandler().get());
  if (!socket) throw EIdException("The IO handler cannot open a connection.");
  socket->Host = Host;
  socket->Port = Port;
  socket->ConnectTimeout = ConnectTimeout;
  socket->ReadTimeout = ReadTimeout;
  socket->IPVersion = IPVersion;
  socket->UseNagle = UseNagle;
  socket->BoundIP = BoundIP;
  socket->BoundPort = BoundPort;
  socket->BoundPortMin = BoundPortMin;
  socket->BoundPortMax = BoundPortMax;
  socket->SetIntercept(FIntercept);
  if (OnStatus) OnStatus(hsResolving, Host);
  if (OnStatus) OnStatus(hsConnecting, Host);
  socket->Open();
  if (OnStatus) OnStatus(hsConnected, Host);
  if (OnConnected) OnConnected();
}

}  // namespace vrx
