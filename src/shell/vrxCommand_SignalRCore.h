// The top command-log level: the SignalR Core hub commands, and the class of the
// program's one command log.
#pragma once

#include "shell/vrxWSAPI.h"

namespace vrx {

class TvrxCommandLog_SignalRCore : public TvrxCommandLog_WSAPI {
public:
  using TvrxCommandLog_WSAPI::TvrxCommandLog_WSAPI;
};

// The program's command log, created on first use; called from the main thread only.
TvrxCommandLog_SignalRCore& GetCommandLog();
// Frees the command log (at the end of the program).
void FreeCommandLog();

}  // namespace vrx
