// The SignalR Core hub records: cutting received text into records at the record
// separator, reading each record's members, and the writers of the client's records.
//
// Input: a cut seed, then text as it arrives over the hub connection's messages.
//
// Properties:
// - the text fed whole, one byte at a time and in random pieces gives the same
//   records; no record is empty or holds a separator, and records and what waits
//   together are the text without its separators;
// - a value accepted by the value check, and every record a writer makes from any
//   text, is one valid JSON value.
#include "FuzzSupport.h"
#include "apis/streams/signalrcore/vrxWebSocket_API_SignalRCore_Messages.h"
#include "platform/rtl/SysUtils.h"

using namespace vrx;
using namespace vrx::fuzz;

namespace {

std::vector<std::string> Split(std::string_view aText, int aWay, uint32_t aSeed, size_t& aPending) {
  TvrxSignalRCoreRecordReader reader;
  std::vector<std::string> records;
  size_t pos = 0;
  std::string record;
  for (size_t n : CutInput(aText.size(), aWay, aSeed)) {
    reader.Feed(aText.substr(pos, n));
    pos += n;
    while (reader.Next(record)) {
      FUZZ_CHECK(!record.empty());
      FUZZ_CHECK(record.find(vrxSignalRCoreRecordSeparator) == std::string::npos);
      records.push_back(record);
    }
  }
  aPending = reader.PendingBytes();
  return records;
}

void ReadRecord(const std::string& aRecord) {
  TvrxJSON doc;
  doc.Read(aRecord);
  TwsSignalRCoreMessages type;
  std::string typeText;
  vrxSignalRCoreMessageType(doc, type, typeText);
  for (const char* name : {"target", "arguments", "invocationId", "result", "error", "item", "headers"}) {
    TvrxJSONtype kind;
    vrxSignalRCoreMessageValue(doc, name, &kind);
  }
}

// Every writer, fed text that may be anything, gives valid JSON or refuses the text
// with one of the system's exceptions (an empty id, arguments that are no array).
template <class F>
void CheckWriter(F&& aWrite) {
  std::string record;
  try {
    record = aWrite();
  } catch (const Exception&) {
    return;
  }
  FUZZ_CHECK(vrxSignalRCoreIsJSONValue(record));
}

void CheckWriters(const std::string& aText) {
  for (TvrxJSONtype type : {vrxJSONUndefined, vrxJSONString, vrxJSONNumber, vrxJSONBoolean, vrxJSONNull,
                            vrxJSONObject, vrxJSONList}) {
    std::string value;
    try {
      value = vrxSignalRCoreValueJSON(aText, type);
    } catch (const Exception&) {
      continue;
    }
    FUZZ_CHECK(vrxSignalRCoreIsJSONValue(value));
    CheckWriter([&] { return vrxSignalRCoreStreamItemText(aText, value); });
    CheckWriter([&] { return vrxSignalRCoreCompletionResultText(aText, value); });
  }
  CheckWriter([&] { return vrxSignalRCoreCompletionErrorText(aText, aText); });
  CheckWriter([&] { return vrxSignalRCoreCancelInvocationText(aText); });
  CheckWriter([&] { return vrxSignalRCoreCloseText(aText); });
  for (bool stream : {false, true}) {
    CheckWriter([&] { return vrxSignalRCoreInvocationText(aText, "", aText, stream); });
    CheckWriter([&] { return vrxSignalRCoreInvocationText("t", aText, "1", stream); });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 1) return 0;
  const uint32_t seed = aData[0];
  const std::string_view text(reinterpret_cast<const char*>(aData + 1), aSize - 1);
  size_t pending = 0;
  const auto records = Split(text, 0, seed, pending);
  for (int way = 1; way < kCutWays; ++way) {
    size_t cutPending = 0;
    FUZZ_CHECK(Split(text, way, seed, cutPending) == records);
    FUZZ_CHECK(cutPending == pending);
  }
  std::string joined, expected;
  for (const std::string& r : records) joined += r;
  for (char c : text.substr(0, text.size() - pending))
    if (c != vrxSignalRCoreRecordSeparator) expected.push_back(c);
  FUZZ_CHECK(joined == expected);
  for (const std::string& r : records) ReadRecord(r);
  if (text.size() <= 512) CheckWriters(std::string(text));
  return 0;
}
