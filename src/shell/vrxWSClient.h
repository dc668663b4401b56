// The command-log level that drives the console's WebSocket / TCP client.
#pragma once

#include "shell/vrxCommand.h"

namespace vrx {

class TvrxCommandLog_WSClient : public TvrxCommandLog {
public:
  using TvrxCommandLog::TvrxCommandLog;

protected:
  // Executes the client commands; a command word this level does not know is ignored
  // without output.
  void DoProcessJSON() override;
};

}  // namespace vrx
