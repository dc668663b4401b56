// Option objects of the WebSocket components: the server's TLS settings, heart-beat
// with its time-out, the server's connection and channel bookkeeping, watchdogs of
// clients and servers, the accepted protocol versions and the send-queue levels of a
// connection.
//
// Each is a value type in the style of the socket options: defaults from the member
// initialisers, Assign copies every property from an object of the same class (or a
// descendant), nested option objects through their own Assign; any other source goes
// to the parent's Assign, which ends in EConvertError with the target unchanged.
// Setters of owned sub-objects copy the given values; the caller keeps its object.
//
// Thread safety: options are set up before a component starts and copied into each
// connection, except the heart-beat and watchdog settings, which a user may change
// while the component's threads read them (TvrxSetting values).
#pragma once

#include "core/socket/vrxSocket_Options.h"

namespace vrx {

// Which priority list a queued outgoing message joins; qmNone sends at once.
enum TwsQueueMsgLevels { qmNone, qmLevel0, qmLevel1, qmLevel2 };

class TvrxOpenSSLServer_Options : public TvrxTCPOpenSSL_Options {
public:
  VRX_PERSISTENT_CLASS(TvrxOpenSSLServer_Options)
  void Assign(const TPersistent& aSource) override;

  std::string CipherList;
  bool ECDHE = false;
};

// The server's TLS settings. Assign also copies VerifyCertificate_Options: a copied
// server that silently stopped demanding client certificates would be less strict
// than the original.
class TvrxWSSSL_Options : public TvrxTCPTLS_Options_Base {
public:
  VRX_PERSISTENT_CLASS(TvrxWSSSL_Options)
  void Assign(const TPersistent& aSource) override;

  void SetOpenSSL_Options(const TvrxOpenSSLServer_Options& aValue) { OpenSSL_Options.Assign(aValue); }
  void SetVerifyCertificate_Options(const TvrxSSL_Verify_Certificate_Options& aValue) {
    VerifyCertificate_Options.Assign(aValue);
  }

  TvrxOpenSSLServer_Options OpenSSL_Options;
  int32_t Port = 0;
  TvrxSSL_Verify_Certificate_Options VerifyCertificate_Options;
};

// Interval and Timeout count seconds. The owning component sets its own defaults.
class TvrxWSHeartBeat_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSHeartBeat_Options)
  void Assign(const TPersistent& aSource) override;

  TvrxSetting<bool> Enabled = false;
  TvrxSetting<int32_t> Interval = 0;
  TvrxSetting<int32_t> Timeout = 0;
};

// Deferred freeing of a server's disconnected connections; Interval counts seconds.
class TvrxWSConnectionsFree_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSConnectionsFree_Options)
  void Assign(const TPersistent& aSource) override;
  bool GetEnabled() const { return Enabled; }

  bool Enabled = true;
  int32_t Interval = 60;
};

// The server's registry of connections by Guid.
class TvrxWSConnections_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSConnections_Options)
  void Assign(const TPersistent& aSource) override;
  bool GetEnabled() const { return Enabled; }

  bool Enabled = false;
  int32_t CacheSize = 0;
  int32_t GroupLevel = 0;
};

class TvrxWSChannels_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSChannels_Options)
  void Assign(const TPersistent& aSource) override;
  bool GetEnabled() const { return Enabled; }

  bool Enabled = false;
};

class TvrxWSOptimization_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSOptimization_Options)
  void Assign(const TPersistent& aSource) override;

  void SetConnections(const TvrxWSConnections_Options& aValue) { Connections.Assign(aValue); }
  void SetChannels(const TvrxWSChannels_Options& aValue) { Channels.Assign(aValue); }
  void SetConnectionsFree(const TvrxWSConnectionsFree_Options& aValue) { ConnectionsFree.Assign(aValue); }

  TvrxWSConnections_Options Connections;
  TvrxWSChannels_Options Channels;
  TvrxWSConnectionsFree_Options ConnectionsFree;
};

// Traffic log settings of a WebSocket component. With UnMaskFrames the log shows
// the decoded text of frames instead of their masked bytes.
class TvrxWSLogFile : public TvrxTCPLogFile {
public:
  VRX_PERSISTENT_CLASS(TvrxWSLogFile)
  void Assign(const TPersistent& aSource) override;

  bool UnMaskFrames = true;
};

// The client's TLS options.
class TvrxWSTLS_Options : public TvrxTCPTLS_Options {
public:
  VRX_PERSISTENT_CLASS(TvrxWSTLS_Options)
};

class TvrxWSWatchDog_Options : public TvrxTCPWatchDog_Options {
public:
  VRX_PERSISTENT_CLASS(TvrxWSWatchDog_Options)
};

class TvrxWSWatchDogClient_Options : public TvrxWSWatchDog_Options {
public:
  VRX_PERSISTENT_CLASS(TvrxWSWatchDogClient_Options)
};

// Timeout counts seconds.
class TvrxWSWatchDogMonitorServer_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSWatchDogMonitorServer_Options)
  void Assign(const TPersistent& aSource) override;

  TvrxSetting<bool> Enabled = false;
  TvrxSetting<int32_t> Timeout = 10;
};

// Assign takes the watchdog properties from any watchdog options object and the
// Monitor only from another server watchdog.
class TvrxWSWatchDogServer_Options : public TvrxWSWatchDog_Options {
public:
  VRX_PERSISTENT_CLASS(TvrxWSWatchDogServer_Options)
  void Assign(const TPersistent& aSource) override;

  void SetMonitor(const TvrxWSWatchDogMonitorServer_Options& aValue) { Monitor.Assign(aValue); }

  TvrxWSWatchDogMonitorServer_Options Monitor;
};

class TvrxWSDrafts : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSDrafts)
  void Assign(const TPersistent& aSource) override;

  bool Hixie76 = false;
};

// All off when created; the components switch RFC 6455 and hixie-76 on themselves.
class TvrxWSSpecifications : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSSpecifications)
  void Assign(const TPersistent& aSource) override;

  void SetDrafts(const TvrxWSDrafts& aValue) { Drafts.Assign(aValue); }

  TvrxWSDrafts Drafts;
  bool RFC6455 = false;
  bool RFC8441 = false;
};

class TvrxWSQueue : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSQueue)
  void Assign(const TPersistent& aSource) override;

  TwsQueueMsgLevels Level = qmNone;
};

// The send-queue level of each kind of outgoing message of a connection.
class TvrxWSQueueOptions : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSQueueOptions)
  void Assign(const TPersistent& aSource) override;

  void SetBinary(const TvrxWSQueue& aValue) { Binary.Assign(aValue); }
  void SetPing(const TvrxWSQueue& aValue) { Ping.Assign(aValue); }
  void SetText(const TvrxWSQueue& aValue) { Text.Assign(aValue); }

  TvrxWSQueue Binary;
  TvrxWSQueue Ping;
  TvrxWSQueue Text;
};

}  // namespace vrx
