#include "connections/common/vrxWebSocket_HTTPResponse.h"

#include "core/base/vrxWebSocket_Helpers.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace vrx {

namespace {

struct TRegistry {
  std::mutex Lock;
  std::vector<TvrxWSHTTPResponseClass> Classes;
};

// Made on first use, so a registration from another module's start-up never finds it
// unmade.
TRegistry& Registry() {
  static TRegistry registry;
  return registry;
}

}  // namespace

void TvrxWSHTTPResponse::RegisterFileName(const TvrxWSHTTPResponseClass& aClass) {
  TRegistry& registry = Registry();
  std::lock_guard lock(registry.Lock);
  registry.Classes.push_back(aClass);
}

std::string TvrxWSHTTPResponse::GetResponseMessage(const std::string& aFileNames) const {
  std::string text;
  // Each document once per answer: a request line of 16 KiB naming one script a
  // thousand times would otherwise ask for megabytes, and anyone may ask.
  std::vector<size_t> added;
  for (const std::string& name : vrxSplitDelimited(aFileNames, ',')) {
    decltype(TvrxWSHTTPResponseClass::Create) create = nullptr;
    {
      TRegistry& registry = Registry();
      std::lock_guard lock(registry.Lock);
      for (size_t i = 0; i < registry.Classes.size(); ++i) {
        if (!SameText(registry.Classes[i].GetFileName(), name)) continue;
        if (std::find(added.begin(), added.end(), i) == added.end()) {
          added.push_back(i);
          create = registry.Classes[i].Create;
        }
        break;
      }
    }
    if (create) text += create()->GetContent() + "\r\n";
  }
  return text;
}

}  // namespace vrx
