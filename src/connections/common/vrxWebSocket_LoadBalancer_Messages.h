// The messages between the load balancer, the back-end servers that register with it
// and the clients that ask it for a server: two wrappers that carry application data
// between back-ends, and three JSON records of the balancer's own commands.
//
// Text wrapper: three decimal digits N, a JSON header of N characters (UTF-16 code
// units) with the members "guid", "channel", "protocol", "include" and "exclude" in
// that order, then the application text ("045{"guid":"g",...}hello").
// Binary wrapper: ten decimal digits giving the UTF-8 byte length of the guid, the
// guid, then the payload; no other field travels.
// Records: one JSON object each, its "method" member first.
//
// Writing escapes every text value for JSON, non-ASCII characters included (as \u
// escapes), so a header is ASCII and its length in characters is its length in
// bytes; a value can never break the JSON around it. A header that would need more
// than three digits raises instead of going out as a message the reader would cut
// wrongly. Reading counts the N characters over the UTF-8 text (a character beyond
// U+FFFF counts two, as it does in UTF-16), unescapes the values, and raises for
// anything a faulty peer could send: no three digits (EConvertError), a header length
// beyond the text or ending inside a character, a header that is not UTF-8, a member
// missing, a port that is not a number from 1 to 65535 (TvrxWSException, or
// EConvertError from the number or Boolean conversion). A failed read leaves the fields as they were.
//
// Threading: each object belongs to the thread that uses it.
#pragma once

#include "core/base/vrxBase_Streams.h"
#include "core/websocket/vrxWebSocket_Classes.h"
#include "platform/rtl/Classes.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vrx {

// The resource path of a back-end's link to the balancer.
inline constexpr std::string_view kvrxLBClientPath = "/vrx@load_balancer_client";
// The document a client asks the balancer for ("GET /vrx@lb@client@get@binding ...").
inline constexpr std::string_view kvrxLBGetBinding = "vrx@lb@client@get@binding";
// Contained in the text of a back-end that is ready.
inline constexpr std::string_view kvrxLBServerReady = "vrx@lb@server@ready";
// The "method" values of the three records.
inline constexpr std::string_view kvrxLBClientConnection = "vrx@lb@client@connection";
inline constexpr std::string_view kvrxLBServerBinding = "vrx@lb@server@binding";
inline constexpr std::string_view kvrxLBServerData = "vrx@lb@server@data";

// Application text for one end client (Guid) or a broadcast (Guid empty) filtered by
// channel, sub-protocol and comma lists of connection guids to leave out or address.
class TvrxWSLoadBalancerMessage : public TComponent {
public:
  explicit TvrxWSLoadBalancerMessage(TComponent* aOwner = nullptr) : TComponent(aOwner) {}

  std::string Write() const;
  void Read(std::string_view aText);
  // Read without the application text: the five header values, and the byte offset
  // at which the text begins; Text is left as it was. Raises as Read does, so a relay
  // checks a wrapper without copying its text.
  size_t ReadHeader(std::string_view aText);
  void Clear();

  std::string Channel;
  std::string Exclude;
  std::string Guid;
  std::string Include;
  std::string Protocol;
  std::string Text;
};

// A binary payload for one end client (Guid) or a broadcast. The other fields are
// the sender's; a reader leaves them cleared.
class TvrxWSLoadBalancerBinary : public TComponent {
public:
  explicit TvrxWSLoadBalancerBinary(TComponent* aOwner = nullptr) : TComponent(aOwner) {}

  // Puts the prefix and the guid in front of the stream's content; position 0.
  void Write(TvrxBytesStream& aStream) const;
  // Takes the prefix and the guid off, leaving the payload alone at position 0. A
  // stream shorter than the prefix or the guid it announces raises EReadError.
  void Read(TvrxBytesStream& aStream);
  // Raises what Read would raise for aStream, and nothing for a stream Read takes;
  // the stream is not touched.
  static void CheckPrefix(const TvrxBytesStream& aStream);
  void Clear();

  std::string Channel;
  std::string Exclude;
  std::string Guid;
  std::string Include;
  std::string Protocol;
  int32_t Size = 0;
  TwsStreaming Streaming = stmNone;
};

// An end client connected to (Active) or left a back-end.
class TvrxWSLoadBalancerClientConnection : public TComponent {
public:
  explicit TvrxWSLoadBalancerClientConnection(TComponent* aOwner = nullptr) : TComponent(aOwner) {}

  std::string Write() const;
  void Read(std::string_view aJSON);
  void Clear();
  void Assign(const TvrxWSLoadBalancerClientConnection& aSource);

  bool Active = false;
  std::string Channel;
  std::string IP;
  std::string Guid;
  std::string Protocol;
};

// One address on which a back-end accepts WebSocket clients.
class TvrxWSLoadBalancerServerBinding : public TComponent {
public:
  explicit TvrxWSLoadBalancerServerBinding(TComponent* aOwner = nullptr) : TComponent(aOwner) {}

  std::string Write() const;
  void Read(std::string_view aJSON);
  void Clear();
  void Assign(const TvrxWSLoadBalancerServerBinding& aSource);

  std::string Host;
  int32_t Port = 0;
  bool SSL = false;
};

// A back-end's own identity.
class TvrxWSLoadBalancerServerData : public TComponent {
public:
  explicit TvrxWSLoadBalancerServerData(TComponent* aOwner = nullptr) : TComponent(aOwner) {}

  std::string Write() const;
  void Read(std::string_view aJSON);
  void Clear();
  void Assign(const TvrxWSLoadBalancerServerData& aSource);

  std::string Guid;
};

}  // namespace vrx
