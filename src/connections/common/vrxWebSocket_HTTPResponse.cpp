#include "connections/common/vrxWebSocket_HTTPResponse.h"

#include "core/base/vrxWebSocket_Helpers.h"
#include "platform/rtl/SysUtils.h"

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
  for (const std::string& name : vrxSplitDelimited(aFileNames, ',')) {
    decltype(TvrxWSHTTPResponseClass::Create) create = nullptr;
    {
      TRegistry& registry = Registry();
      std::lock_guard lock(registry.Lock);
      for (const TvrxWSHTTPResponseClass& item : registry.Classes) {
        if (SameText(item.GetFileName(), name)) {
          create = item.Create;
          break;
        }
      }
    }
    if (create) text += create()->GetContent() + "\r\n";
  }
  return text;
}

}  // namespace vrx
