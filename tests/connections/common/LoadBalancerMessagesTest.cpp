// The load balancer's wrappers and records: exact texts, round trips of awkward
// values, and what a reader refuses.
#include <gtest/gtest.h>

#include "connections/common/vrxWebSocket_LoadBalancer_Messages.h"

namespace vrx {
namespace load_balancer_messages_test {
namespace {

using namespace std::string_literals;

// The header with every member empty is 64 characters long, and each test derives its length
// prefix from it: a one-letter guid makes 065.
const std::string kEmptyHeader = R"({"guid":"","channel":"","protocol":"","include":"","exclude":""})";

// Runs aCall and names what it raised as class and message, or returns "nothing" when the call
// returns normally. A throw that is not an Exception passes through.
template <class F>
std::string Raised(F&& aCall) {
  try {
    aCall();
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  return "nothing";
}

// Copies every byte the stream holds, whatever its position.
std::string StreamText(const TvrxBytesStream& aStream) {
  return std::string(aStream.Bytes().begin(), aStream.Bytes().end());
}

TEST(LoadBalancerMessage, WritesLengthHeaderAndText) {
  TvrxWSLoadBalancerMessage message;
  message.Guid = "g";
  message.Text = "hello";
  // The three digits count the header alone, and the text follows it with no separator. An empty
  // text leaves only the prefix and the header.
  EXPECT_EQ(message.Write(), R"(065{"guid":"g","channel":"","protocol":"","include":"","exclude":""}hello)");
  message.Text.clear();
  EXPECT_EQ(message.Write(), R"(065{"guid":"g","channel":"","protocol":"","include":"","exclude":""})");
}

TEST(LoadBalancerMessage, AwkwardValuesComeBackAsTheyWere) {
  const struct { const char* Name; std::string Value; } cases[] = {
      {"plain", "room-1"},
      {"quote and backslash", R"(a"b\c)"},
      {"JSON-looking", R"({"x":1})"},
      {"line break and tab", "a\r\nb\tc"},
      {"slash", "a/b"},
      {"non-ASCII", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"beyond U+FFFF", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TvrxWSLoadBalancerMessage sent;
    sent.Guid = c.Value;
    sent.Channel = c.Value;
    sent.Protocol = c.Value;
    sent.Include = c.Value + ",x";
    sent.Exclude = c.Value;
    sent.Text = "045" + c.Value;  // a text that looks like a header changes nothing
    const std::string wire = sent.Write();
    // Takes the header back out by its own prefix, so the checks below see exactly what Write
    // counted.
    const std::string header = wire.substr(3, size_t(std::stoi(wire.substr(0, 3))));
    EXPECT_EQ(header.back(), '}');
    // Non-ASCII values must be escaped inside the header, so only the text after it may carry raw
    // UTF-8 bytes.
    for (char ch : header) EXPECT_LT(uint8_t(ch), 0x80) << "headers are ASCII";
    TvrxWSLoadBalancerMessage received;
    received.Read(wire);
    EXPECT_EQ(received.Guid, sent.Guid);
    EXPECT_EQ(received.Channel, sent.Channel);
    EXPECT_EQ(received.Protocol, sent.Protocol);
    EXPECT_EQ(received.Include, sent.Include);
    EXPECT_EQ(received.Exclude, sent.Exclude);
    EXPECT_EQ(received.Text, sent.Text);
  }
}

// The 64 characters of the empty header, plus one unit for "é" and two for the emoji, give the
// prefix 067. The text then starts right behind the emoji.
TEST(LoadBalancerMessage, ReadsHeadersCountedInUTF16Units) {
  // A peer that writes its values unescaped counts "é" as one character and an
  // emoji as two, as UTF-16 does.
  const std::string header = "{\"guid\":\"\xC3\xA9\xF0\x9F\x98\x80\",\"channel\":\"\",\"protocol\":\"\",\"include\":\"\",\"exclude\":\"\"}";
  TvrxWSLoadBalancerMessage message;
  message.Read("067" + header + "\xC3\xA9!");
  EXPECT_EQ(message.Guid, "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(message.Text, "\xC3\xA9!");
}

TEST(LoadBalancerMessage, AHeaderThatWouldNotFitThreeDigitsIsNotWritten) {
  TvrxWSLoadBalancerMessage message;
  // 999 - 64 = 935 letters fill the header to exactly 999 characters, the largest three-digit
  // prefix.
  message.Guid = std::string(999 - kEmptyHeader.size(), 'g');
  EXPECT_EQ(message.Write().substr(0, 3), "999");
  // One more letter makes 1000 characters, which Write refuses instead of writing a longer prefix.
  message.Guid += "g";
  EXPECT_EQ(Raised([&] { message.Write(); }),
            "TvrxWSException: Load balancer message header too long: 1000 characters");
  // Counted after escaping: 200 characters that each become a six-character escape.
  message.Guid.clear();
  // 64 + 200 × 6 = 1264, so the limit applies to the escaped header, not to the 400 bytes of the
  // value.
  for (int i = 0; i < 200; ++i) message.Guid += "\xC3\xA9";
  EXPECT_EQ(Raised([&] { message.Write(); }),
            "TvrxWSException: Load balancer message header too long: 1264 characters");
}

TEST(LoadBalancerMessage, RefusesWhatItCannotRead) {
  // The prefix is taken from the first three characters, so a short or non-digit prefix raises a
  // conversion error that quotes them. In the "010" case, `{"guid":"` is 9 units and the emoji
  // takes the next two, so the length ends between them and counts as beyond the text.
  const struct { const char* Name; std::string Text; std::string Raised; } cases[] = {
      {"empty", "", "EConvertError: '' is not a valid integer value"},
      {"two digits", "12", "EConvertError: '12' is not a valid integer value"},
      {"no digits", "ab{}", "EConvertError: 'ab{' is not a valid integer value"},
      {"sign", "-1{}", "EConvertError: '-1{' is not a valid integer value"},
      {"length beyond the text", "999" + kEmptyHeader,
       "TvrxWSException: Load balancer message header length 999 beyond the text"},
      {"length ends inside a character", "010{\"guid\":\"\xF0\x9F\x98\x80\"}",
       "TvrxWSException: Load balancer message header length 010 beyond the text"},
      {"a header that is not UTF-8", "065{\"guid\":\"g\x8A\",\"channel\":\"\",\"protocol\":\"\",\"include\":\"\",\"exclude\":\"\"}hello",
       "TvrxWSException: Load balancer message header 065 is not UTF-8"},
      {"member missing", R"(051{"guid":"","channel":"","protocol":"","include":""}hello)",
       "TvrxWSException: Load balancer message without \"exclude\""},
      {"no JSON", "005hello", "TvrxWSException: Load balancer message without \"guid\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TvrxWSLoadBalancerMessage message;
    // Values set before the read show that a refused message changes none of its fields.
    message.Guid = "kept";
    message.Text = "kept";
    EXPECT_EQ(Raised([&] { message.Read(c.Text); }), c.Raised);
    // The header alone (the balancer's check before relaying) refuses the same.
    EXPECT_EQ(Raised([&] { message.ReadHeader(c.Text); }), c.Raised);
    EXPECT_EQ(message.Guid, "kept");
    EXPECT_EQ(message.Text, "kept");
  }
}

// The binary prefix is ten decimal digits giving the guid's length in bytes, unlike the text
// header's UTF-16 count. An empty guid gives the broadcast case.
TEST(LoadBalancerBinary, PrefixesTheGuidAndTakesItOff) {
  const struct { const char* Name; std::string Guid; std::string Wire; } cases[] = {
      {"one client", "abc", "0000000003abcXY"},
      {"broadcast", "", "0000000000XY"},
      {"non-ASCII guid counts bytes", "\xC3\xA9", "0000000002\xC3\xA9XY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TvrxBytesStream stream;
    stream.WriteText("XY");
    TvrxWSLoadBalancerBinary sent;
    sent.Guid = c.Guid;
    sent.Write(stream);
    EXPECT_EQ(StreamText(stream), c.Wire);
    // Write puts the prefix and guid in front of what the stream held and leaves the position at
    // the start.
    EXPECT_EQ(stream.Position(), 0);

    TvrxWSLoadBalancerBinary received;
    // These stale values show that Read resets Channel and Size instead of keeping them.
    received.Channel = "stale";
    received.Size = 9;
    EXPECT_NO_THROW(TvrxWSLoadBalancerBinary::CheckPrefix(stream));
    received.Read(stream);
    EXPECT_EQ(received.Guid, c.Guid);
    EXPECT_EQ(received.Channel, "");
    EXPECT_EQ(received.Size, 0);
    // Read removes the prefix and guid, leaving only the payload at position 0.
    EXPECT_EQ(StreamText(stream), "XY");
    EXPECT_EQ(stream.Position(), 0);
  }
}

TEST(LoadBalancerBinary, RefusesAShortOrBadPrefix) {
  // A prefix or guid longer than the stream raises a read error, and non-digits raise a conversion
  // error. Even the largest length, 9999999999, fails as a read error of the two bytes that
  // follow.
  const struct { const char* Name; std::string Wire; std::string Raised; } cases[] = {
      {"shorter than the prefix", "000000003", "EReadError: Stream read error"},
      {"guid beyond the stream", "0000000009abc", "EReadError: Stream read error"},
      {"not digits", "00000000x3abc", "EConvertError: '00000000x3' is not a valid integer value"},
      {"largest length", std::string("9999999999\0\1", 12), "EReadError: Stream read error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TvrxBytesStream stream;
    stream.WriteText(c.Wire);
    TvrxWSLoadBalancerBinary binary;
    EXPECT_EQ(Raised([&] { binary.Read(stream); }), c.Raised);
    EXPECT_EQ(Raised([&] { TvrxWSLoadBalancerBinary::CheckPrefix(stream); }), c.Raised);
    // A refused prefix leaves every byte of the stream in place.
    EXPECT_EQ(StreamText(stream), c.Wire);
  }
}

// Each record's Write puts "method" first and then its members in a fixed order, and Read takes
// the members back from that text.
TEST(LoadBalancerRecords, WriteTheirMethodFirstAndReadBack) {
  TvrxWSLoadBalancerServerBinding binding;
  binding.Host = "h";
  binding.Port = 8080;
  EXPECT_EQ(binding.Write(), R"({"method":"vrx@lb@server@binding","host":"h","port":8080,"ssl":false})");
  TvrxWSLoadBalancerServerBinding bindingRead;
  // Set to true beforehand, so the false that comes back proves the member was read.
  bindingRead.SSL = true;
  bindingRead.Read(binding.Write());
  EXPECT_EQ(bindingRead.Host, "h");
  EXPECT_EQ(bindingRead.Port, 8080);
  EXPECT_FALSE(bindingRead.SSL);

  TvrxWSLoadBalancerClientConnection connection;
  connection.Active = true;
  connection.Guid = "G1";
  connection.IP = "::1";
  connection.Channel = R"(news "daily")";
  connection.Protocol = "chat";
  EXPECT_EQ(connection.Write(),
            R"({"method":"vrx@lb@client@connection","active":true,"guid":"G1","ip":"::1","channel":"news \"daily\"","protocol":"chat"})");
  TvrxWSLoadBalancerClientConnection connectionRead;
  connectionRead.Read(connection.Write());
  EXPECT_TRUE(connectionRead.Active);
  EXPECT_EQ(connectionRead.Guid, "G1");
  EXPECT_EQ(connectionRead.IP, "::1");
  EXPECT_EQ(connectionRead.Channel, connection.Channel);
  EXPECT_EQ(connectionRead.Protocol, "chat");
  TvrxWSLoadBalancerClientConnection copy;
  // Assign copies every member, so the copy writes the same text. Clear then returns Active and
  // Guid to their defaults.
  copy.Assign(connectionRead);
  EXPECT_EQ(copy.Write(), connection.Write());
  copy.Clear();
  EXPECT_FALSE(copy.Active);
  EXPECT_EQ(copy.Guid, "");

  TvrxWSLoadBalancerServerData data;
  data.Guid = "S1";
  EXPECT_EQ(data.Write(), R"({"method":"vrx@lb@server@data","guid":"S1"})");
  TvrxWSLoadBalancerServerData dataRead;
  dataRead.Read(data.Write());
  EXPECT_EQ(dataRead.Guid, "S1");
}

TEST(LoadBalancerRecords, RefuseBadPortsAndMissingMembers) {
  // Most of these reads carry no "method" member, and each is refused for the port or member its
  // case names. Ports are accepted only from 1 to 65535: 0, 65536 and -1 are all refused.
  const struct { const char* Name; std::function<void()> Read; std::string Raised; } cases[] = {
      {"port not a number",
       [] { TvrxWSLoadBalancerServerBinding().Read(R"({"host":"h","port":"abc","ssl":false})"); },
       "EConvertError: 'abc' is not a valid integer value"},
      {"port 0", [] { TvrxWSLoadBalancerServerBinding().Read(R"({"host":"h","port":0,"ssl":false})"); },
       "TvrxWSException: Load balancer message with port 0"},
      {"port too high", [] { TvrxWSLoadBalancerServerBinding().Read(R"({"host":"h","port":65536,"ssl":false})"); },
       "TvrxWSException: Load balancer message with port 65536"},
      {"port negative", [] { TvrxWSLoadBalancerServerBinding().Read(R"({"host":"h","port":-1,"ssl":false})"); },
       "TvrxWSException: Load balancer message with port -1"},
      {"no ssl", [] { TvrxWSLoadBalancerServerBinding().Read(R"({"host":"h","port":80})"); },
       "TvrxWSException: Load balancer message without \"ssl\""},
      {"no host", [] { TvrxWSLoadBalancerServerBinding().Read(R"({"port":80,"ssl":true})"); },
       "TvrxWSException: Load balancer message without \"host\""},
      {"active not a Boolean",
       [] {
         TvrxWSLoadBalancerClientConnection().Read(
             R"({"active":"maybe","guid":"g","ip":"i","channel":"c","protocol":"p"})");
       },
       "EConvertError: Could not convert variant of type (String) into type (Boolean)"},
      {"no ip",
       [] { TvrxWSLoadBalancerClientConnection().Read(R"({"active":true,"guid":"g","channel":"c","protocol":"p"})"); },
       "TvrxWSException: Load balancer message without \"ip\""},
      {"no guid", [] { TvrxWSLoadBalancerServerData().Read(R"({"method":"vrx@lb@server@data"})"); },
       "TvrxWSException: Load balancer message without \"guid\""},
      {"not JSON", [] { TvrxWSLoadBalancerServerData().Read("guid"); },
       "TvrxWSException: Load balancer message without \"guid\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Raised(c.Read), c.Raised);
  }
  // A refused read stores none of its members, so Host keeps its earlier value although the text
  // carried a new one.
  TvrxWSLoadBalancerServerBinding binding;
  binding.Host = "kept";
  EXPECT_ANY_THROW(binding.Read(R"({"host":"new","port":0,"ssl":false})"));
  EXPECT_EQ(binding.Host, "kept");
}

}  // namespace
}  // namespace load_balancer_messages_test
}  // namespace vrx
