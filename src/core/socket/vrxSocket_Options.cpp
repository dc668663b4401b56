#include "core/socket/vrxSocket_Options.h"

namespace vrx {

void TvrxSocketKeepAlive::Assign(const TPersistent& aSource) {
  if (auto* s = dynamic_cast<const TvrxSocketKeepAlive*>(&aSource)) {
    Enabled = s->Enabled;
    Interval = s->Interval;
    Time = s->Time;
  } else {
    TPersistent::Assign(aSource);
  }
}

void TvrxSocketLogFile::Assign(const TPersistent& aSource) {
  if (auto* s = dynamic_cast<const TvrxSocketLogFile*>(&aSource)) {
    Enabled = s->Enabled;
    FileName = s->FileName;
  } else {
    TPersistent::Assign(aSource);
  }
}

void TvrxSocketThrottle::Assign(const TPersistent& aSource) {
  if (auto* s = dynamic_cast<const TvrxSocketThrottle*>(&aSource)) {
    Enabled = s->Enabled;
    BitsPerSec = s->BitsPerSec;
  } else {
    TPersistent::Assign(aSource);
  }
}

// UnixSymLinks is copied too: a copy that silently kept the target's own loading
// rule would not be a copy of the settings.
void TvrxSocketOpenSSL_Options::Assign(const TPersistent& aSource) {
  if (auto* s = dynamic_cast<const TvrxSocketOpenSSL_Options*>(&aSource)) {
    APIVersion = s->APIVersion;
    LibPath = s->LibPath;
    LibPathCustom = s->LibPathCustom;
    UnixSymLinks = s->UnixSymLinks;
  } else {
    TPersistent::Assign(aSource);
  }
}

void TvrxSocketSChannel_Options::Assign(const TPersistent& aSource) {
  if (auto* s = dynamic_cast<const TvrxSocketSChannel_Options*>(&aSource)) {
    CertHash = s->CertHash;
    CertStoreName = s->CertStoreName;
    CertStorePath = s->CertStorePath;
    CipherList = s->CipherList;
  } else {
    TPersistent::Assign(aSource);
  }
}

void TvrxSocketTLS_Options_Base::Assign(const TPersistent& aSource) {
  if (auto* s = dynamic_cast<const TvrxSocketTLS_Options_Base*>(&aSource)) {
    CertFile = s->CertFile;
    KeyFile = s->KeyFile;
    Password = s->Password;
    RootCertFile = s->RootCertFile;
    Version = s->Version;
    VerifyCertificate = s->VerifyCertificate;
    VerifyDepth = s->VerifyDepth;
  } else {
    TPersistent::Assign(aSource);
  }
}

void TvrxSSL_Verify_Certificate_Options::Assign(const TPersistent& aSource) {
  if (auto* s = dynamic_cast<const TvrxSSL_Verify_Certificate_Options*>(&aSource)) {
    FailIfNoCertificate = s->FailIfNoCertificate;
    VerifyClientOnce = s->VerifyClientOnce;
  } else {
    TPersistent::Assign(aSource);
  }
}

void TvrxSocketTLS_Options::Assign(const TPersistent& aSource) {
  auto* s = dynamic_cast<const TvrxSocketTLS_Options*>(&aSource);
  if (!s) {
    TvrxSocketTLS_Options_Base::Assign(aSource);
    return;
  }
  TvrxSocketTLS_Options_Base::Assign(aSource);
  IOHandler = s->IOHandler;
  SetALPNProtocols(s->ALPNProtocols);
  OpenSSL_Options.Assign(s->OpenSSL_Options);
  SChannel_Options.Assign(s->SChannel_Options);
}

TvrxTLSVersionRange vrxTLSVersionRange(TwsTLSVersions aVersion) {
  switch (aVersion) {
    case tls1_0: return {0x0301, 0x0301};
    case tls1_1: return {0x0302, 0x0302};
    case tls1_2: return {0x0303, 0x0303};
    // A client asking for 1.3 still reaches a server that offers 1.2 at most.
    case tls1_3: return {0x0303, 0x0304};
    case tlsUndefined: break;
  }
  // Nothing older than 1.2 unless the user names it.
  return {0x0303, 0x0304};
}

void TvrxSocketProxy_Options::Assign(const TPersistent& aSource) {
  if (auto* s = dynamic_cast<const TvrxSocketProxy_Options*>(&aSource)) {
    Enabled = s->Enabled;
    Host = s->Host;
    Password = s->Password;
    Port = s->Port;
    ProxyType = s->ProxyType;
    Username = s->Username;
  } else {
    TPersistent::Assign(aSource);
  }
}

void TvrxSocketWatchDog_Options::Assign(const TPersistent& aSource) {
  if (auto* s = dynamic_cast<const TvrxSocketWatchDog_Options*>(&aSource)) {
    Enabled = s->Enabled;
    Interval = s->Interval;
    Attempts = s->Attempts;
  } else {
    TPersistent::Assign(aSource);
  }
}

void TvrxSocketHeartBeat_Options::Assign(const TPersistent& aSource) {
  if (auto* s = dynamic_cast<const TvrxSocketHeartBeat_Options*>(&aSource)) {
    Enabled = s->Enabled;
    Interval = s->Interval;
  } else {
    TPersistent::Assign(aSource);
  }
}

void TvrxTCPWatchDog_Options::Assign(const TPersistent& aSource) {
  if (auto* s = dynamic_cast<const TvrxTCPWatchDog_Options*>(&aSource)) {
    Enabled = s->Enabled;
    Interval = s->Interval;
    Attempts = s->Attempts;
  } else {
    TPersistent::Assign(aSource);
  }
}

}  // namespace vrx
