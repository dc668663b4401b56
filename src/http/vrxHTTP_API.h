// TvrxHTTPAPI_client: the base of every REST service client. One call is one
// synchronous HTTP request in the caller's thread: a fresh TvrxIdHTTP per request,
// carrying the client's TLS options, log settings and read time-out and the caller's
// header lines (and nothing else: no proxy, no token component, the default user
// agent), freed before the call returns; the result is the response body as
// UTF-8 text.
//
// Errors: an error status (400 and above), and a redirect (3xx but 304: a request
// here follows none, so an order answered with one may or may not have been placed),
// raise EIdHTTPProtocolException whose message gains ". " and the response body (a
// redirect's message names its Location); its ErrorCode, ErrorMessage (the body: the
// service's own error code and text), ResponseHeaders and RetryAfter stay readable,
// on the exception and (status, body, Retry-After, Location) afterwards through
// LastError. Any failure goes to OnHTTPAPIException when it is assigned (the call
// then returns an empty text; a failure that is no Exception arrives as an Exception
// with its text), and is raised unchanged otherwise. An error answer never comes back
// as a result, and nothing is sent again by itself (an order sent twice could
// execute twice). Error texts pass through vrxRedactLogSecrets.
//
// Header lines: each element of aHeaders is one whole line ("Name: value"); a line
// holding CR, LF or NUL is refused before anything is sent. POST, PATCH and PUT send
// aBody as it is (UTF-8); the base sets no content type, a service puts its own line
// into aHeaders. Delete sends a body when one is given.
//
// Threading: no state is shared between requests but the options; two threads may
// use one client at once while nobody changes its options. The event runs in the
// calling thread.
#pragma once

#include "http/vrxHTTP_Classes.h"
#include "http/vrxHTTP_Client.h"

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vrx {

using TvrxHTTPAPIExceptionEvent = std::function<void(TComponent* Sender, const Exception& E)>;

// What the last failed request of a REST client left: the HTTP status (0 for a
// failure without an answer: refused, timed out, dropped), the answer's body as the
// service sent it (its own error code and text), its Retry-After value, and the
// error text (credentials hidden).
struct TvrxHTTPAPIError {
  int32_t Status = 0;
  std::string Body;
  std::string RetryAfter;
  std::string Message;
  // A redirect's target, as the answer gave it.
  std::string Location;
};

class TvrxHTTPAPI_client : public TvrxHTTPComponentClient_Base {
public:
  explicit TvrxHTTPAPI_client(TComponent* aOwner);

  std::string Get(const std::string& aURL, const TvrxStringList* aHeaders = nullptr);
  std::string Post(const std::string& aURL, const std::string& aBody, const TvrxStringList* aHeaders = nullptr);
  std::string Delete(const std::string& aURL, const TvrxStringList* aHeader = nullptr, const std::string& aBody = "");
  std::string Patch(const std::string& aURL, const std::string& aBody, const TvrxStringList* aHeaders = nullptr);
  std::string Put(const std::string& aURL, const std::string& aBody, const TvrxStringList* aHeaders = nullptr);

  TvrxIdHTTPTLS_Options& TLSOptions();
  void SetTLSOptions(const TPersistent& aValue) { TLSOptions().Assign(aValue); }

  TvrxHTTPAPIExceptionEvent OnHTTPAPIException;

  // Milliseconds each wait for the answer may take (0 or less: no limit); the HTTP
  // client's 60 s unless set. A service that stalls ends the call with EIdReadTimeout.
  int32_t ReadTimeout = 60000;

  // The failure of the last request that failed; a request that succeeds clears it.
  // With two threads on one client it is whichever finished last.
  TvrxHTTPAPIError LastError() const;

protected:
  virtual std::string DoGet(const std::string& aURL, const TvrxStringList* aHeaders);
  virtual std::string DoPost(const std::string& aURL, const std::string& aBody, const TvrxStringList* aHeaders);
  virtual std::string DoDelete(const std::string& aURL, const TvrxStringList* aHeaders, const std::string& aBody);
  virtual std::string DoPatch(const std::string& aURL, const std::string& aBody, const TvrxStringList* aHeaders);
  virtual std::string DoPut(const std::string& aURL, const std::string& aBody, const TvrxStringList* aHeaders);

  // For a service whose requests must reach it in the order they were signed (a
  // nonce it wants to see rising): runs aCall, which makes this client's requests in
  // the calling thread, with their failures raised to the caller even while
  // OnHTTPAPIException is assigned (LastError is kept as always). The service leaves
  // its own lock and then hands a failure to ReportHTTPAPIException, so the event
  // never runs under that lock.
  std::string CallRaising(const std::function<std::string()>& aCall);
  // A failure that CallRaising let through: to OnHTTPAPIException when assigned (the
  // result is then empty), raised again otherwise.
  std::string ReportHTTPAPIException(std::exception_ptr aFailure);

  // Set by the service clients from their log options before a request.
  bool FLog = false;
  std::string FLogFileName;

  // Runs aSend on a fresh HTTP object and handles its failures as the header says;
  // every Do operation sends through it.
  std::string DoRequest(const std::function<std::string(TvrxIdHTTP&)>& aSend, const TvrxStringList* aHeaders);

private:
  void SetLastError(TvrxHTTPAPIError aError);

  std::unique_ptr<TvrxIdHTTPTLS_Options> FTLSOptions;
  mutable std::mutex FLastErrorLock;
  TvrxHTTPAPIError FLastError;
};

}  // namespace vrx
