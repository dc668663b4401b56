// The registry of built-in documents: names in any letter case, strict comma lists,
// unknown names, and documents registered beside the built-in ones.
#include "connections/common/vrxWebSocket_HTTPResponse.h"
#include "connections/subprotocols/vrxWebSocket_Protocol_Base_Server.h"
#include "core/base/vrxWebSocket_Resources.h"

#include <gtest/gtest.h>

namespace vrx {
namespace http_response_test {
namespace {

// A document added beside the built-in ones: RegisterFileName takes its name from the static
// GetFileName and its text from GetContent.
class TNotes : public TvrxWSHTTPResponse_Base {
public:
  std::string GetContent() override { return "notes"; }
  static std::string GetFileName() { return "notes.txt"; }
};

TEST(HTTPResponse, NamesAreJoinedInTheirOrderWithALineEndEach) {
  // The resources must be registered before any lookup, or every case below would compare against
  // texts read from nothing.
  vrxRegisterBuiltInDocuments();
  const std::string library = vrxGetResourceString("VRX_JS_VRXWEBSOCKETS");
  const std::string flash = vrxGetResourceString("VRX_JS_VRXWEBSOCKETSFLASH");
  const std::string page = vrxGetResourceString("VRX_HTML_VRXWEBSOCKETS");
  // An empty library would make the cases that expect an empty text indistinguishable from those
  // that find a document.
  ASSERT_FALSE(library.empty());
  const TvrxWSHTTPResponse documents;
  struct Case {
    const char* names;
    std::string text;
  } cases[] = {
      {"vrxWebSockets.html", page + "\r\n"},
      {"VRXWEBSOCKETS.JS", library + "\r\n"},
      {"vrxWebSocketsFlash.js,vrxWebSockets.js", flash + "\r\n" + library + "\r\n"},
      {"vrxWebSockets.js, vrxWebSockets.html", library + "\r\n"},  // the blank belongs to the name
      {"nothing.js", ""},
      {"", ""},
      {"vrxWebSockets.css", ""},
      // each document once, however often and in whatever case it is named
      {"vrxWebSockets.js,VRXWEBSOCKETS.JS,vrxWebSockets.js", library + "\r\n"},
      {"vrxWebSocketsFlash.js,vrxWebSockets.js,vrxwebsocketsflash.js,vrxWebSockets.js", flash + "\r\n" + library + "\r\n"},
  };
  // Each document found adds its text and a CRLF, in the order it is first named. Names match in
  // any letter case, and a blank after a comma stays part of the name. Unknown or empty names add
  // nothing.
  for (const Case& c : cases) EXPECT_EQ(documents.GetResponseMessage(c.names), c.text) << c.names;

  TvrxWSHTTPResponse::RegisterFileName<TNotes>();
  // The registered name matches in any case too, and it keeps its place before the built-in
  // document named after it.
  EXPECT_EQ(documents.GetResponseMessage("Notes.TXT,vrxWebSocketsFlash.js"), "notes\r\n" + flash + "\r\n");
}

TEST(HTTPResponse, OnlyTheTestPageCarriesPlaceholders) {
  const std::string page = vrxGetResourceString("VRX_HTML_VRXWEBSOCKETS");
  // The page reaches the library and the socket through {%ssl%}, {%host%} and {%port%}. The
  // scripts checked below must hold none of these placeholders.
  EXPECT_NE(page.find("http{%ssl%}://{%host%}:{%port%}/vrxWebSockets.js"), std::string::npos);
  EXPECT_NE(page.find("ws{%ssl%}://{%host%}:{%port%}/"), std::string::npos);
  EXPECT_NE(page.find("textContent"), std::string::npos);
  EXPECT_EQ(page.find("innerHTML"), std::string::npos) << "peer text is never parsed as markup";
  for (const char* script : {"VRX_JS_VRXWEBSOCKETS", "VRX_JS_VRXWEBSOCKETSFLASH", "VRX_JS_VRXWEBSOCKETSEVENTSOURCE"})
    EXPECT_EQ(vrxGetResourceString(script).find("{%"), std::string::npos) << script;
}

}  // namespace
}  // namespace http_response_test
}  // namespace vrx
