// The hub's event lines with hostile values: every control character a hub can put
// in a string (C0, DEL, the C1 controls as UTF-8 and as lone bytes) goes through
// every value of every line; each line must stay valid UTF-8 with no control
// character in it, and each value must read back as the hub sent it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/base/vrxBase_Encoding.h"
#include "core/base/vrxJSON.h"
#include "core/wire/vrxWebSocket_UTF8.h"
#include "shell/vrxCommand_SignalRCore.h"
#include "shell/vrxConsoleOutput.h"

namespace vrx {
namespace signalrcore_lines_test {
namespace {

// Catches the lines instead of printing them, and opens the hub handlers to the test.
class TLinesLog : public TvrxCommandLog_SignalRCore {
public:
  using TvrxCommandLog_SignalRCore::TvrxCommandLog_SignalRCore;
  void DoLog(std::string_view aText) override { Lines.emplace_back(aText); }

  using TvrxCommandLog_SignalRCore::OnSignalRCoreBeforeConnectEvent;
  using TvrxCommandLog_SignalRCore::OnSignalRCoreCancelInvocationEvent;
  using TvrxCommandLog_SignalRCore::OnSignalRCoreCloseEvent;
  using TvrxCommandLog_SignalRCore::OnSignalRCoreCompletionEvent;
  using TvrxCommandLog_SignalRCore::OnSignalRCoreConnectEvent;
  using TvrxCommandLog_SignalRCore::OnSignalRCoreDisconnectEvent;
  using TvrxCommandLog_SignalRCore::OnSignalRCoreErrorEvent;
  using TvrxCommandLog_SignalRCore::OnSignalRCoreInvocationEvent;
  using TvrxCommandLog_SignalRCore::OnSignalRCoreStreamInvocationEvent;
  using TvrxCommandLog_SignalRCore::OnSignalRCoreStreamItemEvent;

  std::vector<std::string> Lines;
};

// The UTF-16 units of a UTF-8 line (every control is one unit); false when it is no
// UTF-8.
bool CodePoints(const std::string& aText, std::vector<uint32_t>& aCodes) {
  if (!IsValidUTF8(aText)) return false;
  for (char16_t u : vrxUTF8ToUTF16(aText)) aCodes.push_back(u);
  return true;
}

// What a hub may send: each C0 control, DEL, each C1 control as UTF-8 and the same
// values as lone bytes (8-bit C1, no UTF-8), each inside a text.
struct TInput {
  std::string Raw;       // as the hub sent it
  std::string Expected;  // the text the line must give back
};
std::vector<TInput> HostileTexts() {
  std::vector<TInput> texts;
  for (int c = 0; c < 0x20; ++c) texts.push_back({"a" + std::string(1, char(c)) + "b", ""});
  texts.push_back({"a\x7F" "b", ""});
  for (int c = 0x80; c < 0xA0; ++c) {
    texts.push_back({"a" + std::string{char(0xC2), char(c)} + "b", ""});
    texts.push_back({"a" + std::string(1, char(c)) + "b", "a\xEF\xBF\xBD" "b"});
  }
  texts.push_back({"ESC]0;title\aBEL\x1B[2J", ""});
  texts.push_back({"a\"b", ""});         // a quote the tolerant reader kept
  texts.push_back({"a\\", "a\\"});       // a backslash that starts no escape
  texts.push_back({"a\\qb", "a\\qb"});
  for (TInput& t : texts)
    if (t.Expected.empty()) t.Expected = t.Raw;
  return texts;
}

// The value of params.aName of a line, decoded.
std::string ParamOf(const std::string& aLine, const std::string& aName) {
  IvrxJSON line = vrxCreateJSON();
  line->Read(aLine);
  IvrxObjectJSON params = line->GetNode("params");
  if (!params) return "<no params>";
  IvrxObjectJSON node = params->GetJSONObject()->GetNode(aName);
  return node ? vrxJSONUnescape(node->GetValue().AsString()) : "<no " + aName + ">";
}

struct TLineCase {
  const char* Name;
  // Raises the event with aValue in every field the line shows; returns the names of
  // the params that carry it (for a JSON-text field: the field holds ["<value>"]).
  std::function<std::vector<std::string>(TLinesLog&, const std::string&)> Raise;
  bool JSONText = false;
};

TEST(SignalRCoreLines, EveryControlCharacterAHubSendsIsEscapedInEveryLine) {
  const std::vector<TLineCase> cases = {
      {"beforeconnect",
       [](TLinesLog& l, const std::string& v) {
         std::string id = v;
         l.OnSignalRCoreBeforeConnectEvent(nullptr, id);
         return std::vector<std::string>{"connectionid"};
       }},
      {"connect",
       [](TLinesLog& l, const std::string& v) {
         l.OnSignalRCoreConnectEvent(nullptr, {v, ""});
         return std::vector<std::string>{"connectionid"};
       }},
      {"invocation",
       [](TLinesLog& l, const std::string& v) {
         l.OnSignalRCoreInvocationEvent(nullptr, {v, "", v, "", ""});
         return std::vector<std::string>{"target", "id"};
       }},
      {"streaminvocation",
       [](TLinesLog& l, const std::string& v) {
         l.OnSignalRCoreStreamInvocationEvent(nullptr, {v, "", v, "", ""});
         return std::vector<std::string>{"target", "id"};
       }},
      {"streamitem",
       [](TLinesLog& l, const std::string& v) {
         bool cancel = false;
         l.OnSignalRCoreStreamItemEvent(nullptr, {v, v, "", "", vrxJSONString}, cancel);
         return std::vector<std::string>{"id", "item"};
       }},
      {"completion with a result",
       [](TLinesLog& l, const std::string& v) {
         l.OnSignalRCoreCompletionEvent(nullptr, {v, v, "", "", "", vrxJSONString});
         return std::vector<std::string>{"id", "result"};
       }},
      {"completion with an error",
       [](TLinesLog& l, const std::string& v) {
         l.OnSignalRCoreCompletionEvent(nullptr, {v, "", v, "", "", vrxJSONUndefined});
         return std::vector<std::string>{"id", "error"};
       }},
      {"cancelinvocation",
       [](TLinesLog& l, const std::string& v) {
         l.OnSignalRCoreCancelInvocationEvent(nullptr, {v, "", ""});
         return std::vector<std::string>{"invocationid"};
       }},
      {"error",
       [](TLinesLog& l, const std::string& v) {
         l.OnSignalRCoreErrorEvent(nullptr, {v, ""});
         return std::vector<std::string>{"description"};
       }},
      {"close",
       [](TLinesLog& l, const std::string& v) {
         l.OnSignalRCoreCloseEvent(nullptr, {v, "", false});
         return std::vector<std::string>{"reason"};
       }},
      {"disconnect",
       [](TLinesLog& l, const std::string& v) {
         l.OnSignalRCoreDisconnectEvent(nullptr, 1000, v);
         return std::vector<std::string>{"closereason"};
       }},
      // JSON text from the hub (an argument list, an item or result that is no
      // string) holding the same characters.
      {"invocation arguments",
       [](TLinesLog& l, const std::string& v) {
         l.OnSignalRCoreInvocationEvent(nullptr, {"t", "[\"" + v + "\"]", "1", "", ""});
         return std::vector<std::string>{"arguments"};
       },
       true},
      {"streamitem object",
       [](TLinesLog& l, const std::string& v) {
         bool cancel = false;
         l.OnSignalRCoreStreamItemEvent(nullptr, {"1", "[\"" + v + "\"]", "", "", vrxJSONList}, cancel);
         return std::vector<std::string>{"item"};
       },
       true},
      {"completion object",
       [](TLinesLog& l, const std::string& v) {
         l.OnSignalRCoreCompletionEvent(nullptr, {"1", "[\"" + v + "\"]", "", "", "", vrxJSONList});
         return std::vector<std::string>{"result"};
       },
       true},
  };
  auto log = TComponent::Create<TLinesLog>();
  for (const TLineCase& c : cases) {
    for (const TInput& input : HostileTexts()) {
      SCOPED_TRACE(std::string(c.Name) + " with " + vrxJSONEscape(input.Raw));
      log->Lines.clear();
      const std::vector<std::string> names = c.Raise(*log, input.Raw);
      ASSERT_EQ(log->Lines.size(), 1u);
      const std::string& line = log->Lines[0];
      std::vector<uint32_t> codes;
      ASSERT_TRUE(CodePoints(line, codes)) << "no UTF-8: " << vrxJSONEscape(line);
      for (uint32_t code : codes)
        ASSERT_FALSE(code < 0x20 || (code >= 0x7F && code <= 0x9F)) << "control " << code << " in " << line;
      for (const std::string& name : names) {
        const std::string expected = c.JSONText ? "[\"" + input.Raw + "\"]" : input.Expected;
        // A JSON text is escaped as text: a lone byte that is no UTF-8 reads back as U+FFFD.
        if (c.JSONText && input.Expected != input.Raw) continue;
        EXPECT_EQ(ParamOf(line, name), expected) << name << " in " << line;
      }
    }
  }
}

// The "options" line shows the hub path of a command (a remote client's included).
TEST(SignalRCoreLines, AnOptionsLineEscapesTheControlsOfItsHubPath) {
  auto log = TComponent::Create<TLinesLog>();
  for (const TInput& input : HostileTexts()) {
    if (input.Raw.find('"') != std::string::npos || input.Raw.find('\\') != std::string::npos) continue;
    SCOPED_TRACE(vrxJSONEscape(input.Raw));
    log->Lines.clear();
    // The controls go in escaped, as JSON wants them: a raw one makes the command invalid.
    std::string hub;
    for (unsigned char ch : input.Raw) {
      if (ch < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", ch);
        hub += escaped;
      } else {
        hub += char(ch);
      }
    }
    log->DoJSON(R"({"message":"options","protocol":"signalrcore","params":{"hub":"/)" + hub + "\"}}");
    ASSERT_EQ(log->Lines.size(), 1u);
    // A command whose bytes are no UTF-8 is refused whole: its one line says so.
    if (!IsValidUTF8(input.Raw)) {
      EXPECT_EQ(log->Lines[0], TvrxCommandLog::kCommandNotUTF8Line);
      continue;
    }
    std::vector<uint32_t> codes;
    ASSERT_TRUE(CodePoints(log->Lines[0], codes));
    for (uint32_t code : codes) ASSERT_FALSE(code < 0x20 || (code >= 0x7F && code <= 0x9F)) << log->Lines[0];
    EXPECT_EQ(ParamOf(log->Lines[0], "hub"), "/" + input.Expected);
  }
}

// The last guard: whatever line is written, no control reaches the terminal.
TEST(ConsoleLine, NoControlCharacterIsWrittenAsItIs) {
  for (const TInput& input : HostileTexts()) {
    SCOPED_TRACE(vrxJSONEscape(input.Raw));
    std::vector<uint32_t> codes;
    ASSERT_TRUE(CodePoints(ConsoleLineText(input.Raw), codes));
    for (uint32_t code : codes) ASSERT_FALSE(code < 0x20 || (code >= 0x7F && code <= 0x9F));
  }
  EXPECT_EQ(ConsoleLineText("a\r\nb\tc\x1B" "d\xC2\x9B" "e \xC3\xA9"), "a\\r\\nb\\tc\\u001Bd\\u009Be \xC3\xA9");
}

}  // namespace
}  // namespace signalrcore_lines_test
}  // namespace vrx
