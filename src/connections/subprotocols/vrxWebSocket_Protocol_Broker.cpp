/*
 * The broker multiplexes several inner server protocols over one sub-protocol. Each incoming text
 * or binary frame carries an envelope whose name selects the inner protocols that receive the
 * payload; an empty name leaves the frame to the broker's own handlers. Inner protocols are kept
 * in a copy-on-write route table, and removing one waits until deliveries already running inside
 * it have finished. Connect and disconnect events reach every inner protocol, and envelope objects
 * are cached per connection under two random keys.
 */
#include "connections/subprotocols/vrxWebSocket_Protocol_Broker.h"

#include "core/base/vrxBase_Encoding.h"

#include "connections/subprotocols/vrxWebSocket_Protocol_Base_Server.h"
#include "core/base/vrxBase_Random.h"
#include "core/base/vrxWebSocket_Helpers.h"
#include "core/component/vrxWebSocket_Component_Roles.h"

#include <algorithm>
#include <cstdio>

namespace vrx {

namespace {

constexpr size_t kNameDigits = 3;
// The largest name length the three text digits can show.
constexpr size_t kMaxNameChars = 999;
constexpr size_t kBinaryDigits = 10;

// Only plain ASCII digits pass, so std::stoi and std::stoull never see a sign, spaces or letters.
bool BrokerAllDigits(std::string_view aText) {
  return !aText.empty() && std::all_of(aText.begin(), aText.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What the run-time library's strict integer conversion says about text that is not
// a number.
[[noreturn]] void RaiseNotANumber(std::string_view aText) {
  throw EConvertError("'" + std::string(aText) + "' is not a valid integer value");
}

// The broker's envelope objects live in the connection's protocol data; the item
// owns them.
template <class TEnvelope>
TEnvelope* ConnectionEnvelope(TvrxWSProtocol& aBroker, const TvrxWSConnectionPtr& Connection,
                              const std::string& aKey) {
  if (!Connection) return nullptr;
  // An envelope already stored under aKey is reused, so each connection keeps one text and one
  // binary envelope for its whole life.
  if (TvrxQueueItemProtocolMessage* item = aBroker.GetProtocolMessage(Connection, aKey))
    return static_cast<TEnvelope*>(item->WSMessage.get());
  auto item = std::make_unique<TvrxQueueItemProtocolMessage>();
  auto envelope = std::shared_ptr<TEnvelope>(new TEnvelope(nullptr), TComponentDeleter());
  TEnvelope* result = envelope.get();
  item->WSMessage = std::move(envelope);
  // The item stored in the connection's protocol data owns the envelope; the raw pointer returned
  // relies on it.
  aBroker.AddProtocolMessage(Connection, aKey, std::move(item));
  return result;
}

}  // namespace

// ---- Envelopes ----

std::string TvrxWSBrokerMessage::Write() const {
  // The name is counted in UTF-16 units, not bytes: "é" counts 1 although it is 2 UTF-8 bytes.
  const size_t chars = vrxUTF16Length(ID);
  if (chars > kMaxNameChars)
    throw TvrxWSException("Broker message name too long: " + std::to_string(chars) + " characters");
  char digits[8];
  // Pads to three digits: an ID "abc.chat" (8 units) with Text "hi" writes "008abc.chathi".
  std::snprintf(digits, sizeof digits, "%.3zu", chars);
  std::string out(digits);
  return out.append(ID).append(Text);
}

// The reverse of Write: "008abc.chathi" gives digits "008", 8 units, ID "abc.chat" and Text "hi";
// "000hi" gives an empty ID.
void TvrxWSBrokerMessage::Read(std::string_view aMessage) {
  const std::string_view digits = aMessage.substr(0, kNameDigits);
  // name length not three digits
  if (digits.size() < kNameDigits || !BrokerAllDigits(digits)) RaiseNotANumber(digits);
  const size_t chars = size_t(std::stoi(std::string(digits)));
  const std::string_view rest = aMessage.substr(kNameDigits);
  // The UTF-16 unit count becomes a byte count within rest, so a name with multi-byte characters
  // is cut at the right byte.
  size_t nameBytes = 0;
  // name length past the end of the text
  if (!vrxUTF8BytesOfUTF16Units(rest, chars, nameBytes))
    throw TvrxWSException("Broker message name length " + std::string(digits) + " beyond the text");
  ID.assign(rest.substr(0, nameBytes));
  Text.assign(rest.substr(nameBytes));
}

void TvrxWSBrokerBinary::Write(TvrxBytesStream& aStream) const { vrxWriteLengthPrefix(ID, aStream); }

// Layout read here: ten decimal digits with the name's byte count, the name bytes, then the
// payload, e.g. "0000000004chat" followed by the data.
void TvrxWSBrokerBinary::Read(TvrxBytesStream& aStream) {
  const TBytes& bytes = aStream.Bytes();
  // shorter than the ten digits
  if (bytes.size() < kBinaryDigits) throw EReadError("Stream read error");
  const std::string digits(bytes.begin(), bytes.begin() + kBinaryDigits);
  // name length not ten digits
  if (!BrokerAllDigits(digits)) RaiseNotANumber(digits);
  const uint64_t count = std::stoull(digits);
  // name length past the end of the stream: checked before anything is taken
  if (count > bytes.size() - kBinaryDigits) throw EReadError("Stream read error");
  std::string id(bytes.begin() + kBinaryDigits, bytes.begin() + kBinaryDigits + long(count));
  // A length of 0 leaves no name; the digits go as well, so the payload stands alone.
  TBytes payload(bytes.begin() + kBinaryDigits + long(count), bytes.end());
  // The stream is rewritten to hold only the payload, positioned at 0, so handlers read it from
  // its start.
  aStream.Clear();
  aStream.WriteBytes(payload);
  aStream.SetPosition(0);
  // ID is set last, so a failed read throws before either the stream or ID changes.
  ID = std::move(id);
}

// ---- Broker server ----

TvrxWSProtocol_Broker_Server::TvrxWSProtocol_Broker_Server(TComponent* aOwner)
    : TvrxWSProtocol_Server(aOwner), FMessageKey(vrxNewGuidText()), FBinaryKey(vrxNewGuidText()) {
  // Events are raised at once rather than on the main thread; clients agree on the broker's own
  // protocol name.
  SetNotifyEvents(neNoSync);
  Protocol = vrxBrokerProtocol;
}

TvrxWSProtocol_Broker_Server::~TvrxWSProtocol_Broker_Server() = default;

// The inner protocol gets this broker and then the broker's server, so it sends through the same
// server.
void TvrxWSProtocol_Broker_Server::RegisterProtocol(TvrxWSProtocol_Server_Base* aProtocol) {
  if (!aProtocol) return;
  aProtocol->SetBroker(this);
  aProtocol->SetServer(Server());
}

void TvrxWSProtocol_Broker_Server::UnRegisterProtocol(TvrxWSProtocol_Server_Base* aProtocol) {
  if (!aProtocol) return;
  aProtocol->SetBroker(nullptr);
  aProtocol->SetServer(nullptr);
}

// FreeNotification makes this broker's Notification receive opRemove when the protocol is
// destroyed.
void TvrxWSProtocol_Broker_Server::DoRegisterProtocol(TvrxWSProtocol_Server_Base* aProtocol) {
  if (!aProtocol) return;
  {
    TInnerTable::TLocked locked(FInner);
    locked.Add(&TInnerRoutes::Protocols, aProtocol);
  }
  FreeNotification(aProtocol);
}

// Readers holding the old routes keep using them; the new table no longer routes to aObject, and
// the wait after the locked scope lasts until deliveries already inside aObject end.
void TvrxWSProtocol_Broker_Server::RemoveInner(const TComponent* aObject) {
  TInnerTable::TRetired waitFor;
  {
    TInnerTable::TLocked locked(FInner);
    auto next = std::make_shared<TInnerRoutes>(locked.Routes());
    locked.RetireFrom(next->Protocols, aObject);
    locked.Publish(std::move(next));
    waitFor = locked.InUse(aObject);
  }
  FInner.WaitUnused(waitFor);
}

void TvrxWSProtocol_Broker_Server::DoUnRegisterProtocol(TvrxWSProtocol_Server_Base* aProtocol) {
  if (aProtocol) RemoveInner(aProtocol);
}

std::vector<TvrxWSProtocol_Server_Base*> TvrxWSProtocol_Broker_Server::InnerProtocols() const {
  std::vector<TvrxWSProtocol_Server_Base*> protocols;
  // Retired routes have a null Target and are skipped.
  for (const auto& route : FInner.Current()->Protocols)
    if (TvrxWSProtocol_Server_Base* p = route->Target.load()) protocols.push_back(p);
  return protocols;
}

// An inner protocol that goes away leaves no dangling entry behind. Those destroyed
// through their owner or pointer have left already (their BeforeDestroy); this
// catches the others, too late for deliveries that were running meanwhile.
void TvrxWSProtocol_Broker_Server::Notification(TComponent* aComponent, TOperation aOperation) {
  TvrxWSProtocol_Server::Notification(aComponent, aOperation);
  if (aOperation == TOperation::opRemove) RemoveInner(aComponent);
}

TvrxWSProtocol_Broker_Server::TInnerTable::TRoutesPtr TvrxWSProtocol_Broker_Server::InnerRoutes() const {
  // Without inner routes this is nullptr, and ForEachInner returns at once.
  return FInner.Holds(TInnerRoutes::kInner) ? FInner.Current() : nullptr;
}

template <class Fn>
void TvrxWSProtocol_Broker_Server::ForEachInner(const TInnerTable::TRoutesPtr& aRoutes, Fn&& aVisit) const {
  if (!aRoutes) return;
  // The routes are walked in reverse order of the route list.
  FInner.Visit(aRoutes->Protocols.rbegin(), aRoutes->Protocols.rend(), [&](TvrxWSProtocol_Server_Base& p) {
    aVisit(p);
    return false;
  });
}

TvrxWSBrokerMessage* TvrxWSProtocol_Broker_Server::GetBrokerMessage(const TvrxWSConnectionPtr& Connection) {
  return ConnectionEnvelope<TvrxWSBrokerMessage>(*this, Connection, FMessageKey);
}

TvrxWSBrokerBinary* TvrxWSProtocol_Broker_Server::GetBrokerBinary(const TvrxWSConnectionPtr& Connection) {
  return ConnectionEnvelope<TvrxWSBrokerBinary>(*this, Connection, FBinaryKey);
}

bool TvrxWSProtocol_Broker_Server::IsBrokerMatch(const std::string& aID, const TvrxWSProtocol& aProtocol) {
  // Case-insensitive: ID "chat" reaches every inner protocol named chat, while "G.chat" reaches
  // only the one whose Guid is G.
  return SameText(aID, aProtocol.Protocol) || SameText(aID, aProtocol.Guid + "." + aProtocol.Protocol);
}

template <class Fn>
void TvrxWSProtocol_Broker_Server::ForEachMatch(const std::string& aID, Fn&& aDeliver) const {
  ForEachInner(InnerRoutes(), [&](TvrxWSProtocol_Server_Base& p) {
    if (IsBrokerMatch(aID, p)) aDeliver(p);
  });
}

void TvrxWSProtocol_Broker_Server::DoEventConnect(const TvrxWSConnectionPtr& Connection) {
  // Inner protocols see the connect before the broker's own handler raises it.
  ForEachInner(InnerRoutes(), [&](TvrxWSProtocol_Server_Base& p) { p.DoBrokerConnect(Connection); });
  TvrxWSProtocol_Server::DoEventConnect(Connection);
}

// The three rounds walk the same routes: an inner protocol that leaves in between is
// skipped in the rounds after it left.
void TvrxWSProtocol_Broker_Server::DoEventDisconnect(const TvrxWSConnectionPtr& Connection, int32_t Code) {
  // One snapshot serves all three rounds, so a protocol registered meanwhile gets no disconnect
  // without its before-disconnect.
  const TInnerTable::TRoutesPtr routes = InnerRoutes();
  ForEachInner(routes, [&](TvrxWSProtocol_Server_Base& p) { p.DoBrokerBeforeDisconnect(Connection); });
  TvrxWSProtocol_Server::DoEventDisconnect(Connection, Code);
  ForEachInner(routes, [&](TvrxWSProtocol_Server_Base& p) { p.DoBrokerDisconnect(Connection); });
}

template <class Fn>
void TvrxWSProtocol_Broker_Server::Guarded(const TvrxWSConnectionPtr& Connection, Fn&& aDispatch) {
  // Failures from reading the envelope or from inner handlers are reported through DoError, e.g.
  // "Error reading Broker Message: Stream read error.", and are not passed on.
  std::string error;
  try {
    aDispatch();
    return;
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "Unknown exception";
  }
  DoError(Connection, "Error reading Broker Message: " + error + ".");
}

void TvrxWSProtocol_Broker_Server::DoEventMessage(const TvrxWSConnectionPtr& Connection, const std::string& Text) {
  // An empty text reaches no handler at all, not even the broker's own.
  if (Text.empty()) return;
  Guarded(Connection, [&] {
    TvrxWSBrokerMessage local;
    TvrxWSBrokerMessage* envelope = GetBrokerMessage(Connection);
    if (!envelope) envelope = &local;
    envelope->Read(Text);
    // With an empty name the original text, digits included, goes to the broker's own handler:
    // "000hello" arrives as "000hello".
    if (envelope->ID.empty()) return TvrxWSProtocol_Server::DoEventMessage(Connection, Text);
    // The envelope object serves the connection's next message; the name and payload
    // go on as copies in case an inner handler makes the connection read again.
    const std::string id = envelope->ID;
    const std::string payload = envelope->Text;
    ForEachMatch(id, [&](TvrxWSProtocol_Server_Base& p) { p.DoEventMessage(Connection, payload); });
  });
}

template <class FnInner, class FnOwn>
void TvrxWSProtocol_Broker_Server::DispatchBinary(const TvrxWSConnectionPtr& Connection,
                                                  const TvrxBytesStream& Data, FnInner&& aDeliver, FnOwn&& aOwn) {
  if (Data.Size() == 0) return;
  Guarded(Connection, [&] {
    TvrxWSBrokerBinary local;
    TvrxWSBrokerBinary* envelope = GetBrokerBinary(Connection);
    if (!envelope) envelope = &local;
    // Read rewrites the stream, so it works on a copy and the caller's Data stays as it was.
    TvrxBytesStream payload(Data.Bytes());
    envelope->Read(payload);
    // Unlike the text path, the broker's own handler gets the payload with the ten digits already
    // stripped.
    if (envelope->ID.empty()) return aOwn(payload);
    const std::string id = envelope->ID;
    ForEachMatch(id, [&](TvrxWSProtocol_Server_Base& p) { aDeliver(p, payload); });
  });
}

void TvrxWSProtocol_Broker_Server::DoEventBinary(const TvrxWSConnectionPtr& Connection, const TvrxBytesStream& Data) {
  DispatchBinary(
      Connection, Data,
      [&](TvrxWSProtocol_Server_Base& p, const TvrxBytesStream& payload) { p.DoEventBinary(Connection, payload); },
      [&](const TvrxBytesStream& payload) { TvrxWSProtocol_Server::DoEventBinary(Connection, payload); });
}

void TvrxWSProtocol_Broker_Server::DoEventFragmented(const TvrxWSConnectionPtr& Connection,
                                                     const TvrxBytesStream& Data, TOpcode OpCode,
                                                     bool Continuation) {
  DispatchBinary(
      Connection, Data,
      [&](TvrxWSProtocol_Server_Base& p, const TvrxBytesStream& payload) {
        // Each fragment is read as its own envelope, so every fragment must start with the ten
        // digits and its name; OpCode and Continuation pass through unchanged.
        p.DoEventFragmented(Connection, payload, OpCode, Continuation);
      },
      [&](const TvrxBytesStream& payload) {
        TvrxWSProtocol_Server::DoEventFragmented(Connection, payload, OpCode, Continuation);
      });
}

}  // namespace vrx
