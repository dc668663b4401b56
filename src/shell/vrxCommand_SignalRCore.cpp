#include "shell/vrxCommand_SignalRCore.h"

namespace vrx {

namespace {
TComponentPtr<TvrxCommandLog_SignalRCore>& CommandLogInstance() {
  static TComponentPtr<TvrxCommandLog_SignalRCore> instance;
  return instance;
}
}  // namespace

TvrxCommandLog_SignalRCore& GetCommandLog() {
  auto& instance = CommandLogInstance();
  if (!instance) instance = TComponent::Create<TvrxCommandLog_SignalRCore>();
  return *instance;
}

void FreeCommandLog() { CommandLogInstance().reset(); }

}  // namespace vrx
