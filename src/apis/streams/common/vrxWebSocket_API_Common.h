// What every streaming service API shares beside its hooks (TvrxWSAPI_client):
// the HTTP object of one call (negotiation, tokens, listen keys), the heart-beat
// push of a service that announces its keep-alive period, and the REST client that
// an API offers through its REST_API property, and the reads of a service message's
// members that most dispatchers make.
//
// Threading: vrxAPIPrepareHTTP serves any thread. vrxAPIPushHeartBeat and
// vrxAPIStopHeartBeat run in the read thread or the activating thread; they stop the
// client's heart-beat timers before they change its options, so no timer reads them
// half-written. TvrxAPIRESTClient is guarded by its own lock; the REST client it hands
// out serves one thread at a time, like every REST client.
#pragma once

#include "core/base/vrxJSON.h"
#include "core/component/vrxWebSocket_API.h"
#include "core/socket/vrxSocket_Options.h"
#include "http/vrxHTTP_API.h"
#include "http/vrxHTTP_Client.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vrx {

// The read time-out of an API's own HTTP calls.
inline constexpr int32_t kvrxAPIHTTPReadTimeoutMs = 10000;

// Readies a fresh HTTP object for one call of aAPI: the attached client's TLS options
// and, when the client goes through a proxy, the same proxy (a negotiation that went
// around the proxy would reach a different network than the socket), and a read
// time-out of 10 s. Without a client: the object's defaults and the time-out.
void vrxAPIPrepareHTTP(TvrxWSAPI_client& aAPI, TvrxIdHTTP& aHTTP);
// The same with the proxy given (none: no proxy); for an API that finds its proxy
// elsewhere.
void vrxAPIPrepareHTTP(TvrxWSAPI_client& aAPI, TvrxIdHTTP& aHTTP, const TvrxSocketProxy_Options* aProxy);
// A REST client of aAPI takes the attached client's TLS options, the whole set (trust
// store and CA file, client certificate, versions, verification), so that the REST
// calls trust what the stream trusts. Nothing without a client.
void vrxAPICopyClientTLS(TvrxWSAPI_client& aAPI, TvrxHTTPAPI_client& aREST);
// The proxy options of the client aAPI is attached to; none without a client.
const TvrxSocketProxy_Options* vrxAPIClientProxy(TvrxWSAPI_client& aAPI);

// A service told its keep-alive period: the attached client's heart-beat takes
// aIntervalSec and aTimeoutSec (0: no time-out), is switched on and started again.
// Nothing without a client or with an interval below 1.
void vrxAPIPushHeartBeat(TvrxWSAPI_client& aAPI, int32_t aIntervalSec, int32_t aTimeoutSec);
// Switches the attached client's heart-beat off (a service that pings by itself).
void vrxAPIStopHeartBeat(TvrxWSAPI_client& aAPI);
// Before a connection: the attached client's heart-beat, when it is off, is switched on
// at aIntervalSec (the service's keep-alive period); one the program switched on keeps
// its interval. Nothing without a client.
void vrxAPIDefaultHeartBeat(TvrxWSAPI_client& aAPI, int32_t aIntervalSec);

// The REST client of a service that an API offers as REST_API: made on first use,
// without an owner, and freed with the holder. Every Get copies the API's current
// settings in (aCopy: credentials, service switches, log options) and routes the
// client's failures: with the API's HTTP-exception event assigned, to that event
// (with the REST client as Sender); without it, the REST base's own rule (raise).
// aMade runs once, on the client just made (settings taken at creation only, such as
// the TLS options).
template <class TRest>
class TvrxAPIRESTClient {
public:
  TRest& Get(const std::function<void(TRest&)>& aCopy, const TvrxHTTPAPIExceptionEvent& aEvent,
             const std::function<void(TRest&)>& aMade = {}) {
    std::lock_guard lock(FLock);
    if (!FRest) {
      FRest = std::make_unique<TRest>(nullptr);
      if (aMade) aMade(*FRest);
    }
    if (aCopy) aCopy(*FRest);
    if (aEvent)
      FRest->OnHTTPAPIException = [aEvent](TComponent* Sender, const Exception& E) { aEvent(Sender, E); };
    else
      FRest->OnHTTPAPIException = nullptr;
    return *FRest;
  }
  // The REST_API writer: aRest (the caller's own object, a subclass or one set up in
  // advance) is held in place of the current client, owned by the holder from now
  // on; the next Get copies the API's settings into it as into one of its own. The
  // client held before is handed back, so that a reference to it stays valid for
  // as long as the caller keeps it. An empty aRest lets the next Get make a new one.
  std::unique_ptr<TRest> Set(std::unique_ptr<TRest> aRest) {
    std::lock_guard lock(FLock);
    std::swap(FRest, aRest);
    return aRest;
  }
  // True once the client has been made.
  bool Assigned() const {
    std::lock_guard lock(FLock);
    return FRest != nullptr;
  }

private:
  mutable std::mutex FLock;
  std::unique_ptr<TRest> FRest;
};

// ---- Endpoints a service hands out ----

// True for a stream URL the client may take from a service's answer (a token or
// gateway look-up) and then send a credential to: "wss://" (letter case ignored) with a
// host, and no blank or control character (which could reshape the request line).
bool vrxAPIIsSecureStreamURL(std::string_view aURL);

// ---- Members of a service message ----

// A scalar member as text (a string unescaped, a number, true, false or null as
// written); false, with aText untouched, when absent or an object or array.
bool vrxAPIScalarText(const TvrxJSON& aDoc, std::string_view aName, std::string& aText);
// A member's value as text: a scalar as vrxAPIScalarText gives it, an object or array
// as its JSON text; "" when absent.
std::string vrxAPIMemberText(const TvrxJSON& aDoc, std::string_view aName);
// A member present, with any value.
bool vrxAPIHasMember(const TvrxJSON& aDoc, std::string_view aName);

}  // namespace vrx
