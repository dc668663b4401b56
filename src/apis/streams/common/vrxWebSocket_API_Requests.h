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
//
// Which activation a cancel ends: the client counts each activation and each
// deactivation (TvrxWSClient::Activations) before either does anything else, and the
// API hears of both only afterwards: of the activation in DoBeforeConnect (Reset), of
// the deactivation in DoCancelBeforeConnect (Cancel). A deactivation may come between
// the activation's count and its Reset; so a cancel is kept with the count read when
// it came, and a Reset clears only a cancel whose count is below the one its
// activation reads (a cancel of an earlier activation). A cancel read at a count
// the activation also reads came after the activation was counted, and stands. A
// cancel that comes after the Reset ends the activation under way, whichever count
// it read (a deactivation counted before this activation but slow to cancel ends it
// too: the count read alone cannot tell it from one counted after).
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

// The client's count of activations and deactivations, read now; 0 for a client that
// keeps none (it never cancels either).
uint64_t vrxAPIActivationCount(const TvrxWSAPI_client& aAPI);

// The deadline of one request of aAPI: the handshake time-out of the WebSocket client
// it is attached to, else the HTTP head time-out.
int32_t vrxAPIRequestDeadlineMs(const TvrxWSAPI_client& aAPI);

class TvrxAPIRequests {
public:
  TvrxAPIRequests() = default;
  TvrxAPIRequests(const TvrxAPIRequests&) = delete;
  TvrxAPIRequests& operator=(const TvrxAPIRequests&) = delete;

  // A new activation, aCount the client's count read at its start (after the
  // activation was counted): requests run again, unless a cancel came since that count
  // (see above). A count of 0 (a client that keeps none) clears every cancel.
  void Reset(uint64_t aCount);
  // Aborts every request under way and refuses those that follow, until the Reset of
  // an activation counted after aCount, the client's count read at the deactivation.
  void Cancel(uint64_t aCount);
  // The same, for good (the API is being destroyed).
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
  // Under FLock: the highest count a cancel read.
  uint64_t FCancelledAt = 0;
};

}  // namespace vrx
