#include "shell/vrxWSClient.h"

namespace vrx {

void TvrxCommandLog_WSClient::DoProcessJSON() {}

}  // namespace vrx
