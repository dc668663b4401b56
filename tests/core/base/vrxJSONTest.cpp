#include "core/base/vrxJSON.h"

#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace vrx {
namespace vrx_json_test {
namespace {

// Reads aText both ways the document can hold it (entries left in a copy of the
// text, as for every text that fits, and member objects, as for larger ones); both
// must write the same text.
std::string ReadAndWrite(std::string_view aText) {
  IvrxJSON json = vrxCreateJSON();
  json->Read(aText);
  IvrxJSON members = vrxCreateJSON();
  detail::ReadAsMembers(*members, aText);
  const std::string written = json->Text();
  EXPECT_TRUE(members->Text() == written) << "read as members differs for " << aText.substr(0, 200);
  return written;
}

// Texts written by Python's json module in several styles; see test_json_cases.py.
TEST(JSONRead, TextsWrittenByPythonComeBackCompactWithTheirEscapes) {
  struct Case { const char* label; const char* text; const char* compact; };
  const Case cases[] = {
#include "vrxJSONPythonCases.inc"
  };
  for (const Case& c : cases) EXPECT_EQ(ReadAndWrite(c.text), c.compact) << c.label;
}

// Every cut of a valid text reads without fault reports and writes a text that reads
// back to itself: what was kept is well-formed.
TEST(JSONRead, EveryPrefixOfAPythonTextWritesAStableText) {
  struct Case { const char* label; const char* text; const char* compact; };
  const Case cases[] = {
#include "vrxJSONPythonCases.inc"
  };
  for (const Case& c : cases) {
    const std::string_view text(c.text);
    for (size_t n = 0; n <= text.size(); ++n) {
      const std::string written = ReadAndWrite(text.substr(0, n));
      ASSERT_EQ(ReadAndWrite(written), written) << c.label << " cut at " << n;
    }
  }
}

// The reader never raises: it keeps what it read before the first fault.
TEST(JSONRead, KeepsTheMembersReadBeforeTheFirstFault) {
  struct Case { const char* text; const char* written; };
  const Case cases[] = {
      // missing value, unclosed nested array
      {R"({"a":1,"b":})", R"({"a":1})"},
      {R"({"a":[1,})", R"({"a":[1]})"},
      // truncated texts
      {R"({"a":1,"b":"xy)", R"({"a":1})"},
      {R"({"a":{"b":1,"c":[tr)", R"({"a":{"b":1,"c":[]}})"},
      {R"({"a":1,"b":2)", R"({"a":1,"b":2})"},
      {R"({"a":"x\)", "{}"},
      {R"({"a":"\u00)", "{}"},
      {R"({"a":"\u00"})", "{}"},
      {R"([1,2,)", "[1,2]"},
      {"{", "{}"},
      {"[", "[]"},
      // trailing garbage after the top-level value is ignored
      {R"({"a":1} trailing)", R"({"a":1})"},
      {R"([1,2]]]})", "[1,2]"},
      {R"({"a":1}{"b":2})", R"({"a":1})"},
      // plain text, empty text, and a blank before "[" (read as an object)
      {"hello", "{}"},
      {"", "{}"},
      {"42", "{}"},
      {R"("x")", "{}"},
      {" [1]", "{}"},
      // names must be strings; ":" must follow a name
      {R"({a:1})", "{}"},
      {R"({"a" 1})", "{}"},
      {R"({"a":1,,"b":2})", R"({"a":1})"},
      {R"([,1])", "[]"},
      // number literals
      {R"({"n":-0012.50e+3})", R"({"n":-0012.50e+3})"},
      {R"({"n":+1,"m":2E5})", R"({"n":+1,"m":2E5})"},
      {R"({"n":1.})", "{}"},
      {R"({"n":1e})", "{}"},
      {R"({"n":-})", "{}"},
      {R"({"n":.5})", "{}"},
      {R"({"a":1,"n":12x})", R"({"a":1,"n":12})"},
      // words in any letter case; a misspelt word fails
      {"# note\n{\"a\":TRUE}", R"({"a":true})"},
      {R"({"a":True,"b":NULL,"c":fAlSe})", R"({"a":true,"b":null,"c":false})"},
      {R"({"a":1,"b":nul})", R"({"a":1})"},
      {R"({"a":1,"b":tru,"c":2})", R"({"a":1})"},
      {R"([tr)", "[]"},
      // relaxed separators, comments, duplicates
      {R"({"a":1 "b":2})", R"({"a":1,"b":2})"},
      {R"({"a":1,})", R"({"a":1})"},
      {R"([1,])", "[1]"},
      {"{\"a\":1, # one\n \"b\":2 # two\n}", R"({"a":1,"b":2})"},
      {R"({"a":1,"a":2})", R"({"a":1,"a":2})"},
      {" \t\r\n{ \"a\" : [ 1 , { } ] }", R"({"a":[1,{}]})"},
      // strings keep their escapes; a quotation mark after an escaped backslash ends
      // the string wherever it stands
      {R"({"a":"x\"y"})", R"({"a":"x\"y"})"},
      {R"({"p":"C:\\"})", R"({"p":"C:\\"})"},
      {R"({"p":"C:\\" })", R"({"p":"C:\\"})"},
      {"{\"p\":\"C:\\\\\"\n,\"q\":1}", R"({"p":"C:\\","q":1})"},
      {R"({"p":"\\\"","q":"\\\\"})", R"({"p":"\\\"","q":"\\\\"})"},
      {R"({"u":"\u00e9\uD83D\uDE00","x":"\uZZZZ"})", R"({"u":"\u00e9\uD83D\uDE00","x":"\uZZZZ"})"},
      // nested values and empty containers
      {R"([1,"x",{"k":2},[3]])", R"([1,"x",{"k":2},[3]])"},
      {R"({"o":{},"l":[],"n":[[],[{}]]})", R"({"o":{},"l":[],"n":[[],[{}]]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadAndWrite(c.text), c.written) << c.text;
}

TEST(JSONRead, KeepsScalarValuesAsTheirTexts) {
  IvrxJSON json = vrxCreateJSON();
  json->Read(R"({"a":1,"b":"x","c":true,"d":null,"e":FALSE,"f":"\"q\""})");
  struct Expect { const char* name; TvrxJSONtype type; const char* value; };
  const Expect expected[] = {
      {"a", vrxJSONNumber, "1"},       {"b", vrxJSONString, "x"},
      {"c", vrxJSONBoolean, "true"},   {"d", vrxJSONNull, "null"},
      {"e", vrxJSONBoolean, "false"},  {"f", vrxJSONString, R"(\"q\")"},
  };
  ASSERT_EQ(json->GetCount(), 6);
  for (const Expect& e : expected) {
    IvrxObjectJSON node = json->GetNode(e.name);
    ASSERT_TRUE(node) << e.name;
    EXPECT_EQ(node->GetJSONType(), e.type) << e.name;
    EXPECT_EQ(node->GetValue(), Variant(e.value)) << e.name;
  }
  EXPECT_EQ(json->Text(), R"({"a":1,"b":"x","c":true,"d":null,"e":false,"f":"\"q\""})");
}

TEST(JSONRead, ReplacesTheContentAndTheArrayFlag) {
  IvrxJSON json = vrxCreateJSON();
  json->Read("[1,[2,3],{\"k\":[4]}]");
  EXPECT_TRUE(json->GetIsArray());
  ASSERT_EQ(json->GetCount(), 3);
  EXPECT_EQ(json->GetItem(0)->GetName(), "");
  IvrxObjectJSON list = json->GetItem(1);
  EXPECT_EQ(list->GetJSONType(), vrxJSONList);
  EXPECT_FALSE(list->GetJSONObject()->GetIsArray());  // written as a list by its member
  EXPECT_EQ(list->GetCount(), 2);
  EXPECT_EQ(json->GetItem(2)->GetNode("k")->GetValue(), Variant("[4]"));

  json->Read(R"({"z":0})");
  EXPECT_FALSE(json->GetIsArray());
  EXPECT_EQ(json->Text(), R"({"z":0})");
}

std::string Nested(int aDepth, std::string_view aOpen, std::string_view aClose, std::string_view aInner = "") {
  std::string text;
  for (int i = 0; i < aDepth; ++i) text += aOpen;
  text += aInner;
  for (int i = 0; i < aDepth; ++i) text += aClose;
  return text;
}

TEST(JSONRead, FollowsNestingUpToTheDepthLimitAndStopsThere) {
  const int limit = TvrxJSON::MaxDepth;
  struct Case { const char* label; std::string text; std::string written; };
  const Case cases[] = {
      {"arrays at the limit", Nested(limit, "[", "]"), Nested(limit, "[", "]")},
      {"arrays one deeper", Nested(limit + 1, "[", "]"), Nested(limit, "[", "]")},
      {"objects at the limit", Nested(limit, "{\"a\":", "}", "1"), Nested(limit, "{\"a\":", "}", "1")},
      {"objects one deeper", Nested(limit + 1, "{\"a\":", "}", "1"), Nested(limit - 1, "{\"a\":", "}", "{}")},
      // Far deeper input neither overflows the stack nor loses the levels read.
      {"200000 arrays", Nested(200000, "[", ""), Nested(limit, "[", "]")},
      {"100000 objects and arrays", Nested(100000, "{\"a\":[", ""), Nested(limit / 2, "{\"a\":[", "]}")},
  };
  for (const Case& c : cases) EXPECT_TRUE(ReadAndWrite(c.text) == c.written) << c.label;
}

// What the reader keeps of a cut text is well-formed (the tests above), so only LastRead
// tells it from a whole one: every cut of a valid text, nesting past the limit and every
// fault read as cut, through the quick loop and the general one alike.
TvrxJSONRead LastReadBothWays(std::string_view aText) {
  TvrxJSON slots;
  slots.Read(aText);
  TvrxJSON members;
  detail::ReadAsMembers(members, aText);
  EXPECT_EQ(slots.LastRead(), members.LastRead()) << aText.substr(0, 200);
  return slots.LastRead();
}

// Every cut of each text reads as the member reader reads it (ReadAndWrite), with the
// same LastRead, also one after the other into one document, whose storage each read
// uses again.
void ExpectEveryCutReadBothWays(const std::vector<std::string>& aTexts) {
  TvrxJSON again;
  for (const std::string& text : aTexts) {
    SCOPED_TRACE(text);
    for (size_t n = 0; n <= text.size(); ++n) {
      const std::string_view cut = std::string_view(text).substr(0, n);
      const std::string written = ReadAndWrite(cut);
      again.Read(cut);
      ASSERT_EQ(again.Text(), written) << "cut at " << n;
      ASSERT_EQ(again.LastRead(), LastReadBothWays(cut)) << "cut at " << n;
    }
  }
}

TEST(JSONRead, LastReadTellsATextReadToItsEndFromACutOne) {
  const int limit = TvrxJSON::MaxDepth;
  struct Case { std::string text; TvrxJSONRead read; };
  const Case cases[] = {
      {"", jrNothing},
      {"plain text", jrNothing},
      {" [1]", jrNothing},  // only "{" may follow blanks
      {R"({"a":1})", jrWhole},
      {"[1,[2],{}]", jrWhole},
      {R"({"a":[1]})" "\n\t\r ", jrWhole},  // blanks after the value
      // Taken, but no JSON: a comment, no comma, text after the value.
      {" # note\n{\"a\":[1 2]} tail", jrTolerated},
      {R"({"a":1 "b":2})", jrTolerated},
      {"[1 2 3]", jrTolerated},
      {R"({"a":1,})", jrTolerated},
      {"[1,]", jrTolerated},
      {R"({"a":05})", jrTolerated},
      {R"({"x":"x\q"})", jrTolerated},
      {R"({"message":"write" "params":{"text":"hi"}})", jrTolerated},
      {R"({"a":1 "b":})", jrCut},  // cut wins
      {R"({"a":1)", jrCut},
      {R"({"a":1,"b":})", jrCut},
      {R"({"a":[1,2}],"b":2})", jrCut},
      {R"({"a":"unterminated})", jrCut},
      {Nested(limit, "[", "]"), jrWhole},
      {Nested(limit + 1, "[", "]"), jrCut},
      {Nested(limit, "{\"a\":", "}", "1"), jrWhole},
      {Nested(limit + 1, "{\"a\":", "}", "1"), jrCut},
      // A command whose arguments nest past the limit: the id after them is lost.
      {R"({"message":"invoke","params":{"arguments":)" + Nested(600, "[", "]") + R"(,"id":"7"}})", jrCut},
      {Nested(200000, "[", ""), jrCut},
  };
  for (const Case& c : cases) EXPECT_EQ(LastReadBothWays(c.text), c.read) << c.text.substr(0, 80);

  struct Python { const char* label; const char* text; const char* compact; };
  const Python texts[] = {
#include "vrxJSONPythonCases.inc"
  };
  for (const Python& p : texts) {
    std::string_view text(p.text);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    ASSERT_EQ(LastReadBothWays(text), jrWhole) << p.label;
    for (size_t n = 0; n < text.size(); ++n)
      ASSERT_NE(LastReadBothWays(text.substr(0, n)), jrWhole) << p.label << " cut at " << n;
  }

  // A document read again starts afresh; Clear forgets the last read.
  TvrxJSON json;
  json.Read(R"({"a":)");
  json.Read(R"({"a":1})");
  EXPECT_EQ(json.LastRead(), jrWhole);
  json.Clear();
  EXPECT_EQ(json.LastRead(), jrNothing);
}

// LastRead against Python's json module (test_json_validity.py): jrWhole exactly for
// the texts it takes as JSON, for each text of the table and each text made from it by
// deleting one of its bytes, through the quick loop and the general one alike, and in
// one document that reads them all one after the other.
TEST(JSONRead, LastReadIsWholeExactlyForTheTextsPythonTakesAsJSON) {
  struct Case { const char* label; std::string_view text; const char* verdicts; };
  const Case cases[] = {
#include "vrxJSONValidityCases.inc"
  };
  TvrxJSON again;
  for (const Case& c : cases) {
    ASSERT_EQ(std::string_view(c.verdicts).size(), c.text.size() + 1) << c.label;
    for (size_t k = 0; k <= c.text.size(); ++k) {
      std::string text(c.text);
      if (k > 0) text.erase(k - 1, 1);
      const TvrxJSONRead read = LastReadBothWays(text);
      again.Read(text);
      ASSERT_EQ(again.LastRead(), read) << c.label << ", byte " << int(k) - 1 << " deleted";
      if (c.verdicts[k] != 'v') {
        EXPECT_NE(read, jrWhole) << c.label << ", byte " << int(k) - 1 << " deleted: " << text;
        continue;
      }
      // An array is read only from the text's first byte on; blanks may come before
      // an object.
      const size_t first = text.find_first_not_of(" \t\n\r");
      const TvrxJSONRead expected = first != 0 && text[first] == '[' ? jrNothing : jrWhole;
      EXPECT_EQ(read, expected) << c.label << ", byte " << int(k) - 1 << " deleted: " << text;
    }
  }
}

// Compact text goes through a quick loop that hands anything else (blanks, comments,
// words in capitals, missing commas, faults, deep nesting) to the general loop where it
// stands, with the containers still open. Texts that leave it at every kind of point,
// and every cut of them, read as the member reader (the general loop alone) reads
// them; the containers closed on either side of the hand-over are found by look-ups.
TEST(JSONRead, CompactTextLeftForTheGeneralLoopReadsTheSame) {
  struct Case { std::string text; std::string written; };
  const Case cases[] = {
      {R"({"a":[["1","2"],["3", "4"]],"b":{"c":1}})", R"({"a":[["1","2"],["3","4"]],"b":{"c":1}})"},
      {R"({"a":{"b":1,"c" :2},"d":[1]})", R"({"a":{"b":1,"c":2},"d":[1]})"},
      {"{\"a\":[1,2],# note\n\"b\":{\"c\":[3]}}", R"({"a":[1,2],"b":{"c":[3]}})"},
      {R"({"a":[true,TRUE,{"x":null,"y":false}],"b":[1]})", R"({"a":[true,true,{"x":null,"y":false}],"b":[1]})"},
      {R"({"a":[1 2],"b":"x""c":3})", R"({"a":[1,2],"b":"x","c":3})"},
      {R"({"a":[+1,-2.5e3],"b":[nul]})", R"({"a":[+1,-2.5e3],"b":[]})"},
      {R"({"a":[{"b":1},{"c":tru}],"d":2})", R"({"a":[{"b":1},{}]})"},
      {R"({"a":{"b":[1,2,}},"c":1})", R"({"a":{"b":[1,2]}})"},
      {R"({"a":[1,-],"b":2})", R"({"a":[1]})"},
      {R"({"a":[1,2}],"b":2})", R"({"a":[1,2]})"},
      {R"({"a":{"b":1]},"c":2})", R"({"a":{"b":1}})"},
      {R"({"a":[["1","2"],["3")", R"({"a":[["1","2"],["3"]]})"},
      {R"({"k":"ab\"cd","e":"\u0041","p":"C:\\"})", R"({"k":"ab\"cd","e":"\u0041","p":"C:\\"})"},
      {R"([1,[2,[3]],{"k":"v"}]tail)", R"([1,[2,[3]],{"k":"v"}])"},
      {Nested(40, "[", "]", "1"), Nested(40, "[", "]", "1")},
      {Nested(40, "{\"a\":[", "]}", "\"x\""), Nested(40, "{\"a\":[", "]}", "\"x\"")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadAndWrite(c.text), c.written) << c.text;
    for (size_t n = 0; n < c.text.size(); ++n) ReadAndWrite(std::string_view(c.text).substr(0, n));
  }

  // Look-ups into containers closed before and after the hand-over.
  TvrxJSON json;
  json.Read(R"({"a":[["1","2"],["3", "4"]],"b":{"c":"5"}})");
  const TvrxJSON* a = json.FindChild("a");
  ASSERT_TRUE(a != nullptr);
  ASSERT_EQ(a->GetCount(), 2);
  std::string_view value;
  ASSERT_TRUE(a->ItemChild(0) && a->ItemChild(0)->ItemText(1, value));
  EXPECT_EQ(value, "2");
  ASSERT_TRUE(a->ItemChild(1) && a->ItemChild(1)->ItemText(1, value));
  EXPECT_EQ(value, "4");
  const TvrxJSON* b = json.FindChild("b");
  ASSERT_TRUE(b != nullptr && b->FindText("c", value));
  EXPECT_EQ(value, "5");
}

// Arrays of strings and numbers are read at once, their entries written where they
// stay; anything else in one (a word, a container, a blank, a fault, the end of the
// text) leaves it to the loop where it stands, open, with what it read so far. Texts
// that leave it at each such point, and every cut of them, read as the member reader
// reads them, also when a document reads them one after the other (the storage of the
// last read reused), and their elements are found through the views.
TEST(JSONRead, ArraysOfScalarsReadAtOnceReadAsTheGeneralLoopReadsThem) {
  std::string many = "[";
  for (int i = 0; i < 40; ++i) many += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  many += "]";
  std::string pairs = "{\"b\":[";
  for (int i = 0; i < 40; ++i) pairs += (i ? ",[\"" : "[\"") + std::to_string(i) + "\",\"0.5\"]";
  pairs += "],\"n\":" + many + "}";
  const std::string texts[] = {
      R"({"a":["1","2"],"b":[-3,4,5.5e1],"c":"x"})",
      R"({"a":["1",true,"2"],"b":[1,null],"c":[1,false]})",
      R"({"a":["1",[2,"3"],4],"b":[1,{"c":2},3],"d":[[1,2],[3]]})",
      R"({"a":["1" ,"2"],"b":[1 ,2],"c":[1,2 ],"d":["1" "2"]})",
      R"({"a":["1","2",],"b":[1,],"c":[1,,2]})",
      R"({"a":[1,2}],"b":2})",
      R"({"a":[1,-],"b":2})",
      R"({"a":[1,2.],"b":2})",
      R"({"a":[1,"2)",
      R"({"a":["x\"y","\\",""],"b":["\u0041"]})",
      R"(["1",2,"3"])",
      R"([[1,2],[3,4]]tail)",
      R"([[1,2],["3",TRUE]])",
      R"([[1,2],[3,x],[4]])",
      R"({"t":[[1,2],[],[3],{"r":[4]}],"u":[[1] ,[2]],"v":[[1],[2,[3]],[4]]})",
      R"({"a":[0123,+1,-0]})",
      many,
      pairs,
  };
  TvrxJSON again;  // reads every text and every cut, one after the other
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 120));
    for (size_t n = 0; n <= text.size(); ++n) {
      const std::string_view cut = std::string_view(text).substr(0, n);
      const std::string written = ReadAndWrite(cut);
      again.Read(cut);
      ASSERT_EQ(again.Text(), written) << "cut at " << n;
    }
  }

  // Elements through the views, in arrays read at once and in one left to the loop.
  TvrxJSON json;
  json.Read(R"({"a":[["1","2"],["3",true,"4"]],"n":[5,-6],"m":[7,"8"] })");
  const TvrxJSON* a = json.FindChild("a");
  ASSERT_TRUE(a != nullptr);
  ASSERT_EQ(a->GetCount(), 2);
  std::string_view value;
  TvrxJSONtype type = vrxJSONUndefined;
  ASSERT_TRUE(a->ItemChild(0) && a->ItemChild(0)->ItemText(1, value));
  EXPECT_EQ(value, "2");
  ASSERT_TRUE(a->ItemChild(1) && a->ItemChild(1)->GetCount() == 3 && a->ItemChild(1)->ItemText(2, value));
  EXPECT_EQ(value, "4");
  const TvrxJSON* n = json.FindChild("n");
  ASSERT_TRUE(n != nullptr && n->GetCount() == 2 && n->ItemText(1, value, &type));
  EXPECT_EQ(value, "-6");
  EXPECT_EQ(type, vrxJSONNumber);
  const TvrxJSON* m = json.FindChild("m");
  ASSERT_TRUE(m != nullptr && m->ItemText(1, value, &type));
  EXPECT_EQ(value, "8");
  EXPECT_EQ(type, vrxJSONString);
  EXPECT_EQ(json.LastRead(), jrWhole);
}

// The compact loop ends a string from the first quotation mark or backslash among the
// sixteen bytes after its opening quotation mark, or the byte after them, when the text
// holds them; otherwise, or after a backslash, it scans. Strings whose escapes, closing
// quotation marks and ends of text fall on each byte around those sixteen (names,
// values, elements of pairs), and every cut of them, read as the member reader reads
// them, with the same LastRead, also one after the other into one document.
TEST(JSONRead, StringEndsAroundTheSixteenBytesLookedAtReadAsTheGeneralLoopReadsThem) {
  const std::string tails[] = {"", R"(\")", R"(\\)", R"(\u0041)", R"(\\\")", R"(x\n)"};
  std::vector<std::string> texts;
  for (size_t length = 10; length <= 20; ++length) {
    for (const std::string& tail : tails) {
      const std::string body = std::string(length, 'a') + tail;
      const std::string front = std::string(length > 14 ? 1 : 14 - length, 'p') + tail;
      texts.push_back("{\"" + body + "\":\"" + body + "\",\"n\":1}");
      texts.push_back("{\"b\":[[\"" + body + "\",\"" + front + "\"],[\"1\",\"" + body + "\"]]}");
      texts.push_back("[\"" + front + "\",\"" + body + "\"]");
      texts.push_back("[[\"" + body + "\"]]");
    }
  }
  for (const std::string& text : texts) ASSERT_EQ(LastReadBothWays(text), jrWhole) << text;
  ExpectEveryCutReadBothWays(texts);
}

// An empty container's entry takes the place its entries would have begun at: a run
// of them must find room on the reader's stack like any other entries.
TEST(JSONRead, RunsOfEmptyContainersKeepEveryEntry) {
  for (const char* empty : {"[]", "{}"}) {
    for (int count : {1, 6, 7, 8, 9, 17, 40}) {
      std::string members, elements;
      for (int i = 0; i < count; ++i) {
        members += (i ? ",\"a" : "\"a") + std::to_string(i) + "\":" + empty;
        elements += (i ? "," : "") + std::string(empty);
      }
      for (const std::string& text : {"{" + members + "}", "[" + elements + "]", "{\"o\":{" + members + "}}",
                                      "[[" + elements + "],{" + members + "}]"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ReadAndWrite(text), text);
      }
    }
  }
}

// A run of backslashes before a quotation mark: an even run ends the string there, an
// odd one escapes it. Every prefix length puts the run across the scanner's 8- and
// 16-byte steps.
TEST(JSONRead, EndsAStringAfterAnEvenRunOfBackslashesOnly) {
  for (size_t prefix = 0; prefix <= 40; ++prefix) {
    for (size_t run = 0; run <= 20; ++run) {
      const std::string content = std::string(prefix, 'x') + std::string(run, '\\');
      const std::string text = R"({"s":")" + content + R"(","t":1})";
      // odd: the escaped quotation mark and the comma join the string, which ends
      // before t; "t" then stands where a name should, and reading stops there
      const std::string expected =
          run % 2 == 0 ? R"({"s":")" + content + R"(","t":1})" : R"({"s":")" + content + R"(","})";
      ASSERT_EQ(ReadAndWrite(text), expected) << "prefix " << prefix << ", run " << run;
    }
  }
}

// Digits are scanned eight at a time: a number of every length across that step ends
// at the first byte that is no digit, whether it is next to "0"-"9" in the code table
// ("/", ":"), has its high bit set, or carries the number on (fraction, exponent).
TEST(JSONRead, EndsANumberAtTheFirstByteThatIsNoDigit) {
  struct End { const char* text; bool partOfNumber; };
  const End ends[] = {{",", false}, {"}", false}, {"/", false}, {":", false}, {" ", false},
                      {"\x80", false}, {"\xff", false}, {".5", true}, {"e7", true}, {"E-2", true}};
  for (size_t length = 1; length <= 20; ++length) {
    std::string digits;
    for (size_t i = 0; i < length; ++i) digits += char('0' + (i * 7 + 3) % 10);
    for (const End& end : ends) {
      const std::string text = R"({"n":)" + digits + end.text + "}";
      ReadAndWrite(text);  // both ways of holding the text agree
      TvrxJSON json;
      json.Read(text);
      std::string_view value;
      ASSERT_TRUE(json.FindText("n", value)) << text;
      EXPECT_EQ(value, end.partOfNumber ? digits + end.text : digits) << text;
    }
  }
}

// The compact loop takes the digits of a number from the sixteen bytes at its start in
// one look when the text holds them, and goes on eight at a time past them. Numbers
// whose first byte that is no digit falls on each byte around those sixteen (and
// thirty-two), as members, elements and elements of pairs, and every cut of them, read
// as the member reader reads them, with the same LastRead.
TEST(JSONRead, NumbersAroundTheSixteenBytesLookedAtReadAsTheGeneralLoopReadsThem) {
  const std::string ends[] = {"", ".25", "e-3", "E+", ".", ":", "/", "x", " "};
  std::vector<std::string> texts;
  for (size_t length : {1, 7, 8, 9, 14, 15, 16, 17, 18, 24, 31, 32, 33}) {
    std::string digits;
    for (size_t i = 0; i < length; ++i) digits += char('0' + (i * 7 + 3) % 10);
    for (const std::string& end : ends) {
      const std::string number = digits + end;
      texts.push_back("{\"n\":-" + number + ",\"m\":[" + number + ",\"1\"],\"o\":[[" + number + "," + digits +
                      "]],\"p\":1}");
      texts.push_back("[" + number + "]");
    }
  }
  ExpectEveryCutReadBothWays(texts);
}

// Long runs of escapes are read in one pass and kept whole, whatever they hold.
TEST(JSONRead, KeepsLongRunsOfEscapesWhole) {
  struct Case { const char* label; std::string_view escape; };
  const Case cases[] = {
      {"line feeds", R"(\n)"}, {"backslashes", R"(\\)"}, {"quotation marks", R"(\")"},
      {"\\u escapes", R"(\u00e9)"}, {"\\u taking a quotation mark and backslashes", R"(\u"\\x)"},
  };
  for (const Case& c : cases) {
    std::string content;
    while (content.size() < (1u << 20)) content += c.escape;
    IvrxJSON json = vrxCreateJSON();
    json->Read(R"({"s":")" + content + R"(","t":1})");
    ASSERT_EQ(json->GetCount(), 2) << c.label;
    EXPECT_TRUE(json->GetNode("s")->GetValue() == Variant(content)) << c.label;
    EXPECT_EQ(json->GetItem(1)->GetName(), "t") << c.label;
  }
}

// An entry records a value's length in 24 bits; a longer value is found again from
// the text. Texts around that size (the longest values a compact read records as
// they are, and the first that no longer fit) read every value whole, as a string
// in an object and as a number in a nested array.
TEST(JSONRead, ValuesAroundTheLengthAnEntryRecordsAreReadWhole) {
  constexpr size_t recorded = (size_t(1) << 24) - 1;
  // The first two sizes of each kind make texts one byte below that length and of
  // that length; the last, a value longer than it.
  for (const size_t size : {recorded - 9, recorded - 8, recorded + 1}) {
    SCOPED_TRACE(size);
    const std::string text = R"({"v":")" + std::string(size, 'x') + R"("})";
    TvrxJSON json;
    json.Read(text);
    std::string_view value;
    ASSERT_TRUE(json.FindText("v", value));
    EXPECT_EQ(value.size(), size);
    EXPECT_TRUE(json.Text() == text);
  }
  for (const size_t size : {recorded - 11, recorded - 10, recorded + 1}) {
    SCOPED_TRACE(size);
    const std::string text = R"({"n":[1,)" + std::string(size, '7') + "]}";
    TvrxJSON json;
    json.Read(text);
    const TvrxJSON* n = json.FindChild("n");
    std::string_view value;
    ASSERT_TRUE(n != nullptr && n->ItemText(1, value));
    EXPECT_EQ(value.size(), size);
    EXPECT_TRUE(json.Text() == text);
  }
}

TEST(JSONWrite, WritesEmptyDocumentsAndEmptyChildren) {
  IvrxJSON json = vrxCreateJSON();
  EXPECT_EQ(json->Text(), "{}");
  json->SetIsArray(true);
  EXPECT_EQ(json->Text(), "[]");
  json->SetIsArray(false);
  json->AddObject("name", "");
  json->AddArray("list", "");
  EXPECT_EQ(json->Text(), R"({"name":{},"list":[]})");
}

TEST(JSONWrite, WritesEveryKindAsElementAndAsMember) {
  IvrxJSON json = vrxCreateJSON();
  json->AddPair("s", "x");
  json->AddPair("i", 7);
  json->AddPair("l", int64_t(1) << 40);
  json->AddPair("d", 1.5);
  json->AddPair("b", true);
  json->AddPair("n");
  json->AddObject("o", R"({"k":1})");
  json->AddArray("a", R"([1,"2"])");
  const std::string members = R"("s":"x","i":7,"l":1099511627776,"d":1.5,"b":true,"n":null,"o":{"k":1},"a":[1,"2"])";
  EXPECT_EQ(json->Text(), "{" + members + "}");
  json->SetIsArray(true);
  EXPECT_EQ(json->Text(), R"(["x",7,1099511627776,1.5,true,null,{"k":1},[1,"2"]])");
}

// Members whose text is empty get no separator, so the output stays valid JSON.
TEST(JSONWrite, SkipsUndefinedAndNullEntriesWithoutStrayCommas) {
  IvrxJSON json = vrxCreateJSON();
  json->AddPair("a", 1);
  json->AddPair("b", 2);
  json->AddPair("c", 3);
  json->SetItem(0, std::make_shared<TvrxObjectJSON>());
  EXPECT_EQ(json->Text(), R"({"b":2,"c":3})");
  json->SetItem(2, std::make_shared<TvrxObjectJSON>());
  EXPECT_EQ(json->Text(), R"({"b":2})");
  json->SetItem(1, nullptr);
  EXPECT_EQ(json->Text(), "{}");
  EXPECT_FALSE(json->GetNode("b"));
}

TEST(JSONAdd, ReplacesTheValueOfAMemberWithTheSameName) {
  IvrxJSON json = vrxCreateJSON();
  json->AddPair("a", 1);
  json->AddPair("a", 2);
  EXPECT_EQ(json->Text(), R"({"a":2})");
  // The kind stays: a Number member written with a text value.
  json->AddPair("a", "x");
  EXPECT_EQ(json->Text(), R"({"a":x})");
  EXPECT_EQ(json->GetNode("a")->GetJSONType(), vrxJSONNumber);

  json->AddPair("b", true);
  json->AddPair("b", false);
  EXPECT_EQ(json->Text(), R"({"a":x,"b":false})");
  EXPECT_EQ(json->GetCount(), 2);

  // An existing Object member keeps writing its child; the text only lands in Value.
  json->AddObject("o", R"({"k":1})");
  json->AddObject("o", R"({"k":2})");
  EXPECT_EQ(json->GetNode("o")->GetJSONObject()->Text(), R"({"k":1})");
}

TEST(JSONAdd, WritesTextThatBeginsAsJSONUnquoted) {
  struct Case { const char* value; const char* written; };
  const Case cases[] = {
      {R"({"k":1})", R"({"o":{"k":1}})"},
      {"[1,2]", R"({"o":[1,2]})"},
      {R"("already quoted")", R"({"o":"already quoted"})"},
      {"", R"({"o":""})"},
      {"x{", R"({"o":"x{"})"},
  };
  for (const Case& c : cases) {
    IvrxJSON json = vrxCreateJSON();
    IvrxObjectJSON node = json->AddPair("o", c.value);
    EXPECT_EQ(node->GetJSONType(), vrxJSONString);
    EXPECT_EQ(json->Text(), c.written) << c.value;
  }
  IvrxJSON json = vrxCreateJSON();
  json->AddObject("o", R"({"k":1})");
  json->AddArray("l", "[1,2]");
  EXPECT_EQ(json->Text(), R"({"o":{"k":1},"l":[1,2]})");
  EXPECT_EQ(json->GetNode("o")->GetJSONType(), vrxJSONObject);
  EXPECT_EQ(json->GetNode("l")->GetJSONType(), vrxJSONList);
}

TEST(JSONAdd, AcceptsTextPointersAndOtherIntegerTypesWithoutTurningThemIntoBooleans) {
  IvrxJSON json = vrxCreateJSON();
  const char* text = "v";
  std::string owned = "w";
  json->AddPair("p", text);
  json->AddPair("s", owned);
  json->AddPair("z", size_t(5));
  json->AddPair("u", 4000000000u);
  EXPECT_EQ(json->Text(), R"({"p":"v","s":"w","z":5,"u":4000000000})");
  EXPECT_EQ(json->GetNode("p")->GetJSONType(), vrxJSONString);
}

TEST(JSONAdd, WritesDoublesInGeneralFormatWithADecimalPoint) {
  struct Case { double value; const char* written; };
  const Case cases[] = {
      {1.5, "1.5"}, {-0.25, "-0.25"}, {100.0, "100"}, {1e-6, "1E-6"}, {1.5e20, "1.5E20"},
  };
  for (const Case& c : cases) {
    IvrxJSON json = vrxCreateJSON();
    json->AddPair("d", c.value);
    EXPECT_EQ(json->Text(), std::string(R"({"d":)") + c.written + "}") << c.value;
  }
  // A number text from a locale with a decimal comma is written with a point.
  IvrxJSON json = vrxCreateJSON();
  json->AddPair("d", 0)->SetValue(Variant("2,5"));
  EXPECT_EQ(json->Text(), R"({"d":2.5})");
}

TEST(JSONAdd, WritesANumberFromItsDecimalTextWithEveryDigit) {
  IvrxJSON json = vrxCreateJSON();
  json->AddNumber("margin", "12345678.12345678");
  json->AddNumber("price", "-0.000000010");
  json->AddNumber("e", "1E-3");
  EXPECT_EQ(json->Text(), R"({"margin":12345678.12345678,"price":-0.000000010,"e":1E-3})");
  EXPECT_EQ(json->GetNode("margin")->GetJSONType(), vrxJSONNumber);
  // Only a JSON number goes in: the text is written as it stands.
  for (const char* bad : {"", "-", "01", "1.", ".5", "+1", "1e", "0x10", "1,5", "NaN", "1}", "1,\"x\":2", " 1"}) {
    EXPECT_THROW(json->AddNumber("bad", bad), EConvertError) << bad;
    EXPECT_EQ(json->GetNode("bad"), nullptr) << bad;
  }
}

TEST(JSONAdd, EscapesNewNamesAndStringsWhenAsked) {
  struct Case { const char* text; const char* escaped; };
  const Case cases[] = {
      {"b/\xC3\xA9", R"(b\/\u00E9)"},
      {"q\"b\\", R"(q\"b\\)"},
      {"\b\t\n\f\r", R"(\b\t\n\f\r)"},
      {"\x7F~ ", "\x7F~ "},
      {"\xE2\x82\xAC", R"(\u20AC)"},
      {"\xF0\x9F\x98\x80", R"(\uD83D\uDE00)"},
      {"\xFF\xC3", R"(\u00FF\u00C3)"},             // bytes that are not UTF-8
      {"\xE2\x82" "A", R"(\u00E2\u0082A)"},        // cut sequence
      {"\xC0\xAF", R"(\u00C0\u00AF)"},             // overlong form
  };
  for (const Case& c : cases) {
    IvrxJSON json = vrxCreateJSON();
    json->EscapeStrings = true;
    IvrxObjectJSON node = json->AddPair(c.text, c.text);
    EXPECT_EQ(node->GetName(), c.escaped) << c.text;
    EXPECT_EQ(node->GetValue(), Variant(c.escaped)) << c.text;
  }
  IvrxJSON json = vrxCreateJSON();
  json->EscapeStrings = true;
  // Control characters without a short form, NUL included.
  json->AddPair("c", std::string_view("\x00\x01\x0B\x1F", 4));
  EXPECT_EQ(json->Text(), R"({"c":"\u0000\u0001\u000B\u001F"})");
  json->AddPair("t", "b/\xC3\xA9");
  EXPECT_EQ(json->GetNode("t")->GetValue(), Variant(R"(b\/\u00E9)"));
  // A new text for an existing member is escaped as well; a quotation mark would
  // otherwise end the string early.
  json->AddPair("t", "x\"}, \"evil\": \"1");
  EXPECT_EQ(json->GetNode("t")->GetValue(), Variant(R"(x\"}, \"evil\": \"1)"));
  json->AddPair("t", "b/\xC3\xA9");
  // The stored name is the escaped one, so the same name is not found again.
  json->AddPair("n/", 1);
  json->AddPair("n/", 2);
  EXPECT_EQ(json->Text(), R"({"c":"\u0000\u0001\u000B\u001F","t":"b\/\u00E9","n\/":1,"n\/":2})");
}

TEST(JSONNodes, FindsTheFirstMemberByExactName) {
  IvrxJSON json = vrxCreateJSON();
  json->Read(R"({"a":1,"A":2,"a":3})");
  EXPECT_EQ(json->GetNode("a")->GetValue(), Variant("1"));
  EXPECT_EQ(json->GetNode("A")->GetValue(), Variant("2"));
  EXPECT_FALSE(json->GetNode("b"));
  EXPECT_FALSE(json->GetNode(""));
}

TEST(JSONNodes, ReplacesEntriesButNeverAddsOne) {
  IvrxJSON json = vrxCreateJSON();
  json->Read(R"({"a":1,"b":2})");
  IvrxObjectJSON oldA = json->GetNode("a");
  auto other = std::make_shared<TvrxObjectJSON>();
  other->SetName("c");
  other->SetJSONType(vrxJSONString);
  other->SetValue(Variant("z"));
  json->SetNode("a", other);
  json->SetNode("missing", other);
  EXPECT_EQ(json->Text(), R"({"c":"z","b":2})");
  // The replaced member lives on while it is held.
  EXPECT_EQ(oldA->GetValue(), Variant("1"));

  json->SetItem(1, oldA);
  json->SetItem(5, other);
  EXPECT_EQ(json->Text(), R"({"c":"z","a":1})");
  EXPECT_EQ(json->GetItem(2), nullptr);
  EXPECT_THROW(json->GetItem(-1), EListError);
  EXPECT_THROW(json->SetItem(-1, other), EListError);
}

TEST(JSONNodes, ReadingTheChildOfAScalarMemberMakesItAnObject) {
  IvrxJSON json = vrxCreateJSON();
  json->Read(R"({"x":"s","l":[1]})");
  IvrxObjectJSON x = json->GetNode("x");
  EXPECT_EQ(x->GetCount(), 0);
  EXPECT_EQ(x->GetJSONType(), vrxJSONString);  // Count does not create the child
  EXPECT_FALSE(x->GetNode("any"));
  EXPECT_EQ(x->GetJSONType(), vrxJSONObject);
  EXPECT_EQ(json->Text(), R"({"x":{},"l":[1]})");
  json->GetNode("l")->GetItem(0);
  EXPECT_EQ(json->GetNode("l")->GetJSONType(), vrxJSONList);
}

TEST(JSONNodes, GivesObjectsAndListsTheirTextAsValue) {
  IvrxJSON json = vrxCreateJSON();
  json->Read(R"({"o":{"k":[1,{"m":null}]},"l":[{"a":1},"x"]})");
  EXPECT_EQ(json->GetNode("o")->GetValue(), Variant(R"({"k":[1,{"m":null}]})"));
  EXPECT_EQ(json->GetNode("l")->GetValue(), Variant(R"([{"a":1},"x"])"));
  EXPECT_TRUE(json->GetNode("l")->GetJSONObject()->GetIsArray());
}

TEST(JSONNodes, MemberClearDropsTheChild) {
  IvrxJSON json = vrxCreateJSON();
  json->Read(R"({"o":{"k":1}})");
  IvrxObjectJSON o = json->GetNode("o");
  IvrxJSON child = o->GetJSONObject();
  o->Clear();
  EXPECT_EQ(o->GetCount(), 0);
  EXPECT_EQ(json->Text(), R"({"o":{}})");
  EXPECT_EQ(child->Text(), R"({"k":1})");
}

// Documents past a few members find names through an index; these tests use enough
// members for it and check what it must keep: the first member of a name wins, through
// replacements, removals (empty entries) and renames, and the order never changes.

IvrxObjectJSON NewMember(std::string aName, const char* aValue) {
  auto member = std::make_shared<TvrxObjectJSON>();
  member->SetName(std::move(aName));
  member->SetJSONType(vrxJSONString);
  member->SetValue(Variant(aValue));
  return member;
}

TEST(JSONIndex, FindsTheFirstOfDuplicateNamesThroughReplacementsAndRemovals) {
  // 40 members; "d" stands at 5, 20 and 35.
  std::string text = "{";
  for (int i = 0; i < 40; ++i) {
    const std::string name = i % 15 == 5 ? "d" : "m" + std::to_string(i);
    text += (i ? "," : "") + ("\"" + name + "\":" + std::to_string(i));
  }
  IvrxJSON json = vrxCreateJSON();
  json->Read(text + "}");
  auto valueOf = [&](const char* aName) {
    IvrxObjectJSON node = json->GetNode(aName);
    return node ? node->GetValue().AsString() : "(none)";
  };
  IvrxObjectJSON first = json->GetNode("d");
  EXPECT_EQ(first, json->GetItem(5));  // the same member, not a copy
  EXPECT_EQ(first->GetValue(), Variant("5"));

  json->SetItem(5, nullptr);  // removed: the next "d" comes first
  EXPECT_EQ(valueOf("d"), "20");
  json->SetNode("d", NewMember("e", "x"));  // replaced by another name
  EXPECT_EQ(valueOf("d"), "35");
  EXPECT_EQ(json->GetNode("e"), json->GetItem(20));
  json->SetItem(3, NewMember("d", "y"));  // a "d" before the others
  EXPECT_EQ(valueOf("d"), "y");
  json->AddPair("d", "z");  // updates that first "d", adds nothing
  EXPECT_EQ(json->GetItem(3)->GetValue(), Variant("z"));
  EXPECT_EQ(json->GetCount(), 40);
  json->GetItem(3)->SetName("f");  // renamed: "d" is the one at 35 again
  EXPECT_EQ(valueOf("d"), "35");
  EXPECT_EQ(json->GetNode("f"), json->GetItem(3));
  json->SetNode("m1", nullptr);
  EXPECT_FALSE(json->GetNode("m1"));
  EXPECT_EQ(valueOf("m2"), "2");
  EXPECT_EQ(first->GetValue(), Variant("5"));  // the removed member lives on while held

  // Order after the removals: empty entries write nothing, the rest keep their places.
  std::string expected = "{";
  for (int i = 0; i < 40; ++i) {
    if (i == 1 || i == 5) continue;
    const std::string name = i % 15 == 5 ? "d" : "m" + std::to_string(i);
    std::string member = "\"" + name + "\":" + std::to_string(i);
    if (i == 3) member = R"("f":"z")";
    if (i == 20) member = R"("e":"x")";
    expected += (expected.size() > 1 ? "," : "") + member;
  }
  EXPECT_EQ(json->Text(), expected + "}");
}

// Random adds, replacements, removals and renames on documents below and above the
// index threshold, checked after every step against a plain list of the members.
TEST(JSONIndex, AgreesWithAPlainListThroughRandomChanges) {
  const std::string names[] = {"", "a", "b", "c", "d", "e"};
  for (int size : {4, 40, 400}) {
    std::mt19937 random{uint32_t(size)};
    auto pick = [&](size_t aCount) { return size_t(random() % aCount); };
    std::string text = "{";
    for (int i = 0; i < size; ++i) text += (i ? "," : "") + ("\"" + names[pick(6)] + "\":" + std::to_string(i));
    IvrxJSON json = vrxCreateJSON();
    json->Read(text + "}");
    // The index is built while the entries are still text; they become members after.
    for (const std::string& name : names) json->GetNode(name);
    std::vector<IvrxObjectJSON> model;
    for (int i = 0; i < size; ++i) model.push_back(json->GetItem(i));

    for (int step = 0; step < 300; ++step) {
      const std::string& name = names[pick(6)];
      const size_t at = pick(model.size());
      switch (pick(5)) {
        case 0:
          json->SetItem(int(at), nullptr);
          model[at] = nullptr;
          break;
        case 1:
          model[at] = NewMember(names[pick(6)], "set");
          json->SetItem(int(at), model[at]);
          break;
        case 2: {
          auto replacement = pick(2) ? NewMember(names[pick(6)], "node") : nullptr;
          for (IvrxObjectJSON& member : model) {
            if (member && member->GetName() == name) {
              member = replacement;
              break;
            }
          }
          json->SetNode(name, replacement);
          break;
        }
        case 3: {
          IvrxObjectJSON added = json->AddPair(name, "added");
          if (std::find(model.begin(), model.end(), added) == model.end()) model.push_back(added);
          break;
        }
        default:
          if (model[at]) model[at]->SetName(names[pick(6)]);
          break;
      }
      ASSERT_EQ(json->GetCount(), int(model.size()));
      for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(json->GetItem(int(i)), model[i]) << size << "/" << step;
      for (const std::string& wanted : names) {
        IvrxObjectJSON first;
        for (const IvrxObjectJSON& member : model) {
          if (member && member->GetName() == wanted) {
            first = member;
            break;
          }
        }
        ASSERT_EQ(json->GetNode(wanted), first) << size << "/" << step << " name " << wanted;
      }
    }
  }
}

TEST(JSONLifetime, FreeEmptiesTheDocumentWhileItsHolderKeepsAValidObject) {
  IvrxJSON json = vrxCreateJSON();
  json->Read(R"({"a":{"b":1}})");
  IvrxObjectJSON a = json->GetNode("a");
  std::weak_ptr<TvrxJSON> watch = json;
  vrxFreeJSON(json);
  EXPECT_EQ(json->GetCount(), 0);
  EXPECT_EQ(json->Text(), "{}");
  EXPECT_EQ(a->GetValue(), Variant(R"({"b":1})"));  // a member still held stays whole
  json.reset();
  EXPECT_TRUE(watch.expired());
  vrxFreeJSON(nullptr);
}

// Reading reuses the document's storage; what was handed out keeps the text it was
// read from, whether it was reached as a view first or not, and the document's own
// text may be read again from a view into it.
TEST(JSONLifetime, MembersHandedOutKeepTheirValuesThroughLaterReads) {
  TvrxJSON doc;
  doc.Read(R"({"b":[["0.1","2"],["0.2","3"]],"o":{"x":{"y":"z"}},"raw":"[7,{\"k\":8}]","j":"[5,6]"})");
  const TvrxJSON* bidsView = doc.FindChild("b");
  ASSERT_NE(bidsView, nullptr);
  const TvrxJSON* pairView = bidsView->ItemChild(1);
  IvrxObjectJSON bids = doc.GetNode("b");
  ASSERT_NE(bids, nullptr);
  EXPECT_EQ(bids->GetJSONObject().get(), bidsView);  // the view becomes the member's child
  IvrxObjectJSON pair = bids->GetItem(1);
  EXPECT_EQ(pair->GetJSONObject().get(), pairView);
  IvrxObjectJSON inner = doc.GetNode("o")->GetNode("x");  // never seen as a view
  // A change through a view is part of the document's text.
  doc.FindChild("o")->GetNode("x")->GetNode("y")->SetValue(Variant(std::string("w")));
  EXPECT_EQ(doc.Text(), R"({"b":[["0.1","2"],["0.2","3"]],"o":{"x":{"y":"w"}},"raw":"[7,{\"k\":8}]","j":"[5,6]"})");

  std::string_view j;
  ASSERT_TRUE(doc.FindText("j", j));
  doc.Read(j);  // a view into the document's own copy
  EXPECT_EQ(doc.Text(), "[5,6]");
  for (const char* text : {R"({"b":[["9.9","9"]],"o":{"x":{"y":"q"}}})", R"([[[1]],{"a":[2]}])", "{}"}) {
    doc.Read(std::string(text));
    EXPECT_EQ(doc.Text(), text);
    EXPECT_EQ(bids->GetValue(), Variant(R"([["0.1","2"],["0.2","3"]])"));
    EXPECT_EQ(pair->GetValue(), Variant(R"(["0.2","3"])"));
    EXPECT_EQ(inner->GetValue(), Variant(R"({"y":"w"})"));
    std::string_view quantity;
    ASSERT_NE(bids->GetJSONObject()->ItemChild(0), nullptr);
    EXPECT_TRUE(bids->GetJSONObject()->ItemChild(0)->ItemText(1, quantity));
    EXPECT_EQ(quantity, "2");
  }
  // Once nothing holds the old storage, reads use it again and still read right.
  bids.reset();
  pair.reset();
  inner.reset();
  for (const char* text : {R"({"n":[{"m":[1,2]},[3]]})", R"({"n":[[4]]})"}) {
    doc.Read(std::string(text));
    EXPECT_EQ(doc.Text(), text);
    ASSERT_NE(doc.FindChild("n"), nullptr);
    EXPECT_NE(doc.FindChild("n")->ItemChild(0), nullptr);
  }
}

// A member asked for through a view (a dispatcher reading one field of a nested answer
// as text) must let the document and everything read with it go with their last
// holder, whichever way the view was reached and whether or not the document is read
// again first.
TEST(JSONLifetime, MembersAskedForThroughViewsLetTheDocumentGo) {
  const std::string answer =
      R"({"type":"subscriptions","channels":[{"name":"level2","product_ids":["BTC-USD"],)"
      R"("more":{"ids":[["ETH-USD"]]}}]})";
  struct Case {
    const char* Name;
    IvrxObjectJSON (*Ask)(const TvrxJSON& aDoc);
    const char* Value;
  };
  const Case cases[] = {
      {"item of an array, then a member by name",
       [](const TvrxJSON& d) { return d.FindChild("channels")->ItemChild(0)->GetNode("product_ids"); },
       R"(["BTC-USD"])"},
      {"item of an array, then a member by index",
       [](const TvrxJSON& d) { return d.FindChild("channels")->ItemChild(0)->GetItem(1); }, R"(["BTC-USD"])"},
      {"three views deep",
       [](const TvrxJSON& d) { return d.FindChild("channels")->ItemChild(0)->FindChild("more")->GetNode("ids"); },
       R"([["ETH-USD"]])"},
      {"a view of a member's child",
       [](const TvrxJSON& d) { return d.GetNode("channels")->GetJSONObject()->ItemChild(0)->GetNode("more"); },
       R"({"ids":[["ETH-USD"]]})"},
  };
  for (const Case& c : cases) {
    for (bool readAgain : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (readAgain ? ", document read again" : ""));
      std::weak_ptr<TvrxJSON> child;
      {
        TvrxJSON doc;
        doc.Read(answer);
        IvrxObjectJSON member = c.Ask(doc);
        ASSERT_NE(member, nullptr);
        EXPECT_EQ(member->GetValue(), Variant(c.Value));
        child = member->GetJSONObject();
        if (readAgain) doc.Read(R"({"type":"heartbeat"})");
      }
      EXPECT_TRUE(child.expired());
    }
  }
}

// What a view's member holds is still the document's: changes made through it, or
// through views of it made before, are part of the document's text, and it keeps its
// values through later reads.
TEST(JSONLifetime, ContainersHandedOutThroughViewsStayPartOfTheText) {
  TvrxJSON doc;
  doc.Read(R"({"c":[{"n":"a","p":["x",{"q":[1,2]},[3]],"t":true}]})");
  const TvrxJSON* channel = doc.FindChild("c")->ItemChild(0);
  const TvrxJSON* products = channel->FindChild("p");
  const TvrxJSON* deep = products->ItemChild(1);
  IvrxObjectJSON p = channel->GetNode("p");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->GetJSONObject().get(), products);  // the view becomes the member's child
  EXPECT_EQ(channel->FindChild("p"), products);
  EXPECT_EQ(products->ItemChild(1), deep);
  deep->GetNode("q")->GetItem(0)->SetValue(Variant(std::string("9")));
  p->GetItem(0)->SetValue(Variant(std::string("y")));
  IvrxObjectJSON last = products->GetItem(2);  // the member's child hands out in turn
  EXPECT_EQ(doc.Text(), R"({"c":[{"n":"a","p":["y",{"q":[9,2]},[3]],"t":true}]})");
  std::string_view text;
  EXPECT_TRUE(channel->FindText("n", text));
  EXPECT_EQ(text, "a");
  for (const char* next : {R"({"c":[{"p":["z"]}]})", "{}"}) {
    doc.Read(std::string(next));
    EXPECT_EQ(doc.Text(), next);
    EXPECT_EQ(p->GetValue(), Variant(R"(["y",{"q":[9,2]},[3]])"));
    EXPECT_EQ(last->GetValue(), Variant("[3]"));
  }
}

// A stream handler that keeps a field of a message and moves another container of the
// same message below it: the views of the read hold what is asked of them, so a
// container taken from the read that still held the read would hold itself, and the
// message would stay in memory for ever (LeakSanitizer reports it as well).
TEST(JSONLifetime, AContainerMovedBelowAMemberOfAViewLetsTheReadGo) {
  struct Case {
    const char* Name;
    IvrxObjectJSON (*Take)(TvrxJSON& aDoc);  // the container moved
    void (*Move)(TvrxJSON& aDoc, IvrxObjectJSON aTaken);
    const char* After;  // "msg" after the move
  };
  const std::string data = R"({"big":[1,2,3],"s":"t"})";
  const Case cases[] = {
      {"set as an item of a view's member's child", [](TvrxJSON& d) { return d.GetNode("data"); },
       [](TvrxJSON& d, IvrxObjectJSON t) { d.FindChild("msg")->GetItem(0)->GetJSONObject()->SetItem(0, t); },
       R"([{"data":{"big":[1,2,3],"s":"t"},"y":"z"}])"},
      {"taken by index, set by name", [](TvrxJSON& d) { return d.GetItem(1); },
       [](TvrxJSON& d, IvrxObjectJSON t) { d.FindChild("msg")->GetItem(0)->SetNode("x", t); },
       R"([{"data":{"big":[1,2,3],"s":"t"},"y":"z"}])"},
      {"set as the child of a view's member's member", [](TvrxJSON& d) { return d.GetNode("data"); },
       [](TvrxJSON& d, IvrxObjectJSON t) {
         d.FindChild("msg")->ItemChild(0)->GetItem(0)->SetJSONObject(t->GetJSONObject());
       },
       R"([{"x":[[1,2,3],"t"],"y":"z"}])"},
      {"a container of a container of the read", [](TvrxJSON& d) { return d.GetNode("data")->GetNode("big"); },
       [](TvrxJSON& d, IvrxObjectJSON t) { d.FindChild("msg")->GetItem(0)->SetItem(0, t); },
       R"([{"big":[1,2,3],"y":"z"}])"},
  };
  for (const Case& c : cases) {
    for (bool readAgain : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (readAgain ? ", document read again" : ""));
      std::weak_ptr<TvrxObjectJSON> member;
      std::weak_ptr<TvrxJSON> container;
      {
        TvrxJSON doc;
        doc.Read(R"({"msg":[{"x":[1,2],"y":"z"}],"data":{"big":[1,2,3],"s":"t"}})");
        IvrxObjectJSON taken = c.Take(doc);
        ASSERT_NE(taken, nullptr);
        member = taken;
        container = taken->GetJSONObject();
        c.Move(doc, taken);
        // (The text, not the "msg" member: a member of the document would take its
        // view out of the read.)
        EXPECT_EQ(doc.Text(), R"({"msg":)" + std::string(c.After) + R"(,"data":)" + data + "}");
        if (readAgain) doc.Read(R"({"msg":[]})");
      }
      EXPECT_TRUE(member.expired());
      EXPECT_TRUE(container.expired());
    }
  }
}

TEST(JSONLifetime, AnOwnerKeepsItsDocumentUntilItGoesOrTheDocumentIsFreed) {
  TComponentPtr<TComponent> owner = TComponent::Create<TComponent>();
  std::weak_ptr<TvrxJSON> kept;
  {
    IvrxJSON json = vrxCreateJSON(owner.get());
    json->AddPair("a", 1);
    kept = json;
  }
  ASSERT_FALSE(kept.expired());
  EXPECT_EQ(kept.lock()->Text(), R"({"a":1})");

  IvrxJSON held = vrxCreateJSON(owner.get());
  held->AddPair("b", 2);
  EXPECT_EQ(owner->ComponentCount(), 2);
  owner.reset();
  EXPECT_TRUE(kept.expired());
  EXPECT_EQ(held->Text(), "{}");  // emptied with its owner, still a valid object

  TComponentPtr<TComponent> second = TComponent::Create<TComponent>();
  IvrxJSON freed = vrxCreateJSON(second.get());
  std::weak_ptr<TvrxJSON> watch = freed;
  vrxFreeJSON(freed);
  EXPECT_EQ(second->ComponentCount(), 0);
  freed.reset();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace vrx_json_test
}  // namespace vrx

namespace vrx {
namespace vrx_json_test {
namespace {

// The allocation-free read path gives what GetNode and GetItem give, whether the
// member is still an entry of the text or has become a member object.
TEST(JSONViews, FieldsAreReadAsTheyStandWithoutMakingMembers) {
  TvrxJSON doc;
  doc.Read(R"({"e":"depthUpdate","E":1700000000123,"s":"BTC\"USDT","ok":TRUE,"none":null,)"
           R"("d":-0.5e-3,"p":+2,"empty":"",)"
           R"("b":[["0.1","2"],["0.2","3"]],"o":{"x":1},"e":"second"})");
  struct Case {
    const char* Name;
    bool Found;
    const char* Value;
    TvrxJSONtype Type;
  };
  const Case cases[] = {
      {"e", true, "depthUpdate", vrxJSONString},  // the first of two members named "e"
      {"E", true, "1700000000123", vrxJSONNumber},
      {"s", true, R"(BTC\"USDT)", vrxJSONString},  // escapes kept, as GetNode keeps them
      {"ok", true, "true", vrxJSONBoolean},
      {"none", true, "null", vrxJSONNull},
      {"d", true, "-0.5e-3", vrxJSONNumber},
      {"p", true, "+2", vrxJSONNumber},
      {"empty", true, "", vrxJSONString},
      {"b", false, "", vrxJSONUndefined},  // an array
      {"o", false, "", vrxJSONUndefined},  // an object
      {"missing", false, "", vrxJSONUndefined},
  };
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "entries of the text" : "after GetNode made member objects");
    for (const Case& c : cases) {
      std::string_view value;
      TvrxJSONtype type = vrxJSONUndefined;
      EXPECT_EQ(doc.FindText(c.Name, value, &type), c.Found) << c.Name;
      if (!c.Found) continue;
      EXPECT_EQ(value, c.Value) << c.Name;
      EXPECT_EQ(type, c.Type) << c.Name;
    }
    const TvrxJSON* bids = doc.FindChild("b");
    ASSERT_NE(bids, nullptr);
    ASSERT_NE(bids->ItemChild(1), nullptr);
    std::string_view price, quantity;
    EXPECT_TRUE(bids->ItemChild(1)->ItemText(0, price));
    EXPECT_TRUE(bids->ItemChild(1)->ItemText(1, quantity));
    EXPECT_EQ(price, "0.2");
    EXPECT_EQ(quantity, "3");
    EXPECT_EQ(bids->ItemChild(2), nullptr);
    EXPECT_EQ(bids->ItemChild(-1), nullptr);
    EXPECT_FALSE(bids->ItemText(0, price));  // an array, not a scalar
    EXPECT_FALSE(bids->ItemText(-1, price));
    ASSERT_NE(doc.FindChild("o"), nullptr);
    EXPECT_TRUE(doc.FindChild("o")->FindText("x", price));
    EXPECT_EQ(doc.FindChild("e"), nullptr);
    for (const Case& c : cases)
      if (c.Found) doc.GetNode(c.Name);
    doc.GetNode("b")->GetItem(1);
    doc.GetNode("o");
  }
  EXPECT_EQ(doc.Text(), R"({"e":"depthUpdate","E":1700000000123,"s":"BTC\"USDT","ok":true,"none":null,)"
                        R"("d":-0.5e-3,"p":+2,"empty":"",)"
                        R"("b":[["0.1","2"],["0.2","3"]],"o":{"x":1},"e":"second"})");
}

// Look-ups by name go on from where the last ones ended when no name passed before can
// be the one asked for. Whatever the order of the names in the text and of the
// look-ups, across reads into one document and views made again, each finds the first
// member of its name, as a document of member objects does.
TEST(JSONViews, LookUpsInAnyOrderFindTheFirstMemberOfTheName) {
  const char* texts[] = {
      R"({"e":"a","E":1,"s":"x","U":2,"u":3,"b":[["1","2"]],"a":[],"o":{"k":1}})",
      R"({"u":9,"e":"b","u":8,"E":7,"e":"c","o":{"k":1,"j":2,"k":3},"b":{}})",
      // names of 4, 5, 8 and 9 characters sharing their beginnings; "a" and "!" share a
      // bit of the names seen
      R"({"abcde":1,"abcdf":2,"abcd":3,"abcdefghi":4,"abcdefgh":5,"":6,"!":7,"a":8,"abcde":9})",
      R"({"aa":1,"ab":2,"a":3,"!":4,"i":5,"a":6,"o":{"k":[1],"j":2,"k":3,"":4}})",
      R"([["p"],"q",{"e":1}])",
  };
  const std::vector<std::string> names = {"e", "E", "s", "U", "u", "b", "a", "o", "abcde", "abcdf", "abcd",
                                          "abcdefghi", "abcdefgh", "", "!", "aa", "ab", "i", "x", "k", "j"};
  // The same names forwards, backwards and shuffled, each order twice.
  std::vector<std::vector<std::string>> orders = {names, {names.rbegin(), names.rend()}, names};
  std::shuffle(orders[2].begin(), orders[2].end(), std::mt19937(7));
  const auto compare = [](const TvrxJSON& aDoc, const TvrxJSON& aMembers, const std::string& aName) {
    std::string_view value, expected;
    TvrxJSONtype type = vrxJSONUndefined, expectedType = vrxJSONUndefined;
    EXPECT_EQ(aDoc.FindText(aName, value, &type), aMembers.FindText(aName, expected, &expectedType)) << aName;
    EXPECT_EQ(value, expected) << aName;
    EXPECT_EQ(type, expectedType) << aName;
    const TvrxJSON* child = aDoc.FindChild(aName);
    const TvrxJSON* expectedChild = aMembers.FindChild(aName);
    ASSERT_EQ(child != nullptr, expectedChild != nullptr) << aName;
    if (child) {
      EXPECT_EQ(child->GetCount(), expectedChild->GetCount()) << aName;
    }
  };
  TvrxJSON doc;
  for (int round = 0; round < 2; ++round) {
    for (const char* text : texts) {
      doc.Read(text);
      TvrxJSON members;
      detail::ReadAsMembers(members, text);
      for (const auto& order : orders) {
        SCOPED_TRACE(std::string(text) + ", looked up from " + order.front());
        for (int pass = 0; pass < 2; ++pass) {
          for (const std::string& name : order) {
            compare(doc, members, name);
            const TvrxJSON* view = doc.FindChild("o");
            if (view && members.FindChild("o")) compare(*view, *members.FindChild("o"), name);
          }
        }
      }
    }
  }
  // Members added at the end are found after those the look-ups passed.
  doc.Read(R"({"p":1,"q":2})");
  std::string_view value;
  ASSERT_TRUE(doc.FindText("q", value));
  doc.AddPair("p", "replaced");
  doc.AddPair("r", "3");
  EXPECT_TRUE(doc.FindText("r", value));
  EXPECT_EQ(value, "3");
  EXPECT_TRUE(doc.FindText("p", value));
  EXPECT_EQ(value, "replaced");
}

// A view reads the entries of the read where the document keeps them. What changes
// them through the view (its member objects, a container it hands out) leaves the
// document's other views and its text as they should be, and the next read of the
// document reads afresh.
TEST(JSONViews, ChangesThroughAViewKeepTheOtherViewsAndTheNextRead) {
  const std::string first = R"({"b":[["1","2"],["3","4"]],"o":{"x":"y","z":[5,6]}})";
  struct Case {
    const char* Name;
    // Changes the document through its views; returns a member it keeps.
    IvrxObjectJSON (*Change)(const TvrxJSON& aDoc);
    const char* Text;  // the document's text after the change
    const char* Kept;  // the kept member's value, through later reads too
  };
  const Case cases[] = {
      {"an element of a view's view set",
       [](const TvrxJSON& d) {
         IvrxObjectJSON m = d.FindChild("b")->ItemChild(0)->GetItem(1);
         m->SetValue(Variant(std::string("9")));
         return m;
       },
       R"({"b":[["1","9"],["3","4"]],"o":{"x":"y","z":[5,6]}})", "9"},
      {"an array handed out by a view",
       [](const TvrxJSON& d) { return d.FindChild("o")->GetNode("z"); },
       R"({"b":[["1","2"],["3","4"]],"o":{"x":"y","z":[5,6]}})", "[5,6]"},
      {"an array read as a view, then handed out by a view and set",
       [](const TvrxJSON& d) {
         d.FindChild("b")->ItemChild(1)->ItemChild(0);
         IvrxObjectJSON pair = d.FindChild("b")->GetItem(1);
         pair->GetItem(0)->SetValue(Variant(std::string("7")));
         return pair;
       },
       R"({"b":[["1","2"],["7","4"]],"o":{"x":"y","z":[5,6]}})", R"(["7","4"])"},
      {"an array handed out by the document, read through its views before",
       [](const TvrxJSON& d) {
         d.FindChild("b")->ItemChild(1);
         return d.GetNode("b");
       },
       R"({"b":[["1","2"],["3","4"]],"o":{"x":"y","z":[5,6]}})", R"([["1","2"],["3","4"]])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TvrxJSON doc;
    doc.Read(first);
    IvrxObjectJSON kept = c.Change(doc);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(doc.Text(), c.Text);
    std::string_view value;
    const TvrxJSON* bids = doc.FindChild("b");
    ASSERT_NE(bids, nullptr);
    ASSERT_EQ(bids->GetCount(), 2);
    EXPECT_TRUE(bids->ItemChild(0)->ItemText(0, value));
    EXPECT_EQ(value, "1");
    EXPECT_TRUE(bids->ItemChild(1)->ItemText(1, value));
    EXPECT_EQ(value, "4");
    EXPECT_TRUE(doc.FindChild("o")->FindText("x", value));
    EXPECT_EQ(value, "y");
    ASSERT_NE(doc.FindChild("o")->FindChild("z"), nullptr);
    EXPECT_TRUE(doc.FindChild("o")->FindChild("z")->ItemText(1, value));
    EXPECT_EQ(value, "6");
    for (const char* next : {R"({"b":[["8","0.5"]],"o":{"z":[1],"x":"w"}})", R"({"b":[],"o":{}})"}) {
      doc.Read(std::string(next));
      EXPECT_EQ(doc.Text(), next);
      EXPECT_EQ(kept->GetValue(), Variant(c.Kept));
    }
    doc.Read(first);
    EXPECT_TRUE(doc.FindChild("b")->ItemChild(0)->ItemText(1, value));
    EXPECT_EQ(value, "2");
  }
}

TEST(JSONViews, NumbersTheProgramStoredAreLeftToGetNode) {
  TvrxJSON doc;
  doc.AddPair("text", "abc");
  doc.AddPair("count", int32_t(3));
  doc.AddPair("flag", true);
  doc.AddObject("child", R"({"a":"b"})");
  std::string_view value;
  TvrxJSONtype type;
  EXPECT_TRUE(doc.FindText("text", value, &type));
  EXPECT_EQ(value, "abc");
  EXPECT_EQ(type, vrxJSONString);
  EXPECT_FALSE(doc.FindText("count", value));
  EXPECT_TRUE(doc.FindText("flag", value, &type));  // Booleans are kept as their word
  EXPECT_EQ(value, "true");
  EXPECT_EQ(type, vrxJSONBoolean);
  ASSERT_NE(doc.FindChild("child"), nullptr);
  EXPECT_TRUE(doc.FindChild("child")->FindText("a", value));
  EXPECT_EQ(value, "b");
  EXPECT_FALSE(doc.FindText("child", value));
}

// Views are documents kept from one read to the next and pointed at the new read's
// containers when they are asked for again, and look-ups by name try the entry after
// those seen first (inline, where the name is a literal). Read after read into one
// document, with texts of changing shapes, each view asked in a different order (and
// asked again), after member objects were asked of some views and containers were
// handed out, gives what a document of member objects gives, and stays so until the
// next read.
namespace views_walk {

// Each entry of aView, by index and by name, against aMembers (member objects).
// aSeen collects the views with the text each must keep until the next read.
void Compare(const TvrxJSON& aView, TvrxJSON& aMembers, std::mt19937& aRandom,
             std::vector<std::pair<const TvrxJSON*, std::string>>& aSeen, const std::string& aWhere) {
  ASSERT_EQ(aView.GetCount(), aMembers.GetCount()) << aWhere;
  std::vector<int> order(size_t(aView.GetCount()));
  for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
  switch (aRandom() % 3) {
    case 0: break;
    case 1: std::reverse(order.begin(), order.end()); break;
    default: std::shuffle(order.begin(), order.end(), aRandom); break;
  }
  for (const int i : order) {
    const std::string where = aWhere + "/" + std::to_string(i);
    IvrxObjectJSON member = aMembers.GetItem(i);
    ASSERT_NE(member, nullptr) << where;
    const TvrxJSONtype kind = member->GetJSONType();
    std::string_view text;
    TvrxJSONtype type = vrxJSONUndefined;
    const bool scalar = aView.ItemText(i, text, &type);
    const TvrxJSON* child = aView.ItemChild(i);
    if (kind == vrxJSONObject || kind == vrxJSONList) {
      EXPECT_FALSE(scalar) << where;
      ASSERT_NE(child, nullptr) << where;
      EXPECT_EQ(aView.ItemChild(i), child) << where;  // asked again: the same view
      aSeen.emplace_back(child, member->GetJSONObject()->Text());
      Compare(*child, *member->GetJSONObject(), aRandom, aSeen, where);
    } else {
      EXPECT_EQ(child, nullptr) << where;
      ASSERT_TRUE(scalar) << where;
      EXPECT_EQ(type, kind) << where;
      EXPECT_EQ(std::string(text), member->GetValue().AsString()) << where;
    }
    const std::string name = member->GetName();
    std::string_view expected;
    TvrxJSONtype expectedType = vrxJSONUndefined;
    type = vrxJSONUndefined;
    text = {};
    EXPECT_EQ(aView.FindText(name, text, &type), aMembers.FindText(name, expected, &expectedType)) << where;
    EXPECT_EQ(text, expected) << where << " " << name;
    EXPECT_EQ(type, expectedType) << where << " " << name;
    const TvrxJSON* byName = aView.FindChild(name);
    const TvrxJSON* expectedChild = aMembers.FindChild(name);
    ASSERT_EQ(byName != nullptr, expectedChild != nullptr) << where << " " << name;
    if (byName) {
      EXPECT_EQ(byName->Text(), expectedChild->Text()) << where << " " << name;
    }
  }
}

// The names a market-data handler asks for, as literals (each look-up then knows its
// name's length and characters at compile time).
using TFindText = bool (*)(const TvrxJSON&, std::string_view&);
using TFindChild = const TvrxJSON* (*)(const TvrxJSON&);
struct TLiteral {
  const char* Name;
  TFindText Text;
  TFindChild Child;
};
#define VRX_JSON_LITERAL(n)                                                         \
  TLiteral {                                                                        \
    n, [](const TvrxJSON& d, std::string_view& v) { return d.FindText(n, v); },    \
        [](const TvrxJSON& d) { return d.FindChild(n); }                            \
  }
const TLiteral kLiterals[] = {VRX_JSON_LITERAL("e"),  VRX_JSON_LITERAL("E"),  VRX_JSON_LITERAL("s"),
                              VRX_JSON_LITERAL("U"),  VRX_JSON_LITERAL("u"),  VRX_JSON_LITERAL("b"),
                              VRX_JSON_LITERAL("a"),  VRX_JSON_LITERAL("o"),  VRX_JSON_LITERAL("k3"),
                              VRX_JSON_LITERAL("abcd"), VRX_JSON_LITERAL("abcde"), VRX_JSON_LITERAL("abcdefgh")};
#undef VRX_JSON_LITERAL

void CompareLiterals(const TvrxJSON& aView, const TvrxJSON& aMembers, std::mt19937& aRandom,
                     const std::string& aWhere) {
  std::vector<const TLiteral*> order;
  for (const TLiteral& literal : kLiterals) order.push_back(&literal);
  if (aRandom() % 2) std::shuffle(order.begin(), order.end(), aRandom);
  for (const TLiteral* literal : order) {
    std::string_view value, expected;
    EXPECT_EQ(literal->Text(aView, value), aMembers.FindText(literal->Name, expected)) << aWhere << literal->Name;
    EXPECT_EQ(value, expected) << aWhere << " " << literal->Name;
    const TvrxJSON* child = literal->Child(aView);
    const TvrxJSON* expectedChild = aMembers.FindChild(literal->Name);
    ASSERT_EQ(child != nullptr, expectedChild != nullptr) << aWhere << " " << literal->Name;
    if (child) {
      EXPECT_EQ(child->Text(), expectedChild->Text()) << aWhere << " " << literal->Name;
    }
  }
}

}  // namespace views_walk

TEST(JSONViews, ViewsMadeAgainReadAfterReadGiveWhatMemberObjectsGive) {
  std::string many = R"({"o":{)";
  for (int k = 0; k < 18; ++k) many += "\"k" + std::to_string(k) + "\":" + std::to_string(k) + ",";
  many += R"("k3":"again"},"e":"y","e":"z","b":[["1","2"],["3",["4","5"]]],"a":{"b":1}})";
  // As many members under other names, in the same place (the first container read):
  // a view that indexed the names of the one must not find by them in the other.
  std::string others = R"({"o":{)";
  for (int k = 17; k >= 0; --k) others += "\"q" + std::to_string(k) + "\":" + std::to_string(k) + ",";
  others += R"("k3":1,"q3":"again"},"e":"q"})";
  const std::string texts[] = {
      R"({"e":"depthUpdate","E":1,"s":"BTCUSDT","U":10,"u":12,"b":[["1.0","2"],["1.1","3"]],"a":[["2.0","1"]]})",
      R"({"e":"depthUpdate","E":2,"s":"ETHUSDT","U":13,"u":19,"b":[["1","2"],["3","4"],["5","6"],["7","8"]],"a":[]})",
      R"({"b":[["5","6"]],"u":3,"e":"x","a":[["7","8"],["9","10"],["11","12"]],"E":2,"o":{"abcd":1,"abcde":2}})",
      many,
      others,
      R"([["1","2"],{"e":"w","b":[["3","4"]]},[],{},"s",[["5"]]])",
      R"({"e":"d","b":[[["x"]],["y",{"z":[1]}]],"a":{"b":{"a":[["q","r"]]}},"o":{"abcdefgh":[1],"abcd":{}}})",
      R"({"u":9,"e":"b","u":8,"E":7,"e":"c","o":{"e":1,"E":2,"e":3},"b":{"a":[]},"a":[[],[[]]]})",
      R"({"e":"cut","b":[["1","2"],["3","4"],["5")",  // cut: what was read stays
      R"({"a":[["1","2"]],"b":[["3","4"]]})",
  };
  std::mt19937 random(1234);
  TvrxJSON doc;
  for (int round = 0; round < 6; ++round) {
    for (const std::string& text : texts) {
      const std::string where = "round " + std::to_string(round) + ", " + text.substr(0, 40);
      doc.Read(text);
      TvrxJSON members;
      detail::ReadAsMembers(members, text);
      std::vector<std::pair<const TvrxJSON*, std::string>> seen;
      views_walk::CompareLiterals(doc, members, random, where);
      views_walk::Compare(doc, members, random, seen, where);
      views_walk::CompareLiterals(doc, members, random, where);
      for (const auto& [view, viewText] : seen) EXPECT_EQ(view->Text(), viewText) << where;
      // Something asked of the views beside reads, for the next read to cope with:
      // member objects of a view (and the index of a large one), a container handed
      // out by a view, or one handed out by the document.
      switch (random() % 4) {
        case 0: {
          const TvrxJSON* o = doc.FindChild("o");
          if (o && o->GetCount()) o->GetItem(0);
          if (o) o->GetNode("k3");
          break;
        }
        case 1: {
          const TvrxJSON* b = doc.FindChild("b");
          if (b && b->GetCount()) b->GetItem(b->GetCount() - 1);
          break;
        }
        case 2:
          doc.GetNode("b");
          break;
        default:
          break;
      }
      EXPECT_EQ(doc.Text(), members.Text()) << where;
    }
  }
}

// A document handed out for a nested container of a read text starts out reading its
// entries where the read left them; whatever reaches it (GetNode or GetItem of the
// document, or of a view, before or after FindChild made a view of it) and however
// many entries it holds, changing it must first give it all of them in a block of its
// own.
struct TNestedReach {
  const char* Name;
  bool Wrapped;  // the container lies in "w" rather than at the top
  TvrxJSON* (*Reach)(TvrxJSON& aDoc);
};

const TNestedReach kNestedReaches[] = {
    {"GetNode", false, [](TvrxJSON& d) { return d.GetNode("o")->GetJSONObject().get(); }},
    {"GetItem", false, [](TvrxJSON& d) { return d.GetItem(1)->GetJSONObject().get(); }},
    {"FindChild, then GetNode",
     false,
     [](TvrxJSON& d) {
       const TvrxJSON* view = d.FindChild("o");
       TvrxJSON* handed = d.GetNode("o")->GetJSONObject().get();
       EXPECT_EQ(view, handed);
       return handed;
     }},
    {"GetNode of a FindChild view", true,
     [](TvrxJSON& d) { return d.FindChild("w")->GetNode("o")->GetJSONObject().get(); }},
    {"GetItem of a FindChild view, after its FindChild",
     true,
     [](TvrxJSON& d) {
       const TvrxJSON* view = d.FindChild("w")->FindChild("o");
       TvrxJSON* handed = d.FindChild("w")->GetItem(0)->GetJSONObject().get();
       EXPECT_EQ(view, handed);
       return handed;
     }},
};

// A container of aCount entries of every kind the reader lays out differently:
// numbers, strings and nested containers.
std::string NestedContainer(bool aArray, int aCount) {
  std::string text(1, aArray ? '[' : '{');
  for (int i = 0; i < aCount; ++i) {
    if (i) text += ',';
    if (!aArray) text += "\"a" + std::to_string(i) + "\":";
    const std::string n = std::to_string(i);
    switch (i % 4) {
      case 0: text += n; break;
      case 1: text += "\"s" + n + "\""; break;
      case 2: text += "{\"n\":" + n + "}"; break;
      default: text += "[" + n + ",true]"; break;
    }
  }
  return text + (aArray ? ']' : '}');
}

std::string NestedDocument(bool aWrapped, const std::string& aContainer) {
  return aWrapped ? R"({"k":0,"w":{"o":)" + aContainer + "}}" : R"({"k":0,"o":)" + aContainer + "}";
}

TEST(JSONNested, EveryAddToAHandedOutContainerKeepsAllItsEntries) {
  struct Add {
    const char* Name;
    void (*Run)(TvrxJSON& aDoc, const std::string& aName);
    const char* Written;
  };
  const Add adds[] = {
      {"AddPair text", [](TvrxJSON& d, const std::string& n) { d.AddPair(n, std::string_view("new")); }, R"("new")"},
      {"AddPair int32", [](TvrxJSON& d, const std::string& n) { d.AddPair(n, int32_t(-7)); }, "-7"},
      {"AddPair int64", [](TvrxJSON& d, const std::string& n) { d.AddPair(n, int64_t(1) << 40); }, "1099511627776"},
      {"AddPair double", [](TvrxJSON& d, const std::string& n) { d.AddPair(n, 0.5); }, "0.5"},
      {"AddPair bool", [](TvrxJSON& d, const std::string& n) { d.AddPair(n, true); }, "true"},
      {"AddPair null", [](TvrxJSON& d, const std::string& n) { d.AddPair(n); }, "null"},
      {"AddObject", [](TvrxJSON& d, const std::string& n) { d.AddObject(n, R"({"q":[1]})"); }, R"({"q":[1]})"},
      {"AddArray", [](TvrxJSON& d, const std::string& n) { d.AddArray(n, R"([2,"x"])"); }, R"([2,"x"])"},
      {"AddNumber", [](TvrxJSON& d, const std::string& n) { d.AddNumber(n, "12.50"); }, "12.50"},
  };
  for (const TNestedReach& reach : kNestedReaches) {
    for (bool array : {false, true}) {
      for (int count : {0, 1, 7, 8, 9, 20, 5000}) {
        const std::string container = NestedContainer(array, count);
        for (const Add& add : adds) {
          SCOPED_TRACE(std::string(reach.Name) + ", " + (array ? "array" : "object") + " of " +
                       std::to_string(count) + ", " + add.Name);
          TvrxJSON doc;
          doc.Read(NestedDocument(reach.Wrapped, container));
          TvrxJSON* nested = reach.Reach(doc);
          ASSERT_NE(nested, nullptr);
          // Two adds: the first makes the block the document's own, the second grows it.
          std::string expected = container;
          for (const char* name : {"z", "y"}) {
            add.Run(*nested, name);
            expected.pop_back();
            if (expected.size() > 1) expected += ',';
            if (!array) expected += std::string("\"") + name + "\":";
            expected += add.Written;
            expected += array ? ']' : '}';
            ASSERT_EQ(doc.Text(), NestedDocument(reach.Wrapped, expected));
          }
          ASSERT_EQ(nested->GetCount(), count + 2);
        }
      }
    }
  }
}

// Setting, renaming and removing members of a handed-out container, then adding to
// it, gives the text the same changes give on a document read into member objects.
TEST(JSONNested, EditsOfAHandedOutContainerMatchTheMemberReader) {
  struct Edit {
    const char* Name;
    void (*Run)(TvrxJSON& aDoc);
  };
  const Edit edits[] = {
      {"SetItem",
       [](TvrxJSON& d) {
         auto m = std::make_shared<TvrxObjectJSON>();
         m->SetName("set");
         m->SetJSONType(vrxJSONString);
         m->SetValue(Variant("v"));
         d.SetItem(d.GetCount() - 1, m);
       }},
      {"SetNode", [](TvrxJSON& d) { d.SetNode(d.GetItem(d.GetCount() / 2)->GetName(), d.GetItem(0)); }},
      {"SetName", [](TvrxJSON& d) { d.GetItem(d.GetCount() - 1)->SetName("renamed"); }},
      {"SetValue", [](TvrxJSON& d) { d.GetItem(d.GetCount() / 2)->SetValue(Variant("7")); }},
      {"remove", [](TvrxJSON& d) { d.SetItem(0, nullptr); }},
      {"Clear", [](TvrxJSON& d) { d.Clear(); }},
  };
  for (const TNestedReach& reach : kNestedReaches) {
    for (bool array : {false, true}) {
      for (int count : {1, 7, 8, 9, 20, 300}) {
        const std::string text = NestedDocument(reach.Wrapped, NestedContainer(array, count));
        for (const Edit& edit : edits) {
          SCOPED_TRACE(std::string(reach.Name) + ", " + (array ? "array" : "object") + " of " +
                       std::to_string(count) + ", " + edit.Name);
          TvrxJSON doc;
          doc.Read(text);
          TvrxJSON model;
          detail::ReadAsMembers(model, text);
          TvrxJSON* nested = reach.Reach(doc);
          TvrxJSON* modelNested = (reach.Wrapped ? model.GetNode("w")->GetNode("o") : model.GetNode("o"))
                                      ->GetJSONObject()
                                      .get();
          for (TvrxJSON* d : {nested, modelNested}) {
            edit.Run(*d);
            d->AddPair("added", int32_t(1));
          }
          ASSERT_EQ(doc.Text(), model.Text());
        }
      }
    }
  }
}

}  // namespace
}  // namespace vrx_json_test
}  // namespace vrx
