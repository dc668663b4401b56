/*
 * Compares each embedded document with the file it comes from in the resources folder. Both
 * loaders are checked, by exact and lower-case name, along with the placeholders in the test page
 * and what each loader does with names it cannot find.
 */
#include "core/base/vrxWebSocket_Resources.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vrx {
namespace resources_test {
namespace {

std::string ReadSource(const std::string& aFile) {
  // VRX_TEST_DATA is supplied by the build, and binary mode keeps bytes unchanged so the
  // comparison is exact.
  std::ifstream f(std::string(VRX_TEST_DATA) + "/../resources/" + aFile, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct Document { const char* name; const char* file; };
const Document Documents[] = {
    {"VRX_JS_VRXWEBSOCKETS", "vrx_js_vrxwebsockets.js"},
    {"VRX_HTML_VRXWEBSOCKETS", "vrx_html_vrxwebsockets.html"},
    {"VRX_JS_VRXWEBSOCKETSFLASH", "vrx_js_vrxwebsocketsflash.js"},
    {"VRX_JS_VRXWEBSOCKETSEVENTSOURCE", "vrx_js_vrxwebsocketseventsource.js"},
};

TEST(Resources, EveryDocumentIsFoundInAnyLetterCaseWithTheBytesOfItsFile) {
  for (const Document& d : Documents) {
    const std::string expected = ReadSource(d.file);
    // Without this check, a missing file and a missing document would both give empty text and
    // pass.
    ASSERT_FALSE(expected.empty()) << d.file;
    EXPECT_EQ(vrxGetResourceString(d.name), expected) << d.name;
    EXPECT_EQ(vrxGetResourceString(LowerCase(d.name)), expected) << d.name;
    // The preset text shows the loader replaces the target rather than appending to it.
    std::string stream = "old";
    EXPECT_TRUE(vrxGetResourceStream(LowerCase(d.name), &stream)) << d.name;
    EXPECT_EQ(stream, expected) << d.name;
    // The stream starts with 3 bytes, positioned at its end; afterwards it holds only the
    // document, positioned at 0.
    TvrxBytesStream bytes(TBytes(3, 'x'));
    bytes.SetPosition(3);
    EXPECT_TRUE(vrxGetResourceStream(d.name, &bytes)) << d.name;
    EXPECT_EQ(bytes.Position(), 0);
    EXPECT_EQ(std::string(bytes.Bytes().begin(), bytes.Bytes().end()), expected) << d.name;
  }
}

TEST(Resources, TheTestPageCarriesThePlaceholdersOfTheServerAddress) {
  const std::string page = vrxGetResourceString("VRX_HTML_VRXWEBSOCKETS");
  EXPECT_NE(page.find("\"http{%ssl%}://{%host%}:{%port%}/vrxWebSockets.js\""), std::string::npos);
  EXPECT_NE(page.find("ws{%ssl%}://{%host%}:{%port%}"), std::string::npos);
  for (const char* name : {"VRX_JS_VRXWEBSOCKETS", "VRX_JS_VRXWEBSOCKETSFLASH",
                           "VRX_JS_VRXWEBSOCKETSEVENTSOURCE"}) {
    // Only the test page carries placeholders; the scripts must hold none.
    EXPECT_EQ(vrxGetResourceString(name).find("{%"), std::string::npos) << name;
  }
}

TEST(Resources, MissingNamesAreRefusedAsEachLoaderSays) {
  // The Flash movie cannot be built here, so its name finds nothing either.
  for (const char* name : {"VRX_NO_SUCH_DOCUMENT", "VRX_WEBSOCKETMAIN_SWF"}) {
    std::string stream = "untouched";
    // A failed stream load leaves its target as it was.
    EXPECT_FALSE(vrxGetResourceStream(name, &stream)) << name;
    EXPECT_EQ(stream, "untouched");
    try {
      vrxGetResourceString(name);
      ADD_FAILURE() << name;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.ClassName(), "EResNotFound");
      EXPECT_EQ(e.Message(), std::string("Resource ") + name + " not found");
    }
  }
  std::string stream = "untouched";
  // An empty name gives empty text instead of raising, unlike the other missing names.
  EXPECT_EQ(vrxGetResourceString(""), "");
  EXPECT_FALSE(vrxGetResourceStream("", &stream));
  // A null target is refused even for a name that exists.
  EXPECT_FALSE(vrxGetResourceStream("VRX_JS_VRXWEBSOCKETS", static_cast<std::string*>(nullptr)));
  TvrxBytesStream bytes(TBytes{1, 2});
  EXPECT_FALSE(vrxGetResourceStream("VRX_NO_SUCH_DOCUMENT", &bytes));
  EXPECT_EQ(bytes.Size(), 2);
  EXPECT_EQ(stream, "untouched");
}

}  // namespace
}  // namespace resources_test
}  // namespace vrx
