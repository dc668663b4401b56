// Documents built into the program: the browser script library of the WebSocket
// server, its Server-Sent Events and Flash fallback scripts and the HTML test page.
//
// Each document is a named resource. Names are found without regard to letter case
// (callers ask for "VRX_JS_VRXWEBSOCKETS", the stored name is lower case). The bytes
// are compiled in from the files under resources/ (resources/CMakeLists.txt); the
// table is read-only, so any thread may load documents at any time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/vrxBase_Streams.h"
#include "platform/rtl/SysUtils.h"

namespace vrx {

// The run-time library's error for a resource that the program does not hold.
VRX_DECLARE_EXCEPTION(EResNotFound, Exception);

// The resource's bytes as text (UTF-8). An empty name gives the empty text; a name
// that no resource has raises EResNotFound "Resource <name> not found".
std::string vrxGetResourceString(std::string_view aName);

// Replaces the contents of *aStream with the resource's bytes and returns true. A
// null stream, an empty name or a name that no resource has gives false and leaves
// the stream untouched.
bool vrxGetResourceStream(std::string_view aName, std::string* aStream);
// The same for a byte stream, which is left at position 0.
bool vrxGetResourceStream(std::string_view aName, TvrxBytesStream* aStream);

namespace detail {

struct TvrxEmbeddedResource {
  const char* Name;  // lower case
  const unsigned char* Data;
  size_t Size;
};

// Defined by the generated table of the vrx_resources library.
extern const TvrxEmbeddedResource EmbeddedResources[];
extern const size_t EmbeddedResourceCount;

const TvrxEmbeddedResource* FindResource(std::string_view aName);

}  // namespace detail

}  // namespace vrx
