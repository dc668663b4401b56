// The load balancer's wrappers and records and the broker's envelopes.
//
// Input: a mode byte choosing the format, then its bytes:
//   0 load-balancer text wrapper    1 the same, written from NUL-separated fields
//   2 load-balancer binary wrapper  3 load-balancer records (the three JSON kinds)
//   4 broker text envelope          5 the same, written from an ID and a text
//   6 broker binary envelope
//
// Properties:
// - whatever reads, written again and read back, gives the same fields and (for the
//   envelopes) the same bytes;
// - fields written by the program (valid UTF-8) are read back unchanged;
// - a failed read raises one of the system's exceptions and leaves the fields (and a
//   binary envelope's stream) as they were.
#include "FuzzSupport.h"
#include "connections/common/vrxWebSocket_LoadBalancer_Messages.h"
#include "connections/subprotocols/vrxWebSocket_Protocol_Broker.h"
#include "core/wire/vrxWebSocket_UTF8.h"

using namespace vrx;

namespace {

std::string Fields(const TvrxWSLoadBalancerMessage& m) {
  return m.Guid + '\0' + m.Channel + '\0' + m.Protocol + '\0' + m.Include + '\0' + m.Exclude + '\0' + m.Text;
}

std::vector<std::string> SplitFields(std::string_view aText, size_t aCount) {
  std::vector<std::string> fields;
  for (size_t p = 0; fields.size() + 1 < aCount;) {
    const size_t end = aText.find('\0', p);
    if (end == std::string_view::npos) break;
    fields.emplace_back(aText.substr(p, end - p));
    p = end + 1;
    if (fields.size() + 1 == aCount) fields.emplace_back(aText.substr(p));
  }
  fields.resize(aCount);
  return fields;
}

std::string StreamText(const TvrxBytesStream& s) { return std::string(s.Bytes().begin(), s.Bytes().end()); }

// Reads aText into aMessage; false (fields untouched) when the read is refused.
template <class T>
bool TryRead(T& aMessage, std::string_view aText, const std::string& aBefore, std::string (*aFields)(const T&)) {
  try {
    aMessage.Read(aText);
    return true;
  } catch (const Exception&) {
    FUZZ_CHECK(aFields(aMessage) == aBefore);
    return false;
  }
}

void LoadBalancerText(std::string_view aInput) {
  TvrxWSLoadBalancerMessage first;
  if (!TryRead(first, aInput, Fields(first), Fields)) return;
  std::string wire;
  try {
    wire = first.Write();
  } catch (const Exception&) {
    return;  // a header that the three digits cannot announce
  }
  TvrxWSLoadBalancerMessage again;
  again.Read(wire);
  FUZZ_CHECK(Fields(again) == Fields(first));
  FUZZ_CHECK(again.Write() == wire);
}

void LoadBalancerFields(std::string_view aInput) {
  const auto f = SplitFields(aInput, 6);
  for (const std::string& field : f)
    if (!IsValidUTF8(field)) return;
  TvrxWSLoadBalancerMessage sent;
  sent.Guid = f[0], sent.Channel = f[1], sent.Protocol = f[2], sent.Include = f[3], sent.Exclude = f[4];
  sent.Text = f[5];
  std::string wire;
  try {
    wire = sent.Write();
  } catch (const Exception&) {
    return;
  }
  TvrxWSLoadBalancerMessage received;
  received.Read(wire);
  FUZZ_CHECK(Fields(received) == Fields(sent));
}

void LoadBalancerBinary(std::string_view aInput) {
  TvrxBytesStream stream(TBytes(aInput.begin(), aInput.end()));
  TvrxWSLoadBalancerBinary first;
  try {
    first.Read(stream);
  } catch (const Exception&) {
    return;
  }
  FUZZ_CHECK(stream.Position() == 0);
  const std::string payload = StreamText(stream);
  first.Write(stream);
  FUZZ_CHECK(StreamText(stream) == aInput);
  TvrxWSLoadBalancerBinary again;
  again.Read(stream);
  FUZZ_CHECK(again.Guid == first.Guid && StreamText(stream) == payload);
}

template <class T>
void Record(std::string_view aInput) {
  T first;
  try {
    first.Read(aInput);
  } catch (const Exception&) {
    return;
  }
  const std::string json = first.Write();
  T again;
  again.Read(json);
  FUZZ_CHECK(again.Write() == json);
}

std::string BrokerFields(const TvrxWSBrokerMessage& m) { return m.ID + '\0' + m.Text; }

void BrokerText(std::string_view aInput) {
  TvrxWSBrokerMessage first;
  if (!TryRead(first, aInput, BrokerFields(first), BrokerFields)) return;
  const std::string wire = first.Write();
  FUZZ_CHECK(wire == aInput);
  TvrxWSBrokerMessage again;
  again.Read(wire);
  FUZZ_CHECK(BrokerFields(again) == BrokerFields(first));
}

void BrokerWritten(std::string_view aInput) {
  const auto f = SplitFields(aInput, 2);
  if (!IsValidUTF8(f[0])) return;
  TvrxWSBrokerMessage sent;
  sent.ID = f[0];
  sent.Text = f[1];
  std::string wire;
  try {
    wire = sent.Write();
  } catch (const Exception&) {
    return;  // an ID too long for three digits
  }
  TvrxWSBrokerMessage received;
  received.Read(wire);
  FUZZ_CHECK(BrokerFields(received) == BrokerFields(sent));
}

void BrokerBinary(std::string_view aInput) {
  TvrxBytesStream stream(TBytes(aInput.begin(), aInput.end()));
  TvrxWSBrokerBinary first;
  first.ID = "before";
  try {
    first.Read(stream);
  } catch (const Exception&) {
    FUZZ_CHECK(first.ID == "before" && StreamText(stream) == aInput);
    return;
  }
  const std::string payload = StreamText(stream);
  first.Write(stream);
  FUZZ_CHECK(StreamText(stream) == aInput);
  TvrxWSBrokerBinary again;
  again.Read(stream);
  FUZZ_CHECK(again.ID == first.ID && StreamText(stream) == payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 1) return 0;
  const std::string_view input(reinterpret_cast<const char*>(aData + 1), aSize - 1);
  switch (aData[0] % 7) {
    case 0: LoadBalancerText(input); break;
    case 1: LoadBalancerFields(input); break;
    case 2: LoadBalancerBinary(input); break;
    case 3:
      Record<TvrxWSLoadBalancerClientConnection>(input);
      Record<TvrxWSLoadBalancerServerBinding>(input);
      Record<TvrxWSLoadBalancerServerData>(input);
      break;
    case 4: BrokerText(input); break;
    case 5: BrokerWritten(input); break;
    case 6: BrokerBinary(input); break;
  }
  return 0;
}
