// The server side of the opening handshake as pure protocol text: the parsed and
// checked upgrade request, the sub-protocol choice, the origin rule, the answer lines
// of RFC 6455 and of hixie-76, and the HTTP answers of refused requests.
//
// Nothing here reads or writes a connection: the server connection reads the request
// head, feeds it in and writes what comes out (TvrxWSConnectionServer). Every
// rejection is one TwsHandshakeRefusal with its HTTP answer and its text in one table,
// so a refused request always gets an answer instead of a dropped connection.
//
// Header fields: names compared without regard to letter case, values without the
// blanks around them; repeated Sec-WebSocket-Protocol and Sec-WebSocket-Extensions
// lines are joined into one comma list (RFC 9110 5.3), while a second Host,
// Sec-WebSocket-Key or Sec-WebSocket-Version line is refused (RFC 9112 3.2,
// RFC 6455 11.3), and so is a second Origin (which one would decide?). An upgrade
// carries no body: a request that declares one is
// refused, so that what follows its head is read as nothing but frames.
//
// All functions are free of shared state and may run on any thread; a
// TvrxWSHandShakeServer_Base belongs to one connection.
#pragma once

#include "connections/common/vrxWebSocket_Handshake.h"
#include "core/base/vrxWebSocket_Helpers.h"
#include "core/websocket/vrxWebSocket_Classes.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vrx {

// Why a request is not answered with 101.
enum class TwsHandshakeRefusal {
  None,
  HeadTooLarge,      // request head above its byte limit
  HeadTimeOut,       // request head (or hixie-76 key bytes) not complete in time
  HeadSyntax,        // a header line that is not "name: value", a control character
  RequestLine,       // not "GET /target HTTP/1.1" (or a later 1.x)
  Host,              // Host missing, empty or repeated
  Upgrade,           // Upgrade does not list websocket
  Connection,        // Connection does not list Upgrade
  Key,               // no key at all, or a Sec-WebSocket-Key that is not 16 Base64 bytes
  Version,           // Sec-WebSocket-Version missing or not 13 (or 8)
  Key1,              // hixie-76 key 1 missing or not a valid key
  Key2,              // hixie-76 key 2 missing or not a valid key
  SpecificationOff,  // the request's protocol version is switched off on this server
  Protocol,          // none of the offered sub-protocols is served here
  Origin,            // the page's origin may not use this server
  OriginRepeated,    // more than one Origin (or Sec-WebSocket-Origin) line
  Extensions,        // an extension offer that cannot be read
  Body,              // a Content-Length other than 0, or a Transfer-Encoding
  AnswerLine,        // an answer line holding CR or LF (a handler's edit)
};

struct TvrxHandshakeRefusalInfo {
  int Code;            // HTTP status of the answer
  const char* Reason;  // its reason phrase
  const char* Text;    // the error text; "%s" stands for the detail given with it
};

const TvrxHandshakeRefusalInfo& vrxHandshakeRefusalInfo(TwsHandshakeRefusal aRefusal);
// The error text with %s replaced by aDetail.
std::string vrxHandshakeRefusalText(TwsHandshakeRefusal aRefusal, const std::string& aDetail = std::string());
// The whole HTTP answer of a refused request, closing the connection. A refusal for
// the protocol version names the version we speak (RFC 6455 4.4) when aOfferVersion13.
std::string vrxHandshakeRefusalAnswer(TwsHandshakeRefusal aRefusal, bool aOfferVersion13);

// The opening request of a WebSocket client, parsed and checked; Protocols and
// Extensions hold the offered sub-protocols and extensions, each a comma list as sent.
class TvrxWSHandShakeServer_Base : public TvrxWSHandshake {
public:
  // Parses the request head (line 0 is the request line, no line ends) and checks it
  // against RFC 6455 4.2.1, or draft hixie-76 when it carries the two numbered keys.
  // Returns the first rejection, TwsHandshakeRefusal::None for a good request. The
  // fields hold what was read up to the rejection.
  TwsHandshakeRefusal DecodeHeaders(const TvrxHeaderLines& aHeaders);
  // spHixie76 when the request carried Sec-WebSocket-Key1, else spRFC6455.
  TwsSpecification GetSpecification() const;

  // The request target, query included.
  std::string Get;
  std::string Host;
  std::string Origin;
  std::string Key;
  std::string Version;
  bool IsConnection = false, IsGET = false, IsHost = false, IsKey = false, IsOrigin = false,
       IsProtocols = false, IsUpgrade = false, IsVersion = false, IsExtensions = false, IsKey1 = false,
       IsKey2 = false;
  std::string Key1;
  std::string Key2;
  // The 8 bytes that follow a hixie-76 request, as 16 upper-case hexadecimal digits.
  std::string Key3;

private:
  TwsHandshakeRefusal ReadRequestLine(const std::string& aLine);
  TwsHandshakeRefusal ReadField(std::string_view aName, std::string_view aValue);
  TwsHandshakeRefusal Check() const;
  std::string FUpgrade, FConnection;
  int FHostCount = 0, FKeyCount = 0, FVersionCount = 0, FOriginCount = 0, FLegacyOriginCount = 0;
};

// A field value as RFC 9110 5.5 allows it: visible characters, blanks, tabs and bytes
// from 0x80 on; no other control character (a bare CR above all, which one reader
// takes for a line end and the next does not, nor NUL).
bool vrxIsFieldValue(std::string_view aValue);

// A hixie-76 key: at least one space, digits that make a 32-bit number, and that
// number a whole multiple of the spaces (draft hixie-76 5.2).
bool vrxIsHixie76KeyValid(std::string_view aKey);
// A Sec-WebSocket-Key: the Base64 text of 16 bytes.
bool vrxIsWebSocketKeyValid(std::string_view aKey);

// The sub-protocol for a request: the first of the client's names (in the client's
// order, blanks around names ignored) that aServerProtocols lists, letter case
// ignored, as the client wrote it. Empty when the client offered none. False when it
// offered some and none is served.
bool vrxSelectProtocol(std::string_view aOffered, std::string_view aServerProtocols, std::string& aProtocol);
// The client's offered names one per line, for the refusal text.
std::string vrxOfferedProtocolsText(std::string_view aOffered);

// What the origin rule knows about the server side of a connection.
struct TvrxServerOrigin {
  bool TLS = false;
  std::string Host;     // the request's Host field, "name[:port]"
  std::string LocalIP;  // the address the connection came in on
  int32_t LocalPort = 0;
  // Further names of this server, a comma list of wildcard masks: the addresses it
  // listens on and the host names its user allows (HostNamesAllowed).
  std::string HostNames;
};

// Whether the request's Host names this server: localhost (127.0.0.1, [::1]), the
// address the connection came in on, one of aServer.HostNames, or the host of one of
// the masks of aOriginsAllowed ("http://*.example.com:*" names "*.example.com"; "*"
// names every host). Ports are not compared; letter case is ignored.
bool vrxIsServerHost(const TvrxServerOrigin& aServer, std::string_view aOriginsAllowed);

// Whether a browser page of origin aOrigin may use the server.
// - No origin (a program, not a page): allowed.
// - The request's Host must name this server (vrxIsServerHost). A page whose site's
//   name was made to point at this machine (DNS rebinding) is on "its own origin" by
//   every other test, but its requests carry that name.
// - aOriginsAllowed empty: only the server's own origin, that is the scheme of the
//   server (https with TLS, else http) with the host and port of the Host field or of
//   the local address; localhost, 127.0.0.1 and [::1] count as one host. A page on
//   another site cannot drive the server (cross-site WebSocket hijacking).
// - Otherwise: the origin must match one of the comma-separated wildcard masks,
//   letter case ignored; "*" allows every origin.
bool vrxIsOriginAllowed(std::string_view aOrigin, std::string_view aOriginsAllowed, const TvrxServerOrigin& aServer);

// The answer lines of an accepted request, without line ends and without extension
// lines (the connection's extensions add theirs after these).
TvrxStringList vrxHandshakeAnswerRFC6455(std::string_view aKey, std::string_view aProtocol);
TvrxStringList vrxHandshakeAnswerHixie76(std::string_view aOrigin, std::string_view aHost, std::string_view aGet,
                                         std::string_view aProtocol, bool aTLS);
// No line holds CR or LF, so none can end the head early or add a header.
bool vrxAreAnswerLinesSafe(const TvrxStringList& aLines);

}  // namespace vrx
