// The HTTP requests an API makes on its way to a connection: a negotiation, a token,
// a handshake, a start request. A server that sends its head and then a byte now and
// then meets every per-read time-out and would hold the activation for as long as it
// likes; and the user who ends the activation meanwhile must not wait behind it. So
// each such request runs under TvrxAPIRequests: it ends at its deadline (the client's
// handshake time-out), and Cancel ends it at once.
//
// Threading: Run serves the threads that activate (DoBeforeConnect) and read (a
// request sent once the socket is open); Cancel and Reset may come from any thread.
// A watcher thread per request ("APIRequestDeadline") aborts it at its deadline; it
// ends with the request, and Run joins it before it returns.
#pragma once

#include "core/component/vrxWebSocket_API.h"
#include "core/websocket/vrxWebSocket_Classes.h"
#include "http/vrxHTTP_Client.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vrx {

// A request of an activation that the user ended (a deactivation, a destruction).
VRX_DECLARE_EXCEPTION(EvrxAPIRequestCancelled, TvrxWSException);

// "The <step> did not end in time." and "The connection was cancelled during the
// <step>.", for a step named as "negotiation" or "handshake".
std::string vrxAPIRequestTimedOutText(const std::string& aStep);
std::string vrxAPIRequestCancelledText(const std::string& aStep);

// The deadline of one request of aAPI: the handshake time-out of the WebSocket client
// it is attached to, else the HTTP head time-out.
int32_t vrxAPIRequestDeadlineMs(const TvrxWSAPI_client& aAPI);

class TvrxAPIRequests {
public:
  TvrxAPIRequests() = default;
  TvrxAPIRequests(const TvrxAPIRequests&) = delete;
  TvrxAPIRequests& operator=(const TvrxAPIRequests&) = delete;

  // A new activation: requests run again.
  void Reset();
  // Aborts every request under way and refuses those that follow until Reset.
  void Cancel();
  bool Cancelled() const;

  // Runs aRequest (which uses aHTTP), the whole of it bounded by aDeadlineMs: aHTTP's
  // connect and read time-outs are brought within it, and a watcher aborts what is
  // still running at its end. Raises TvrxWSException with
  // vrxAPIRequestTimedOutText(aStep) at the deadline, EvrxAPIRequestCancelled with
  // vrxAPIRequestCancelledText(aStep) once cancelled (before or during the request);
  // other failures of aRequest pass unchanged.
  std::string Run(TvrxIdHTTP& aHTTP, int32_t aDeadlineMs, const std::string& aStep,
                  const std::function<std::string()>& aRequest);

private:
  struct TWatch;
  mutable std::mutex FLock;
  std::vector<std::shared_ptr<TWatch>> FWatches;
  bool FCancelled = false;
};

}  // namespace vrx
