/*
 * Copies option values between the option objects of the WebSocket components. Each hand-written
 * Assign first passes the source to its parent class's Assign. Then, when the source is of its own
 * class or a descendant, it copies that class's own fields. Nested option objects are copied
 * through their own Assign, so their sub-options come along too.
 */
#include "core/websocket/vrxWebSocket_Classes_Options.h"

namespace vrx {

void TvrxOpenSSLServer_Options::Assign(const TPersistent& aSource) {
  TvrxTCPOpenSSL_Options::Assign(aSource);
  // For a source of another class the cast gives null, so only the inherited properties are taken
  // and CipherList and ECDHE keep their values.
  if (auto* s = dynamic_cast<const TvrxOpenSSLServer_Options*>(&aSource)) {
    CipherList = s->CipherList;
    ECDHE = s->ECDHE;
  }
}

void TvrxWSSSL_Options::Assign(const TPersistent& aSource) {
  TvrxTCPTLS_Options_Base::Assign(aSource);
  if (auto* s = dynamic_cast<const TvrxWSSSL_Options*>(&aSource)) {
    Port = s->Port;
    // The owned members are filled in place rather than replaced, so references to them stay
    // valid.
    OpenSSL_Options.Assign(s->OpenSSL_Options);
    VerifyCertificate_Options.Assign(s->VerifyCertificate_Options);
  }
}

void TvrxWSLogFile::Assign(const TPersistent& aSource) {
  TvrxTCPLogFile::Assign(aSource);
  // UnMaskFrames is copied only from another WebSocket log file; a plain TCP log file leaves it as
  // it was.
  if (auto* s = dynamic_cast<const TvrxWSLogFile*>(&aSource)) UnMaskFrames = s->UnMaskFrames;
}

VRX_ASSIGN_OR_PARENT(TvrxWSHeartBeat_Options, TPersistent, {
  Enabled = s->Enabled;
  Interval = s->Interval;
  Timeout = s->Timeout;
})

VRX_ASSIGN_OR_PARENT(TvrxWSConnectionsFree_Options, TPersistent, {
  Enabled = s->Enabled;
  Interval = s->Interval;
})

VRX_ASSIGN_OR_PARENT(TvrxWSConnections_Options, TPersistent, {
  Enabled = s->Enabled;
  CacheSize = s->CacheSize;
  GroupLevel = s->GroupLevel;
})

VRX_ASSIGN_OR_PARENT(TvrxWSChannels_Options, TPersistent, { Enabled = s->Enabled; })

VRX_ASSIGN_OR_PARENT(TvrxWSOptimization_Options, TPersistent, {
  Connections.Assign(s->Connections);
  Channels.Assign(s->Channels);
  ConnectionsFree.Assign(s->ConnectionsFree);
})

VRX_ASSIGN_OR_PARENT(TvrxWSWatchDogMonitorServer_Options, TPersistent, {
  Enabled = s->Enabled;
  Timeout = s->Timeout;
})

void TvrxWSWatchDogServer_Options::Assign(const TPersistent& aSource) {
  TvrxWSWatchDog_Options::Assign(aSource);
  if (auto* s = dynamic_cast<const TvrxWSWatchDogServer_Options*>(&aSource))
    Monitor.Assign(s->Monitor);
}

VRX_ASSIGN_OR_PARENT(TvrxWSDrafts, TPersistent, { Hixie76 = s->Hixie76; })

VRX_ASSIGN_OR_PARENT(TvrxWSSpecifications, TPersistent, {
  Drafts.Assign(s->Drafts);
  RFC6455 = s->RFC6455;
  RFC8441 = s->RFC8441;
})

VRX_ASSIGN_OR_PARENT(TvrxWSQueue, TPersistent, { Level = s->Level; })

VRX_ASSIGN_OR_PARENT(TvrxWSQueueOptions, TPersistent, {
  Text.Assign(s->Text);
  Binary.Assign(s->Binary);
  Ping.Assign(s->Ping);
})


}  // namespace vrx
