// The traffic log's redaction against the rules as they were before they were made to
// cost little per byte (tests/core/socket/LogRedactionReference.h: one pass and one
// new copy per rule).
//
// Input: any bytes, the data of a log entry (a unit).
//
// Properties:
// - vrxRedactLogSecrets gives the reference's bytes;
// - a log entry of the data, with two secret values registered, is the reference's:
//   the values hidden, then the rules, in "Recv <stamp>: <data>" and CR LF; with a
//   time stamp and with a text the rules would read (the entry's two ways).
#include "FuzzSupport.h"
#include "core/log/vrxSocket_Classes_Indy.h"

#include "../tests/core/socket/LogRedactionReference.h"

#include <string>
#include <vector>

namespace {

namespace reference = vrx::log_redaction_reference;

class TEntryProbe : public vrx::TvrxIdLogFileClient {
public:
  using vrx::TvrxIdLogFileBase::Entry;
};

TEntryProbe& Log() {
  static TEntryProbe log;
  return log;
}

const std::vector<std::string> kValues = {"S3cretValue42", "hunter2pw"};  // longest first

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vrx::vrxAddLogSecretNames({"X-Fuzz-Sig"});
  reference::AddName("X-Fuzz-Sig");
  for (const std::string& value : kValues) Log().AddSecret(value);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  const std::string data(reinterpret_cast<const char*>(aData), aSize);
  FUZZ_CHECK(vrx::vrxRedactLogSecrets(data) == reference::Redact(data));
  const std::string hidden = reference::Redact(reference::Hide(kValues, data));
  for (const std::string text : {"2024-01-01 00:00:00", "{\"op\":\"auth\",\"args\":[?key=\n"})
    FUZZ_CHECK(Log().Entry("Recv ", text, data) == "Recv " + text + ": " + hidden + "\r\n");
  return 0;
}
