// The case families: framing, pings and pongs, reserved bits, reserved opcodes,
// fragmentation, UTF-8, close codes and reasons, limits, masking, compression.
#include "ConformanceCases.h"
#include "../common/TestHex.h"

namespace vrx::conformance {

namespace conformance_cases {
namespace {

using test::Hex;

std::string Text(std::string_view aKind, std::string_view aPayload) {
  return std::string(aKind) + ":" + Describe(aPayload);
}
std::string Frag(std::string_view aOp, std::string_view aPayload, bool aMore) {
  return "fragment:" + std::string(aOp) + ":" + Describe(aPayload) + (aMore ? ":more" : ":fin");
}
std::string Close(int aCode, std::string_view aReason = {}) {
  return "close:" + std::to_string(aCode) + ":" + Describe(aReason);
}
std::string Violation(int aCode) { return "violation:" + std::to_string(aCode); }
std::string Written(int aCode) { return "close:" + std::to_string(aCode); }
std::string ClosePayload(int aCode, std::string_view aReason = {}) {
  std::string p{char(aCode >> 8), char(aCode & 0xFF)};
  return p + std::string(aReason);
}
std::string Filled(size_t aLength) {
  std::string s(aLength, '\0');
  for (size_t i = 0; i < aLength; ++i) s[i] = char('a' + i % 26);
  return s;
}
std::string Bytes(size_t aLength) {
  std::string s(aLength, '\0');
  for (size_t i = 0; i < aLength; ++i) s[i] = char(i * 7 + 3);
  return s;
}

void Framing(std::vector<TCase>& c) {
  for (size_t len : {0, 1, 125, 126, 127, 128, 65535, 65536, 65537}) {
    const auto n = std::to_string(len);
    c.push_back({"text of " + n + " bytes", {{FIN | TEXT, Filled(len)}}, {Text("text", Filled(len))}, {}});
    c.push_back({"binary of " + n + " bytes", {{FIN | BINARY, Bytes(len)}}, {Text("binary", Bytes(len))}, {}});
  }
  c.push_back({"text then binary then text",
               {{FIN | TEXT, "one"}, {FIN | BINARY, Hex("00 FF 80")}, {FIN | TEXT, "two"}},
               {Text("text", "one"), Text("binary", Hex("00FF80")), Text("text", "two")}, {}});
  std::vector<TFrame> many;
  std::vector<std::string> manyEvents;
  for (int i = 0; i < 100; ++i) {
    many.push_back({FIN | TEXT, std::to_string(i)});
    manyEvents.push_back(Text("text", std::to_string(i)));
  }
  c.push_back({"one hundred small texts", many, manyEvents, {}});
  c.push_back({"binary of 64 KiB in 1 KiB fragments", {}, {Text("binary", Bytes(65536))}, {}});
  for (size_t i = 0; i < 64; ++i)
    c.back().Input.push_back({uint8_t((i == 0 ? BINARY : CONT) | (i == 63 ? FIN : 0)),
                              Bytes(65536).substr(i * 1024, 1024)});
}

void PingsAndPongs(std::vector<TCase>& c) {
  c.push_back({"empty ping is answered", {{FIN | PING, ""}}, {Text("ping", "")}, {Text("pong", "")}});
  c.push_back({"ping of 125 bytes is answered with the same bytes", {{FIN | PING, Bytes(125)}},
               {Text("ping", Bytes(125))}, {Text("pong", Bytes(125))}});
  c.push_back({"ping with binary payload", {{FIN | PING, Hex("00 FF FE 80")}},
               {Text("ping", Hex("00FFFE80"))}, {Text("pong", Hex("00FFFE80"))}});
  c.push_back({"ping of 126 bytes is refused", {{FIN | PING, Bytes(126)}}, {Violation(1002)}, {Written(1002)}});
  c.push_back({"ping of 200 bytes is refused", {{FIN | PING, Bytes(200)}}, {Violation(1002)}, {Written(1002)}});
  c.push_back({"fragmented ping is refused", {{PING, "a"}, {FIN | CONT, "b"}}, {Violation(1002)}, {Written(1002)}});
  c.push_back({"unsolicited pong is ignored", {{FIN | PONG, "hb"}, {FIN | TEXT, "after"}},
               {Text("pong", "hb"), Text("text", "after")}, {}});
  c.push_back({"ten pings get ten pongs in order", {}, {}, {}});
  for (int i = 0; i < 10; ++i) {
    c.back().Input.push_back({FIN | PING, "p" + std::to_string(i)});
    c.back().Events.push_back(Text("ping", "p" + std::to_string(i)));
    c.back().Written.push_back(Text("pong", "p" + std::to_string(i)));
  }
}

void ReservedBits(std::vector<TCase>& c) {
  const struct { const char* Name; uint8_t Bits; } bits[] = {{"RSV1", RSV1}, {"RSV2", RSV2}, {"RSV3", RSV3},
                                                            {"RSV1+RSV3", RSV1 | RSV3}};
  for (const auto& b : bits) {
    const std::string n = b.Name;
    c.push_back({n + " on text", {{uint8_t(FIN | TEXT | b.Bits), "x"}}, {Violation(1002)}, {Written(1002)}});
    c.push_back({n + " on binary after a valid text", {{FIN | TEXT, "ok"}, {uint8_t(FIN | BINARY | b.Bits), "x"}},
                 {Text("text", "ok"), Violation(1002)}, {Written(1002)}});
    c.push_back({n + " on ping", {{uint8_t(FIN | PING | b.Bits), "x"}}, {Violation(1002)}, {Written(1002)}});
    c.push_back({n + " on close", {{uint8_t(FIN | CLOSE | b.Bits), ClosePayload(1000)}}, {Violation(1002)},
                 {Written(1002)}});
  }
}

void ReservedOpcodes(std::vector<TCase>& c) {
  for (uint8_t op : {3, 4, 5, 6, 7, 11, 12, 13, 14, 15}) {
    c.push_back({"reserved opcode " + std::to_string(op) + " after a text",
                 {{FIN | TEXT, "ok"}, {uint8_t(FIN | op), "x"}, {FIN | TEXT, "never"}},
                 {Text("text", "ok"), Violation(1002)}, {Written(1002)}});
  }
}

void Fragmentation(std::vector<TCase>& c) {
  c.push_back({"text in two fragments", {{TEXT, "Hel"}, {FIN | CONT, "lo"}}, {Text("text", "Hello")}, {}});
  c.push_back({"binary in three fragments", {{BINARY, "a"}, {CONT, "b"}, {FIN | CONT, "c"}},
               {Text("binary", "abc")}, {}});
  c.push_back({"ping between fragments is answered at once",
               {{TEXT, "Hel"}, {FIN | PING, "p"}, {FIN | CONT, "lo"}},
               {Text("ping", "p"), Text("text", "Hello")}, {Text("pong", "p")}});
  c.push_back({"pong and ping between fragments",
               {{TEXT, "a"}, {FIN | PONG, "x"}, {CONT, "b"}, {FIN | PING, "y"}, {FIN | CONT, "c"}},
               {Text("pong", "x"), Text("ping", "y"), Text("text", "abc")}, {Text("pong", "y")}});
  c.push_back({"empty fragments", {{TEXT, ""}, {CONT, "x"}, {CONT, ""}, {FIN | CONT, ""}},
               {Text("text", "x")}, {}});
  c.push_back({"continuation without a message", {{FIN | CONT, "x"}}, {Violation(1002)}, {Written(1002)}});
  c.push_back({"continuation after a complete text", {{FIN | TEXT, "a"}, {FIN | CONT, "b"}},
               {Text("text", "a"), Violation(1002)}, {Written(1002)}});
  c.push_back({"text while a text is open", {{TEXT, "a"}, {FIN | TEXT, "b"}}, {Violation(1002)}, {Written(1002)}});
  c.push_back({"binary while a text is open", {{TEXT, "a"}, {FIN | BINARY, "b"}}, {Violation(1002)},
               {Written(1002)}});
  c.push_back({"close between fragments ends the message unread",
               {{TEXT, "a"}, {FIN | CLOSE, ClosePayload(1000)}},
               {Close(1000)}, {Written(1000)}});
  c.push_back({"many one-byte fragments", {}, {Text("text", Filled(200))}, {}});
  for (size_t i = 0; i < 200; ++i)
    c.back().Input.push_back({uint8_t((i ? CONT : TEXT) | (i == 199 ? FIN : 0)), Filled(200).substr(i, 1)});

  TSettings fragmented;
  fragmented.Fragments = TFragments::OnlyFragmented;
  c.push_back({"fragments only: each frame is a fragment",
               {{TEXT, "Hel"}, {FIN | PING, "p"}, {FIN | CONT, "lo"}},
               {Frag("text", "Hel", true), Text("ping", "p"), Frag("text", "lo", false)}, {Text("pong", "p")},
               fragmented});
  c.push_back({"fragments only: a one-frame message is one fragment", {{FIN | BINARY, "ab"}},
               {Frag("binary", "ab", false)}, {}, fragmented});
  TSettings all;
  all.Fragments = TFragments::All;
  c.push_back({"fragments and message", {{TEXT, "Hel"}, {FIN | CONT, "lo"}},
               {Frag("text", "Hel", true), Frag("text", "lo", false), Text("text", "Hello")}, {}, all});
}

void UTF8(std::vector<TCase>& c) {
  const std::string kosme = Hex("CE BA E1 BD B9 CF 83 CE BC CE B5");
  c.push_back({"valid multi-byte text", {{FIN | TEXT, kosme}}, {Text("text", kosme)}, {}});
  c.push_back({"valid four-byte character split across fragments",
               {{TEXT, Hex("F0 9F")}, {FIN | CONT, Hex("98 80")}}, {Text("text", Hex("F09F9880"))}, {}});
  c.push_back({"valid text one byte per fragment", {}, {Text("text", kosme)}, {}});
  for (size_t i = 0; i < kosme.size(); ++i)
    c.back().Input.push_back({uint8_t((i ? CONT : TEXT) | (i + 1 == kosme.size() ? FIN : 0)), kosme.substr(i, 1)});
  const char* invalid[] = {"C3 28", "ED A0 80", "ED BF BF", "F5 80 80 80", "C0 80", "C1 BF", "E0 80 80",
                           "F0 80 80 80", "F4 90 80 80", "FE", "FF", "80", "BF", "E2 82", "F4",
                           "CE BA E1 BD", "61 62 C3"};
  for (const char* bad : invalid) {
    c.push_back({std::string("invalid text ") + bad, {{FIN | TEXT, Hex(bad)}}, {Violation(1007)}, {Written(1007)}});
  }
  c.push_back({"invalid byte in the first fragment fails before the rest arrives",
               {{TEXT, Hex("61 FF")}, {FIN | PING, "p"}}, {Violation(1007)}, {Written(1007)}});
  TSettings all;
  all.Fragments = TFragments::All;
  c.push_back({"an invalid fragment is not delivered", {{TEXT, Hex("61 C3 28")}, {FIN | CONT, "b"}},
               {Violation(1007)}, {Written(1007)}, all});
  c.push_back({"text ending inside a character across fragments",
               {{TEXT, "ab"}, {FIN | CONT, Hex("E2 82")}}, {Violation(1007)}, {Written(1007)}});
  TSettings lazy;
  lazy.ValidateUTF8 = false;
  c.push_back({"without per-frame validation invalid text fails at FIN",
               {{TEXT, Hex("FF")}, {FIN | PING, "p"}, {FIN | CONT, "a"}},
               {Text("ping", "p"), Violation(1007)}, {Text("pong", "p"), Written(1007)}, lazy});
  c.push_back({"binary is never checked", {{FIN | BINARY, Hex("FF C3 28")}}, {Text("binary", Hex("FFC328"))}, {}});
}

void CloseCodes(std::vector<TCase>& c) {
  c.push_back({"empty close", {{FIN | CLOSE, ""}}, {Close(1005)}, {Written(1000)}});
  c.push_back({"close with reason", {{FIN | CLOSE, ClosePayload(1000, "bye")}}, {Close(1000, "bye")},
               {Written(1000)}});
  c.push_back({"close with 123-byte reason", {{FIN | CLOSE, ClosePayload(1000, Filled(123))}},
               {Close(1000, Filled(123))}, {Written(1000)}});
  c.push_back({"input after close is ignored", {{FIN | CLOSE, ClosePayload(1001)}, {FIN | TEXT, "late"},
               {FIN | PING, "late"}}, {Close(1001)}, {Written(1000)}});
  for (int code : {1000, 1001, 1002, 1003, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014, 3000, 3999, 4000, 4999})
    c.push_back({"valid close code " + std::to_string(code), {{FIN | CLOSE, ClosePayload(code)}}, {Close(code)},
                 {Written(1000)}});
  for (int code : {0, 999, 1004, 1005, 1006, 1015, 1016, 1100, 2000, 2999, 5000, 65535})
    c.push_back({"invalid close code " + std::to_string(code), {{FIN | CLOSE, ClosePayload(code)}},
                 {Violation(1002)}, {Written(1002)}});
  c.push_back({"invalid close code with a reason", {{FIN | CLOSE, ClosePayload(1005, "x")}}, {Violation(1002)},
               {Written(1002)}});
  c.push_back({"close payload of one byte", {{FIN | CLOSE, "\x03"}}, {Violation(1002)}, {Written(1002)}});
  c.push_back({"close reason not UTF-8", {{FIN | CLOSE, ClosePayload(1000, Hex("CE BA E1 BD"))}},
               {Violation(1007)}, {Written(1007)}});
}

void Limits(std::vector<TCase>& c) {
  TSettings small;
  small.MaxMessageBytes = 1024;
  c.push_back({"message at the limit", {{FIN | BINARY, Bytes(1024)}}, {Text("binary", Bytes(1024))}, {}, small});
  c.push_back({"message over the limit", {{FIN | BINARY, Bytes(1025)}}, {Violation(1009)}, {Written(1009)}, small});
  c.push_back({"fragmented message over the limit", {{TEXT, Filled(600)}, {FIN | CONT, Filled(600)}},
               {Violation(1009)}, {Written(1009)}, small});
  c.push_back({"declared length beyond any buffer", {{FIN | BINARY, "", uint64_t{1} << 40}}, {Violation(1009)},
               {Written(1009)}});
  c.push_back({"64-bit length with the top bit set", {{FIN | BINARY, "", uint64_t{1} << 63}}, {Violation(1002)},
               {Written(1002)}});
}

void Masking(std::vector<TCase>& c) {
  c.push_back({"server refuses an unmasked frame", {{FIN | TEXT, "x"}}, {Violation(1002)}, {Written(1002)},
               {}, TSide::ServerOnly, true});
  // RFC 6455 5.1: "A client MUST close a connection if it detects a masked frame."
  c.push_back({"client refuses a masked frame", {{FIN | TEXT, "x"}}, {Violation(1002)}, {Written(1002)},
               {}, TSide::ClientOnly, true});
  c.push_back({"client refuses a masked ping before answering it", {{FIN | PING, "p"}}, {Violation(1002)},
               {Written(1002)}, {}, TSide::ClientOnly, true});
}

void Compression(std::vector<TCase>& c) {
  TSettings z;
  z.Compression = true;
  c.push_back({"compressed text", {{FIN | RSV1 | TEXT, Deflate("Hello")}}, {Text("text", "Hello")}, {}, z});
  c.push_back({"compressed 64 KiB binary", {{FIN | RSV1 | BINARY, Deflate(Bytes(65536))}},
               {Text("binary", Bytes(65536))}, {}, z});
  c.push_back({"uncompressed text while negotiated", {{FIN | TEXT, "plain"}}, {Text("text", "plain")}, {}, z});
  c.push_back({"compressed empty message", {{FIN | RSV1 | TEXT, Hex("00")}}, {Text("text", "")}, {}, z});
  const std::string d = Deflate(Filled(300));
  c.push_back({"compressed text in three fragments with a ping between",
               {{RSV1 | TEXT, d.substr(0, 5)}, {FIN | PING, "p"}, {CONT, d.substr(5, 5)}, {FIN | CONT, d.substr(10)}},
               {Text("ping", "p"), Text("text", Filled(300))}, {Text("pong", "p")}, z});
  TSettings zfrag = z;
  zfrag.Fragments = TFragments::All;
  c.push_back({"compressed fragments come as one fragment", {{RSV1 | TEXT, d.substr(0, 5)}, {FIN | CONT, d.substr(5)}},
               {Frag("text", Filled(300), false), Text("text", Filled(300))}, {}, zfrag});
  c.push_back({"RSV1 on a continuation frame", {{RSV1 | TEXT, d.substr(0, 5)}, {FIN | RSV1 | CONT, d.substr(5)}},
               {Violation(1002)}, {Written(1002)}, z});
  c.push_back({"RSV1 on a ping", {{FIN | RSV1 | PING, "p"}}, {Violation(1002)}, {Written(1002)}, z});
  c.push_back({"RSV2 while compression is negotiated", {{FIN | RSV2 | TEXT, "x"}}, {Violation(1002)},
               {Written(1002)}, z});
  c.push_back({"corrupt compressed payload", {{FIN | RSV1 | TEXT, Hex("FF FF FF FF")}}, {Violation(1002)},
               {Written(1002)}, z});
  c.push_back({"compressed text that inflates to invalid UTF-8", {{FIN | RSV1 | TEXT, Deflate(Hex("C3 28"))}},
               {Violation(1007)}, {Written(1007)}, z});
  TSettings zsmall = z;
  zsmall.MaxMessageBytes = 4096;
  c.push_back({"compressed payload inflating past the limit", {{FIN | RSV1 | BINARY, Deflate(std::string(100000, 'a'))}},
               {Violation(1009)}, {Written(1009)}, zsmall});
  // RFC 7692 7.2.3.4: a sender may end the deflate stream with a final empty stored
  // block (01 00 00 FF FF) and remove its 00 00 FF FF as the tail.
  const std::string ended = Deflate(Filled(300)) + Hex("00 00 FF FF 01");
  c.push_back({"compressed text ending its stream with an empty stored block", {{FIN | RSV1 | TEXT, ended}},
               {Text("text", Filled(300))}, {}, z});
  c.push_back({"compressed text ending its stream with an empty stored block, in fragments",
               {{RSV1 | TEXT, ended.substr(0, 5)}, {FIN | CONT, ended.substr(5)}}, {Text("text", Filled(300))}, {}, z});
}

// x-webkit-deflate-frame: every data frame is compressed on its own, RSV1 on each.
void CompressedFrames(std::vector<TCase>& c) {
  TSettings f;
  f.Compression = true;
  f.PerFrame = true;
  c.push_back({"deflate-frame: every frame compressed on its own",
               {{RSV1 | TEXT, Deflate("Hel")}, {FIN | RSV1 | CONT, Deflate("lo")}}, {Text("text", "Hello")}, {}, f});
  c.push_back({"deflate-frame: compressed and plain frames, a ping between",
               {{RSV1 | TEXT, Deflate("Hel")}, {FIN | PING, "p"}, {CONT, "l"}, {FIN | RSV1 | CONT, Deflate("o")}},
               {Text("ping", "p"), Text("text", "Hello")}, {Text("pong", "p")}, f});
  c.push_back({"deflate-frame: a one-frame message", {{FIN | RSV1 | BINARY, Deflate(Bytes(65536))}},
               {Text("binary", Bytes(65536))}, {}, f});
  TSettings fragments = f;
  fragments.Fragments = TFragments::All;
  c.push_back({"deflate-frame: each frame comes inflated as its fragment",
               {{RSV1 | BINARY, Deflate("Hel")}, {FIN | RSV1 | CONT, Deflate("lo")}},
               {Frag("binary", "Hel", true), Frag("binary", "lo", false), Text("binary", "Hello")}, {}, fragments});
  c.push_back({"deflate-frame: a character split between compressed frames",
               {{RSV1 | TEXT, Deflate(Hex("C3"))}, {FIN | RSV1 | CONT, Deflate(Hex("A9"))}}, {Text("text", Hex("C3 A9"))},
               {}, f});
  c.push_back({"deflate-frame: a compressed frame that is not UTF-8",
               {{RSV1 | TEXT, Deflate(Hex("C3"))}, {FIN | RSV1 | CONT, Deflate(Hex("28"))}}, {Violation(1007)},
               {Written(1007)}, f});
  c.push_back({"deflate-frame: a corrupt continuation frame",
               {{RSV1 | TEXT, Deflate("Hel")}, {FIN | RSV1 | CONT, Hex("FF FF FF FF")}}, {Violation(1002)},
               {Written(1002)}, f});
  c.push_back({"deflate-frame: RSV1 on a ping", {{FIN | RSV1 | PING, "p"}}, {Violation(1002)}, {Written(1002)}, f});
  TSettings small = f;
  small.MaxMessageBytes = 4096;
  c.push_back({"deflate-frame: frames inflating past the limit together",
               {{RSV1 | BINARY, Deflate(std::string(3000, 'a'))}, {FIN | RSV1 | CONT, Deflate(std::string(3000, 'a'))}},
               {Violation(1009)}, {Written(1009)}, small});
}

}  // namespace
}  // namespace conformance_cases

std::vector<TCase> AllCases() {
  using namespace conformance_cases;
  std::vector<TCase> cases;
  Framing(cases);
  PingsAndPongs(cases);
  ReservedBits(cases);
  ReservedOpcodes(cases);
  Fragmentation(cases);
  UTF8(cases);
  CloseCodes(cases);
  Limits(cases);
  Masking(cases);
  Compression(cases);
  CompressedFrames(cases);
  return cases;
}

}  // namespace vrx::conformance
