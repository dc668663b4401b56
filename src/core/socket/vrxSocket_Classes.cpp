/*
 * Connection and component root helpers: the Guid made once on first read, Free that runs DoFree
 * once, and the received-data stream made on first use.
 */
#include "core/socket/vrxSocket_Classes.h"

#include "core/base/vrxBase_Random.h"

namespace vrx {

std::string TvrxSocketConnection_Base::GetGuid() const {
  std::call_once(FGuidOnce, [this] { FGuid = vrxNewGuidText(); });
  return FGuid;
}

void TvrxSocketConnection_Base::Free() {
  // exchange returns the prior flag, so only the first call reaches DoFree.
  if (FFreed.exchange(true, std::memory_order_acq_rel)) return;
  DoFree();
}

TvrxBytesStream& TvrxTCPConnection_Base::MsgBinaryReceived() {
  if (!FMsgBinaryReceived) FMsgBinaryReceived = std::make_unique<TvrxBytesStream>();
  return *FMsgBinaryReceived;
}

void TvrxSocketComponent_Base::DoFreeConnection(
    const std::shared_ptr<TvrxSocketConnection_Base>& aConnection) {
  if (aConnection) aConnection->Free();
}

}  // namespace vrx
