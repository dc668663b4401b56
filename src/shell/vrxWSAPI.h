// The command-log level between the client commands and the API commands; it adds
// nothing of its own.
#pragma once

#include "shell/vrxWSClient.h"

namespace vrx {

class TvrxCommandLog_WSAPI : public TvrxCommandLog_WSClient {
public:
  using TvrxCommandLog_WSClient::TvrxCommandLog_WSClient;
};

}  // namespace vrx
